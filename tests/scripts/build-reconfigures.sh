#!/usr/bin/env bash
# scripts/build configures a build folder again when its cache holds another value for one of
# the options it passes, and leaves a matching one alone. cmake is a stand-in that notes its calls.
set -euo pipefail
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/build"
cat >"$tmp/bin/cmake" <<'CMAKE'
#!/bin/sh
echo "$*" >>"$CALLS"
CMAKE
chmod +x "$tmp/bin/cmake"
export CALLS=$tmp/calls PATH=$tmp/bin:$PATH MURMO_BUILD_DIR=$tmp/build
touch "$tmp/build/build.ninja"

failed=0
check() {  # name, cache lines, whether a configure is expected
  printf '%s\n' "$2" >"$tmp/build/CMakeCache.txt"
  : >"$CALLS"
  "$root/scripts/build" >/dev/null
  if grep -q -- '-S ' "$CALLS"; then configured=yes; else configured=no; fi
  if [ "$configured" != "$3" ]; then
    echo "$1: configured=$configured, expected $3; cmake was called with:" >&2
    cat "$CALLS" >&2
    failed=1
  fi
}
check "options as passed" $'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nMURMO_WERROR:BOOL=ON' no
check "warnings no longer errors" $'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nMURMO_WERROR:BOOL=OFF' yes
check "another build type" $'CMAKE_BUILD_TYPE:STRING=Debug\nMURMO_WERROR:BOOL=ON' yes
check "an option missing" $'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' yes
rm "$tmp/build/build.ninja"
check "never configured" $'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nMURMO_WERROR:BOOL=ON' yes
exit "$failed"
