#!/bin/sh
# Runs a window test on a virtual screen of its own under the openbox window manager:
#   under-openbox.sh WIDTHxHEIGHT PROGRAM [ARGUMENTS...]
# The program's exit code is the script's; 2 when the screen or openbox does not come up.
set -u
size=$1
shift
exec xvfb-run -a -s "-screen 0 ${size}x24" sh -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  # openbox names itself on the root window once it manages windows; 5 s at most.
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 50 ]; then
      echo "under-openbox: openbox did not come up" >&2
      kill "$wm" 2>/dev/null
      exit 2
    fi
    sleep 0.1
  done
  QT_QPA_PLATFORM=xcb "$@"
  status=$?
  kill "$wm" 2>/dev/null
  exit "$status"
' under-openbox "$@"
