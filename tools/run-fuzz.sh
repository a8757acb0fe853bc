#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs the last-message decoder's fuzzer for a bounded time.
#   tools/run-fuzz.sh [seconds] [build-dir]
# Needs the Debian packages clang and libclang-rt-14-dev. The seed corpus is not written to; new inputs go
# to a scratch corpus in the build dir, and a crash leaves its input there as crash-*.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build-fuzz}

cmake -S "$root" -B "$build" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
    -DCONTACTS_SANITIZE=ON -DCONTACTS_BUILD_FUZZ=ON \
    -DCONTACTS_BUILD_TESTS=OFF -DCONTACTS_BUILD_BENCH=OFF -DCONTACTS_BUILD_EXAMPLES=OFF
cmake --build "$build" -j"$(nproc)" --target fuzz_snap_binary

work="$build/fuzz-work/snap_binary"
mkdir -p "$work/corpus"
cd "$work"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/bin/fuzz_snap_binary" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    "$work/corpus" "$root/fuzz/corpus/snap_binary"
