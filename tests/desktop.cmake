# Tests of installation, keyboard and assistive use, and a user's run from outside.

# Keyboard order, accessible names, and the status and size read through the accessibility bus.
velmora_script_test(accessibility accessibility.py $<TARGET_FILE:velmora>)
