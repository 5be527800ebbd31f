# Tests of what is recorded: the mix of two inputs on their own clocks.
velmora_test(two_input_mix_test SOURCES TwoInputMixTest.cpp LIBS velmora_audio)
