# add_kivo_test(NAME SOURCES a.cpp b.cpp LIBRARIES lib... [GUI] [LOOPBACK] [RESOURCE_LOCK name]
#               [ENVIRONMENT VAR=value...] [TIMEOUT seconds])
#
# One Qt Test executable, linked to the smallest libraries that hold what it
# tests, registered with CTest. GUI tests run on the offscreen platform.
# LOOPBACK marks a test that talks to its own servers over loopback sockets:
# under Wine every process's sockets go through the one wineserver, and one
# such test's traffic can hold up another's socket events for longer than its
# waits (a closed connection unnoticed for 20 s), so there they run one at a
# time. On Linux and on a real Windows each process has its own sockets.
#
# kivo_set_test_environment(TEST VAR=value...) sets a test's environment;
# add_kivo_test uses it, and so does a test registered by hand.
find_package(Qt6 REQUIRED COMPONENTS Test)

set(KIVO_TEST_TIMEOUT_FACTOR 1 CACHE STRING
    "Multiplies every test's time limit; builds that run slower (sanitizers) raise it")

# Cross-compiled for Windows, CTest runs the tests through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR): they find Qt's DLLs, the compiler's runtime
# beside them and Qt's plugins in the Qt for Windows the build uses.
set(kivo_test_platform_environment "")
if(WIN32 AND CMAKE_CROSSCOMPILING)
    get_target_property(kivo_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
    if(NOT kivo_qt_core_dll)
        get_target_property(kivo_qt_core_dll Qt6::Core IMPORTED_LOCATION)
    endif()
    cmake_path(GET kivo_qt_core_dll PARENT_PATH kivo_qt_bin)
    cmake_path(GET kivo_qt_bin PARENT_PATH kivo_qt_prefix)
    # Qt Test writes its report to the debugger output unless told that
    # standard output is wanted, as on a console.
    set(kivo_test_platform_environment
        "WINEPATH=Z:${kivo_qt_bin}" "QT_PLUGIN_PATH=Z:${kivo_qt_prefix}/plugins" QT_FORCE_STDERR_LOGGING=1)
endif()

function(kivo_set_test_environment test)
    set(env ${ARGN})
    if(WIN32 AND CMAKE_CROSSCOMPILING)
        # Wine keeps the QT_ variables of the Linux side to itself and hands
        # a Windows program the WINEQT_ ones under their QT_ names.
        list(TRANSFORM env REPLACE "^QT_" "WINEQT_")
    endif()
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
endfunction()

function(add_kivo_test name)
    cmake_parse_arguments(arg "GUI;LOOPBACK" "TIMEOUT" "SOURCES;LIBRARIES;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    kivo_target_defaults(${name})
    target_compile_definitions(${name} PRIVATE QT_FORCE_ASSERTS
        KIVO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    target_link_libraries(${name} PRIVATE Qt6::Test ${arg_LIBRARIES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    set(env ${arg_ENVIRONMENT} ${kivo_test_platform_environment})
    # The display keeps store pictures in the user's cache folder; a test keeps its own.
    list(APPEND env "XDG_CACHE_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}-cache")
    if(arg_GUI)
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    kivo_set_test_environment(${name} ${env})
    if(arg_LOOPBACK AND WIN32 AND CMAKE_CROSSCOMPILING)
        list(APPEND arg_RESOURCE_LOCK wine_loopback_sockets)
    endif()
    if(arg_RESOURCE_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${arg_RESOURCE_LOCK}")
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 120)
    endif()
    math(EXPR timeout "${arg_TIMEOUT} * ${KIVO_TEST_TIMEOUT_FACTOR}")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
endfunction()
