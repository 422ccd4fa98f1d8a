#!/usr/bin/env bash
# The Windows launcher from the outside, under Wine: a release published with wickerloom-publish
# for the Windows build's platform key, served over HTTPS by wickerloom-devcdn on 127.0.0.1, and
# the Windows launcher and demo client run by Wine in a window on a private X server. The Wine
# prefix is the test's own, so %LOCALAPPDATA%, %APPDATA% and the Start menu are too.
#
#   1. first run: the EULA clicked through; client and libraries in %LOCALAPPDATA%\WickerLoom,
#      the launcher copied there, WickerLoom.lnk in the Start menu's Programs, the client
#      started in the install folder
#   2. second run with nothing new: one request for "latest.json", client launched
#   3. server down, no client: the error screen; Retry once the server is back installs it
#   4. no OpenGL 3 (Mesa held to Windows' own 1.1): the OpenGL 2 fallback draws the EULA screen as
#      OpenGL 3 does, Space, Tab and Enter install, the log says why
#   5. Apps & features: the entry "WickerLoom" with its values, its DisplayVersion following an
#      update; --uninstall --quiet run by the installed copy, and the screen's "Remove" likewise,
#      leave no install folder, no Start-menu entry and no entry
#   6. no window possible (a display without OpenGL): status 1, the standard-error line, and a
#      message box with the launcher's name and the error's whole text
set -euo pipefail

usage="usage: $0 --launcher EXE --client EXE --publish EXE --server EXE --platform KEY --pki DIR --port N --wine-prefix DIR --artefacts DIR --box-reader EXE [--wine-runner PROGRAM]"
# shellcheck source=options.sh
source "$(dirname "$0")/options.sh"
read_options "$usage" \
  "launcher client publish server platform pki port wine_prefix artefacts box_reader" \
  "wine_runner" "$@"
client_1=$client
# Kept aside: wine.sh, sourced below, uses the option's name for the runner it is given.
runner=(${wine_runner:+"$wine_runner"})
for program in "$publish" "$server"; do
  [ -x "$program" ] || { echo "$program is missing: build it in the Linux build it comes from" >&2; exit 2; }
done

work=$(mktemp -d)
export WINEPREFIX=$wine_prefix WINEDEBUG=-all
# shellcheck source=../../scripts/lib/wine.sh
source "$(dirname "$0")/../../scripts/lib/wine.sh"
use_wine_runner "${runner[@]}"
hold_wine_prefix
launcher_command=(
  # A proxy set for this machine must not stand between the launcher and its local server.
  env -u https_proxy -u HTTPS_PROXY -u ALL_PROXY -u all_proxy NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
  "${wine_runner[@]}" wine "$launcher"
)
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

cleanup() {
  local status=$?
  stop_everything
  # Only this prefix's programs: the launcher's, the client's and Wine's own services.
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$artefacts"
rm -f "$artefacts"/*.png
prepare_releases

start_xvfb 1024x768
start_wine_prefix
windows_folder() { wine cmd /c echo "%$1%" 2>/dev/null </dev/null | tr -d '\r\n'; }
local_app_data=$(windows_folder LOCALAPPDATA)
roaming_app_data=$(windows_folder APPDATA)
[[ $local_app_data == ?:\\* && $roaming_app_data == ?:\\* ]] ||
  fail "no Windows folders from Wine: '$local_app_data', '$roaming_app_data'"
install_dir_windows="$local_app_data\\WickerLoom"
install_dir=$(winepath -u "$install_dir_windows")
start_menu_entry=$(winepath -u "$roaming_app_data\\Microsoft\\Windows\\Start Menu\\Programs\\WickerLoom.lnk")
config="$install_dir/launcher_config.json"
client_log="$install_dir/demo-client.log"
# What an earlier run in this prefix installed.
rm -rf "$install_dir" "$start_menu_entry"
echo "   install folder $install_dir_windows"

echo "== a release 1.0.0 with FFmpeg 7.1 for $platform, published and served"
publish_client 1.0.0 "$client_1" --ffmpeg-version 7.1 $(ffmpeg_options "$work/ffmpeg")
start_server

echo "== 1. first run: the EULA, then download, installation and launch"
mark_requests
start_launcher
accept_eula "$artefacts"
await_launcher_exit 90 first-run
await_start 1
expect_eq "$(last_started version)" 1.0.0 "version of the started client"
expect_eq "$(last_started working_folder)" "$install_dir_windows" "the client's working folder"
expect_eq "$(last_started ffmpeg_libraries)" "$(IFS=,; echo "${libraries[*]}")" \
  "libraries beside the client"
same_file "$install_dir/client.exe" "$client_1"
for library in "${libraries[@]}"; do same_file "$install_dir/$library" "$work/ffmpeg/$library"; done
expect_eq "$(file_text "$install_dir/client_version.txt")" 1.0.0 "client_version.txt"
expect_eq "$(file_text "$install_dir/ffmpeg_version.txt")" 7.1 "ffmpeg_version.txt"
same_file "$install_dir/wickerloom-launcher.exe" "$launcher"
grep -q '"eula_accepted": *true' "$config" || fail "no acceptance in $config: $(cat "$config")"
grep -q '"shortcut_created": *true' "$config" || fail "no shortcut mark in $config: $(cat "$config")"
[ -f "$start_menu_entry" ] || fail "no Start-menu entry $start_menu_entry"
# The entry as an independent reader of shell links sees it.
link=$(lnkinfo "$start_menu_entry" 2>&1) || fail "lnkinfo cannot read the entry: $link"
link_field() { sed -n "s/^[[:space:]]*$1[[:space:]]*: //p" <<<"$link" | head -n 1; }
expect_eq "$(link_field 'Local path')" "$install_dir_windows\\wickerloom-launcher.exe" \
  "the entry's program"
expect_eq "$(link_field 'Working directory')" "$install_dir_windows" "the entry's working folder"
expect_eq "$(link_field 'Icon location')" "$install_dir_windows\\wickerloom-launcher.exe" \
  "the entry's icon"
expect_requests "GET /latest.json?nocache=N 200
HEAD /client-1.0.0-$platform.zst 200
HEAD /ffmpeg-7.1-$platform.zip 200
GET /client-1.0.0-$platform.zst 200
GET /ffmpeg-7.1-$platform.zip 200"
echo "   installed and started 1.0.0; $(ls "$artefacts" | grep -c first-run) screens seen"

echo "== 2. second run with nothing new: only latest.json is asked for"
mark_requests
start_launcher
await_launcher_exit 60 second-run
await_start 2
expect_eq "$(last_started version)" 1.0.0 "version of the started client"
expect_requests "GET /latest.json?nocache=N 200"

echo "== 3. server down, no client: the error screen; Retry once it is back installs it"
server_down_then_retry 30 90
await_start 3
same_file "$install_dir/client.exe" "$client_1"
expect_requests "GET /latest.json?nocache=N 200
HEAD /client-1.0.0-$platform.zst 200
GET /client-1.0.0-$platform.zst 200"

echo "== 4. no OpenGL 3 (Mesa held to 1.1, as Windows' own OpenGL): OpenGL 2 draws, the keys install"
rm -rf "$install_dir" "$start_menu_entry"
export MESA_GL_VERSION_OVERRIDE=1.1
start_launcher
unset MESA_GL_VERSION_OVERRIDE
accept_eula_by_keys "$artefacts" opengl2-
expect_looks_like "$artefacts/opengl2-eula.png" "$artefacts/eula.png" "the EULA screen by OpenGL 2"
await_launcher_exit 90 opengl2-run
await_start 1  # the client's own record went with the install folder
same_file "$install_dir/client.exe" "$client_1"
launcher_log="$install_dir/logs/launcher.log"
grep -q 'INFO  window: drawn with OpenGL 2 (1.1 .*), as no OpenGL 3 context could be made: ' \
  "$launcher_log" || fail "the log does not say why OpenGL 2 draws: $(cat "$launcher_log")"
grep 'window: ' "$launcher_log" | tr -d '\r' | sed 's/^/   log: /'

echo "== 5. Apps & features: the entry, its version after an update, and --uninstall"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\WickerLoom'
entry_value() {
  wine reg query "$uninstall_key" /v "$1" 2>/dev/null </dev/null | tr -d '\r' |
    sed -n "s/^ *$1 \{1,\}REG_[A-Z_]* \{1,\}//p"
}
installed_copy="$install_dir_windows\wickerloom-launcher.exe"
expect_eq "$(entry_value DisplayName)" WickerLoom "DisplayName"
expect_eq "$(entry_value DisplayVersion)" 1.0.0 "DisplayVersion"
expect_eq "$(entry_value Publisher)" WickerLoom "Publisher"
expect_eq "$(entry_value DisplayIcon)" "$installed_copy,0" "DisplayIcon"
expect_eq "$(entry_value InstallLocation)" "$install_dir_windows" "InstallLocation"
expect_eq "$(entry_value UninstallString)" "\"$installed_copy\" --uninstall" "UninstallString"
expect_eq "$(entry_value QuietUninstallString)" "\"$installed_copy\" --uninstall --quiet" \
  "QuietUninstallString"
expect_eq "$(entry_value NoModify)" 0x1 "NoModify"
expect_eq "$(entry_value NoRepair)" 0x1 "NoRepair"
size_kib=$(($(entry_value EstimatedSize)))
on_disk_kib=$(du -sk --apparent-size "$install_dir" | cut -f1)
[ "$size_kib" -gt 0 ] && [ "$size_kib" -le $((on_disk_kib + 4)) ] ||
  fail "EstimatedSize $size_kib KiB for a folder of $on_disk_kib KiB"
echo "   the entry: $(entry_value DisplayName) $(entry_value DisplayVersion), $size_kib KiB"
publish_client 1.1.0 "$client_1"
start_launcher
await_launcher_exit 90 update-run
expect_eq "$(entry_value DisplayVersion)" 1.1.0 "DisplayVersion after the update"
# Run as Windows runs the entry's commands: the installed copy, which cannot remove its own file
# while it runs.
installed_launcher=("${launcher_command[@]:0:${#launcher_command[@]}-1}" "$installed_copy")
removed_everything() {
  poll 90 test ! -e "$install_dir" || fail "the install folder is still there: $(ls -A "$install_dir")"
  [ ! -e "$start_menu_entry" ] || fail "the Start-menu entry is still there"
  [ -z "$(entry_value DisplayName)" ] || fail "the entry in Apps & features is still there"
}
status=0
"${installed_launcher[@]}" --uninstall --quiet >"$work/launcher.out" 2>"$work/launcher.err" ||
  status=$?
expect_eq "$status" 0 "the exit status of --uninstall --quiet"
removed_everything
echo "   --uninstall --quiet left nothing behind"
start_launcher
accept_eula "$artefacts"
await_launcher_exit 90 reinstalled
[ -n "$(entry_value DisplayName)" ] || fail "no entry after installing again"
"${installed_launcher[@]}" --uninstall >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!
find_window || fail "no uninstall window"
poll 30 drawn || fail "the uninstall window stayed blank"
await_still_screen "$artefacts/uninstall.png" || fail "the uninstall screen did not come to rest"
xdotool key Return
await_launcher_exit 30 uninstall-removed
removed_everything
echo "   the screen's Remove left nothing behind"

echo "== 6. no window possible (a display without OpenGL): status 1, and a message box says why"
# Wine's own programs stay with the display they started on: they start again on the new one.
wineserver -k
start_xvfb 1024x768 -extension GLX
start_wine_prefix
"${launcher_command[@]}" >"$work/launcher.out" 2>"$work/launcher.err" &
launcher_pid=$!
box_text=$("${wine_runner[@]}" wine "$box_reader" "WickerLoom Launcher" 60 2>/dev/null </dev/null |
  tr -d '\r') || fail "no message box titled 'WickerLoom Launcher' appeared"
echo "   the box says: $box_text"
status=0
timeout 30 tail --pid="$launcher_pid" -f /dev/null || fail "the launcher did not end after the box"
wait "$launcher_pid" || status=$?
launcher_pid=
expect_eq "$status" 1 "the exit status without a window"
error_line=$(grep '^Error: ' "$work/launcher.err" | tr -d '\r')
[[ $error_line == "Error: GLFW could not create the window: "* ]] ||
  fail "the standard-error line: '$error_line'"
expect_eq "$box_text" "${error_line#Error: }" "the message box's text"

echo "screenshots in $artefacts"
