# The one clang build folder that the sanitizer run of the test suite and the
# fuzzers share: AddressSanitizer (with LeakSanitizer) and UBSan everywhere,
# any report fatal, little optimisation and debug information (line tables
# only) to keep it quick to build, no benchmarks (the preset "sanitizer" in
# CMakePresets.json). Source it; it defines variables and functions only, and
# the sanitizers' options for what runs in it.

sanitizer_build=build-asan # the preset's binaryDir

# Any report ends the process with a failure.
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1}
# Reports name functions, not bare addresses: the suppressions below match by
# function name, so without a symbolizer Qt's own leaks would fail the run.
# Debian's llvm-14 installs it only as llvm-symbolizer-14 on PATH, a name the
# runtime does not look for; the one under /usr/lib/llvm-14 has the plain name.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}
# Leaks inside Qt itself, named with their reasons in lsan.supp.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# require_symbolizer: fails with one line when ASAN_SYMBOLIZER_PATH names no
# program, before a build whose every leak report would then go unmatched.
require_symbolizer() {
    if [ ! -x "$ASAN_SYMBOLIZER_PATH" ]; then
        echo "${0##*/}: no symbolizer at $ASAN_SYMBOLIZER_PATH; install the Debian package llvm-14 (scripts/setup does)" >&2
        return 1
    fi
}
