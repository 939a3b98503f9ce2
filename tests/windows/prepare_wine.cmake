# Starts a Wine server that outlives each test's programs, and lets Wine
# create its configuration, quietly and once. Without a running server every
# program would start its own, and Wine's helper processes, which hold on to
# the program's output for seconds after it ends.
#   cmake -D WINE=... -D WINESERVER=... -P prepare_wine.cmake   (with WINEPREFIX set)
# The server is started for WINEPREFIX, which must exist for it.
file(MAKE_DIRECTORY "$ENV{WINEPREFIX}")
execute_process(COMMAND "${WINESERVER}" --persistent=30
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
execute_process(COMMAND "${WINE}" wineboot --init
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Wine could not set up ${WINEPREFIX}: ${result}")
endif()
