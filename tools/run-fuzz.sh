#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, several at once.
#   tools/run-fuzz.sh [total-seconds] [build-dir] [parallel] [target...]
# The targets share total-seconds of wall time: P run at once, so N targets take ceil(N/P) rounds and each gets
# total/rounds seconds (at least 5). Without target names every fuzz_* target is run. Needs the Debian packages clang and
# libclang-rt-14-dev. The seed corpora under fuzz/corpus/ are not written to; new inputs go to a scratch corpus in
# the build dir, and a finding leaves its input there as crash-*, timeout-*, oom-* or leak-*. The script fails when
# any target finds something.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
total=${1:-60}
build=$(realpath -m "${2:-$root/build-fuzz}")
parallel=${3:-4}
shift $(($# < 3 ? $# : 3))

cmake -S "$root" -B "$build" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
    -DCONTACTS_SANITIZE=ON -DCONTACTS_BUILD_FUZZ=ON \
    -DCONTACTS_BUILD_TESTS=OFF -DCONTACTS_BUILD_BENCH=OFF -DCONTACTS_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-6}" --target fuzz_all

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for bin in "$build"/bin/fuzz_*; do targets+=("$(basename "$bin")"); done
fi
rounds=$(((${#targets[@]} + parallel - 1) / parallel))
share=$((total / rounds))
[ "$share" -lt 5 ] && share=5

# Per-target limits: the largest input, and what else a target needs to find its kind of fault.
options() {
    case "$1" in
    fuzz_event_text) echo "-max_len=1048576 -timeout=10" ;; # quadratic work on 1 MB runs into the time-out
    fuzz_picture) echo "-max_len=262144 -timeout=10 -malloc_limit_mb=512" ;;
    fuzz_school_chart | fuzz_course_head | fuzz_assistant | fuzz_answers | fuzz_stored_blobs)
        echo "-max_len=65536 -timeout=20" ;;
    *) echo "-max_len=65536 -timeout=10" ;;
    esac
}

export QT_QPA_PLATFORM=offscreen
# The targets keep their application, engine and threads for the whole run on purpose: no leak checking here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
    local target=$1 work="$build/fuzz-work/${1#fuzz_}"
    mkdir -p "$work/corpus"
    local seeds="$root/fuzz/corpus/${target#fuzz_}"
    [ -d "$seeds" ] || seeds=
    # shellcheck disable=SC2046
    (cd "$work" && "$build/bin/$target" -max_total_time="$share" -rss_limit_mb=2560 -print_final_stats=1 \
        -seed="$seed" \
        $(options "$target") "$work/corpus" $seeds >"$work/log" 2>&1)
    local status=$?
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$work/log" | awk '{print $2}') runs in ${share}s," \
        "exit $status"
    if [ $status -ne 0 ]; then
        tail -n 60 "$work/log"
        return 1
    fi
}
# CI fuzzes from a fixed seed so that a run can be replayed; FUZZ_SEED=0 lets libFuzzer pick one.
seed=${FUZZ_SEED:-$([ -n "${CI:-}" ] && echo 1 || echo 0)}
export -f run_one options
export build root share seed

echo "fuzzing ${#targets[@]} targets, $parallel at a time, ${share}s each"
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {}
