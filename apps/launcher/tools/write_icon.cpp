// Writes the launcher's icon as a Windows icon file, for the executable's icon resource. Built and
// run on the build machine, so it depends on nothing but the icon's drawing.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "icon/ico_file.hpp"
#include "icon/launcher_icon.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: write_icon OUTPUT.ico\n", stderr);
    return 2;
  }
  // The sizes Windows asks for across the Start menu, the taskbar, Explorer's views and 100-200%
  // display scaling.
  constexpr std::array<std::uint32_t, 7> kSizes{16, 20, 24, 32, 48, 64, 256};
  const auto bytes = wickerloom::encode_ico(wickerloom::create_launcher_icon(), kSizes);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(argv[1], "wb"),
                                                            &std::fclose);
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
