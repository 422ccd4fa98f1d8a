#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "install/installation.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace wickerloom {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// A running client has its libraries mapped. Rewriting a mapped file in place changes the pages
// under it (or, cut short, kills it with SIGBUS); the swap must leave the mapped file as it was
// and give the new contents a new file.
TEST(FfmpegInstallPosixTest, AMappedLibraryKeepsItsPagesWhileTheNewOneTakesItsName) {
  TempDir dir;
  const std::string old_contents(64 * 1024, 'o');
  write_file(dir / "avcodec.dll", old_contents);
  const int fd = ::open((dir / "avcodec.dll").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, old_contents.size(), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);

  const auto archive = test::make_zip({{"avcodec.dll", "new, and shorter"}});
  const auto installed = install_ffmpeg(dir.path(), archive, "7.2");
  ASSERT_TRUE(installed.has_value()) << installed.error().chain();

  EXPECT_EQ(read_file(dir / "avcodec.dll"), "new, and shorter");
  // Reading the whole mapping would fault past the end of a file cut short in place.
  EXPECT_EQ(std::memcmp(mapped, old_contents.data(), old_contents.size()), 0);
  ::munmap(mapped, old_contents.size());
}

}  // namespace
}  // namespace wickerloom
