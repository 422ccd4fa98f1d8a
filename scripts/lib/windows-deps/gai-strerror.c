/*
 * gai_strerrorA for libcrypto built with zig 0.11 (scripts/windows-deps adds it to libcrypto.a).
 *
 * MinGW-w64's ws2tcpip.h declares gai_strerrorA as an ordinary function and MinGW-w64 defines it
 * in its own libws2_32.a, beside the DLL's imports. zig makes that import library from the DLL's
 * export list alone, and ws2_32.dll exports no such function (Microsoft's headers define it
 * inline), so OpenSSL, which names it in its address-lookup error messages, would not link.
 * This gives what both of those give: the system's text for the error code.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

char *gai_strerrorA(int code) {
  /* One buffer per thread: OpenSSL copies the text at once, but from any thread. */
  static __thread char text[256];
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_MAX_WIDTH_MASK;
  if (FormatMessageA(flags, NULL, (DWORD)code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                     (DWORD)sizeof text, NULL) == 0) {
    lstrcpynA(text, "Unknown address lookup error", (int)sizeof text);
  }
  return text;
}
