# Tests of installation, keyboard and assistive use, and a user's run from outside.
