# Tests of saving a recording: the move into place, the save dialogs' flow and the recovery of
# recordings an earlier run left.
velmora_test(recording_save_test SOURCES RecordingSaveTest.cpp support/SaveFiles.h
             support/ScopedLimits.h LIBS velmora_storage)
velmora_test(save_flow_test SOURCES SaveFlowTest.cpp support/SaveFiles.h support/StandIns.h
             LIBS velmora_recording)
velmora_test(recovery_test SOURCES RecoveryTest.cpp support/SaveFiles.h support/StandIns.h
             LIBS velmora_recording)
