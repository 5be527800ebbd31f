# The command line, answered before any window or display exists.
velmora_script_test(command_line command_line.py $<TARGET_FILE:velmora> ${PROJECT_VERSION})
