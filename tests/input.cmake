# Tests of what is recorded: the mix of two inputs on their own clocks.
velmora_test(two_input_mix_test SOURCES TwoInputMixTest.cpp LIBS velmora_audio)
# Its parts, each by table: placing the second input, following its drift, summing and limiting.
velmora_test(mix_parts_test SOURCES MixPartsTest.cpp LIBS velmora_audio_mix)
# The sound server's devices, live. It moves the default source for a moment, so it runs alone.
velmora_test(pulse_devices_test SOURCES PulseDevicesTest.cpp support/SoundServer.h
             LIBS velmora_audio LABELS sound RUN_SERIAL)
# The chooser's menu, what each choice records, and the choice kept across runs.
velmora_test(input_choice_test SOURCES InputChoiceTest.cpp LIBS velmora_recording)
# What is told when what a recording takes from changes unasked, from what its streams are on.
velmora_test(input_notices_test SOURCES InputNoticesTest.cpp support/StandIns.h
             LIBS velmora_recording)
# The chooser in the window: its place, the Tab order, the keys that open it, its check mark.
velmora_test(input_chooser_test SOURCES InputChooserTest.cpp support/StandIns.h support/WindowFixture.h
             LIBS velmora_app OWN_DISPLAY)
# The built program's chooser through the accessibility bus, on the test server's devices. It
# walks the menu by position, so tests that add devices to the server take turns with it
# (sound_devices).
velmora_script_test(input_chooser_from_window input_chooser_from_window.py
                    $<TARGET_FILE:velmora> LABELS sound RESOURCE_LOCK sound_devices)
# A recording switched to another input: joined where the new input's first audio was captured.
velmora_test(input_splice_test SOURCES InputSpliceTest.cpp LIBS velmora_audio)
# The recorder on the input it is given: the default one, a second input, an output's monitor.
# Alone among the tests: a switch's join and the two sides' alignment are measured to a few
# milliseconds, which a machine loaded by the other passes does not give (under a sanitizer pass
# beside them a switch left a 35 ms hole).
velmora_test(input_source_test SOURCES InputSourceTest.cpp support/SoundServer.h
             support/Spectrum.h LIBS velmora_audio PkgConfig::SNDFILE LABELS sound
             RESOURCE_LOCK sound_devices RUN_SERIAL)
# The built program's notices, in its status bar and through a notification server, read through
# the accessibility bus. It makes an output of its own the default for a while, where any test's
# playing would go, so it runs alone.
velmora_script_test(notices_from_window notices_from_window.py $<TARGET_FILE:velmora>
                    LABELS sound RUN_SERIAL)
# The echo canceller of both sides' microphone, on real speech through a simulated room.
velmora_test(echo_canceller_test SOURCES EchoCancellerTest.cpp support/EchoScene.h
             LIBS velmora_audio)
# Both sides recorded through the sound server from a room of its own (a stereo null sink split by
# module-remap-source), the microphone's echo cancelled and not. Alone: the other side is taken
# back out of the file to the frame, which a mix that places it again under load (beside the
# sanitizer pass's tests it did) spoils.
velmora_test(echo_end_to_end_test SOURCES EchoEndToEndTest.cpp support/EchoScene.h
             support/SoundServer.h LIBS velmora_audio PkgConfig::SNDFILE LABELS sound TIMEOUT 180
             RUN_SERIAL)
