# Shell functions for driving the launcher's window on a private X server, shared by the window
# test, the end-to-end tests and the demo. Source it after setting `work` (a scratch folder) and
# defining `fail MESSAGE...`. The caller's cleanup should call stop_xvfb.

# ImageMagick by full path: an earlier `convert` on PATH may be something else.
readonly IMPORT=/usr/bin/import CONVERT=/usr/bin/convert COMPARE=/usr/bin/compare

# Columns of client-area pixels (scale 1) that cross the widgets to click and nothing below them:
# the check box's square sits at the left margin, as the last thing in its column; the "Install"
# and "Retry" buttons are centred and the last thing in the middle column. Their heights are read
# off a screenshot, so spacing changes above or between them do not break the tests.
readonly CHECK_BOX_X=57
readonly CENTRE_X=250

xvfb_pid=
window=

# Runs "$@" every 0.1 s until it succeeds; fails after $1 seconds. The time is measured, not the
# tries counted: a try may take seconds itself (a screenshot on a loaded machine, or of a window
# that went away, waits up to 10 s), and 300 such tries would be an hour.
poll() {
  local seconds=$1
  shift
  local deadline=$((${EPOCHREALTIME/[.,]/} + seconds * 1000000))
  while ! "$@"; do
    [ "${EPOCHREALTIME/[.,]/}" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Starts a fresh private X server with a screen of $1 pixels and points DISPLAY at it; a server
# from before is ended first, so nothing set on it (such as its dpi) carries over. Further
# arguments go to Xvfb ("-extension GLX": a display without OpenGL).
start_xvfb() {
  local size=$1
  shift
  stop_xvfb
  rm -f "$work/display"
  # -displayfd makes the server pick a free display number and tell us which. -noreset keeps
  # what xrdb stores on the root window: by default the server starts afresh, clearing it, as soon
  # as its last client (xrdb itself) disconnects.
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${size}x24" "$@" 3>"$work/display" \
    2>"$work/xvfb.err" &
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

# Finds the launcher's visible window and keeps its id in `window`.
# xdotool ends with an X error when a window goes away while it looks at it, as the windows of the
# ways of drawing the launcher tries and leaves do: it is asked again until the time is up.
find_window() {
  local deadline=$((SECONDS + 30))
  window=
  while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ]; do
    window=$(timeout $((deadline - SECONDS + 1)) xdotool search --sync --onlyvisible \
      --name '^WickerLoom Launcher$' 2>/dev/null | head -n 1) || window=
    [ -n "$window" ] || sleep 0.2
  done
  [ -n "$window" ]
}

# A window that goes away while it is being captured can leave import waiting for good.
shot() {
  timeout 10 "$IMPORT" -window "$window" "$1" 2>/dev/null
}
# A picture with more than one colour: something was drawn on the background.
has_drawing() {
  [ -s "$1" ] && [ "$("$CONVERT" "$1" -format '%k' info:)" -gt 1 ]
}
# The window is mapped before anything is drawn in it; a drawn frame has more than one colour.
drawn() {
  shot "$work/probe.png" && has_drawing "$work/probe.png"
}
pixels() {
  "$CONVERT" "$1" rgb:- | md5sum
}

# A still screen gives the same picture twice in a row, $still_for seconds apart (0.3 unless a
# caller says otherwise); the working screens animate.
previous=
still_for=0.3
settled() {
  shot "$work/now.png" || return 1
  local now
  now=$(pixels "$work/now.png")
  [ "$now" = "$previous" ] && return 0
  previous=$now
  sleep "$still_for"
  return 1
}
# Waits up to $2 seconds (default 10) until the screen stops changing and keeps it as $1. $3 is
# how long it must stay the same (default 0.3 s): where the CPU is scarce, one frame can take
# longer than that to draw, and a frame still being replaced would look like one at rest.
await_still_screen() {
  previous=
  still_for=${3:-0.3}
  local status=0
  poll "${2:-10}" settled || status=1
  still_for=0.3
  [ "$status" -eq 0 ] || return 1
  cp "$work/now.png" "$1"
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
  await_still_screen "$2"
}

# How far picture $1 is from picture $2 of the same size: the root mean square of the colour
# differences, 0 (the same) to 1.
picture_distance() {
  # compare reports "absolute (normalised)" on standard error, and exits 1 when they differ.
  "$COMPARE" -metric RMSE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\))/\1/p'
}
# Picture $1 looks like picture $2: no more than $3 apart (default 0.02, about the width of a
# line of text drawn a pixel aside).
looks_like() {
  local distance
  distance=$(picture_distance "$1" "$2")
  [ -n "$distance" ] && awk -v d="$distance" -v most="${3:-0.02}" 'BEGIN { exit !(d <= most) }'
}

# Fails unless picture $1 looks like picture $2; $3 says what $1 shows.
expect_looks_like() {
  looks_like "$1" "$2" || fail "$3 is $(picture_distance "$1" "$2") away from $(basename "$2")"
  echo "   $(basename "$1") is $(picture_distance "$1" "$2") away from $(basename "$2")"
}

# Clicks the lowest widget crossing column $1 of the still screen in picture $2.
click_last_in_column() {
  local x=$1 y
  y=$(last_in_column "$2" "$x") || return 1
  echo "   click at $x,$y"
  xdotool mousemove --window "$window" "$x" "$y" click 1
}

# On the EULA screen: ticks the box and presses "Install", keeping a picture of each step in
# folder $1.
accept_eula() {
  local pictures=$1
  await_still_screen "$pictures/eula.png" || fail "the EULA screen did not come to rest"
  click_last_in_column "$CHECK_BOX_X" "$pictures/eula.png" || fail "no check box found"
  local clicked=${EPOCHREALTIME/[.,]/}
  poll 10 differs_from "$pictures/eula.png" || fail "the check box did not react"
  # What a frame costs where the test runs: the click is drawn in the next frame or two, and the
  # screenshots that notice it are taken about every 0.1 s.
  echo "   the ticked box was on screen $(((${EPOCHREALTIME/[.,]/} - clicked) / 1000)) ms after the click"
  await_still_screen "$pictures/eula-checked.png" || fail "the ticked screen did not come to rest"
  click_last_in_column "$CENTRE_X" "$pictures/eula-checked.png" || fail "no Install button found"
}

# The same with the keyboard alone, as real key presses to the focused window: Space ticks the
# box, Tab moves the focus on to "Install", Enter presses it. Pictures of each step go into folder
# $1, named with the prefix $2.
accept_eula_by_keys() {
  local pictures=$1 prefix=$2
  await_still_screen "$pictures/${prefix}eula.png" || fail "the EULA screen did not come to rest"
  xdotool key space
  await_new_screen "$pictures/${prefix}eula.png" "$pictures/${prefix}ticked.png" ||
    fail "Space did not tick the box"
  xdotool key Tab
  await_new_screen "$pictures/${prefix}ticked.png" "$pictures/${prefix}install-focused.png" ||
    fail "Tab did not move the focus"
  xdotool key Return
}
