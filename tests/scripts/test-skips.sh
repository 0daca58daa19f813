#!/usr/bin/env bash
# scripts/test-skips names every skipped test with its reason, and fails on a skip the expected
# list does not hold.
set -euo pipefail
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/junit.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="0" disabled="1" skipped="2">
	<testcase name="Keys.Uinput" classname="Keys.Uinput" time="0.01" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>Running main() from gtest_main.cc
[ RUN      ] Keys.Uinput
/src/tests/Keys.cpp:240: Skipped
/dev/uinput is not writable here; &lt;socketpair&gt; &amp; more

[  SKIPPED ] Keys.Uinput (0 ms)
</system-out>
	</testcase>
	<testcase name="Tool.EndToEnd" classname="Tool.EndToEnd" time="0.01" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>no model here
</system-out>
	</testcase>
	<testcase name="Store.Saves" classname="Store.Saves" time="0.1" status="run">
		<system-out>/src/tests/Store.cpp:12: Skipped
is no skip: the test ran
</system-out>
	</testcase>
	<testcase name="Old.Case" classname="Old.Case" time="0" status="disabled">
		<system-out>Disabled</system-out>
	</testcase>
</testsuite>
XML

failed=0
expect() {  # name, expected-skips text (none: no list), status, output
  local status=0 output
  if [ "$2" = none ]; then
    output=$("$root/scripts/test-skips" "$tmp/junit.xml" 2>&1) || status=$?
  else
    printf '%s\n' "$2" >"$tmp/expected"
    output=$("$root/scripts/test-skips" "$tmp/junit.xml" "$tmp/expected" 2>&1) || status=$?
  fi
  if [ "$status" != "$3" ] || [ "$output" != "$4" ]; then
    printf '%s: status %s (expected %s), printed:\n%s\nexpected:\n%s\n' "$1" "$status" "$3" "$output" "$4" >&2
    failed=1
  fi
}
listing='Why tests were skipped:
  Keys.Uinput: /dev/uinput is not writable here; <socketpair> & more
  Tool.EndToEnd: SKIP_RETURN_CODE=77
  Old.Case: disabled'
expect "no list" none 0 "$listing"
expect "all expected" $'# comment\n^Keys\\.Uinput: /dev/uinput is not writable\n^Tool\\.EndToEnd: \n^Old\\.Case: disabled$' 0 "$listing"
expect "one unexpected" $'^Keys\\.Uinput: /dev/uinput is not writable\n^Old\\.Case:' 1 "$listing
Skipped, though $tmp/expected does not expect it on this machine:
  Tool.EndToEnd: SKIP_RETURN_CODE=77"
expect "an empty list" '# none' 1 "$listing
Skipped, though $tmp/expected does not expect it on this machine:
  Keys.Uinput: /dev/uinput is not writable here; <socketpair> & more
  Tool.EndToEnd: SKIP_RETURN_CODE=77
  Old.Case: disabled"
exit "$failed"
