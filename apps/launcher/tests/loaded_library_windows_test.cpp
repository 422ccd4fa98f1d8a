#include <filesystem>
#include <memory>
#include <system_error>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "install/installation.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

struct LibraryDeleter {
  void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
};
using LoadedLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

// A running client has its FFmpeg libraries loaded, and Windows neither overwrites nor deletes a
// loaded library's file. The new set must take the names all the same, the loaded file waiting
// aside until it is let go.
TEST(LoadedLibraryTest, ANewLibraryTakesTheNameOfOneThatIsLoaded) {
  TempDir dir;
  fs::copy_file(WICKERLOOM_LOADABLE_LIBRARY, dir / "avcodec-61.dll");
  LoadedLibrary loaded(LoadLibraryW((dir / "avcodec-61.dll").c_str()));
  ASSERT_NE(loaded, nullptr) << GetLastError();
  std::error_code refused;
  fs::remove(dir / "avcodec-61.dll", refused);
  ASSERT_TRUE(refused) << "the system let a loaded library be deleted: nothing here is tested";

  const auto archive = test::make_zip({{"avcodec-61.dll", "the new library"}});
  const auto installed = install_ffmpeg(dir.path(), archive, "7.2");
  ASSERT_TRUE(installed.has_value()) << installed.error().chain();
  EXPECT_EQ(read_file(dir / "avcodec-61.dll"), "the new library");
  EXPECT_EQ(read_file(dir / "ffmpeg_version.txt"), "7.2");

  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("avcodec-61.dll~")) {
      aside.push_back(entry.path());
    }
  }
  ASSERT_EQ(aside.size(), 1U) << "the loaded file stays aside while it is loaded";
  loaded.reset();
  EXPECT_TRUE(fs::remove(aside.front()));
}

}  // namespace
}  // namespace wickerloom
