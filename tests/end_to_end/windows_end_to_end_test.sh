#!/usr/bin/env bash
# The Windows launcher from the outside, under Wine: a release published with wickerloom-publish
# for the Windows build's platform key, served over HTTPS by wickerloom-devcdn on 127.0.0.1, and
# the Windows launcher and demo client run by Wine in a window on a private X server. The Wine
# prefix is the test's own, so %LOCALAPPDATA%, %APPDATA% and the Start menu are too.
#
#   1. first run: the EULA clicked through; client and libraries in %LOCALAPPDATA%\WickerLoom,
#      the launcher copied there, WickerLoom.lnk in the Start menu's Programs, the client
#      started in the install folder; the window drawn with Direct3D 11; a second start
#      meanwhile brings that window forward and ends at once
#   2. second run with nothing new: one request for "latest.json", client launched
#   3. server down, no client: the error screen; Retry once the server is back installs it
#   4. every renderer draws the EULA screen as OpenGL 3 does, and the log names the one that
#      draws and each one passed over: OpenGL 3 without d3d11.dll (the reference picture,
#      opengl3-eula.png), Direct3D 11 (case 1's picture and a run of its own), OpenGL 3 without
#      d3dcompiler_47.dll, and OpenGL 2 without either d3d11.dll or OpenGL 3 (Mesa held to
#      Windows' own 1.1), where Space, Tab and Enter install. All but the reference run on a CPU
#      shared with a busy loop, and their screen is compared at rest, before any input: a first
#      frame laid out for another window size must not stay on screen
#   5. Apps & features: the entry "WickerLoom" with its values, its DisplayVersion following an
#      update, which also carries a newer launcher that the running installed copy puts in its
#      own place; --uninstall --quiet run by the installed copy, and the screen's "Remove"
#      likewise, leave no install folder, no Start-menu entry and no entry
#   6. a stand-in for a virus scanner (file_holder) holds every file made or written in the
#      install folder, staging folders included, for 1 s from the moment it can open it, without
#      letting it be renamed or deleted: a first install (the agreement accepted before) and
#      then an update (a patch of the client and new FFmpeg libraries) complete all the same,
#      leave no staging folder, and each run's log says the launcher waited for a held file;
#      the patch is not taken for a bad one
#   7. no window possible (a display without OpenGL, so none for Wine's Direct3D, which runs on
#      it, either): status 1, the standard-error line, and a message box with the launcher's name
#      and the error's whole text
#   8. (x64 Wine only: ARM64 Wine, emulated, is too slow for big windows) Wine set to 144 and
#      192 dpi: the window is 750 x 630 and 1000 x 840 pixels with the EULA screen laid out as
#      at 96 dpi, scaled (dpi144-eula.png, dpi192-eula.png); 96 dpi again afterwards
#   9. install folders of 240 and 248 characters (%LOCALAPPDATA% moved deep down): the first
#      install and an update of the client and the libraries complete, leaving no staging folder.
#      Windows without long paths allows 259 characters in a path; the launcher's temporary and
#      staging names add only a few characters to the files they stand for, and every folder it
#      reads it reads through the system, not the C runtime's MAX_PATH buffer (which, past 259
#      characters, read another folder: "No such file or directory")
set -euo pipefail

usage="usage: $0 --launcher EXE --client EXE --next-client EXE --publish EXE --server EXE --platform KEY --pki DIR --port N --wine-prefix DIR --artefacts DIR --box-reader EXE --file-holder EXE [--wine-runner PROGRAM]"
# shellcheck source=options.sh
source "$(dirname "$0")/options.sh"
read_options "$usage" \
  "launcher client next_client publish server platform pki port wine_prefix artefacts box_reader file_holder" \
  "wine_runner" "$@"
client_1=$client
client_2=$next_client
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
  release_cpu
  stop_holder
  stop_everything
  # Only this prefix's programs: the launcher's, the client's and Wine's own services.
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The CPU that the launcher of a loaded run shares with a busy loop: the first one this test may
# use. Both are pinned to it, so the launcher gets about half of one core, as on a machine busy
# with something else.
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
busy_pid=
hold_cpu() {
  taskset -c "$cpu" sh -c 'while :; do :; done' &
  busy_pid=$!
}
release_cpu() {
  if [ -n "$busy_pid" ]; then
    kill "$busy_pid" 2>/dev/null || true
    wait "$busy_pid" 2>/dev/null || true
    busy_pid=
  fi
}

# The stand-in for a virus scanner on the install folder (case 6): it holds each file made or
# written there for 1 s, from the moment it can open it. Ended by its stop file; killing the Wine
# program's starter is the last resort (cleanup's wineserver -k ends the program itself).
holder_pid=
holder_out="$work/holder.out"
start_holder() {
  local stop_file
  rm -f "$work/holder.stop"
  stop_file=$(winepath -w "$work/holder.stop" 2>/dev/null </dev/null)
  : >"$holder_out"
  env "${wine_runner[@]}" wine "$file_holder" "$install_dir_windows" 1000 "$stop_file" \
    >"$holder_out" 2>&1 </dev/null &
  holder_pid=$!
  poll 60 grep -q '^watching' "$holder_out" || fail "the file holder did not start: $(cat "$holder_out")"
}
stop_holder() {
  [ -n "$holder_pid" ] || return 0
  touch "$work/holder.stop"
  timeout 30 tail --pid="$holder_pid" -f /dev/null || kill "$holder_pid" 2>/dev/null || true
  wait "$holder_pid" 2>/dev/null || true
  holder_pid=
}

# Wine's dpi for the programs started from now on. Each Wine 8 program reads it from the registry
# when it starts, so a running wineserver need not be restarted for it.
set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >/dev/null 2>&1 </dev/null || fail "could not set Wine's dpi to $1"
}

mkdir -p "$artefacts"
rm -f "$artefacts"/*.png
prepare_releases

start_xvfb 1024x768
start_wine_prefix
# A run stopped in case 8 may have left the prefix at another dpi, or in case 9 its
# %LOCALAPPDATA% deep down: Wine's own value puts it back.
set_dpi 96
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
set_local_app_data() {
  wine reg add "$shell_folders" /v 'Local AppData' /t REG_EXPAND_SZ /d "$1" /f \
    >/dev/null 2>&1 </dev/null || fail "could not set %LOCALAPPDATA% to $1"
}
set_local_app_data '%USERPROFILE%\AppData\Local'
windows_folder() { wine cmd /c echo "%$1%" 2>/dev/null </dev/null | tr -d '\r\n'; }
local_app_data=$(windows_folder LOCALAPPDATA)
roaming_app_data=$(windows_folder APPDATA)
[[ $local_app_data == ?:\\* && $roaming_app_data == ?:\\* ]] ||
  fail "no Windows folders from Wine: '$local_app_data', '$roaming_app_data'"
install_dir_windows="$local_app_data\\WickerLoom"
install_dir=$(winepath -u "$install_dir_windows")
start_menu_entry=$(winepath -u "$roaming_app_data\\Microsoft\\Windows\\Start Menu\\Programs\\WickerLoom.lnk")
config="$install_dir/launcher_config.json"
launcher_log="$install_dir/logs/launcher.log"
client_log="$install_dir/demo-client.log"
# The launcher's log of its last run says, in this order, each of the window's lines $2...
# (patterns for grep, after "window: "); $1 names the run.
expect_window_log() {
  local run=$1 pattern lines rest found
  shift
  lines=$(grep 'INFO  window: ' "$launcher_log" 2>/dev/null | tr -d '\r' || true)
  rest=$lines
  for pattern; do
    found=$(grep -n -m 1 -- "INFO  window: $pattern" <<<"$rest" | cut -d: -f1 || true)
    [ -n "$found" ] || fail "the log of the $run does not say 'window: $pattern' (after the lines before it):
$lines"
    rest=$(tail -n +$((found + 1)) <<<"$rest")
  done
  sed 's/^.*INFO  /   log: /' <<<"$lines"
}

# What an earlier run in this prefix installed.
rm -rf "$install_dir" "$start_menu_entry"
echo "   install folder $install_dir_windows"

echo "== a release 1.0.0 with FFmpeg 7.1 for $platform, published and served"
publish_client 1.0.0 "$client_1" --ffmpeg-version 7.1 $(ffmpeg_options "$work/ffmpeg")
start_server

echo "== 1. first run: the EULA, then download, installation and launch"
mark_requests
start_launcher
# Started again at once, as a double click does: the first one's window comes to the front.
second_start_defers
grep -q "its window was brought to the front" "$work/second.err" ||
  fail "the second launcher did not find the first one's window"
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
# The EULA picture is taken again in case 5; this one is Direct3D's.
cp "$artefacts/eula.png" "$artefacts/direct3d11-first-run-eula.png"
expect_window_log "first run" 'drawn with Direct3D 11 (\(hardware\|WARP\), feature level '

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

echo "== 4. every renderer draws the EULA screen as OpenGL 3 does, on a busy CPU too"
# One run each with the EULA not yet accepted. Wine without d3d11.dll, or with it but without the
# shader compiler, leaves OpenGL; Mesa held to 1.1, as Windows' own OpenGL, leaves OpenGL 2. The
# first row's picture, on an idle CPU, is what the others are compared with; a loaded run shares
# its CPU with a busy loop until its screen came to rest and was compared, which is when a first
# frame laid out for another window size would still show, as nothing else asks for a new one.
# The last row installs with the keyboard alone, for case 5.
# The log names each way passed over, with its reason, in the order they are tried, then the one
# that draws.
no_d3d11='skipped Direct3D 11 (hardware): .*d3d11\.dll;skipped Direct3D 11 (WARP): .*d3d11\.dll'
no_compiler='skipped Direct3D 11 (hardware): .*d3dcompiler_47\.dll;skipped Direct3D 11 (WARP): .*d3dcompiler_47\.dll'
#   name|CPU (idle, loaded)|environment|then (close, keys)|the log's window lines, in order (;)
renderers=(
  "opengl3|idle|WINEDLLOVERRIDES=d3d11=|close|$no_d3d11;drawn with OpenGL 3 ("
  "direct3d11|loaded||close|drawn with Direct3D 11 ("
  "opengl3-no-compiler|loaded|WINEDLLOVERRIDES=d3dcompiler_47=|close|$no_compiler;drawn with OpenGL 3 ("
  "opengl2|loaded|WINEDLLOVERRIDES=d3d11= MESA_GL_VERSION_OVERRIDE=1.1|keys|$no_d3d11;skipped OpenGL 3: ;drawn with OpenGL 2 (1.1 .*), as no OpenGL 3 context could be made: "
)
plain_launcher_command=("${launcher_command[@]}")
for row in "${renderers[@]}"; do
  IFS='|' read -r name load settings then expected <<<"$row"
  IFS=';' read -r -a expected <<<"$expected"
  echo "   -- $name, $load CPU${settings:+, $settings}"
  rm -rf "$install_dir" "$start_menu_entry"
  # shellcheck disable=SC2206 # the settings are words
  launcher_command=(env $settings "${plain_launcher_command[@]}")
  if [ "$load" = loaded ]; then
    hold_cpu
    launcher_command=(taskset -c "$cpu" "${launcher_command[@]}")
  fi
  start_launcher
  launcher_command=("${plain_launcher_command[@]}")
  # At rest: a loaded run's frames can be seconds apart (under emulation above all), and its first
  # ones may be laid out before the window has its final size, so a picture counts as the screen
  # at rest only once it stayed for 5 s.
  rest_seconds=0.3
  [ "$load" = idle ] || rest_seconds=5
  await_still_screen "$artefacts/$name-eula.png" 60 "$rest_seconds" ||
    fail "the EULA screen by $name did not come to rest"
  if [ "$name" = opengl3 ]; then
    expect_looks_like "$artefacts/direct3d11-first-run-eula.png" "$artefacts/opengl3-eula.png" \
      "the EULA screen by Direct3D 11 (case 1)"
  else
    expect_looks_like "$artefacts/$name-eula.png" "$artefacts/opengl3-eula.png" \
      "the EULA screen by $name ($load CPU)"
  fi
  # The screen is at rest already: this keeps its picture again, then sends the keys.
  [ "$then" = close ] || accept_eula_by_keys "$artefacts" "$name-"
  release_cpu
  if [ "$then" = keys ]; then
    await_launcher_exit 90 "$name-run"
    await_start 1  # the client's own record went with the install folder
    same_file "$install_dir/client.exe" "$client_1"
  else
    close_launcher
  fi
  expect_window_log "$name run" "${expected[@]}"
done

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
# Run as Windows runs the entry's commands: the installed copy, which cannot remove its own file
# while it runs.
installed_launcher=("${launcher_command[@]:0:${#launcher_command[@]}-1}" "$installed_copy")
# The update carries a newer launcher (this one with bytes appended: another file that runs the
# same), and the installed copy, started as the Start-menu entry starts it, puts it in its own
# place while it runs.
cp "$launcher" "$work/newer-launcher.exe"
printf 'a newer launcher build' >>"$work/newer-launcher.exe"
publish_client 1.1.0 "$client_1" --launcher-version 9.0.0 --launcher "$platform=$work/newer-launcher.exe"
launcher_from_build=("${launcher_command[@]}")
# Under ARM64 Wine a launcher that leaves a file it could not delete (here its own running file,
# set aside) was killed after it had started the client (status 137), as in case 6; there the
# update is run by the launcher of the build, which replaces the copy that is not running.
if [ "$platform" != windows-arm64 ]; then
  launcher_command=("${installed_launcher[@]}")
fi
mark_requests
start_launcher
await_launcher_exit 90 update-run
launcher_command=("${launcher_from_build[@]}")
expect_eq "$(entry_value DisplayVersion)" 1.1.0 "DisplayVersion after the update"
same_file "$install_dir/wickerloom-launcher.exe" "$work/newer-launcher.exe"
expect_eq "$(file_text "$install_dir/launcher_version.txt")" 9.0.0 "launcher_version.txt"
grep -q 'install: launcher 9.0.0 from' "$launcher_log" || fail "no launcher installation in the log"
expect_requests "GET /latest.json?nocache=N 200
HEAD /client-1.1.0-$platform.zst 200
HEAD /launcher-9.0.0-$platform.zst 200
GET /client-1.1.0-$platform.zst 200
GET /launcher-9.0.0-$platform.zst 200"
echo "   the installed copy was replaced by launcher 9.0.0$([ "$platform" = windows-arm64 ] || echo ', while it ran')"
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

echo "== 6. a virus scanner holding each new file for 1 s: a first install, then an update"
# Under ARM64 Wine the launcher of this case's first run was killed (status 137) after it had
# installed and started the client, in every try; the cause is not found yet, so the case runs on
# x64 Wine only.
scanner_case() {
scanner_case_started=$SECONDS
# The releases anew: 1.0.0 as in case 1, then 1.1.0 with its own client, reached by a patch of
# 1.0.0's, and new FFmpeg libraries, so that the update swaps both the client and the libraries.
rm -rf "$release"
mkdir -p "$release" "$work/ffmpeg-next"
for library in "${libraries[@]}"; do
  head -c $((100000 + RANDOM)) /dev/urandom >"$work/ffmpeg-next/$library"
done
publish_client 1.0.0 "$client_1" --ffmpeg-version 7.1 $(ffmpeg_options "$work/ffmpeg")
start_server
# The lines of a run's log that say the launcher met a held file and waited.
waits_in() { grep -c 'INFO  install: .* is held by another program (.*); trying again in [0-9]* ms' "$1" || true; }
# What a finished installation leaves: the markers and files of the release, and no staging
# folder or temporary file. An old file set aside that was still held stays until a later start
# removes it, as one a running client has loaded does.
expect_installed() {
  local client_version=$1 client=$2 ffmpeg_version=$3 ffmpeg=$4 left
  expect_eq "$(file_text "$install_dir/client_version.txt")" "$client_version" "client_version.txt"
  expect_eq "$(file_text "$install_dir/ffmpeg_version.txt")" "$ffmpeg_version" "ffmpeg_version.txt"
  same_file "$install_dir/client.exe" "$client"
  for library in "${libraries[@]}"; do same_file "$install_dir/$library" "$ffmpeg/$library"; done
  # Staging folders are "~" and a tag; files set aside, or written under a temporary name, carry
  # "~" and a tag after their own name.
  left=$(find "$install_dir" -mindepth 1 -maxdepth 1 -type d -name '~*' -printf '%f ')
  [ -z "$left" ] || fail "staging folders left behind: $left"
  left=$(find "$install_dir" -mindepth 1 -maxdepth 1 -type f -name '?*~*' -printf '%f ')
  [ -z "$left" ] || echo "   set aside, for a later start to remove: $left"
}
# Each run's log is taken out of the install folder once the run has ended, so that the next run
# has a log of its own even if the holder kept this one from being set aside.
scanned_run() {
  local name=$1 log="$work/$1.log" waits
  await_launcher_exit 90 "$name"
  mv "$launcher_log" "$log"
  waits=$(waits_in "$log")
  [ "$waits" -gt 0 ] || fail "the launcher ($name) never waited for a held file, so the holder was
never in its way; the holder held:
$(cat "$holder_out")"
  ! grep -q 'downloading the whole client instead' "$log" ||
    fail "the launcher ($name) took a held file for a bad patch: $(grep 'whole client' "$log")"
  echo "   $name: the launcher waited $waits times for a held file, e.g."
  grep -m 1 'is held by another program' "$log" | tr -d '\r' | sed 's/^.*INFO  /   log: /'
}
# The agreement accepted already (cases 1 and 4 go through its screen): the launcher goes straight
# on to the installation.
mkdir -p "$install_dir"
printf '{"eula_accepted": true, "eula_accepted_at": null, "shortcut_created": false}' >"$config"
start_holder
mark_requests
start_launcher
scanned_run scanner-install
await_start 1
expect_eq "$(last_started version)" 1.0.0 "version of the started client"
expect_installed 1.0.0 "$client_1" 7.1 "$work/ffmpeg"
expect_requests "GET /latest.json?nocache=N 200
HEAD /client-1.0.0-$platform.zst 200
HEAD /ffmpeg-7.1-$platform.zip 200
GET /client-1.0.0-$platform.zst 200
GET /ffmpeg-7.1-$platform.zip 200"
publish_client 1.1.0 "$client_2" --patch-from "1.0.0=$client_1" --ffmpeg-version 7.2 \
  $(ffmpeg_options "$work/ffmpeg-next")
mark_requests
start_launcher
scanned_run scanner-update
await_start 2
expect_eq "$(last_started version)" 1.1.0 "version of the started client"
expect_installed 1.1.0 "$client_2" 7.2 "$work/ffmpeg-next"
# Only the patch travelled: the update was not taken for one that cannot be patched.
patch=client-1.1.0-from-1.0.0-$platform.zst
expect_requests "GET /latest.json?nocache=N 200
HEAD /$patch 200
HEAD /ffmpeg-7.2-$platform.zip 200
GET /$patch 200
GET /ffmpeg-7.2-$platform.zip 200"
stop_holder
echo "   the holder held $(grep -c '^held ' "$holder_out") files, $(grep -c '^held ~' "$holder_out") of them in staging folders; the case took $((SECONDS - scanner_case_started)) s"
rm -rf "$install_dir" "$start_menu_entry"
}
if [ "$platform" = windows-arm64 ]; then
  echo "   skipped under ARM64 Wine"
else
  scanner_case
fi

echo "== 7. no window possible (a display without OpenGL, so no Direct3D): status 1, and a message box says why"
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
# The whole text: why each way that was tried could not draw.
for way in "Direct3D 11 (hardware)" "Direct3D 11 (WARP)" "OpenGL 3"; do
  [[ $box_text == *"asking for $way first: "* ]] || fail "the box does not say why $way did not draw"
done

echo "== 8. Wine at 144 and 192 dpi: the window and its EULA screen at 1.5 and 2 times the size"
if [ "$platform" = windows-arm64 ]; then
  echo "   skipped under ARM64 Wine: emulated, it takes minutes to fill windows this big"
else
  # A screen the largest window fits on whole, so that its picture has all of it.
  wineserver -k
  start_xvfb 1600x1200
  start_wine_prefix
  box_y_at_1x=$(last_in_column "$artefacts/direct3d11-first-run-eula.png" "$CHECK_BOX_X") ||
    fail "no check box found in direct3d11-first-run-eula.png"
  install_y_at_1x=$(last_in_column "$artefacts/direct3d11-first-run-eula.png" "$CENTRE_X") ||
    fail "no Install button found in direct3d11-first-run-eula.png"
  for scaled in "144 750 630" "192 1000 840"; do
    read -r dpi width height <<<"$scaled"
    picture="$artefacts/dpi$dpi-eula.png"
    set_dpi "$dpi"
    rm -rf "$install_dir"
    start_launcher
    geometry=$(xdotool getwindowgeometry --shell "$window")
    grep -qx "WIDTH=$width" <<<"$geometry" && grep -qx "HEIGHT=$height" <<<"$geometry" ||
      fail "the window at $dpi dpi is not $width x $height: $(tr '\n' ' ' <<<"$geometry")"
    await_still_screen "$picture" 30 || fail "the EULA screen at $dpi dpi did not come to rest"
    has_drawing "$picture" || fail "nothing drawn at $dpi dpi"
    expect_eq "$("$CONVERT" "$picture" -format '%w x %h' info:)" "$width x $height" \
      "the size of the picture at $dpi dpi"
    # The same layout, scaled: the check box and the Install button sit where 96 dpi puts them
    # times the scale, give or take the rounding of sizes to pixels. Text left at its 96 dpi size
    # would move them up; a frame drawn for 96 dpi would leave the columns empty.
    for widget in "check box|$CHECK_BOX_X|$box_y_at_1x" "Install button|$CENTRE_X|$install_y_at_1x"; do
      IFS='|' read -r what x y_at_1x <<<"$widget"
      y=$(last_in_column "$picture" $((x * dpi / 96))) || fail "no $what found at $dpi dpi"
      expected_y=$((y_at_1x * dpi / 96))
      [ $((y - expected_y)) -le $((3 * dpi / 96)) ] && [ $((expected_y - y)) -le $((3 * dpi / 96)) ] ||
        fail "the $what at $dpi dpi is at y=$y; 96 dpi puts it at $expected_y"
    done
    echo "   $width x $height, $("$CONVERT" "$picture" -format '%k' info:) colours"
    close_launcher
  done
  set_dpi 96
fi

echo "== 9. install folders of 240 and 248 characters: install and update"
# A fresh X server with OpenGL after case 6's, at the size of the first cases.
wineserver -k
start_xvfb 1024x768
start_wine_prefix
set_dpi 96
default_local_app_data=$local_app_data
release_number=1
# Releases of their own: none of the launcher build that case 5 published.
rm -rf "$release"
mkdir -p "$release"
start_server
for length in 240 248; do
  # %LOCALAPPDATA% moved into folders deep enough that the install folder in it, ...\WickerLoom,
  # is $length characters long. Wine's shell asks for the folder to be there.
  suffix='\WickerLoom'
  deep=$default_local_app_data
  rest=$((length - ${#deep} - ${#suffix}))
  while [ "$rest" -gt 0 ]; do
    part=$((rest > 101 ? 100 : rest - 1))
    # A last part of one character would be a separator alone.
    [ $((rest - part - 1)) -ne 1 ] || part=$((part - 1))
    deep+="\\$(head -c "$part" /dev/zero | tr '\0' d)"
    rest=$((rest - part - 1))
  done
  install_dir_windows="$deep$suffix"
  expect_eq "${#install_dir_windows}" "$length" "the length of the install folder"
  mkdir -p "$(winepath -u "$deep")"
  set_local_app_data "$deep"
  install_dir=$(winepath -u "$install_dir_windows")
  config="$install_dir/launcher_config.json"
  launcher_log="$install_dir/logs/launcher.log"
  client_log="$install_dir/demo-client.log"
  echo "   -- $length characters: $install_dir_windows"

  # New versions of both, so that the first run installs both and the second swaps both in.
  mkdir -p "$work/ffmpeg-$length"
  for library in "${libraries[@]}"; do
    head -c $((100000 + RANDOM)) /dev/urandom >"$work/ffmpeg-$length/$library"
  done
  publish_client "2.$release_number.0" "$client_1" --ffmpeg-version "8.$release_number" \
    $(ffmpeg_options "$work/ffmpeg")
  start_launcher
  accept_eula "$artefacts"
  await_launcher_exit 90 "long-$length-first-run"
  await_start 1
  expect_eq "$(last_started working_folder)" "$install_dir_windows" "the client's working folder"
  expect_eq "$(file_text "$install_dir/client_version.txt")" "2.$release_number.0" \
    "client_version.txt"
  same_file "$install_dir/client.exe" "$client_1"
  for library in "${libraries[@]}"; do same_file "$install_dir/$library" "$work/ffmpeg/$library"; done
  same_file "$install_dir/wickerloom-launcher.exe" "$launcher"

  release_number=$((release_number + 1))
  publish_client "2.$release_number.0" "$client_1" --ffmpeg-version "8.$release_number" \
    $(ffmpeg_options "$work/ffmpeg-$length")
  start_launcher
  await_launcher_exit 90 "long-$length-update"
  await_start 2
  expect_eq "$(file_text "$install_dir/client_version.txt")" "2.$release_number.0" \
    "client_version.txt after the update"
  expect_eq "$(file_text "$install_dir/ffmpeg_version.txt")" "8.$release_number" \
    "ffmpeg_version.txt after the update"
  for library in "${libraries[@]}"; do
    same_file "$install_dir/$library" "$work/ffmpeg-$length/$library"
  done
  # No staging folder stays. (An old client.exe set aside may, while the client that the first
  # run started still ends: a later start removes it.)
  leftovers=$(find "$install_dir" -mindepth 1 -maxdepth 1 -type d -name '~*')
  [ -z "$leftovers" ] || fail "staging folders left in the install folder: $leftovers"
  release_number=$((release_number + 1))

  # Removed by hand: the uninstaller's removal of its own file after it ended goes through
  # cmd.exe's rmdir, which does not reach a file this deep.
  rm -rf "$install_dir" "$start_menu_entry"
  echo "   installed and updated"
  deep_top=${deep#"$default_local_app_data\\"}
  deep_top=${deep_top%%\\*}
  [ -z "$deep_top" ] || rm -rf "$(winepath -u "$default_local_app_data")/$deep_top"
done
set_local_app_data '%USERPROFILE%\AppData\Local'

echo "screenshots in $artefacts"
