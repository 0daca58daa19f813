#!/usr/bin/env bash
# Runs murmo-hotkey-bench with a private Xvfb for the XInput2 figure, as the test suite starts
# one. Usage: bench/hotkey_latency/run.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${MURMO_BUILD_DIR:-$root/build}}
exec "$root/bench/with-test-services" "20-xvfb" "$build/bench/hotkey_latency/murmo-hotkey-bench"
