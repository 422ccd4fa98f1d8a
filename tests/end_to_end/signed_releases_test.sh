#!/usr/bin/env bash
# Signed releases from the outside: a launcher built with the publisher's public key, releases
# published with wickerloom-publish --signing-key and served by wickerloom-devcdn on 127.0.0.1,
# the launcher in a window on a private X server.
#
#   1. a release signed with the key: installed and started
#   2. the same release with one record's signature edited: the error screen names the check,
#      nothing is downloaded, the installed client stays
#   3. an unsigned release: the same
#   4. a release signed with another key: the same
# (An unsigned release for a launcher built without a key is the plain end-to-end test.)
set -euo pipefail

usage="usage: $0 --launcher EXE --publish EXE --server EXE --clients V1:V2 --keys DIR --pki DIR --port N --artefacts DIR"
# shellcheck source=options.sh
source "$(dirname "$0")/options.sh"
read_options "$usage" "launcher publish server clients keys pki port artefacts" "" "$@"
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
start_server
start_launcher
await_launcher_exit 60 signed-first-run
await_start 1
expect_eq "$(last_started version)" 1.0.0 "version of the started client"
same_file "$install_dir/client.exe" "$client_1"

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
expect_refused edited "the windows-arm64 client: the signature does not match"

echo "== 3. an unsigned release: refused"
rm -rf "$release"
mkdir -p "$release"
publish_client 1.1.0 "$client_2"
expect_refused unsigned "the windows-arm64 client has no signature"

echo "== 4. a release signed with another key: refused"
rm -rf "$release"
mkdir -p "$release"
publish_client 1.1.0 "$client_2" --signing-key "$work/other-keys/release-secret.key"
expect_refused other-key "the windows-arm64 client: the signature does not match"
echo "== signed releases: all cases passed"
