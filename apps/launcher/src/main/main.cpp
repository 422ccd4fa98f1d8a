#include <cstdio>

// The launcher's window, and with it everything the launcher does, arrives with the GUI toolkit
// integration. Until then the program reports the missing toolkit the way any failure of the
// toolkit is reported: an "Error: " line and exit status 1.
int main() {
  std::fputs("Error: this build of the launcher has no window toolkit\n", stderr);
  return 1;
}
