# Recordings left by a killed program, offered back at the next start: the built program driven
# from outside, its question boxes answered through the accessibility bus.

find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)

add_test(NAME recovery_from_window
    COMMAND ${DBUS_RUN_SESSION} -- ${SYSTEM_PYTHON} -E ${CMAKE_CURRENT_SOURCE_DIR}/recovery_from_window.py
            $<TARGET_FILE:velmora>)
set_tests_properties(recovery_from_window PROPERTIES TIMEOUT 120)
# A program ended by a signal while a box of the save stands open keeps the recording. It starts
# the program six times and has the server kill its streams, so it keeps out of the way of the
# tests that count what they hear on velmora_out.
add_test(NAME keep_on_quit
    COMMAND ${DBUS_RUN_SESSION} -- ${SYSTEM_PYTHON} -E ${CMAKE_CURRENT_SOURCE_DIR}/keep_on_quit.py
            $<TARGET_FILE:velmora>)
set_tests_properties(keep_on_quit PROPERTIES TIMEOUT 120 LABELS sound RESOURCE_LOCK velmora_out)
# SIGTERM while a left-over recording is encoded: the program ends at once, leaves no part of the
# new file and keeps the recording for the next start.
add_test(NAME encode_on_quit
    COMMAND ${DBUS_RUN_SESSION} -- ${SYSTEM_PYTHON} -E ${CMAKE_CURRENT_SOURCE_DIR}/encode_on_quit.py
            $<TARGET_FILE:velmora>)
set_tests_properties(encode_on_quit PROPERTIES TIMEOUT 120)
