#!/usr/bin/env bash
# Runs a command on a private Xvfb display (1280x1024, 24 bits) and stops the
# server afterwards. Xvfb picks a free display number itself (-displayfd), so
# any number of these may run at once, as under `ctest -j`. The window tests
# and the viewer benchmark run through here; the exit status is the command's.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi

# Listing the tests (CMake's test discovery at build time) needs no display.
for argument in "$@"; do
  if [ "$argument" = "--gtest_list_tests" ]; then
    exec "$@"
  fi
done

log=$(mktemp -t xvfb.XXXXXX)
# Xvfb writes the display number on its standard output (the coprocess pipe)
# once it accepts connections.
coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>"$log"; }
xvfb_pid=$XVFB_PID
stop_xvfb() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -f "$log"
}
trap stop_xvfb EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

display=""
if ! read -r -t 20 display <&"${XVFB[0]}" || [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  cat "$log" >&2
  exit 1
fi
export DISPLAY=":$display"
unset WAYLAND_DISPLAY
# Mesa's software renderer, whatever else the machine has.
export LIBGL_ALWAYS_SOFTWARE=1
# Leaks inside the third-party libraries that lsan.supp names are not ours.
supp="$(cd "$(dirname "$0")" && pwd)/lsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions='$supp'"

# Not exec: the trap stops Xvfb when the command ends.
status=0
"$@" || status=$?
exit "$status"
