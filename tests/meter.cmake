# Tests of the input level meter in the status bar.
velmora_test(level_meter_test SOURCES LevelMeterTest.cpp support/StandIns.h LIBS velmora_app)
