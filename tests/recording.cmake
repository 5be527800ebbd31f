# Tests of the recorder and the record and pause buttons.
# Its gap checks read the tone sample by sample; the sine player that feeds the input can
# underrun when other tests load the machine, so it runs on its own. A case whose input broke
# all the same reports itself skipped.
velmora_test(pulse_recorder_test SOURCES PulseRecorderTest.cpp support/SoundServer.h
             support/RecordedTone.h support/InputWitness.h support/ScopedLimits.h
             support/FailingDisk.cpp
             support/FailingDisk.h support/HeldThread.cpp support/HeldThread.h
             LIBS velmora_audio PkgConfig::SNDFILE ${CMAKE_DL_LIBS} TIMEOUT 240
             LABELS sound RUN_SERIAL)
velmora_test(timeline_test SOURCES TimelineTest.cpp LIBS velmora_audio)
velmora_test(levels_test SOURCES LevelsTest.cpp LIBS velmora_dsp)
# The recorder's parts, each by table.
foreach(part IN ITEMS Fragments Delivery Cuts Watchdogs Reasons)
    string(TOLOWER ${part} name)
    velmora_test(${name}_test SOURCES ${part}Test.cpp LIBS velmora_audio)
endforeach()
# The session on the real recorder's outcomes, against the sound servers.
velmora_test(recorder_outcomes_test SOURCES RecorderOutcomesTest.cpp support/StandIns.h
             support/PrivateSoundServer.h LIBS velmora_recording velmora_audio PkgConfig::SNDFILE
             LABELS sound)
# Lost audio told in the window.
velmora_test(loss_notice_test SOURCES LossNoticeTest.cpp support/StandIns.h LIBS velmora_app)
velmora_test(recording_session_test SOURCES RecordingSessionTest.cpp support/StandIns.h
             LIBS velmora_recording)
velmora_script_test(record_from_window record_from_window.py $<TARGET_FILE:velmora> LABELS sound)
# The helpers that drive the test sound server: a pipe source fed late, a stream killed, the
# default source. It changes the default source for a moment, so it runs on its own.
velmora_test(sound_server_support_test SOURCES SoundServerSupportTest.cpp support/SoundServer.h
             LABELS sound RUN_SERIAL)
