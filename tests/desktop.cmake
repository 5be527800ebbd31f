# Tests of installation, keyboard and assistive use, and a user's run from outside.

# Keyboard order, accessible names, and the status and size read through the accessibility bus.
velmora_script_test(accessibility accessibility.py $<TARGET_FILE:velmora>)

# The window and its dialogs under each locale a Chinese-speaking user may run, and at 125% and
# 150%: the locale decides fontconfig's fallback faces and Qt's system formats, so each is a
# process of its own, a whole run of the program for each locale.
add_executable(chinese_desktop_test ChineseDesktopTest.cpp support/StandIns.h support/TestMain.h
                                   support/WindowFixture.h)
target_include_directories(chinese_desktop_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(chinese_desktop_test PRIVATE Qt6::Test velmora_app)
# The C library's locales for those runs, made from its sources (the locales package) into the
# build tree and found through LOCPATH: a system that lacks them stays in C whatever LANG says,
# and text shaping takes its language from there.
set(test_locales ${CMAKE_CURRENT_BINARY_DIR}/locales)
set(locale_files "")
foreach(locale IN ITEMS zh_CN zh_TW en_US)
    add_custom_command(OUTPUT ${test_locales}/${locale}.UTF-8/LC_CTYPE
        COMMAND ${CMAKE_COMMAND} -E make_directory ${test_locales}
        COMMAND localedef -i ${locale} -f UTF-8 ${test_locales}/${locale}.UTF-8
        COMMENT "Making the locale ${locale}.UTF-8 for the tests" VERBATIM)
    list(APPEND locale_files ${test_locales}/${locale}.UTF-8/LC_CTYPE)
endforeach()
add_custom_target(test_locales ALL DEPENDS ${locale_files})
add_dependencies(chinese_desktop_test test_locales)
foreach(row IN ITEMS "zh_CN.UTF-8 1" "zh_TW.UTF-8 1" "en_US.UTF-8 1" "C 1"
                     "en_US.UTF-8 1.25" "en_US.UTF-8 1.5" "zh_TW.UTF-8 1.25")
    separate_arguments(row)
    list(GET row 0 locale)
    list(GET row 1 scale)
    string(REGEX REPLACE "\\..*" "" short ${locale})
    set(name chinese_desktop_${short}_${scale})
    string(REPLACE "." "" name ${name})
    add_test(NAME ${name}
             COMMAND bash ${VELMORA_ISOLATED} ${name} --qt $<TARGET_FILE:chinese_desktop_test>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 ENVIRONMENT_MODIFICATION
        "LANG=set:${locale};LOCPATH=set:${test_locales};LC_ALL=unset:;LC_CTYPE=unset:;LC_TIME=unset:;LC_NUMERIC=unset:;LANGUAGE=unset:;FC_LANG=unset:;QT_SCALE_FACTOR=set:${scale}")
endforeach()

# The window's texts drawn pixel for pixel alike under each of those locales.
add_executable(glyph_sheet GlyphSheet.cpp)
target_link_libraries(glyph_sheet PRIVATE velmora_platform Qt6::Widgets)
add_dependencies(glyph_sheet test_locales)
velmora_script_test(glyphs_across_locales glyphs_across_locales.py $<TARGET_FILE:glyph_sheet>
                    ${test_locales})

# A Wayland session on a private headless weston: kept to X11 through XWayland, and, asked for
# Wayland, a take recorded, saved and played as a Wayland client.
velmora_script_test(wayland_session wayland_session.py $<TARGET_FILE:velmora>
                    LABELS sound RESOURCE_LOCK velmora_out)

# When the program keeps to X11 in a Wayland session; a stand-in compositor answers that it draws
# title bars, which weston does not.
pkg_check_modules(WAYLAND_SERVER REQUIRED IMPORTED_TARGET wayland-server)
velmora_test(window_system_test SOURCES WindowSystemTest.cpp support/TestMain.h
             LIBS velmora_platform PkgConfig::WAYLAND_SERVER)

# The path box's edge against the window and its inside, measured in light, dark and
# high-contrast palettes.
velmora_test(path_box_test SOURCES PathBoxTest.cpp support/TestMain.h LIBS velmora_app)

# The desktop's notices, through a notification server on the test's own session bus.
velmora_test(desktop_notifications_test SOURCES DesktopNotificationsTest.cpp support/TestMain.h
             LIBS velmora_platform Qt6::DBus)
