# shellcheck shell=bash
# The tests of a build folder that carry a CTest label, as CTest lists them
# (ctest --show-only=json-v1): the benchmarks ("benchmark") and the fuzzers
# ("fuzz"), each registered under the name of its target. Source it after
# scripts/lib/packages.sh; it defines functions only.
#
#   labelled_test_names BUILD LABEL
#   labelled_test_commands BUILD LABEL

# labelled_test_names BUILD LABEL: the names, one a line; fails when there is
# none. Works before the build, when CTest does not know the commands yet.
labelled_test_names() {
    kivo_labelled_tests "$1" "$2" '.tests[].name'
}

# labelled_test_commands BUILD LABEL: for each test (built first) one line of
# words quoted for the shell, to be read with eval "words=($line)": its name,
# then its command as CTest runs it, behind `env VAR=value...` when the test
# sets an environment.
labelled_test_commands() {
    # shellcheck disable=SC2016 # jq's own variables
    kivo_labelled_tests "$1" "$2" '.tests[]
        | if .command == null then error("\(.name) is not built") else . end
        | ((.properties // []) | map(select(.name == "ENVIRONMENT")) | .[0].value // []) as $environment
        | [.name] + (if ($environment | length) > 0 then ["env"] + $environment else [] end) + .command
        | @sh'
}

kivo_labelled_tests() {
    local build=$1 label=$2 filter=$3 listing result
    require_commands ctest:cmake jq:jq || return 1
    listing=$(ctest --test-dir "$build" --label-regex "^$label\$" --show-only=json-v1) || return 1
    result=$(jq -r "$filter" <<<"$listing") || return 1
    if [ -z "$result" ]; then
        echo "${0##*/}: $build has no tests labelled $label" >&2
        return 1
    fi
    printf '%s\n' "$result"
}
