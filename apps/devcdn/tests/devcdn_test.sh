#!/usr/bin/env bash
# wickerloom-devcdn from a client's side: files served over HTTPS to HEAD and GET with validators
# and single byte ranges, each request logged, nothing outside the folder served, each fault
# answering as asked, and a stop that does not wait for a stalled answer.
#
# usage: devcdn_test.sh SERVER DEV_CA_SCRIPT
set -euo pipefail

server=$1
dev_ca=$2
work=$(mktemp -d)
server_pid=
cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -s "$work/server.out" ] && sed 's/^/   server: /' "$work/server.out" >&2
  exit 1
}

"$dev_ca" "$work/pki"
mkdir -p "$work/root"
printf '{"client": {}}\n' >"$work/root/latest.json"
head -c 100000 /dev/urandom >"$work/root/big.bin"
cp "$work/root/big.bin" "$work/root/slow.bin"
cp "$work/root/big.bin" "$work/root/twice.bin"
cp "$work/root/big.bin" "$work/root/ranged.bin"
echo "not to be served" >"$work/secret.txt"

"$server" --root "$work/root" --cert "$work/pki/server.pem" --key "$work/pki/server.key" \
  --port 0 --log "$work/requests.log" --status /gone.zip=404 --cut /big.bin=5000 \
  --cut /twice.bin=5000:2 --stall /slow.bin=1000 >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^Serving ' "$work/server.out" && break
  sleep 0.1
done
port=$(sed -n 's/^Serving .* at https:\/\/127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.out")
[ -n "$port" ] || fail "the server did not say where it listens"
url="https://127.0.0.1:$port"
get() { curl -sS --cacert "$work/pki/ca.pem" "$@"; }

echo "== a file, with a query, over HTTPS from the development authority"
[ "$(get "$url/latest.json?nocache=1")" = '{"client": {}}' ] || fail "latest.json not served"

echo "== HEAD gives the length without the body"
get -I "$url/slow.bin" | tr -d '\r' | grep -qix 'content-length: 100000' || fail "no length from HEAD"

echo "== a strong ETag and a Last-Modified date, the same to HEAD and GET"
header() { tr -d '\r' | sed -n "s/^$1: //Ip"; }
etag=$(get -I "$url/latest.json" | header etag)
[[ $etag == \"*\" ]] || fail "no strong ETag: '$etag'"
[ "$(get -D - -o /dev/null "$url/latest.json" | header etag)" = "$etag" ] || fail "GET's ETag differs"
modified=$(get -I "$url/latest.json" | header last-modified)
[[ $modified == *" GMT" ]] || fail "no Last-Modified date: '$modified'"

echo "== single byte ranges: 206 with Content-Range, 416 past the end, If-Range guards them"
ranged_etag=$(get -I "$url/ranged.bin" | header etag)
expect_range() {  # RANGE IF_RANGE STATUS CONTENT_RANGE FIRST LENGTH
  local answer status
  answer=$(get -D "$work/head" -o "$work/part" -w '%{http_code}' -H "Range: $1" ${2:+-H "If-Range: $2"} \
    "$url/ranged.bin")
  [ "$answer" = "$3" ] || fail "Range $1, If-Range '$2': status $answer, expected $3"
  [ "$(header content-range <"$work/head")" = "$4" ] ||
    fail "Range $1: Content-Range '$(header content-range <"$work/head")', expected '$4'"
  [ "$3" = 416 ] && return
  cmp -s "$work/part" <(tail -c +$(($5 + 1)) "$work/root/ranged.bin" | head -c "$6") ||
    fail "Range $1: not bytes $5 to $(($5 + $6 - 1)) of the file"
}
expect_range bytes=1000- "" 206 "bytes 1000-99999/100000" 1000 99000
expect_range bytes=100-199 "" 206 "bytes 100-199/100000" 100 100
expect_range bytes=-500 "" 206 "bytes 99500-99999/100000" 99500 500
expect_range bytes=1000- "$ranged_etag" 206 "bytes 1000-99999/100000" 1000 99000
expect_range bytes=1000- '"changed"' 200 "" 0 100000
expect_range bytes=100000- "" 416 "bytes */100000"

echo "== --cut PATH=BYTES:N cuts the first N answers, ranged ones too, and no more"
status=0
get -o "$work/cut1" "$url/twice.bin" 2>/dev/null || status=$?
[ "$status" -eq 18 ] || fail "curl status $status for the first cut answer"
status=0
get -o "$work/cut2" -H "Range: bytes=5000-" "$url/twice.bin" 2>/dev/null || status=$?
[ "$status" -eq 18 ] || fail "curl status $status for the second cut answer"
get -o "$work/cut3" -H "Range: bytes=10000-" "$url/twice.bin" || fail "the third answer was cut"
cat "$work/cut1" "$work/cut2" "$work/cut3" | cmp -s - "$work/root/twice.bin" ||
  fail "the three answers do not make up the file"

echo "== --status answers the path with that status"
[ "$(get -o /dev/null -w '%{http_code}' "$url/gone.zip")" = 404 ] || fail "no 404 for /gone.zip"

echo "== --cut announces the whole body and closes after part of it"
status=0
get -o "$work/cut" "$url/big.bin" 2>/dev/null || status=$?
[ "$status" -eq 18 ] || fail "curl status $status for a cut body, expected 18 (partial file)"
[ "$(stat -c %s "$work/cut")" -eq 5000 ] || fail "cut after $(stat -c %s "$work/cut") bytes"
cmp -s "$work/cut" <(head -c 5000 "$work/root/big.bin") || fail "the cut body is not the file's start"

echo "== --stall sends part of the body, then nothing"
status=0
get --max-time 2 -o "$work/stalled" "$url/slow.bin" 2>/dev/null || status=$?
[ "$status" -eq 28 ] || fail "curl status $status for a stalled body, expected 28 (time-out)"
[ "$(stat -c %s "$work/stalled")" -eq 1000 ] || fail "stalled after $(stat -c %s "$work/stalled") bytes"

echo "== nothing outside the folder"
[ "$(get --path-as-is -o /dev/null -w '%{http_code}' "$url/../secret.txt")" = 404 ] ||
  fail "a path outside the folder was served"
[ "$(get -o /dev/null -w '%{http_code}' "$url/%2e%2e/secret.txt")" = 404 ] ||
  fail "an escaped path outside the folder was served"

echo "== one log line per answered request"
for line in 'GET /latest.json?nocache=1 200' 'HEAD /slow.bin 200' 'GET /gone.zip 404'; do
  grep -qxF "$line" "$work/requests.log" || fail "no log line '$line' in: $(cat "$work/requests.log")"
done

echo "== SIGTERM ends the server promptly, a stalled answer included"
get --max-time 30 -o /dev/null "$url/slow.bin" 2>/dev/null &
client_pid=$!
sleep 0.5
kill -TERM "$server_pid"
status=0
timeout 10 tail --pid="$server_pid" -f /dev/null || fail "the server did not end within 10 s"
wait "$server_pid" || status=$?
server_pid=
[ "$status" -eq 0 ] || fail "the server ended with status $status"
wait "$client_pid" 2>/dev/null || true
echo "ok"
