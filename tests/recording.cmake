# Tests of the recorder and the record and pause buttons.
