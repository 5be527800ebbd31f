# Tests of the recorder and the record and pause buttons.
velmora_test(sdl_recorder_test SOURCES SdlRecorderTest.cpp support/RecordedTone.h
             support/ScopedLimits.h LIBS velmora_platform TIMEOUT 180)
velmora_test(recording_save_test SOURCES RecordingSaveTest.cpp support/RecordedTone.h
             support/ScopedLimits.h LIBS velmora_platform)
velmora_test(recording_control_test SOURCES RecordingControlTest.cpp support/StandIns.h
             LIBS velmora_recording)
velmora_script_test(record_from_window record_from_window.py $<TARGET_FILE:velmora>)
# Its gap checks read the tone sample by sample; the sine player that feeds the input can
# underrun when other tests load the machine, so it runs on its own.
set_tests_properties(sdl_recorder_test PROPERTIES RUN_SERIAL TRUE)
# The helpers that drive the test sound server: a pipe source fed late, a stream killed, the
# default source. It changes the default source for a moment, so it runs on its own.
velmora_test(sound_server_support_test SOURCES SoundServerSupportTest.cpp support/SoundServer.h)
set_tests_properties(sound_server_support_test PROPERTIES RUN_SERIAL TRUE)
