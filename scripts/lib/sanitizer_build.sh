# The one clang build folder that the sanitizer run of the test suite and the
# fuzzers share: AddressSanitizer (with LeakSanitizer) and UBSan everywhere,
# any report fatal, little optimisation and debug information (line tables
# only) to keep it quick to build, no benchmarks. Source it; it defines
# variables and functions only.

sanitizer_build=build-asan

# Any report ends the process with a failure.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1}
# Leaks inside Qt itself, named with their reasons in lsan.supp.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# configure_sanitizer_build: (re)configures $sanitizer_build in the current
# directory, the project's root.
configure_sanitizer_build() {
    local flags="-O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$sanitizer_build" -G Ninja \
        -DCMAKE_BUILD_TYPE= \
        -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
        -DKIVO_BUILD_BENCHMARKS=OFF -DKIVO_BUILD_FUZZERS=ON \
        -DKIVO_TEST_TIMEOUT_FACTOR=3
}
