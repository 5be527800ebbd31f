# Run after a Qt Test program links (cmake -P): lists its cases, each test function or, for a
# function with data, each row, and writes one CTest test for each into `out`, so that CTest
# runs, times and reports every case on its own and a skip marks only its case.
# Variables: program, name, out, isolated (tests/support/isolated.sh), and the tests' properties
# timeout, labels, serial, lock, own_display.

# The rows' names come from the data functions, which run in a private folder as every case does,
# on a platform that needs no display.
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{ASAN_OPTIONS} detect_leaks=0)
execute_process(COMMAND bash ${isolated} ${name}.discovery ${program} -datatags
                OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${program} -datatags failed (${result}):\n${errors}")
endif()

set(properties "TIMEOUT ${timeout} SKIP_RETURN_CODE 77")
if(labels)
    string(APPEND properties " LABELS [==[${labels}]==]")
endif()
set(serial_flag "")
if(serial)
    string(APPEND properties " RUN_SERIAL TRUE")
    set(serial_flag "--serial")
endif()
set(display_flag "")
if(own_display)
    set(display_flag "--own-display")
endif()
if(lock)
    string(APPEND properties " RESOURCE_LOCK [==[${lock}]==]")
endif()

# Each line is "Class function" or "Class function row name"; a row's name may hold spaces and
# semicolons. CTest would split a command's argument at a semicolon, so the row is passed to
# isolated.sh with "%" and ";" written as %25 and %3B, which it reads back; the test's name
# shows a comma there.
set(script "")
string(REPLACE "%" "%25" listed "${listed}")
string(REPLACE ";" "%3B" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")
set(count 0)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]* ([A-Za-z_][A-Za-z0-9_]*)( (.*))?$")
        continue()
    endif()
    set(case ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_2)
        set(case "${case}:${CMAKE_MATCH_3}")
    endif()
    string(REPLACE "%3B" "," test "${name}:${case}")
    string(REPLACE "%25" "%" test "${test}")
    string(APPEND script
        "add_test([==[${test}]==] bash [==[${isolated}]==] [==[${test}]==] ${serial_flag} ${display_flag} --qt "
        "[==[${program}]==] [==[${case}]==])\n"
        "set_tests_properties([==[${test}]==] PROPERTIES ${properties})\n")
    math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "${program} -datatags listed no case:\n${listed}")
endif()
file(WRITE "${out}" "${script}")
