#!/usr/bin/env bash
# The launcher from the outside: a release published with wickerloom-publish, served over HTTPS
# by wickerloom-devcdn on 127.0.0.1, and the real launcher in a window on a private X server, with
# a throw-away home folder. Each case checks the server's request log, the files on disk, the
# launcher's exit status and what the demo client recorded, and keeps screenshots.
#
#   1. first run: the EULA clicked through, client and libraries installed, launched; a second
#      start meanwhile ends at once
#   2. second run with nothing new: one request for "latest.json", client launched
#   3. --update-from= the published version: waiting, then a newer release is installed from a
#      patch of the installed client, a second start asking for it meanwhile ending at once;
#      a changed client, or a patch that cannot be had, takes the
#      whole client instead
#   4. server down: the installed client is launched; without one, the error screen, and Retry
#      installs it once the server is back
#   5. a payload answering 404: the error screen, the installed client untouched
#   6. a payload cut short on every answer: resumed three times, then the error screen; Retry
#      once the server cuts it only once resumes it with a range and installs it
#   7. launchers killed at random points of download and installation: every next start, even
#      offline, finds one whole release and no leftovers
#   8. --uninstall: Cancel keeps everything, Remove takes the install folder and the Start-menu
#      entry; after a new installation, --uninstall --quiet from the installed copy does the same
set -euo pipefail

usage="usage: $0 --launcher EXE --publish EXE --server EXE --clients V1:V2:V3 --pki DIR --port N --artefacts DIR"
# shellcheck source=options.sh
source "$(dirname "$0")/options.sh"
read_options "$usage" "launcher publish server clients pki port artefacts" "" "$@"
IFS=: read -r client_1 client_2 client_3 <<<"$clients"
[ -n "${client_3:-}" ] || { echo "$usage" >&2; exit 2; }

work=$(mktemp -d)
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
set_up_linux_test

# Pictures of an earlier run would mislead whoever looks at this one.
mkdir -p "$artefacts"
rm -f "$artefacts"/*.png

install_dir="$home/data/WickerLoom"
config="$install_dir/launcher_config.json"
client_log="$install_dir/demo-client.log"
mkdir -p "$home/data" "$home/config"
prepare_releases

echo "== a release 1.0.0 with FFmpeg 7.1, published and served"
publish_client 1.0.0 "$client_1" --ffmpeg-version 7.1 $(ffmpeg_options "$work/ffmpeg")
ls "$release" | sed 's/^/   /'
start_server
start_xvfb 1024x768

echo "== 1. first run: the EULA, then download, installation and launch"
mark_requests
start_launcher
# Started again at once, as a double click does: the first one carries on alone.
second_start_defers
accept_eula "$artefacts"
await_launcher_exit 60 first-run
await_start 1
expect_eq "$(last_started version)" 1.0.0 "version of the started client"
expect_eq "$(last_started working_folder)" "$install_dir" "the client's working folder"
expect_eq "$(last_started ffmpeg_libraries)" "$(IFS=,; echo "${libraries[*]}")" \
  "libraries beside the client"
same_file "$install_dir/client.exe" "$client_1"
[ -x "$install_dir/client.exe" ] || fail "client.exe is not executable"
for library in "${libraries[@]}"; do same_file "$install_dir/$library" "$work/ffmpeg/$library"; done
expect_eq "$(file_text "$install_dir/client_version.txt")" 1.0.0 "client_version.txt"
expect_eq "$(file_text "$install_dir/ffmpeg_version.txt")" 7.1 "ffmpeg_version.txt"
same_file "$install_dir/wickerloom-launcher.exe" "$launcher"
grep -q '"eula_accepted": *true' "$config" || fail "no acceptance in $config: $(cat "$config")"
grep -q '"shortcut_created": *true' "$config" || fail "no shortcut mark in $config: $(cat "$config")"
entry="$home/data/applications/WickerLoom.desktop"
[ -f "$entry" ] || fail "no Start-menu entry $entry"
for line in "Exec=\"$install_dir/wickerloom-launcher.exe\"" "Path=$install_dir" \
  "Icon=$install_dir/wickerloom-launcher.exe"; do
  grep -qxF "$line" "$entry" || fail "no line $line in the Start-menu entry: $(cat "$entry")"
done
expect_requests "GET /latest.json?nocache=N 200
HEAD /client-1.0.0-windows-arm64.zst 200
HEAD /ffmpeg-7.1-windows-arm64.zip 200
GET /client-1.0.0-windows-arm64.zst 200
GET /ffmpeg-7.1-windows-arm64.zip 200"
# The run's log: each download with its size as served, each installation step, the launch.
run_log="$install_dir/logs/launcher.log"
client_size=$(stat -c %s "$release/client-1.0.0-windows-arm64.zst")
for line in "INFO  start: WickerLoom launcher" \
  "INFO  download: WickerLoom Client ($base_url/client-1.0.0-windows-arm64.zst) OK, $client_size bytes after " \
  "INFO  install: client OK" "INFO  install: FFmpeg OK" "INFO  launch: client started"; do
  grep -qF "$line" "$run_log" || fail "no line '$line' in the log: $(cat "$run_log" 2>/dev/null)"
done
echo "   installed and started 1.0.0; $(ls "$artefacts" | grep -c first-run) screens seen"

echo "== 2. second run with nothing new: only latest.json is asked for"
mark_requests
start_launcher
await_launcher_exit 30 second-run
await_start 2
expect_eq "$(last_started version)" 1.0.0 "version of the started client"
expect_requests "GET /latest.json?nocache=N 200"

echo "== 3. --update-from=1.0.0: waiting, then 1.1.0 published, installed and started"
mark_requests
start_launcher --update-from=1.0.0
poll 10 grep -q latest.json <(new_requests) || fail "no update check"
sleep 1
shot "$artefacts/waiting.png" || fail "no picture of the waiting screen"
has_drawing "$artefacts/waiting.png" || fail "the waiting screen is blank"
! shows_error_text "$artefacts/waiting.png" || fail "the waiting screen shows an error"
kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended instead of waiting"
[ "$(starts)" -eq 2 ] || fail "a client was started while waiting"
# Asked for the update again while it waits (the requests below hold none of its own).
second_start_defers --update-from=1.0.0
# A client-only release: the FFmpeg entry of the one before is kept. With a patch from 1.0.0,
# which is what is installed: only the patch travels.
publish_client 1.1.0 "$client_2" --patch-from "1.0.0=$client_1"
await_launcher_exit 60 update 4
await_start 3
expect_eq "$(last_started version)" 1.1.0 "version of the started client"
same_file "$install_dir/client.exe" "$client_2"
expect_eq "$(file_text "$install_dir/client_version.txt")" 1.1.0 "client_version.txt"
expect_eq "$(file_text "$install_dir/ffmpeg_version.txt")" 7.1 "ffmpeg_version.txt"
patch=client-1.1.0-from-1.0.0-windows-arm64.zst
expect_requests "GET /latest.json?nocache=N 200
GET /latest.json?nocache=N 200
HEAD /$patch 200
GET /$patch 200"
echo "   the patch: $(stat -c %s "$release/$patch") bytes for a client of $(stat -c %s "$client_2")"

echo "== 3b. a changed installed client, and a patch that cannot be had: the whole client instead"
# 1.0.0 as the first run installed it, then with one byte more.
install_1_0_0() {
  cp "$client_1" "$install_dir/client.exe"
  printf 1.0.0 >"$install_dir/client_version.txt"
}
install_1_0_0
printf x >>"$install_dir/client.exe"
mark_requests
start_launcher
await_launcher_exit 60 changed-client
await_start 4
same_file "$install_dir/client.exe" "$client_2"
expect_requests "GET /latest.json?nocache=N 200
HEAD /client-1.1.0-windows-arm64.zst 200
GET /client-1.1.0-windows-arm64.zst 200"
install_1_0_0
start_server --status "/$patch=404"
mark_requests
start_launcher
await_launcher_exit 60 patch-missing
await_start 5
same_file "$install_dir/client.exe" "$client_2"
expect_requests "GET /latest.json?nocache=N 200
HEAD /$patch 404
GET /$patch 404
HEAD /client-1.1.0-windows-arm64.zst 200
GET /client-1.1.0-windows-arm64.zst 200"
grep -q 'ERROR patch: the client patch cannot be used (its download failed: HTTP 404 Not Found); downloading the whole client instead' "$run_log" ||
  fail "the log does not say why the patch was not used: $(cat "$run_log")"
start_server

echo "== 4a. server down, client installed: the client is started"
stop_server
start_launcher
await_launcher_exit 30 server-down
await_start 6
expect_eq "$(last_started version)" 1.1.0 "version of the started client"

echo "== 4b. server down, no client: the error screen; Retry once it is back installs it"
server_down_then_retry 20 60
await_start 7
expect_eq "$(last_started version)" 1.1.0 "version of the started client"
same_file "$install_dir/client.exe" "$client_2"
expect_requests "GET /latest.json?nocache=N 200
HEAD /client-1.1.0-windows-arm64.zst 200
GET /client-1.1.0-windows-arm64.zst 200"

echo "== 5. a payload answering 404: the error screen, the installed client untouched"
publish_client 1.2.0 "$client_3"
start_server --status /client-1.2.0-windows-arm64.zst=404
mark_requests
start_launcher
await_still_screen "$artefacts/error-404.png" 20 || fail "the error screen did not come to rest"
shows_error_text "$artefacts/error-404.png" || fail "no error text on the error screen"
same_file "$install_dir/client.exe" "$client_2"
expect_eq "$(file_text "$install_dir/client_version.txt")" 1.1.0 "client_version.txt"
[ "$(starts)" -eq 7 ] || fail "a client was started after the failed download"
new_requests | grep -q '/client-1.2.0-windows-arm64.zst 404' || fail "no 404 in the request log"
close_launcher

echo "== 5b. a payload changed after it was published: its digest fails, nothing is installed"
payload="$release/client-1.2.0-windows-arm64.zst"
cp "$payload" "$work/payload.published"
# One byte turned over, the size kept: nothing but the digest can tell.
python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(100); b = f.read(1); f.seek(100); f.write(bytes([b[0] ^ 0xff]))' "$payload"
start_server
start_launcher
await_still_screen "$artefacts/error-checksum.png" 20 || fail "the error screen did not come to rest"
shows_error_text "$artefacts/error-checksum.png" || fail "no error text on the error screen"
same_file "$install_dir/client.exe" "$client_2"
expect_eq "$(file_text "$install_dir/client_version.txt")" 1.1.0 "client_version.txt"
[ "$(starts)" -eq 7 ] || fail "a client was started after the failed check"
grep -qF "Checksum mismatch for $base_url/client-1.2.0-windows-arm64.zst" "$run_log" ||
  fail "the log does not name the file that failed its check: $(cat "$run_log")"
close_launcher
mv "$work/payload.published" "$payload"

echo "== 6. a payload cut short on every answer: resumed three times, then the error screen;"
echo "      Retry with a server that cuts it once resumes it where it broke off and installs 1.2.0"
start_server --cut /client-1.2.0-windows-arm64.zst=1000
mark_requests
start_launcher
# Between resumes the progress screen stands still for seconds: only red text ends the wait.
deadline=$((SECONDS + 40))
until await_still_screen "$artefacts/error-cut.png" 5 && shows_error_text "$artefacts/error-cut.png"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "no error screen came to rest"
done
same_file "$install_dir/client.exe" "$client_2"
expect_eq "$(file_text "$install_dir/client_version.txt")" 1.1.0 "client_version.txt"
expect_eq "$(new_requests | grep -c '^GET /client-1.2.0-windows-arm64.zst 206$')" 3 \
  "ranged requests for the cut payload"
for offset in 1000 2000 3000; do
  grep -q "resuming at byte $offset in " "$run_log" ||
    fail "the log does not say it resumed at byte $offset: $(cat "$run_log")"
done
start_server --cut /client-1.2.0-windows-arm64.zst=1000:1
mark_requests
# With 1.1.0 installed the last button is "Start WickerLoom"; the focus starts on Retry.
xdotool key Return
await_launcher_exit 60 retry-after-cut
expect_requests "GET /latest.json?nocache=N 200
HEAD /client-1.2.0-windows-arm64.zst 200
GET /client-1.2.0-windows-arm64.zst 200
GET /client-1.2.0-windows-arm64.zst 206"
await_start 8
expect_eq "$(last_started version)" 1.2.0 "version of the started client"
same_file "$install_dir/client.exe" "$client_3"
expect_eq "$(file_text "$install_dir/client_version.txt")" 1.2.0 "client_version.txt"

echo "== 7. killed at random points of download and installation: each next start finds one"
echo "      whole release installed and nothing left behind"
# Every round publishes a newer release, so each kill can land in a download or an installation
# whatever the round before got to. Two sets of libraries, large enough to take a while.
declare -A client_of=([1.2.0]="$client_3") libraries_of=([7.1]="$work/ffmpeg")
for set in a b; do
  mkdir -p "$work/ffmpeg-$set"
  for library in "${libraries[@]}"; do
    head -c $((3000000 + RANDOM)) /dev/urandom >"$work/ffmpeg-$set/$library"
  done
done
# What an installed release must look like: exactly the program and the libraries of the
# versions their markers name.
expect_one_whole_release() {
  local client_version ffmpeg_version left
  client_version=$(file_text "$install_dir/client_version.txt")
  ffmpeg_version=$(file_text "$install_dir/ffmpeg_version.txt")
  [ -n "${client_of[$client_version]:-}" ] || fail "client_version.txt: $client_version"
  [ -n "${libraries_of[$ffmpeg_version]:-}" ] || fail "ffmpeg_version.txt: $ffmpeg_version"
  same_file "$install_dir/client.exe" "${client_of[$client_version]}"
  for library in "${libraries[@]}"; do
    same_file "$install_dir/$library" "${libraries_of[$ffmpeg_version]}/$library"
  done
  left=$(ls -A "$install_dir" | grep -E '~' || true)
  [ -z "$left" ] || fail "left behind: $left"
}
kills=0
mid_install=0
round=0
# Each round kills the launcher at a moment: a time after its start (the window, the check, the
# downloads and the installation take one to three seconds here, with a random part added), or
# the moment a file it writes appears: a staging folder ("~" and a tag), the new client in it, an
# old file set aside during a swap (its name, "~" and a tag), a swap's journal ("~" in the staging
# folder).
moments=(0.6 1.0 1.4 1.8 2.2 2.6 '~*' '~*/client.exe' '?*~*' '~*/~')
kill_at() {
  local moment=$1 deadline=$((SECONDS + 15))
  if [[ $moment =~ ^[0-9.]+$ ]]; then
    sleep "$moment$((RANDOM % 10))"
  else
    while kill -0 "$launcher_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
      compgen -G "$install_dir/$moment" >/dev/null && break
    done
  fi
  kill -KILL "$launcher_pid" 2>/dev/null
}
for moment in "${moments[@]}"; do
  round=$((round + 1))
  if [ $((round % 2)) -eq 1 ]; then set=a program=$client_1; else set=b program=$client_2; fi
  client_of[1.3.$round]=$program
  libraries_of[7.2.$round]=$work/ffmpeg-$set
  publish_client "1.3.$round" "$program" --ffmpeg-version "7.2.$round" \
    $(ffmpeg_options "$work/ffmpeg-$set")
  start_server
  "${launcher_command[@]}" >"$work/launcher.out" 2>>"$work/launcher.err" &
  launcher_pid=$!
  kill_at "$moment" && kills=$((kills + 1))
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=
  window=
  if ls -A "$install_dir" | grep -qE '~'; then
    mid_install=$((mid_install + 1))
  fi
  sleep 1  # a client the launcher started just before the kill records its start
  # Offline, the next start launches what is installed, after tidying what the kill left.
  stop_server
  before=$(starts)
  start_launcher
  await_launcher_exit 30 "after-kill-$round" 1
  await_start $((before + 1))
  expect_one_whole_release
done
echo "   $kills of $round launchers killed part way, $mid_install of them in the middle of writing"
echo "   files; each next start found a whole release and nothing left behind"
start_server
start_launcher
await_launcher_exit 60 after-kills 1
expect_eq "$(file_text "$install_dir/client_version.txt")" "1.3.$round" "client_version.txt"
expect_eq "$(file_text "$install_dir/ffmpeg_version.txt")" "7.2.$round" "ffmpeg_version.txt"
expect_one_whole_release

echo "== 8. --uninstall: Cancel keeps everything; Remove takes the folder and the Start-menu entry"
start_launcher --uninstall
await_still_screen "$artefacts/uninstall.png" || fail "the uninstall screen did not come to rest"
# The focus starts on "Remove"; Tab moves it on to "Cancel".
xdotool key Tab
await_new_screen "$artefacts/uninstall.png" "$artefacts/uninstall-cancel-focused.png" ||
  fail "Tab did not move the focus"
xdotool key Return
await_launcher_exit 20 uninstall-cancelled
[ -f "$install_dir/client.exe" ] && [ -f "$entry" ] || fail "Cancel removed something"
start_launcher --uninstall
await_still_screen "$artefacts/uninstall-again.png" || fail "the uninstall screen did not come to rest"
xdotool key Return
await_launcher_exit 20 uninstall-removed
[ ! -e "$install_dir" ] || fail "the install folder is still there: $(ls -A "$install_dir")"
[ ! -e "$entry" ] || fail "the Start-menu entry is still there"
echo "   removed with the screen's Remove"
start_launcher
accept_eula "$artefacts"
await_launcher_exit 60 reinstalled
linux_launcher_command "$install_dir/wickerloom-launcher.exe"
"${launcher_command[@]}" --uninstall --quiet >"$work/launcher.out" 2>>"$work/launcher.err" ||
  fail "--uninstall --quiet ended with status $?"
linux_launcher_command "$launcher"
[ ! -e "$install_dir" ] || fail "the install folder is still there: $(ls -A "$install_dir")"
[ ! -e "$entry" ] || fail "the Start-menu entry is still there"
echo "   removed by the installed copy with --uninstall --quiet"

echo "== nothing on the launcher's standard error"
[ ! -s "$work/launcher.err" ] || fail "standard error: $(cat "$work/launcher.err")"

echo "screenshots in $artefacts"
