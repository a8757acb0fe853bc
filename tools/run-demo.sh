#!/usr/bin/env bash
# Installs what is missing, builds the demo host and runs it on the embedded simulated server.
#   tools/run-demo.sh [demo options...]     (see --help)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! grep -q contacts-demo "$build/Makefile" 2>/dev/null && [ ! -d "$root/examples/contacts-demo" ]; then
    cat >&2 <<'TXT'
contacts-demo: the demo host is not part of this build yet.
When it is, this command builds it and runs it on the embedded simulated server with a seeded account:
init(), a full sync with progress, a summary of sessions, clusters and users, a few user actions with the
signals they cause, and release(). Until then, run the tests: tools/run-tests.sh
TXT
    exit 2
fi
cmake --build "$build" -j"$(nproc)" --target contacts-demo
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} exec "$build/bin/contacts-demo" "$@"
