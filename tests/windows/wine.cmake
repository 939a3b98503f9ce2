# Wine for the Windows batch's tests: one prefix in the build and a server
# that outlives each program, and a check that each program runs on a bare
# Windows. Sets `environment` and `emulator_fixture` for the suites.
find_program(LOGIN_GATE_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine REQUIRED)
set(wine_environment WINEPREFIX=${CMAKE_CURRENT_BINARY_DIR}/wine WINEDEBUG=-all)
add_test(NAME Wine.prepare
    COMMAND ${CMAKE_COMMAND} -D WINE=${LOGIN_GATE_WINE}
            -D WINESERVER=${LOGIN_GATE_WINESERVER}
            -P ${CMAKE_CURRENT_LIST_DIR}/prepare_wine.cmake)
set_tests_properties(Wine.prepare PROPERTIES
    ENVIRONMENT "${wine_environment}" FIXTURES_SETUP wine)
list(APPEND environment ${wine_environment} LOGIN_GATE_PLATFORM=windows)
set(emulator_fixture wine)

add_test(NAME Windows.imports_only_system_dlls
    COMMAND ${CMAKE_COMMAND} -D OBJDUMP=${CMAKE_OBJDUMP} -D BIN_DIR=${PROJECT_BINARY_DIR}/bin
            -P ${CMAKE_CURRENT_LIST_DIR}/imports.cmake)
