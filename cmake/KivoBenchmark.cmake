# kivo_add_benchmark(name SOURCES a.cpp b.cpp LIBRARIES lib... [OWN_HARNESS] [OWN_DISPLAY])
#
# One benchmark executable in bin/, linked to the smallest libraries that hold
# what it measures, and to Google Benchmark unless it measures with a harness
# of its own (OWN_HARNESS, which takes --json FILE). It is also a CTest test
# of the same name with the label "benchmark", so that the test suite leaves
# it out and scripts/bench finds it: one run writes its samples to
# bench-results/<name>.json in the build folder, on Qt's offscreen platform
# unless it starts an X server of its own (OWN_DISPLAY).
find_package(benchmark REQUIRED)

set(kivo_benchmark_results ${PROJECT_BINARY_DIR}/bench-results)
file(MAKE_DIRECTORY ${kivo_benchmark_results})

function(kivo_add_benchmark name)
    cmake_parse_arguments(arg "OWN_HARNESS;OWN_DISPLAY" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    kivo_target_defaults(${name})
    target_compile_definitions(${name} PRIVATE
        KIVO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    set(results ${kivo_benchmark_results}/${name}.json)
    if(arg_OWN_HARNESS)
        add_test(NAME ${name} COMMAND ${name} --json ${results})
    else()
        target_link_libraries(${name} PRIVATE benchmark::benchmark)
        add_test(NAME ${name} COMMAND ${name} --benchmark_repetitions=5
            --benchmark_out=${results} --benchmark_out_format=json)
    endif()
    # One at a time: a benchmark beside another measures both.
    set_tests_properties(${name} PROPERTIES LABELS benchmark RUN_SERIAL TRUE)
    if(NOT arg_OWN_DISPLAY)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    endif()
endfunction()
