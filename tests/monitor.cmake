# Tests of the status monitor and the player.
velmora_test(monitor_test SOURCES MonitorTest.cpp support/StandIns.h LIBS velmora_app)
# Tests that play into velmora_out or listen to its monitor take turns, so none hears another.
velmora_test(pulse_player_test SOURCES PulsePlayerTest.cpp support/OutputCapture.h
             LIBS velmora_audio PkgConfig::SNDFILE LABELS sound RESOURCE_LOCK velmora_out)
velmora_test(playback_end_to_end_test SOURCES PlaybackEndToEndTest.cpp support/OutputCapture.h
             support/StandIns.h LIBS velmora_app PkgConfig::SNDFILE
             LABELS sound RESOURCE_LOCK velmora_out)
