# The command line, answered before any window or display exists.
velmora_script_test(command_line command_line.py $<TARGET_FILE:velmora> ${PROJECT_VERSION})

# scripts/run.sh without a display: one line saying so, before anything is installed or built.
velmora_script_test(run_without_display run_without_display.py ${PROJECT_SOURCE_DIR}/scripts/run.sh)
