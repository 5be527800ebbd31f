# Tests of the status monitor and the player.
