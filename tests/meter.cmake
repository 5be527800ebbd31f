# Tests of the input level meter in the status bar.
velmora_test(level_meter_test SOURCES LevelMeterTest.cpp support/StandIns.h LIBS velmora_app)
# The built program's meter on the sound server's inputs, read through the accessibility bus and
# off the screen: at idle, and a table of inputs while recording.
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
foreach(part IN ITEMS idle rows)
    add_test(NAME level_meter_${part}
        COMMAND ${DBUS_RUN_SESSION} -- ${SYSTEM_PYTHON} -E
                ${CMAKE_CURRENT_SOURCE_DIR}/level_meter_from_window.py $<TARGET_FILE:velmora> ${part})
    set_tests_properties(level_meter_${part} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77
                         LABELS sound)
endforeach()
