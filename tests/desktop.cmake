# Tests of installation, keyboard and assistive use, and a user's run from outside.

find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)

# Keyboard order, accessible names, and the status and size read through the accessibility bus.
add_test(NAME accessibility
    COMMAND ${DBUS_RUN_SESSION} -- ${SYSTEM_PYTHON} -E ${CMAKE_CURRENT_SOURCE_DIR}/accessibility.py
            $<TARGET_FILE:velmora>)
set_tests_properties(accessibility PROPERTIES TIMEOUT 120)
