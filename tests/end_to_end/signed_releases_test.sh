#!/usr/bin/env bash
# Signed releases from the outside: a launcher built with the publisher's public key, releases
# published with wickerloom-publish --signing-key and served by wickerloom-devcdn on 127.0.0.1,
# the launcher in a window on a private X server.
#
#   1. a release signed with the key: installed and started, its statement's serial kept
#   2. the same release with one record's signature edited: the error screen names the check,
#      nothing is downloaded, the installed client stays
#   3. releases that the release statement refuses (no statement, a statement by another key, a
#      replayed older manifest, an expired one, an FFmpeg record of another signed release): the
#      installed client is started as when offline, nothing is downloaded, the log says why
#   4. a release signed with the next key, which the launcher trusts beside the current one:
#      installed; `resign` makes it fresh again without touching a payload
#   5. the launcher's state file deleted: the release is taken, the loss logged, the file back
#   6. a key rotation carried by the launcher's own updates: a launcher trusting the current key
#      alone takes a release that carries a launcher trusting both keys, which replaces the
#      installed copy; the next release, signed by the next key alone, is refused by the first
#      launcher and taken by the installed copy
# (An unsigned release for a launcher built without a key is the plain end-to-end test.)
set -euo pipefail

usage="usage: $0 --launcher EXE --current-key-launcher EXE --publish EXE --server EXE --clients V1:V2 --keys DIR --next-keys DIR --pki DIR --port N --artefacts DIR"
# shellcheck source=options.sh
source "$(dirname "$0")/options.sh"
read_options "$usage" \
  "launcher current_key_launcher publish server clients keys next_keys pki port artefacts" "" "$@"
IFS=: read -r client_1 client_2 <<<"$clients"
[ -n "${client_2:-}" ] || { echo "$usage" >&2; exit 2; }

work=$(mktemp -d)
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
set_up_linux_test

mkdir -p "$artefacts"
rm -f "$artefacts"/signed-*.png

install_dir="$home/data/WickerLoom"
client_log="$install_dir/demo-client.log"
run_log="$install_dir/logs/launcher.log"
mkdir -p "$install_dir" "$home/config"
# The agreement was accepted on an earlier run; these cases are about what comes after it.
printf '{"eula_accepted": true, "eula_accepted_at": 1}\n' >"$install_dir/launcher_config.json"
prepare_releases
"$publish" keygen --output "$work/other-keys" >/dev/null || fail "keygen"
start_xvfb 1024x768

echo "== 1. a release signed with the launcher's key: installed and started"
publish_client 1.0.0 "$client_1" --ffmpeg-version 7.1 $(ffmpeg_options "$work/ffmpeg") \
  --signing-key "$keys/release-secret.key"
grep -q '"signature"' "$release/latest.json" || fail "the published manifest carries no signatures"
cp "$release/latest.json" "$work/latest-1.0.0.json"
start_server
start_launcher
await_launcher_exit 60 signed-first-run
await_start 1
expect_eq "$(last_started version)" 1.0.0 "version of the started client"
same_file "$install_dir/client.exe" "$client_1"
serial_file="$install_dir/release_serial.txt"
expect_eq "$(file_text "$serial_file")" 1 "the serial kept after the first release"

# A refused release: the error screen says why, nothing beyond latest.json is asked for, and the
# installed client stays.
expect_refused() {
  local name=$1 reason=$2
  start_server
  mark_requests
  start_launcher
  await_still_screen "$artefacts/signed-$name.png" 20 || fail "the error screen did not come to rest"
  shows_error_text "$artefacts/signed-$name.png" || fail "no error text on the error screen"
  grep -qF "Release signature check failed: $reason" "$run_log" ||
    fail "the log does not give the reason '$reason': $(cat "$run_log")"
  new_requests | grep -qv 'latest.json' && fail "a payload was asked for: $(new_requests)"
  same_file "$install_dir/client.exe" "$client_1"
  [ "$(starts)" -eq 1 ] || fail "a client was started"
  close_launcher
}

echo "== 2. one record's signature edited: refused before anything is downloaded"
publish_client 1.1.0 "$client_2" --signing-key "$keys/release-secret.key"
cp "$release/latest.json" "$work/latest.signed"
python3 - "$release/latest.json" <<'PY'
import json, sys
path = sys.argv[1]
manifest = json.load(open(path))
record = manifest["client"]["windows-arm64"]
signature = record["signature"]
record["signature"] = ("B" if signature[0] == "A" else "A") + signature[1:]
json.dump(manifest, open(path, "w"), indent=2)
PY
expect_refused edited "the windows-arm64 client: the signature is by none of the 2 trusted keys"

# A release the statement refuses: the installed client is started as when the server cannot be
# reached, nothing beyond latest.json is asked for, the log gives the reason.
expect_statement_refused() {
  local name=$1 reason=$2 before
  before=$(starts)
  start_server
  mark_requests
  start_launcher
  await_launcher_exit 60 "signed-$name"
  await_start $((before + 1))
  grep -qF "ERROR release signature check: $reason" "$run_log" ||
    fail "the log does not give the reason '$reason': $(cat "$run_log")"
  new_requests | grep -qv 'latest.json' && fail "a payload was asked for: $(new_requests)"
  echo "   refused: $reason"
}

echo "== 3. releases the statement refuses: the installed client is started instead"
rm -rf "$release"
mkdir -p "$release"
publish_client 1.1.0 "$client_2"
expect_statement_refused unsigned "the release has no signed statement"
rm -rf "$release"
mkdir -p "$release"
publish_client 1.1.0 "$client_2" --signing-key "$work/other-keys/release-secret.key"
expect_statement_refused other-key \
  "the release statement is not signed by a trusted key over these records: the signature is by none of the 2 trusted keys"
# 1.1.0 properly signed and installed (serial 2), then 1.0.0's manifest served again.
rm -rf "$release"
mkdir -p "$release"
cp "$work/latest-1.0.0.json" "$release/latest.json"
publish_client 1.1.0 "$client_2" --ffmpeg-version 7.2 $(ffmpeg_options "$work/ffmpeg") \
  --signing-key "$keys/release-secret.key"
cp "$release/latest.json" "$work/latest-1.1.0.json"
start_server
start_launcher
await_launcher_exit 60 signed-1.1.0
expect_eq "$(last_started version)" 1.1.0 "version of the started client"
expect_eq "$(file_text "$serial_file")" 2 "the serial kept after the second release"
cp "$work/latest-1.0.0.json" "$release/latest.json"
expect_statement_refused replayed "release 1 is older than release 2 installed before"
expect_eq "$(last_started version)" 1.1.0 "the client started after the replay"
# Published to expire in a day, and the launcher's clock two days on.
cp "$work/latest-1.1.0.json" "$release/latest.json"
publish_client 1.2.0 "$client_2" --signing-key "$keys/release-secret.key" --expires-in 1
expires=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["release"]["expires"])' \
  "$release/latest.json")
launcher_command=("${launcher_command[@]:0:${#launcher_command[@]}-1}"
  FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f +2d "$launcher")
expect_statement_refused expired "the release expired on $expires"
linux_launcher_command "$launcher"
# Release 1.1.0's own FFmpeg record, validly signed, put into a later release beside its client.
publish_client 1.2.0 "$client_2" --ffmpeg-version 7.3 $(ffmpeg_options "$work/ffmpeg") \
  --signing-key "$keys/release-secret.key"
python3 - "$release/latest.json" "$work/latest-1.1.0.json" <<'PY'
import json, sys
path, older = sys.argv[1], sys.argv[2]
manifest = json.load(open(path))
manifest["ffmpeg-windows-arm64"] = json.load(open(older))["ffmpeg-windows-arm64"]
json.dump(manifest, open(path, "w"), indent=2)
PY
expect_statement_refused mixed \
  "the release statement is not signed by a trusted key over these records: the signature is by none of the 2 trusted keys"

echo "== 4. a release signed with the next key, trusted beside the current one: installed"
publish_client 1.3.0 "$client_1" --signing-key "$next_keys/release-secret.key"
serial=$(file_text "$serial_file")
start_server
mark_requests
start_launcher
await_launcher_exit 60 signed-next-key
expect_eq "$(file_text "$install_dir/client_version.txt")" 1.3.0 "the installed client's version"
same_file "$install_dir/client.exe" "$client_1"
published_serial=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["release"]["serial"])' \
  "$release/latest.json")
expect_eq "$(file_text "$serial_file")" "$published_serial" "the serial kept after the next key's release"
[ "$published_serial" -gt "$serial" ] || fail "serial $published_serial is not above $serial"
payloads() { find "$release" -type f ! -name latest.json -printf '%p %s %T@\n' | sort; }
before=$(payloads)
"$publish" resign --output "$release" --signing-key "$next_keys/release-secret.key" --expires-in 60 \
  >"$work/resign.out" 2>&1 || fail "resign: $(cat "$work/resign.out")"
[ "$before" = "$(payloads)" ] ||
  fail "resign touched a payload"
resigned=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["release"]["serial"])' \
  "$release/latest.json")
expect_eq "$resigned" $((published_serial + 1)) "the serial after resign"
mark_requests
start_launcher
await_launcher_exit 60 signed-resigned
expect_requests "GET /latest.json?nocache=N 200"
expect_eq "$(file_text "$serial_file")" "$resigned" "the serial kept after resign"
echo "   release $published_serial by the next key installed; resign made it $resigned"

echo "== 5. the state file deleted: the release is taken, the loss logged, the file back"
rm "$serial_file"
start_launcher
await_launcher_exit 60 signed-state-lost
grep -qF "release statement: none accepted before (release_serial.txt missing or unreadable)" \
  "$run_log" || fail "the log does not say the serial was lost: $(cat "$run_log")"
expect_eq "$(file_text "$serial_file")" "$resigned" "the serial kept again"

echo "== 6. a key rotation: the launcher that trusts the next key comes with a release"
rm -rf "$install_dir" "$release"
mkdir -p "$install_dir" "$release"
printf '{"eula_accepted": true, "eula_accepted_at": 1, "shortcut_created": true}\n' \
  >"$install_dir/launcher_config.json"
linux_launcher_command "$current_key_launcher"
publish_client 2.0.0 "$client_2" --signing-key "$keys/release-secret.key" \
  --launcher-version 0.2.0 --launcher "$platform=$launcher"
start_server
mark_requests
start_launcher
await_launcher_exit 60 rotation-carried
await_start 1
expect_eq "$(file_text "$install_dir/client_version.txt")" 2.0.0 "client_version.txt"
same_file "$install_dir/client.exe" "$client_2"
same_file "$install_dir/wickerloom-launcher.exe" "$launcher"
expect_eq "$(file_text "$install_dir/launcher_version.txt")" 0.2.0 "launcher_version.txt"
new_requests | grep -q "GET /launcher-0.2.0-$platform.zst 200" ||
  fail "the launcher build was not downloaded: $(new_requests)"
grep -q 'install: launcher 0.2.0 from' "$run_log" || fail "no launcher installation in the log"
publish_client 2.1.0 "$client_1" --signing-key "$next_keys/release-secret.key"
expect_statement_refused rotation-old-launcher \
  "the release statement is not signed by a trusted key over these records: the signature does not match"
expect_eq "$(file_text "$install_dir/client_version.txt")" 2.0.0 "the client the first launcher started"
same_file "$install_dir/wickerloom-launcher.exe" "$launcher"
linux_launcher_command "$install_dir/wickerloom-launcher.exe"
start_server
mark_requests
start_launcher
await_launcher_exit 60 rotation-taken
await_start 3
expect_eq "$(file_text "$install_dir/client_version.txt")" 2.1.0 "the client of the installed copy"
same_file "$install_dir/client.exe" "$client_1"
expect_requests "GET /latest.json?nocache=N 200
HEAD /client-2.1.0-$platform.zst 200
GET /client-2.1.0-$platform.zst 200"
echo "   the installed launcher, carried by release 2.0.0, took 2.1.0 signed by the next key alone"
echo "== signed releases: all cases passed"
