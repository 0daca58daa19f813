# The accessibility bus (at-spi2-core) inside the suite's private session bus, switched on so
# toolkits expose their widgets. Exports MURMO_TEST_ATSPI=1 when it answers.
murmo_atspi_launcher=/usr/libexec/at-spi-bus-launcher
if [ -x "$murmo_atspi_launcher" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  "$murmo_atspi_launcher" --launch-immediately >/dev/null 2>&1 &
  murmo_atspi_pid=$!
  cleanups+=("kill $murmo_atspi_pid")
  for _ in $(seq 1 600); do
    if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; then
      dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
        string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null 2>&1 && export MURMO_TEST_ATSPI=1
      break
    fi
    kill -0 "$murmo_atspi_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "${MURMO_TEST_ATSPI:-}" ] || echo "testenv: the accessibility bus did not start; AT-SPI tests will be skipped" >&2
  unset murmo_atspi_pid
else
  echo "testenv: at-spi2-core is not installed; AT-SPI tests will be skipped" >&2
fi
unset murmo_atspi_launcher
