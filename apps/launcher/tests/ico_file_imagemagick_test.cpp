// The .ico files the launcher writes, read back by ImageMagick, an independent reader of the format
// that Debian has and Windows lacks.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "icon/ico_file.hpp"
#include "icon/launcher_icon.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom {
namespace {

// What ImageMagick, an independent reader of the format, makes of a file.
std::string run(const std::string& command) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen(command.c_str(), "r"),
                                                             &::pclose);
  std::string out;
  std::array<char, 256> chunk{};
  while (pipe && std::fgets(chunk.data(), chunk.size(), pipe.get()) != nullptr) {
    out += chunk.data();
  }
  return out;
}

TEST(IcoFileTest, EveryImageReadsBackAtItsSizeWithTheIconsColours) {
  const IconImage icon = create_launcher_icon();
  constexpr std::array<std::uint32_t, 4> kSizes{16, 48, 64, 256};
  const auto bytes = encode_ico(icon, kSizes);
  test::TempDir dir;
  const auto file = dir / "launcher.ico";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  EXPECT_EQ(run("/usr/bin/identify -format '%w %h\\n' '" + file.string() + "' 2>&1"),
            "16 16\n48 48\n64 64\n256 256\n");
  // The corner is clear; the microphone's white stem sits where the full-size icon has it.
  const auto pixel = [&](int image, int x, int y) {
    return run("/usr/bin/convert '" + file.string() + "[" + std::to_string(image) +
               "]' -format '%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) +
               "}]' info: 2>&1");
  };
  EXPECT_EQ(pixel(3, 0, 0), "srgba(0,0,0,0)");
  EXPECT_EQ(pixel(3, 128, 175), "srgba(255,255,255,1)");
}

}  // namespace
}  // namespace wickerloom
