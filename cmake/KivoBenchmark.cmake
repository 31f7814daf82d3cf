# kivo_add_benchmark(name SOURCES a.cpp b.cpp LIBRARIES lib... [OWN_HARNESS])
#
# One benchmark executable in bin/, linked to the smallest libraries that hold
# what it measures, and to Google Benchmark unless it measures with a harness
# of its own (OWN_HARNESS). Its name goes into
# ${PROJECT_BINARY_DIR}/benchmarks.txt, one a line, which scripts/bench reads
# to know what to build and run.
find_package(benchmark REQUIRED)

set_property(GLOBAL PROPERTY kivo_benchmarks "")

function(kivo_add_benchmark name)
    cmake_parse_arguments(arg "OWN_HARNESS" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    kivo_target_defaults(${name})
    target_compile_definitions(${name} PRIVATE
        KIVO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    if(NOT arg_OWN_HARNESS)
        target_link_libraries(${name} PRIVATE benchmark::benchmark)
    endif()
    set_property(GLOBAL APPEND PROPERTY kivo_benchmarks ${name})
endfunction()

# Writes the list once every benchmark is known, at the end of the
# configuration; an unchanged list leaves the file alone.
function(kivo_write_benchmark_list)
    get_property(benchmarks GLOBAL PROPERTY kivo_benchmarks)
    list(JOIN benchmarks "\n" text)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/benchmarks.txt CONTENT "${text}\n" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kivo_write_benchmark_list)
