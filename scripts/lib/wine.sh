# Brings up the Wine prefix $WINEPREFIX for tests.
#
# Wine starts background services that inherit the output of whichever program starts them first
# and outlive it; if that is a test, whoever waits for the test's output (ctest, a pipe) waits for
# them too, for minutes. So the prefix's server is started to stay up, and a first program with
# every stream redirected brings the services up. Stop it with `wineserver -k` (only this
# prefix's programs), never by killing processes by name.
#
# A new prefix also has the system's automatic proxy detection on, as Windows has, so the
# launcher would ask the network (DHCP, DNS) for a proxy script before its first request. The
# tests speak only to 127.0.0.1: the prefix's connections are set to direct.
#
# The Wine of another architecture is reached through a runner, a program that takes Wine's
# command line (scripts/arm64-wine): `use_wine_runner PROGRAM` makes wine, wineserver and winepath
# below go through it, and "${wine_runner[@]}" is the prefix for a command line of one's own.

wine_runner=()
use_wine_runner() { wine_runner=("$@"); }
wine_command() {
  if [ ${#wine_runner[@]} -gt 0 ]; then
    "${wine_runner[@]}" "$@"
  else
    command "$@"
  fi
}
wine() { wine_command wine "$@"; }
wineserver() { wine_command wineserver "$@"; }
winepath() { wine_command winepath "$@"; }

# Holds $WINEPREFIX for this shell and its children: a second test run on the same prefix fails
# at once instead of sharing it. The runner knows a prefix held this way and does not take it
# again for each command.
hold_wine_prefix() {
  mkdir -p "$WINEPREFIX"
  exec {wine_prefix_lock}>"$WINEPREFIX.lock"
  if ! flock -n "$wine_prefix_lock"; then
    echo "the Wine prefix $WINEPREFIX is in use by another run" >&2
    return 1
  fi
  WICKERLOOM_WINE_HELD_PREFIX=$(realpath "$WINEPREFIX")
  export WICKERLOOM_WINE_HELD_PREFIX
}

start_wine_prefix() {
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 </dev/null
  # The settings value: version 0x46, change counter 1, flags 1 (direct), three empty texts and
  # the detection results left empty.
  local direct
  direct=460000000100000001000000$(printf '0%.0s' {1..88})
  wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v DefaultConnectionSettings /t REG_BINARY /d "$direct" /f >/dev/null 2>&1 </dev/null
}
