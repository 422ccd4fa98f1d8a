# What the end-to-end tests of every build share: the distribution server and the releases it
# serves, the launcher's run as the server and the X server see it, and the checks on what a run
# left behind. A test sets, before sourcing this: work (its scratch folder), artefacts, server,
# publish, pki, port, platform (the release key its launcher asks for), and launcher_command (how
# to start the launcher, as an array; linux_launcher_command sets it for a Linux launcher); it
# then sets install_dir and client_log.

# shellcheck source=../../scripts/lib/x11.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/x11.sh"

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${window:-}" ]; then
    mkdir -p "$artefacts"
    shot "$artefacts/failure.png" || true
  fi
  for log in launcher.err server.out; do
    if [ -s "$work/$log" ]; then
      echo "--- $log:" >&2
      tail -n 40 "$work/$log" >&2
    fi
  done
  exit 1
}

launcher_pid=
server_pid=
base_url="https://127.0.0.1:$port"
release="$work/release"
requests="$work/requests.log"
libraries=(avcodec-61.dll avformat-61.dll avutil-59.dll swresample-5.dll)

# Stops what a test started, whichever way it ends.
stop_everything() {
  if [ -n "$launcher_pid" ]; then kill "$launcher_pid" 2>/dev/null || true; wait "$launcher_pid" 2>/dev/null || true; fi
  stop_server
  stop_xvfb
}

# Stops everything and removes $work when the test ends, however it ends.
clean_up_at_exit() {
  cleanup() {
    local status=$?
    stop_everything
    rm -rf "$work"
    exit "$status"
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM
}

# The launcher as a user on this machine starts it, in the test's home folder. A proxy set for
# this machine must not stand between it and the local server.
linux_launcher_command() {
  launcher_command=(
    env -u https_proxy -u HTTPS_PROXY -u ALL_PROXY -u all_proxy NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" "$1"
  )
}

# A test of a Linux launcher: a throw-away home folder in $work, releases under the product's
# platform key, and at the end everything stopped and $work removed.
set_up_linux_test() {
  home="$work/home"
  platform=windows-arm64
  clean_up_at_exit
  linux_launcher_command "$launcher"
}

# ---- the server and the releases

start_server() {
  stop_server
  : >"$work/server.out"
  "$server" --root "$release" --cert "$pki/server.pem" --key "$pki/server.key" --port "$port" \
    --log "$requests" "$@" >"$work/server.out" 2>&1 &
  server_pid=$!
  poll 20 grep -q '^Serving ' "$work/server.out" || fail "the server did not start"
}
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}

# A fresh server certificate from the authority the test launcher was built to trust, and
# made-up FFmpeg libraries in $work/ffmpeg: the launcher only unpacks them, the demo client only
# lists them.
prepare_releases() {
  "$(dirname "${BASH_SOURCE[0]}")/../../scripts/dev-ca" "$pki"
  mkdir -p "$release" "$work/ffmpeg"
  local library
  for library in "${libraries[@]}"; do
    head -c $((100000 + RANDOM)) /dev/urandom >"$work/ffmpeg/$library"
  done
}
ffmpeg_options() { printf -- "--ffmpeg-library $platform=%s " "${libraries[@]/#/$1/}"; }

publish_client() {
  local version=$1 program=$2
  shift 2
  "$publish" --output "$release" --base-url "$base_url" --client-version "$version" \
    --client "$platform=$program" "$@" >"$work/publish.out" 2>&1 ||
    fail "publishing $version: $(cat "$work/publish.out")"
}

# ---- the launcher

start_launcher() {
  local started=${EPOCHREALTIME/[.,]/}
  "${launcher_command[@]}" "$@" >"$work/launcher.out" 2>"$work/launcher.err" &
  launcher_pid=$!
  find_window || fail "no visible window titled 'WickerLoom Launcher'"
  # A run with nothing to do may start the client and end before its window was caught drawn
  # (under emulation a screenshot takes seconds); what it did is for the caller to check.
  seen_drawn=false
  poll 30 drawn_or_ended || fail "the window stayed blank"
  if $seen_drawn; then
    echo "   window drawn $(((${EPOCHREALTIME/[.,]/} - started) / 1000)) ms after the start"
  else
    echo "   the launcher ended $(((${EPOCHREALTIME/[.,]/} - started) / 1000)) ms after the start, before its window was seen drawn"
  fi
}
drawn_or_ended() {
  if drawn; then
    seen_drawn=true
  else
    ! kill -0 "$launcher_pid" 2>/dev/null
  fi
}

# A second launcher started while the one of $launcher_pid runs, with the arguments given: it ends
# at once with status 0 and a line saying why, the first runs on, and there is one window still.
# The caller checks that no requests and no client came of it.
second_start_defers() {
  local status=0
  timeout 60 "${launcher_command[@]}" "$@" >"$work/second.out" 2>"$work/second.err" </dev/null ||
    status=$?
  [ "$status" -eq 0 ] || fail "a second launcher's exit status: $status: $(cat "$work/second.err")"
  grep -q "another launcher is running for this install folder" "$work/second.err" ||
    fail "no word from the second launcher: $(cat "$work/second.err")"
  kill -0 "$launcher_pid" 2>/dev/null || fail "the first launcher ended"
  expect_eq "$(xdotool search --onlyvisible --name '^WickerLoom Launcher$' 2>/dev/null | wc -l)" 1 \
    "launcher windows"
  echo "   a second start ($*) said: $(tr -d '\r' <"$work/second.err")"
}

# Requests the server has logged so far; a case looks only at the ones after its mark.
mark=0
mark_requests() { mark=$(wc -l <"$requests" 2>/dev/null || echo 0); }
new_requests() { tail -n +$((mark + 1)) "$requests" 2>/dev/null || true; }

# Waits up to $1 seconds for the launcher to end and checks that it ended with status 0. Until
# then it keeps a picture of every different screen it passes through as $2-NN.png, at most $3
# (default 12): an animated screen differs every time.
await_launcher_exit() {
  local seconds=$1 prefix=$2 pictures=${3:-12} count=0 last= now status=0
  local deadline=$((SECONDS + seconds))
  while kill -0 "$launcher_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    if [ "$count" -lt "$pictures" ] && shot "$work/frame.png"; then
      now=$(pixels "$work/frame.png")
      if [ "$now" != "$last" ]; then
        count=$((count + 1))
        cp "$work/frame.png" "$(printf '%s/%s-%02d.png' "$artefacts" "$prefix" "$count")"
        last=$now
      fi
    fi
    sleep 0.1
  done
  kill -0 "$launcher_pid" 2>/dev/null && fail "the launcher was still running after $seconds s"
  wait "$launcher_pid" || status=$?
  launcher_pid=
  window=
  [ "$status" -eq 0 ] || fail "the launcher's exit status: $status"
}

close_launcher() {
  python3 "$(dirname "$0")/../../apps/launcher/tests/gui/close_window.py" "$window" ||
    fail "could not ask the window to close"
  timeout 20 tail --pid="$launcher_pid" -f /dev/null || fail "the launcher did not end after close"
  local status=0
  wait "$launcher_pid" || status=$?
  launcher_pid=
  window=
  [ "$status" -eq 0 ] || fail "exit status after close: $status"
}

# The server down and no client installed: the error screen (kept as error-server-down.png) with
# its red text, the launcher still running and no client appearing; then the server back, Retry,
# and the launcher installing and ending (pictures retry-NN.png). $1 and $2 bound the two waits
# in seconds. The caller checks the requests after the mark and the started client.
server_down_then_retry() {
  local error_seconds=$1 install_seconds=$2
  stop_server
  rm "$install_dir/client.exe" "$install_dir/client_version.txt"
  start_launcher
  await_still_screen "$artefacts/error-server-down.png" "$error_seconds" ||
    fail "the error screen did not come to rest"
  kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended without a client"
  shows_error_text "$artefacts/error-server-down.png" || fail "no error text on the error screen"
  [ ! -e "$install_dir/client.exe" ] || fail "a client appeared while the server was down"
  mark_requests
  start_server
  click_last_in_column "$CENTRE_X" "$artefacts/error-server-down.png" || fail "no Retry button found"
  await_launcher_exit "$install_seconds" retry
}

# Error texts are drawn in pure red, and only they are.
shows_error_text() {
  [ "$("$CONVERT" "$1" -fill black +opaque '#FF0000' -format '%[fx:maxima.r > 0]' info:)" = 1 ]
}

starts() { grep -c '^version=' "$client_log" 2>/dev/null || echo 0; }
# Waits for the demo client's start number $1 and prints that record's value of key $2.
await_start() {
  # Counted afresh on every try: a client started by Wine can take a few seconds to write.
  started_at_least() { [ "$(starts)" -ge "$1" ]; }
  poll 20 started_at_least "$1" || fail "the demo client did not start (time $1)"
  [ "$(starts)" -eq "$1" ] || fail "the demo client started $(starts) times, expected $1"
}
# A Windows client ends its lines with CR LF.
last_started() { grep "^$1=" "$client_log" | tail -n 1 | cut -d= -f2- | tr -d '\r'; }
same_file() { cmp -s "$1" "$2" || fail "$1 differs from $2"; }
file_text() { tr -d '\r\n' <"$1"; }
expect_eq() { [ "$1" = "$2" ] || fail "$3: '$1', expected '$2'"; }
# The requests since the mark, `nocache` values left out: the manifest first, then the payloads
# in any order (they are fetched side by side).
expect_requests() {
  local expected=$1 got
  got=$(new_requests | sed -E 's/nocache=[0-9]+/nocache=N/')
  # The first request in place, the rest in any order (they run at the same time). Each part
  # reads the text itself: a head reading a pipe may swallow more than the line it prints.
  in_order() { sed -n 1p <<<"$1"; tail -n +2 <<<"$1" | LC_ALL=C sort; }
  [ "$(in_order "$got")" = "$(in_order "$expected")" ] || fail "requests:
$got
expected:
$expected"
}

