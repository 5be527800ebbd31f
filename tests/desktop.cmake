# Tests of installation, keyboard and assistive use, and a user's run from outside.

# Keyboard order, accessible names, and the status and size read through the accessibility bus.
velmora_script_test(accessibility accessibility.py $<TARGET_FILE:velmora>)

# The window and its dialogs under each locale a Chinese-speaking user may run, and at 125% and
# 150%: the locale decides fontconfig's fallback faces and Qt's system formats, so each is a
# process of its own, a whole run of the program for each locale.
add_executable(chinese_desktop_test ChineseDesktopTest.cpp support/StandIns.h support/TestMain.h)
target_include_directories(chinese_desktop_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(chinese_desktop_test PRIVATE Qt6::Test velmora_app)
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
        "LANG=set:${locale};LC_ALL=unset:;LC_CTYPE=unset:;LC_TIME=unset:;LC_NUMERIC=unset:;LANGUAGE=unset:;FC_LANG=unset:;QT_SCALE_FACTOR=set:${scale}")
endforeach()

# A Wayland session on a private headless weston: kept to X11 through XWayland, and, asked for
# Wayland, a take recorded, saved and played as a Wayland client.
velmora_script_test(wayland_session wayland_session.py $<TARGET_FILE:velmora>
                    LABELS sound RESOURCE_LOCK velmora_out)

# When the program keeps to X11 in a Wayland session; a stand-in compositor answers that it draws
# title bars, which weston does not.
pkg_check_modules(WAYLAND_SERVER REQUIRED IMPORTED_TARGET wayland-server)
velmora_test(window_system_test SOURCES WindowSystemTest.cpp support/TestMain.h
             LIBS velmora_platform PkgConfig::WAYLAND_SERVER)
# The desktop's notices, through a notification server on the test's own session bus.
velmora_test(desktop_notifications_test SOURCES DesktopNotificationsTest.cpp support/TestMain.h
             LIBS velmora_platform Qt6::DBus)
