# add_kivo_test(NAME SOURCES a.cpp b.cpp LIBRARIES lib... [GUI] [RESOURCE_LOCK name])
#
# One Qt Test executable, linked to the smallest libraries that hold what it
# tests, registered with CTest. GUI tests run on the offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Test)

set(KIVO_TEST_TIMEOUT_FACTOR 1 CACHE STRING
    "Multiplies every test's time limit; builds that run slower (sanitizers) raise it")

function(add_kivo_test name)
    cmake_parse_arguments(arg "GUI" "TIMEOUT" "SOURCES;LIBRARIES;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    kivo_target_defaults(${name})
    target_compile_definitions(${name} PRIVATE QT_FORCE_ASSERTS
        KIVO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    target_link_libraries(${name} PRIVATE Qt6::Test ${arg_LIBRARIES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    set(env ${arg_ENVIRONMENT})
    # The display keeps store pictures in the user's cache folder; a test keeps its own.
    list(APPEND env "XDG_CACHE_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}-cache")
    if(arg_GUI)
        list(APPEND env QT_QPA_PLATFORM=offscreen)
    endif()
    if(env)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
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
