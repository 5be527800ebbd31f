# Tests of saving a recording: the move into place, the save dialogs' flow and the recovery of
# recordings an earlier run left. The copy between file systems needs a second file system,
# which each finds or mounts itself; where it cannot, the cases that copy report themselves
# skipped.
velmora_test(recording_save_test SOURCES RecordingSaveTest.cpp support/SaveFiles.h
             support/ScopedLimits.h support/OtherFileSystem.h support/ReadOnlyFolder.h
             support/TestMain.h support/FailingDisk.cpp support/FailingDisk.h
             LIBS velmora_storage PkgConfig::SNDFILE ${CMAKE_DL_LIBS})
velmora_test(save_flow_test SOURCES SaveFlowTest.cpp support/SaveFiles.h support/StandIns.h
             support/OtherFileSystem.h support/TestMain.h support/FailingDisk.cpp
             support/FailingDisk.h LIBS velmora_recording ${CMAKE_DL_LIBS})
velmora_test(recovery_test SOURCES RecoveryTest.cpp support/SaveFiles.h support/StandIns.h
             support/OtherFileSystem.h support/TestMain.h LIBS velmora_recording)
# Saving as MP3, FLAC and Opus, checked with ffprobe and ffmpeg's decoders. The full and the
# read-only file systems it mounts itself as root; elsewhere the full-disk case is skipped.
velmora_test(encoding_test SOURCES EncodingTest.cpp support/SaveFiles.h support/StandIns.h
             support/TestMain.h support/FailingDisk.cpp support/FailingDisk.h
             LIBS velmora_recording ${CMAKE_DL_LIBS})
