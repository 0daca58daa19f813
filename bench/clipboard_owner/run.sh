#!/usr/bin/env bash
# Runs murmo-clipboard-owner-bench with Xvfb and the accessibility bus, the same services the test
# suite starts. Usage: bench/clipboard_owner/run.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${MURMO_BUILD_DIR:-$root/build}}
exec "$root/bench/with-test-services" "20-xvfb 25-atspi" "$build/bench/clipboard_owner/murmo-clipboard-owner-bench"
