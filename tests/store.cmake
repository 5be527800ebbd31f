# Tests of the WAV writer and of the folder that holds recordings in progress. A case that cannot
# run here (no file system that inserts blocks, too little room for 4 GiB, not root) reports
# itself skipped, never passed.
velmora_test(wav_writer_test SOURCES WavWriterTest.cpp support/ScopedLimits.h
             LIBS velmora_storage PkgConfig::SNDFILE TIMEOUT 600)
target_compile_definitions(wav_writer_test PRIVATE VELMORA_PYTHON="${SYSTEM_PYTHON}")
velmora_test(recording_store_test SOURCES RecordingStoreTest.cpp support/ScopedLimits.h
             support/SaveFiles.h LIBS velmora_storage PkgConfig::SNDFILE)
velmora_test(resampler_test SOURCES ResamplerTest.cpp LIBS velmora_dsp)
