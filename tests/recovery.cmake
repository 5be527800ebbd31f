# Recordings left by a killed program, offered back at the next start: the built program driven
# from outside, its question boxes answered through the accessibility bus.
velmora_script_test(recovery_from_window recovery_from_window.py $<TARGET_FILE:velmora>
                    LABELS sound)
# A program ended by a signal while a box of the save stands open keeps the recording. It starts
# the program six times and has the server kill its streams, so it keeps out of the way of the
# tests that count what they hear on velmora_out.
velmora_script_test(keep_on_quit keep_on_quit.py $<TARGET_FILE:velmora>
                    LABELS sound RESOURCE_LOCK velmora_out)
# SIGTERM while a left-over recording is encoded: the program ends at once, leaves no part of the
# new file and keeps the recording for the next start.
velmora_script_test(encode_on_quit encode_on_quit.py $<TARGET_FILE:velmora>)
