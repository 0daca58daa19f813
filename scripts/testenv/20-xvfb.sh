# An X server for the tests that need X11 (insertion through XTest, window tracking). Only
# MURMO_TEST_X11_DISPLAY is exported: a test that wants the display sets DISPLAY itself, the
# others stay on the offscreen platform.
if command -v Xvfb >/dev/null 2>&1; then
  murmo_xvfb_fd_file=$(mktemp "$MURMO_TEST_TMP/xvfb-display.XXXXXX")
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$murmo_xvfb_fd_file" >/dev/null 2>&1 &
  murmo_xvfb_pid=$!
  cleanups+=("kill $murmo_xvfb_pid")
  # Xvfb writes the display number it picked once it accepts clients; a loaded machine can take
  # a while to get there.
  for _ in $(seq 1 600); do
    [ -s "$murmo_xvfb_fd_file" ] && break
    kill -0 "$murmo_xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -s "$murmo_xvfb_fd_file" ]; then
    export MURMO_TEST_X11_DISPLAY=":$(head -n1 "$murmo_xvfb_fd_file" | tr -d '[:space:]')"
  else
    echo "testenv: Xvfb did not start; X11 tests will be skipped" >&2
  fi
  unset murmo_xvfb_fd_file murmo_xvfb_pid
else
  echo "testenv: Xvfb is not installed; X11 tests will be skipped" >&2
fi
