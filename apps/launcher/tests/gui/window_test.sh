#!/usr/bin/env bash
# Drives the real launcher window on a private X server: the window's title, size and icon, the
# EULA clicked through with the mouse, the settings file that records it, and the error line when
# there is no display at all, the download, waiting and launching screens drawn with sample
# figures, and the window at twice the size on a display set to 192 dpi. Screenshots of each
# screen are kept for a person to look at.
#
# usage: window_test.sh LAUNCHER ARTEFACT_DIR SCREEN_PREVIEW
set -euo pipefail

launcher=$1
artefacts=$2
screen_preview=$3

# The EULA screen may be taller than the window; its panel then scrolls. Wheel turns over the
# left margin, away from the agreement's own scroll area, bring its end into view.
readonly SCROLL_X=20 SCROLL_Y=200 SCROLL_TURNS=25
# Columns of client-area pixels (scale 1) that cross the widgets to click and nothing below them:
# the check box's square sits at the left margin, as the last thing in its column; the "Install"
# button is centred, and once the box is ticked (the hint under it goes away) it is the last
# thing in the middle column. Their heights are read off a screenshot, so spacing changes above
# or between them do not break the test.
readonly CHECK_BOX_X=57
readonly INSTALL_X=243

# ImageMagick by full path: an earlier `convert` on PATH may be something else.
readonly IMPORT=/usr/bin/import CONVERT=/usr/bin/convert

# Pictures of an earlier run would mislead whoever looks at this one.
mkdir -p "$artefacts"
rm -f "$artefacts"/*.png

work=$(mktemp -d)
xvfb_pid=
window=
launcher_pid=

cleanup() {
  local status=$?
  if [ -n "$launcher_pid" ]; then kill "$launcher_pid" 2>/dev/null || true; wait "$launcher_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${window:-}" ]; then
    mkdir -p "$artefacts"
    "$IMPORT" -window "$window" "$artefacts/failure.png" 2>/dev/null || true
  fi
  if [ -s "$work/launcher.err" ]; then
    echo "--- launcher's standard error:" >&2
    cat "$work/launcher.err" >&2
  fi
  exit 1
}

# Runs "$@" every 0.1 s until it succeeds; fails after $1 seconds.
poll() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# The user's own files stay untouched: every folder the launcher may write to is in $work.
mkdir -p "$work/home" "$work/data" "$work/config"
launcher_env=(
  HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
  # After the EULA the launcher asks the real server for updates. A proxy on a closed port makes
  # that fail at once, online or not, so the error screen is what follows, and nothing is
  # downloaded or started.
  https_proxy=http://127.0.0.1:1 HTTPS_PROXY=http://127.0.0.1:1 ALL_PROXY=http://127.0.0.1:1
  NO_PROXY= no_proxy=
)

echo "== without a display the launcher fails with an Error: line"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "${launcher_env[@]}" "$launcher" >"$work/nodisplay.out" \
  2>"$work/nodisplay.err" || status=$?
[ "$status" -eq 1 ] || fail "exit status without a display: $status, expected 1"
grep -q '^Error: ' "$work/nodisplay.err" || fail "no 'Error: ' line: $(cat "$work/nodisplay.err")"
[ ! -s "$work/nodisplay.out" ] || fail "wrote to standard output: $(cat "$work/nodisplay.out")"
sed 's/^/   /' "$work/nodisplay.err"

# Starts a fresh private X server with a screen of $1 pixels and points DISPLAY at it; a server
# from before is ended first, so nothing set on it (such as its dpi) carries over.
start_xvfb() {
  local size=$1
  stop_xvfb
  rm -f "$work/display"
  # -displayfd makes the server pick a free display number and tell us which. -noreset keeps
  # what xrdb stores on the root window: by default the server starts afresh, clearing it, as soon
  # as its last client (xrdb itself) disconnects.
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${size}x24" 3>"$work/display" 2>"$work/xvfb.err" &
  xvfb_pid=$!
  poll 20 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.err")"
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
  echo "   DISPLAY=$DISPLAY"
}
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  fi
}

# A picture with more than one colour: something was drawn on the background.
has_drawing() {
  [ -s "$1" ] && [ "$("$CONVERT" "$1" -format '%k' info:)" -gt 1 ]
}

echo "== a private X server"
start_xvfb 1024x768

env "${launcher_env[@]}" "$launcher" >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!

echo "== a visible window titled WickerLoom Launcher"
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^WickerLoom Launcher$' | head -n 1) ||
  fail "no visible window titled 'WickerLoom Launcher'"
[ -n "$window" ] || fail "no visible window titled 'WickerLoom Launcher'"

echo "== 500 x 420 pixels at scale 1"
geometry=$(xdotool getwindowgeometry --shell "$window")
grep -qx 'WIDTH=500' <<<"$geometry" || fail "window geometry: $geometry"
grep -qx 'HEIGHT=420' <<<"$geometry" || fail "window geometry: $geometry"

echo "== _NET_WM_ICON holds the 1024 x 1024 icon"
icon=$(xprop -id "$window" -len 9000000 -f _NET_WM_ICON 32c ' = $0+\n' _NET_WM_ICON)
icon_size=$(sed -n 's/^_NET_WM_ICON[^=]*= \([0-9]*\), \([0-9]*\),.*/\1 \2/p' <<<"$icon")
[ "$icon_size" = "1024 1024" ] || fail "icon size: '${icon_size:-none}' from '${icon:0:80}'"
# width, height and one value per pixel
values=$(tr ',' '\n' <<<"${icon#*=}" | grep -c '[0-9]')
[ "$values" -eq $((2 + 1024 * 1024)) ] || fail "_NET_WM_ICON holds $values values"

shot() {
  "$IMPORT" -window "$window" "$1" 2>/dev/null
}
# The window is mapped before anything is drawn in it; a drawn frame has more than one colour.
drawn() {
  shot "$work/probe.png" && has_drawing "$work/probe.png"
}
pixels() {
  "$CONVERT" "$1" rgb:- | md5sum
}

# A still screen gives the same picture twice in a row (0.3 s apart); the working screens animate.
previous=
settled() {
  shot "$work/now.png" || return 1
  local now
  now=$(pixels "$work/now.png")
  [ "$now" = "$previous" ] && return 0
  previous=$now
  sleep 0.3
  return 1
}

# The middle row of the last run of pixels in column $2 of picture $1 that differ from the
# panel's background (its top-left pixel): the bottom-most widget crossing that column.
last_in_column() {
  "$CONVERT" "$1" -crop "1x10000+$2+0" +repage txt:- | awk -v bg="$("$CONVERT" "$1" -format '%[hex:p{1,1}]' info:)" '
    NR > 1 {
      split($1, at, "[,:]")
      colour = substr($3, 2, 6)
      if (colour != bg) { if (!inside) { first = at[2]; inside = 1 } last = at[2] } else { inside = 0 }
    }
    END { if (last == "") exit 1; print int((first + last) / 2) }'
}

# The screen differs from the picture $1 (its input arrived and was drawn).
differs_from() {
  local old
  old=$(pixels "$1")
  shot "$work/now.png" && [ "$(pixels "$work/now.png")" != "$old" ]
}
# Waits for the screen to change from picture $1 and come to rest, and keeps it as $2.
await_new_screen() {
  poll 10 differs_from "$1" || return 1
  previous=
  poll 10 settled || return 1
  cp "$work/now.png" "$2"
}

echo "== the first frame is drawn"
poll 30 drawn || fail "the window stayed blank"
mkdir -p "$artefacts"
previous=
poll 10 settled || fail "the EULA screen did not come to rest"
cp "$work/now.png" "$artefacts/eula.png"

echo "== scrolled to its end, check box, then Install, saves the acceptance"
xdotool mousemove --window "$window" "$SCROLL_X" "$SCROLL_Y" click --repeat "$SCROLL_TURNS" --delay 10 5
await_new_screen "$artefacts/eula.png" "$artefacts/eula-end.png" || fail "the screen did not scroll"
check_box_y=$(last_in_column "$artefacts/eula-end.png" "$CHECK_BOX_X") || fail "no check box found"
echo "   check box at $CHECK_BOX_X,$check_box_y"
xdotool mousemove --window "$window" "$CHECK_BOX_X" "$check_box_y" click 1
await_new_screen "$artefacts/eula-end.png" "$artefacts/eula-checked.png" ||
  fail "the check box did not react"
install_y=$(last_in_column "$artefacts/eula-checked.png" "$INSTALL_X") || fail "no Install button found"
echo "   Install at $INSTALL_X,$install_y"
xdotool mousemove --window "$window" "$INSTALL_X" "$install_y" click 1

config="$work/data/WickerLoom/launcher_config.json"
accepted() { [ -f "$config" ] && grep -q '"eula_accepted": *true' "$config"; }
poll 20 accepted || fail "no acceptance in $config: $(cat "$config" 2>/dev/null)"
sed "s/^/   /" "$config"; echo

echo "== the next screens"
previous=
# Whatever shows right after the click (the update check, if it is still running).
shot "$artefacts/after-install.png" || true
# The update check fails at once through the dead proxy: the error screen is still.
poll 30 settled || fail "the launcher never came to rest after Install"
cp "$work/now.png" "$artefacts/error.png"

echo "== nothing on standard output"
[ ! -s "$work/launcher.out" ] || fail "wrote to standard output: $(cat "$work/launcher.out")"

echo "== closing the window ends the launcher with status 0"
python3 "$(dirname "$0")/close_window.py" "$window" || fail "could not ask the window to close"
status=0
timeout 20 tail --pid="$launcher_pid" -f /dev/null || fail "the launcher did not end after close"
wait "$launcher_pid" || status=$?
launcher_pid=
[ "$status" -eq 0 ] || fail "exit status after close: $status"
window=

echo "== the download, waiting and launching screens, with sample figures"
for screen in progress waiting launching; do
  # The leak checker's stop-the-world scan crashes among the GL driver's threads at exit; the
  # preview tool is checked for memory errors, not for leaks.
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    timeout 30 "$screen_preview" "$screen" "$artefacts/$screen.png" 2>"$work/preview.err" ||
    fail "screen_preview $screen: $(cat "$work/preview.err")"
  has_drawing "$artefacts/$screen.png" || fail "$screen.png is empty or one colour"
  echo "   $screen.png: $("$CONVERT" "$artefacts/$screen.png" -format '%w x %h, %k colours' info:)"
done

echo "== at 192 dpi the window is twice the size and the EULA is drawn"
# GLFW takes an X display's content scale from its Xft.dpi resource (96 is scale 1). A server of
# its own keeps the setting away from the checks above; its screen is large enough that the whole
# window is on it, so the screenshot has all of it.
start_xvfb 1600x1200
echo 'Xft.dpi: 192' | xrdb -merge
# Not accepted yet: the EULA is what shows.
rm -rf "$work/home" "$work/data" "$work/config"
mkdir -p "$work/home" "$work/data" "$work/config"
env "${launcher_env[@]}" "$launcher" >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^WickerLoom Launcher$' | head -n 1) ||
  fail "no visible window at 192 dpi"
[ -n "$window" ] || fail "no visible window at 192 dpi"
geometry=$(xdotool getwindowgeometry --shell "$window")
grep -qx 'WIDTH=1000' <<<"$geometry" || fail "window geometry at 192 dpi: $geometry"
grep -qx 'HEIGHT=840' <<<"$geometry" || fail "window geometry at 192 dpi: $geometry"
poll 30 drawn || fail "the window stayed blank at 192 dpi"
previous=
poll 10 settled || fail "the EULA screen did not come to rest at 192 dpi"
cp "$work/now.png" "$artefacts/eula-2x.png"
python3 "$(dirname "$0")/close_window.py" "$window" || fail "could not ask the window to close"
timeout 20 tail --pid="$launcher_pid" -f /dev/null || fail "the launcher did not end after close"
wait "$launcher_pid" || fail "exit status after close at 192 dpi"
launcher_pid=
window=
stop_xvfb

echo "screenshots in $artefacts"
