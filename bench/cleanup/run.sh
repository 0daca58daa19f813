#!/usr/bin/env bash
# Runs murmo-cleanup-bench with the test suite's private PulseAudio daemon (a null sink), so the
# cue latency is measured on the same sound server as the tests. Usage: bench/cleanup/run.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${MURMO_BUILD_DIR:-$root/build}}
exec "$root/bench/with-test-services" "30-pulseaudio" "$build/bench/cleanup/murmo-cleanup-bench"
