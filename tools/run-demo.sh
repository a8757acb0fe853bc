#!/usr/bin/env bash
# Installs what is missing, builds the demo host and runs it on the embedded simulated server.
#   tools/run-demo.sh [demo options...]     (tools/run-demo.sh --help lists them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${CONTACTS_BUILD_DIR:-$root/build}
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONTACTS_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target contacts-demo
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} exec "$build/bin/contacts-demo" "$@"
