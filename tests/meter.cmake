# Tests of the input level meter in the status bar.
velmora_test(level_meter_test SOURCES LevelMeterTest.cpp support/StandIns.h LIBS velmora_app)
# The built program's meter on the sound server's inputs, read through the accessibility bus and
# off the screen: at idle, and a table of inputs while recording. It adds devices of its own, so
# it takes turns with the input chooser's test.
foreach(part IN ITEMS idle rows)
    velmora_script_test(level_meter_${part} level_meter_from_window.py $<TARGET_FILE:velmora>
                        ${part} LABELS sound RESOURCE_LOCK sound_devices)
endforeach()
