#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and builds and runs a small host against the installed package.
#   tools/check-install.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build directory}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake -S "$root/tests/install-consumer" -B "$prefix/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer-build" >/dev/null
QT_QPA_PLATFORM=offscreen "$prefix/consumer-build/consumer"
echo "installed package: found, linked and run by a host"
