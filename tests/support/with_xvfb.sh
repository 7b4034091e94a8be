#!/usr/bin/env bash
# Runs a command on a private Xvfb screen (1920 x 1200, 24 bits) that ends with it, so tests that put
# windows on the desktop have one, and parallel tests never share a display.
# usage: with_xvfb.sh <command> [arguments...]
set -u
dir="$(mktemp -d)"
# A display number well away from :0: JUCE connects to :0.0 when DISPLAY is unset, so a test that
# never asked for a screen would otherwise find a neighbour's private one there and die with it.
for _ in $(seq 1 20); do
  # No GLX: nothing here draws with OpenGL, and loading it is half of the server's start-up.
  Xvfb ":$(( 1000 + RANDOM % 30000 ))" -displayfd 9 -noreset -extension GLX -screen 0 1920x1200x24 -nolisten tcp \
    9>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 1 1000); do
    grep -q '^[0-9]\+$' "$dir/display" 2>/dev/null && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.01
  done
  grep -q '^[0-9]\+$' "$dir/display" 2>/dev/null && break # else that number was taken: another
done
if ! grep -q '^[0-9]\+$' "$dir/display" 2>/dev/null; then
  echo "with_xvfb.sh: Xvfb did not start (is the xvfb package installed? scripts/install-deps.sh)" >&2
  cat "$dir/xvfb.log" >&2
  kill "$xvfb" 2>/dev/null
  rm -rf "$dir"
  exit 1
fi
export DISPLAY=":$(cat "$dir/display")"
# A window manager would create these atoms. Without one JUCE names none in the window properties it
# sets, which the X server refuses; outside a JUCE application (a test binary) that ends the process.
# The server keeps them (-noreset) after xprop leaves. One xprop per atom, all at once.
xprops=()
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
  _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
  xprop -root -f "_KORVALUNE_WM_ATOM_$atom" 32a -set "_KORVALUNE_WM_ATOM_$atom" "$atom" &
  xprops+=($!)
done
for p in "${xprops[@]}"; do
  if ! wait "$p"; then
    echo "with_xvfb.sh: xprop could not prepare the display (is x11-utils installed? scripts/install-deps.sh)" >&2
    kill "$xvfb" 2>/dev/null
    rm -rf "$dir"
    exit 1
  fi
done
"$@"
rc=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$dir"
exit "$rc"
