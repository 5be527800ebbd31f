# Tests of the update check.
velmora_test(update_version_file_test SOURCES VersionFileTest.cpp LIBS velmora_update)
velmora_test(update_web_address_test SOURCES WebAddressTest.cpp support/ScopedLimits.h
             LIBS velmora_platform Qt6::Gui)
velmora_test(update_http_reader_test SOURCES HttpReaderTest.cpp LIBS velmora_http velmora_update)
target_compile_definitions(update_http_reader_test PRIVATE
    VELMORA_FETCH_HELPER="$<TARGET_FILE:velmora-fetch>"
    VELMORA_PYTHON="${SYSTEM_PYTHON}"
    VELMORA_HTTP_FIXTURE="${CMAKE_CURRENT_SOURCE_DIR}/support/http_fixture.py")
velmora_test(update_check_test SOURCES UpdateCheckTest.cpp support/StandIns.h LIBS velmora_app
             OWN_DISPLAY)
target_compile_definitions(update_check_test PRIVATE VELMORA_UPDATE_HOST="${VELMORA_UPDATE_HOST}")
# The program as built, its update host reached through a proxy that the test serves.
velmora_script_test(update_end_to_end update_end_to_end.py $<TARGET_FILE:velmora>
    ${VELMORA_UPDATE_HOST})
# It cannot run when the update host is not plain http, and then reports itself skipped.
