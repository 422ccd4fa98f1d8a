#!/usr/bin/env bash
# Drives the real launcher window on a private X server: the window's title, size and icon, the
# EULA clicked through with the mouse, the settings file that records it, and the error line when
# there is no display at all, the same screens drawn by the OpenGL 2 fallback where OpenGL 3 is
# missing and the error line where OpenGL is, the download, waiting and launching screens drawn with
# sample figures, and the window at one and a half and twice the size on displays set to 144 and
# 192 dpi, and at three times the size (288 dpi) with textures held to 1024 pixels square.
# No screen may leave its panel a scroll bar. Screenshots of each screen are kept for a person to
# look at.
#
# usage: window_test.sh LAUNCHER ARTEFACT_DIR SCREEN_PREVIEW
set -euo pipefail

launcher=$1
artefacts=$2
screen_preview=$3

# Pictures of an earlier run would mislead whoever looks at this one.
mkdir -p "$artefacts"
rm -f "$artefacts"/*.png

work=$(mktemp -d)
launcher_pid=

cleanup() {
  local status=$?
  if [ -n "$launcher_pid" ]; then kill "$launcher_pid" 2>/dev/null || true; wait "$launcher_pid" 2>/dev/null || true; fi
  stop_xvfb
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${window:-}" ]; then
    mkdir -p "$artefacts"
    shot "$artefacts/failure.png" || true
  fi
  if [ -s "$work/launcher.err" ]; then
    echo "--- launcher's standard error:" >&2
    cat "$work/launcher.err" >&2
  fi
  exit 1
}

# Asks the window to close; the launcher must end with status 0. $1 says where, for the message.
close_and_expect_end() {
  python3 "$(dirname "$0")/close_window.py" "$window" || fail "could not ask the window to close"
  timeout 20 tail --pid="$launcher_pid" -f /dev/null || fail "the launcher did not end after close"
  wait "$launcher_pid" || fail "exit status after close${1:+ $1}"
  launcher_pid=
  window=
}

# shellcheck source=../../../../scripts/lib/x11.sh
source "$(dirname "$0")/../../../../scripts/lib/x11.sh"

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
# Handed to the window right after its first frame.
read_icon() { icon=$(xprop -id "$window" -len 9000000 -f _NET_WM_ICON 32c ' = $0+\n' _NET_WM_ICON); }
has_icon() { read_icon; grep -q '^_NET_WM_ICON[^=]*= [0-9]' <<<"$icon"; }
poll 10 has_icon || fail "the window never got an icon: ${icon:0:80}"
icon_size=$(sed -n 's/^_NET_WM_ICON[^=]*= \([0-9]*\), \([0-9]*\),.*/\1 \2/p' <<<"$icon")
[ "$icon_size" = "1024 1024" ] || fail "icon size: '${icon_size:-none}' from '${icon:0:80}'"
# width, height and one value per pixel
values=$(tr ',' '\n' <<<"${icon#*=}" | grep -c '[0-9]')
[ "$values" -eq $((2 + 1024 * 1024)) ] || fail "_NET_WM_ICON holds $values values"

# No scroll bar along the right edge of picture $1, taken at $2 dpi: the outer half of the panel's
# 8-point margin there, where no widget draws but a scroll bar would, is all the panel's colour.
no_scroll_bar() {
  local width strip colours
  width=$("$CONVERT" "$1" -format '%w' info:)
  strip=$((4 * $2 / 96))
  colours=$("$CONVERT" "$1" -crop "${strip}x100000+$((width - strip))+0" +repage -unique-colors \
    -depth 8 txt:- | awk 'NR > 1 { print substr($3, 2, 6) }')
  # The previews' pictures carry an alpha channel; the colour is the first six digits.
  [ "$colours" = "$("$CONVERT" "$1" -format '%[hex:p{1,1}]' info: | cut -c 1-6)" ] ||
    fail "$(basename "$1") has a scroll bar: its right edge holds $(echo $colours)"
}

echo "== the first frame is drawn"
poll 30 drawn || fail "the window stayed blank"
mkdir -p "$artefacts"
previous=
poll 10 settled || fail "the EULA screen did not come to rest"
cp "$work/now.png" "$artefacts/eula.png"
no_scroll_bar "$artefacts/eula.png" 96

echo "== check box, then Install, saves the acceptance"
check_box_y=$(last_in_column "$artefacts/eula.png" "$CHECK_BOX_X") || fail "no check box found"
echo "   check box at $CHECK_BOX_X,$check_box_y"
xdotool mousemove --window "$window" "$CHECK_BOX_X" "$check_box_y" click 1
await_new_screen "$artefacts/eula.png" "$artefacts/eula-checked.png" ||
  fail "the check box did not react"
no_scroll_bar "$artefacts/eula-checked.png" 96
install_y=$(last_in_column "$artefacts/eula-checked.png" "$CENTRE_X") || fail "no Install button found"
echo "   Install at $CENTRE_X,$install_y"
xdotool mousemove --window "$window" "$CENTRE_X" "$install_y" click 1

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
no_scroll_bar "$artefacts/error.png" 96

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

echo "== the keyboard alone: Space ticks the box, Tab and Enter press Install, Enter presses Retry"
rm -rf "$work/home" "$work/data" "$work/config"
mkdir -p "$work/home" "$work/data" "$work/config"
env "${launcher_env[@]}" "$launcher" >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!
find_window || fail "no visible window for the keyboard"
poll 30 drawn || fail "the window stayed blank"
# Real key presses (XTEST) go to the window that has the focus: the launcher's, GLFW sees to that.
accept_eula_by_keys "$artefacts" keys-
poll 20 accepted || fail "Enter on Install saved no acceptance: $(cat "$config" 2>/dev/null)"
await_still_screen "$artefacts/keys-error.png" 30 || fail "the launcher never came to rest"
# Retry looks like nothing on screen (the check fails again at once); the log tells.
log="$work/data/WickerLoom/logs/launcher.log"
checks() { grep -c 'INFO  manifest: GET ' "$log" || true; }
before=$(checks)
[ "$before" -ge 1 ] || fail "no update check in the log: $(cat "$log" 2>/dev/null)"
xdotool key Return
retried() { [ "$(checks)" -gt "$before" ]; }
poll 20 retried || fail "Enter on the error screen did not retry: $(cat "$log")"
grep -q 'INFO  retry$' "$log" || fail "no retry in the log: $(cat "$log")"
grep -q 'ERROR error screen: Cannot download client: ' "$log" ||
  fail "the log does not hold the error: $(cat "$log")"
sed 's/^/   log: /' "$log"
close_and_expect_end

echo "== without OpenGL 3 (Mesa held to 1.1, as Windows' own OpenGL): the same screens, drawn by OpenGL 2"
rm -rf "$work/home" "$work/data" "$work/config"
mkdir -p "$work/home" "$work/data" "$work/config"
env "${launcher_env[@]}" MESA_GL_VERSION_OVERRIDE=1.1 "$launcher" >"$work/launcher.out" \
  2>"$work/launcher.err" &
launcher_pid=$!
find_window || fail "no visible window without OpenGL 3"
poll 30 drawn || fail "the window stayed blank without OpenGL 3"
await_still_screen "$artefacts/opengl2-eula.png" || fail "the EULA screen did not come to rest"
expect_looks_like "$artefacts/opengl2-eula.png" "$artefacts/eula.png" "the EULA screen by OpenGL 2"
grep -q 'INFO  window: drawn with OpenGL 2 (1.1 .*), as no OpenGL 3 context could be made: ' "$log" ||
  fail "the log does not say why OpenGL 2 draws: $(cat "$log")"
grep 'window: ' "$log" | sed 's/^/   log: /'
accept_eula_by_keys "$artefacts" opengl2-
poll 20 accepted || fail "Enter on Install saved no acceptance: $(cat "$config" 2>/dev/null)"
await_still_screen "$artefacts/opengl2-error.png" 30 || fail "the launcher never came to rest"
# Not compared: its text says how many milliseconds the refused connection took.
has_drawing "$artefacts/opengl2-error.png" || fail "the error screen by OpenGL 2 is blank"
close_and_expect_end

echo "== without any OpenGL (Mesa finds no driver): status 1 and an Error: line naming both tries"
status=0
env "${launcher_env[@]}" LIBGL_DRIVERS_PATH="$work/no-drivers" "$launcher" >"$work/nogl.out" \
  2>"$work/nogl.err" || status=$?
[ "$status" -eq 1 ] || fail "exit status without OpenGL: $status, expected 1"
grep -q '^Error: GLFW could not create the window: .*: caused by: asking for OpenGL 3 first: ' \
  "$work/nogl.err" || fail "the Error: line without OpenGL: $(cat "$work/nogl.err")"
grep '^Error: ' "$work/nogl.err" | sed 's/^/   /'

# The download, waiting and launching screens drawn with sample figures on the display at $1 dpi,
# kept with the suffix $2.
previews() {
  local dpi=$1 suffix=$2 screen picture
  for screen in progress waiting launching; do
    picture="$artefacts/$screen$suffix.png"
    # The leak checker's stop-the-world scan crashes among the GL driver's threads at exit; the
    # preview tool is checked for memory errors, not for leaks.
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
      timeout 30 "$screen_preview" "$screen" "$picture" 2>"$work/preview.err" ||
      fail "screen_preview $screen: $(cat "$work/preview.err")"
    has_drawing "$picture" || fail "$(basename "$picture") is empty or one colour"
    no_scroll_bar "$picture" "$dpi"
    echo "   $(basename "$picture"): $("$CONVERT" "$picture" -format '%w x %h, %k colours' info:)"
  done
}

echo "== the download, waiting and launching screens, with sample figures"
previews 96 ""

# GLFW takes an X display's content scale from its Xft.dpi resource (96 is scale 1). Each scale
# gets a server of its own, which keeps the setting away from the checks above; its screen is
# large enough that the whole window is on it, so the screenshot has all of it.
box_y_at_1x=$(last_in_column "$artefacts/eula.png" "$CHECK_BOX_X") || fail "no check box found"
for scaled in "144 1.5x 750 630" "192 2x 1000 840"; do
  read -r dpi suffix width height <<<"$scaled"
  echo "== at $dpi dpi the window is $width x $height, and every screen fits it as at scale 1"
  start_xvfb 1600x1200
  echo "Xft.dpi: $dpi" | xrdb -merge
  # Not accepted yet: the EULA is what shows.
  rm -rf "$work/home" "$work/data" "$work/config"
  mkdir -p "$work/home" "$work/data" "$work/config"
  env "${launcher_env[@]}" "$launcher" >"$work/launcher.out" 2>"$work/launcher.err" &
  launcher_pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^WickerLoom Launcher$' | head -n 1) ||
    fail "no visible window at $dpi dpi"
  [ -n "$window" ] || fail "no visible window at $dpi dpi"
  geometry=$(xdotool getwindowgeometry --shell "$window")
  grep -qx "WIDTH=$width" <<<"$geometry" || fail "window geometry at $dpi dpi: $geometry"
  grep -qx "HEIGHT=$height" <<<"$geometry" || fail "window geometry at $dpi dpi: $geometry"
  poll 30 drawn || fail "the window stayed blank at $dpi dpi"
  previous=
  poll 10 settled || fail "the EULA screen did not come to rest at $dpi dpi"
  cp "$work/now.png" "$artefacts/eula-$suffix.png"
  no_scroll_bar "$artefacts/eula-$suffix.png" "$dpi"
  # The same layout, scaled: the check box, below the text area that is fitted to the window,
  # sits where scale 1 puts it times the scale, give or take the rounding of sizes to pixels.
  box_y=$(last_in_column "$artefacts/eula-$suffix.png" $((CHECK_BOX_X * dpi / 96))) ||
    fail "no check box found at $dpi dpi"
  expected_y=$((box_y_at_1x * dpi / 96))
  [ $((box_y - expected_y)) -le $((3 * dpi / 96)) ] && [ $((expected_y - box_y)) -le $((3 * dpi / 96)) ] ||
    fail "the check box at $dpi dpi is at y=$box_y; scale 1 puts it at $expected_y"
  close_and_expect_end "at $dpi dpi"
  previews "$dpi" "-$suffix"
  stop_xvfb
done

# Glyphs drawn in picture $1 inside the $2 (WxH+X+Y) rectangle: anti-aliased text leaves many
# shades of its colour on the background, where a texture the renderer refused leaves one colour.
has_text() {
  [ "$("$CONVERT" "$1" -crop "$2" +repage -format '%k' info:)" -gt 16 ]
}

# At 300 % the font atlas only fits the 1024-pixel textures of Windows' own OpenGL by holding no
# more than the screens draw; WICKERLOOM_MAX_TEXTURE_SIZE holds the renderer's limit to that.
# A fresh user's agreement screen with textures held to $1 pixels, at rest, kept as picture $2;
# `what` names the run in failures.
agreement_with_textures_held_to() {
  local what="at 288 dpi with textures of $1 pixels"
  rm -rf "$work/home" "$work/data" "$work/config"
  mkdir -p "$work/home" "$work/data" "$work/config"
  env "${launcher_env[@]}" WICKERLOOM_MAX_TEXTURE_SIZE="$1" "$launcher" >"$work/launcher.out" \
    2>"$work/launcher.err" &
  launcher_pid=$!
  find_window || fail "no visible window $what"
  geometry=$(xdotool getwindowgeometry --shell "$window")
  grep -qx "WIDTH=1500" <<<"$geometry" || fail "window geometry $what: $geometry"
  grep -qx "HEIGHT=1260" <<<"$geometry" || fail "window geometry $what: $geometry"
  poll 30 drawn || fail "the window stayed blank $what"
  previous=
  poll 10 settled || fail "the EULA screen did not come to rest $what"
  cp "$work/now.png" "$2"
}

echo "== at 288 dpi, textures held to 1024 pixels, the window is 1500 x 1260 and shows its text"
start_xvfb 1920x1440
echo "Xft.dpi: 288" | xrdb -merge
agreement_with_textures_held_to 1024 "$artefacts/eula-3x.png"
no_scroll_bar "$artefacts/eula-3x.png" 288
# The product name, 30 points below the top, 36 points tall (108 and 324 pixels here), and the
# check box's caption, in the body size, to the right of the box.
has_text "$artefacts/eula-3x.png" 900x150+300+80 || fail "no product name drawn at 288 dpi"
box_y=$(last_in_column "$artefacts/eula-3x.png" $((CHECK_BOX_X * 3))) ||
  fail "no check box found at 288 dpi"
has_text "$artefacts/eula-3x.png" "900x60+$((CHECK_BOX_X * 3 + 60))+$((box_y - 30))" ||
  fail "no check box caption drawn at 288 dpi"
close_and_expect_end "at 288 dpi"
! grep -q 'window: the text is drawn for' "$log" || fail "the text was held back: $(cat "$log")"
# A limit the fonts for 300 % cannot fit: the text is drawn smaller rather than not at all, and
# the log says so.
agreement_with_textures_held_to 512 "$artefacts/eula-3x-512.png"
has_text "$artefacts/eula-3x-512.png" 900x150+300+80 ||
  fail "no product name drawn with textures of 512 pixels"
grep -q 'INFO  window: the text is drawn for 1[0-9][0-9] % instead of 300 %: ' "$log" ||
  fail "the log does not say the text was held back: $(cat "$log")"
grep 'window: the text' "$log" | sed 's/^/   log: /'
close_and_expect_end "at 288 dpi with textures of 512 pixels"
stop_xvfb

echo "screenshots in $artefacts"
