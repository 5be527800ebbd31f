# Tests of saving a recording: the move into place, the save dialogs' flow and the recovery of
# recordings an earlier run left. Each needs a second file system for the copy between file
# systems, which it finds or mounts itself; where it cannot, it reports itself skipped (77).
velmora_test(recording_save_test SOURCES RecordingSaveTest.cpp support/SaveFiles.h
             support/ScopedLimits.h support/OtherFileSystem.h support/ReadOnlyFolder.h
             support/Skipped.h support/FailingDisk.cpp support/FailingDisk.h
             LIBS velmora_storage PkgConfig::SNDFILE ${CMAKE_DL_LIBS})
velmora_test(save_flow_test SOURCES SaveFlowTest.cpp support/SaveFiles.h support/StandIns.h
             support/OtherFileSystem.h support/Skipped.h LIBS velmora_recording)
velmora_test(recovery_test SOURCES RecoveryTest.cpp support/SaveFiles.h support/StandIns.h
             support/OtherFileSystem.h support/Skipped.h LIBS velmora_recording)
set_tests_properties(recording_save_test save_flow_test recovery_test PROPERTIES
                     SKIP_RETURN_CODE 77)
# Saving as MP3, FLAC and Opus, checked with ffprobe and ffmpeg's decoders. The full and the
# read-only file systems it mounts itself as root; elsewhere the full-disk case is skipped (77).
velmora_test(encoding_test SOURCES EncodingTest.cpp support/SaveFiles.h support/StandIns.h
             support/Skipped.h LIBS velmora_recording)
set_tests_properties(encoding_test PROPERTIES SKIP_RETURN_CODE 77)
