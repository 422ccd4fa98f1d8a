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
