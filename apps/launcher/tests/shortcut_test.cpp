// Tests of the Start-menu entry writers against real files in a fresh folder. Shell links are
// read back twice: by an independent reader of the format (lnkinfo, from liblnk-utils) and byte
// by byte here, so a field both readers would forgive still shows up.

#include "shortcut/shortcut.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <ratio>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shortcut/shell_link.hpp"
#include "support/temp_dir.hpp"

namespace wickerloom {
namespace {

namespace fs = std::filesystem;
using wickerloom::test::read_file;
using wickerloom::test::TempDir;
using wickerloom::test::write_file;

// LinkFlags and header offsets as the published [MS-SHLLINK] format defines them, spelled out
// again here rather than shared with the writer so that a wrong constant there is caught.
constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;

// Attribute bits as the header stores them at 0x18. The cases below expect the archive bit on
// plain files, read-only or not, and the directory bit alone on folders.
constexpr std::uint32_t kAttributeReadOnly = 0x1;
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeArchive = 0x20;

// Builds the number from the last byte down, shifting what it has so far: 4C 00 00 00 gives 0x4C.
// The width may be 8 at most, or the high bytes are shifted out.
std::uint64_t little_endian(const std::string& bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    // at() throws past the end, so a truncated link fails the test instead of reading foreign
    // memory. Without the unsigned cast, a byte of 0x80 or more could sign-extend and set all the
    // bits above it.
    value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  }
  return value;
}

// The fixed 0x4C bytes at the start of a link, decoded. The defaults are what a link that is too
// short leaves behind, and a header_size of 0 then fails the checks as well.
struct Header {
  std::uint32_t header_size = 0;
  std::string clsid;
  std::uint32_t flags = 0;
  std::uint32_t attributes = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t access_time = 0;
  std::uint64_t write_time = 0;
  std::uint32_t file_size = 0;
  std::uint32_t icon_index = 0;
  std::uint32_t show_command = 0;
  std::uint64_t hot_key_and_reserved = 0;  // hot key, then 10 reserved bytes; all zero
  // The four bytes from 0x48, which end the header at 0x4C.
  std::uint64_t reserved_tail = 0;
};

// ADD_FAILURE marks the test as failed and lets it go on; the ASSERT macros cannot be used here
// because they need a function that returns void.
Header parse_header(const std::string& link) {
  Header header;
  if (link.size() < 0x4C) {
    ADD_FAILURE() << "link has only " << link.size() << " bytes";
    return header;
  }
  const auto u32 = [&link](std::size_t offset) {
    return static_cast<std::uint32_t>(little_endian(link, offset, 4));
  };
  header.header_size = u32(0);
  // Kept as raw bytes and compared with kLinkClsid, so the stored byte order is checked too. Zero
  // bytes inside are no problem, since both strings carry their length.
  header.clsid = link.substr(4, 16);
  header.flags = u32(0x14);
  header.attributes = u32(0x18);
  header.creation_time = little_endian(link, 0x1C, 8);
  header.access_time = little_endian(link, 0x24, 8);
  header.write_time = little_endian(link, 0x2C, 8);
  header.file_size = u32(0x34);
  header.icon_index = u32(0x38);
  header.show_command = u32(0x3C);
  header.hot_key_and_reserved = little_endian(link, 0x40, 8);
  header.reserved_tail = u32(0x48);
  return header;
}

// {00021401-0000-0000-C000-000000000046} in its stored byte order.
const std::string kLinkClsid("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46",
                             16);

// What one run of the tool gave. exit_code stays -1 if the pipe cannot be opened or the shell does
// not exit normally; a tool that is not installed shows up as the shell's 127. Either way a
// comparison with 0 fails.
struct LnkInfo {
  int exit_code = -1;
  std::string output;
  std::map<std::string, std::string> fields;  // "Local path" -> "/tmp/..."
};

// Inside single quotes the shell takes every character literally except the single quote itself.
// That one closes the quotes, adds an escaped quote and opens them again, so a'b becomes 'a'\''b'.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Runs the tool through the shell, collects what it prints and splits that into fields. Its error
// output is merged in, so info.output explains a failure when a test prints it.
LnkInfo run_lnkinfo(const fs::path& link) {
  LnkInfo info;
  const std::string command = "lnkinfo " + shell_quoted(link.string()) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run lnkinfo";
    return info;
  }
  std::array<char, 4096> buffer{};
  std::size_t count = 0;
  // The output is read to its end before pclose. Closing earlier could kill the tool in the middle
  // of a write and spoil its exit code.
  while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    info.output.append(buffer.data(), count);
  }
  const int status = ::pclose(pipe);
  info.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

  // Lines look like "\tLocal path\t\t\t: /tmp/x"; the key never holds a colon.
  std::size_t start = 0;
  while (start < info.output.size()) {
    std::size_t end = info.output.find('\n', start);
    // The last line may lack a newline; it then runs to the end of the output, and start moves
    // past the end and stops the loop.
    if (end == std::string::npos) {
      end = info.output.size();
    }
    const std::string line = info.output.substr(start, end - start);
    start = end + 1;
    // The first colon splits the line, so a value with colons of its own, such as the time
    // 04:05:06, stays whole.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    std::string key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of('\t'));
    // For a key of nothing but tabs the line above has emptied it; find_last_not_of then gives
    // npos, npos + 1 wraps to 0, and erasing from 0 is still valid.
    key.erase(key.find_last_not_of('\t') + 1);
    std::string value = line.substr(colon + 1);
    // Just the one separating space goes, so a value that itself begins with a space keeps it.
    if (!value.empty() && value.front() == ' ') {
      value.erase(0, 1);
    }
    // emplace keeps the first value when a key turns up again further down the output.
    info.fields.emplace(std::move(key), std::move(value));
  }
  return info;
}

// An absent line gives nullopt and not an empty string, so a test can tell a field that is missing
// from one that is blank.
std::optional<std::string> field(const LnkInfo& info, const std::string& key) {
  const auto found = info.fields.find(key);
  if (found == info.fields.end()) {
    return std::nullopt;
  }
  return found->second;
}

// FILETIME counts 100 ns ticks from 1601. The gap to 1970 is 11,644,473,600 seconds, times
// 10,000,000 ticks a second.
constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000;

std::uint64_t filetime_of(fs::file_time_type time) {
  // The epoch of file_clock is up to the library, so the time goes through the system clock, which
  // counts from 1970. The cast to ticks below then drops the remainder: 123456789 ns become
  // 1234567 ticks.
  const auto since_1970 = std::chrono::file_clock::to_sys(time).time_since_epoch();
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  return kTicksFrom1601To1970 +
         static_cast<std::uint64_t>(std::chrono::duration_cast<Ticks>(since_1970).count());
}

// The target's birth time where the file system keeps one, otherwise its last write: what the
// header's creation time must hold.
std::uint64_t creation_filetime_of(const fs::path& file) {
  // The word struct is needed because a function of the same name hides the type.
  struct statx info {};
  // Asking for the birth time does not ensure an answer. The kernel sets in stx_mask the bits of
  // the fields it filled in, and the choice below relies on that.
  EXPECT_EQ(::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &info), 0) << errno;
  const statx_timestamp& time =
      (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
  return kTicksFrom1601To1970 + static_cast<std::uint64_t>(time.tv_sec) * 10000000U +
         time.tv_nsec / 100U;
}

// utimensat expects the access time first and the modification time second. A failed ASSERT leaves
// this helper alone; the calling test carries on.
void set_times(const fs::path& file, timespec access, timespec modification) {
  const std::array<timespec, 2> times = {access, modification};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times.data(), 0), 0) << errno;
}

// Sets or unsets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
 public:
  // The old value is copied before apply runs, because changing the environment may invalidate the
  // pointer getenv returned.
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    apply(value);
  }
  // An empty old_ means the variable was not set before, and apply then unsets it again.
  ~ScopedEnvironment() { apply(old_); }
  // A copy would put the old value back a second time, possibly in the middle of another scope.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  // No value removes the variable, while an empty string sets it to empty. The 1 passed to setenv
  // makes it overwrite an existing value.
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the current folder for one scope. It belongs to the whole process, so relative paths
// used anywhere meanwhile resolve against the new one.
class ScopedCurrentPath {
 public:
  // old_ is initialised before the body runs, so it holds the folder from before the change.
  explicit ScopedCurrentPath(const fs::path& path) : old_(fs::current_path()) {
    fs::current_path(path);
  }
  ~ScopedCurrentPath() {
    // The overload with an error code does not throw on a failed change; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::current_path(old_, ignored);
  }
  ScopedCurrentPath(const ScopedCurrentPath&) = delete;
  ScopedCurrentPath& operator=(const ScopedCurrentPath&) = delete;

 private:
  fs::path old_;
};

// ---------------------------------------------------------------------------------------------
// Shell links

TEST(ShellLinkTest, LnkinfoReadsTargetWorkingDirectoryAndIcon) {
  // Folder and file names relative to the temporary folder.
  const std::vector<std::string> targets = {
      "wickerloom-launcher.exe", "Wicker Loom/bin/wickerloom-launcher.exe",
      "sp\xC3\xBCl \xE2\x82\xAC/wickerloom-launcher.exe",  // ü and €
  };
  for (const std::string& relative : targets) {
    SCOPED_TRACE(relative);
    TempDir dir;
    const fs::path target = dir.path() / relative;
    // The first target lies directly in the temporary folder, where this call finds nothing to
    // create and succeeds.
    fs::create_directories(target.parent_path());
    write_file(target, "MZ");
    const fs::path link = dir / "WickerLoom.lnk";

    ASSERT_TRUE(write_shell_link(link, target).has_value());

    const LnkInfo info = run_lnkinfo(link);
    // Stops here on failure, since the fields of a link the tool rejected would only add
    // misleading messages.
    ASSERT_EQ(info.exit_code, 0) << info.output;
    EXPECT_EQ(field(info, "Local path"), target.string()) << info.output;
    EXPECT_EQ(field(info, "Working directory"), target.parent_path().string()) << info.output;
    EXPECT_EQ(field(info, "Icon location"), target.string()) << info.output;
    EXPECT_EQ(field(info, "Icon index"), "0") << info.output;
    EXPECT_EQ(field(info, "File size"), "2 bytes") << info.output;
  }
}

// The local path in both copies LinkInfo keeps, read from the bytes: lnkinfo 20181227 decodes
// surrogate pairs wrongly, so it cannot vouch for characters beyond the first 65536.
TEST(ShellLinkTest, LocalPathKeepsEveryCharacterInUnicode) {
  // The expected ansi text has one question mark for each character outside ASCII, however many
  // bytes or UTF-16 units it takes: U+1F9F6 is four bytes in name and two units in unicode, but a
  // single mark.
  struct Case {
    const char* name;  // file name bytes
    std::u16string unicode;
    std::string ansi;
  };
  const std::vector<Case> cases = {
      {"plain.exe", u"plain.exe", "plain.exe"},
      {"\xC3\xBC\xE2\x82\xAC.exe", u"\u00FC\u20AC.exe", "??.exe"},
      {"\xF0\x9F\xA7\xB6.exe", u"\U0001F9F6.exe", "?.exe"},
      // Not UTF-8 at all: the replacement character.
      {"bad\xFF.exe", u"bad\uFFFD.exe", "bad?.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ansi);
    TempDir dir;
    write_file(dir / c.name, "MZ");
    const fs::path link = dir / "WickerLoom.lnk";
    ASSERT_TRUE(write_shell_link(link, dir / c.name).has_value());

    const std::string bytes = read_file(link);
    constexpr std::size_t kLinkInfo = 0x4C;  // no ID list before it
    // Offsets stored in LinkInfo count from its own start, not from the start of the file, so
    // kLinkInfo is added. The field at 0x10 locates the ANSI path, the one at 0x1C the Unicode
    // path.
    const std::size_t ansi_at = kLinkInfo + little_endian(bytes, kLinkInfo + 0x10, 4);
    const std::size_t unicode_at = kLinkInfo + little_endian(bytes, kLinkInfo + 0x1C, 4);
    const std::string ansi = bytes.substr(ansi_at, bytes.find('\0', ansi_at) - ansi_at);
    std::u16string unicode;
    // Reads two-byte units up to the terminating zero unit. If the terminator were missing,
    // little_endian would throw at the end of the file rather than loop on.
    for (std::size_t at = unicode_at; little_endian(bytes, at, 2) != 0; at += 2) {
      unicode.push_back(static_cast<char16_t>(little_endian(bytes, at, 2)));
    }
    const std::string folder = dir.path().string() + "/";  // ASCII: made by the tests
    EXPECT_EQ(ansi, folder + c.ansi);
    // Copying char by char into UTF-16 is right for ASCII alone, which is why the folder is
    // widened this way and the file name comes from the table.
    EXPECT_EQ(unicode, std::u16string(folder.begin(), folder.end()) + c.unicode);
    EXPECT_EQ(run_lnkinfo(link).exit_code, 0);
  }
}

TEST(ShellLinkTest, HeaderRecordsTargetMetadata) {
  TempDir dir;
  const fs::path target = dir / "wickerloom-launcher.exe";
  write_file(target, "hello");
  // Times with nanoseconds below the 100 ns resolution of the format, which must be cut off.
  set_times(target, {981173106, 789123456}, {1289567655, 123456789});
  const fs::path link = dir / "WickerLoom.lnk";

  ASSERT_TRUE(write_shell_link(link, target).has_value());

  const std::string bytes = read_file(link);
  const Header header = parse_header(bytes);
  EXPECT_EQ(header.header_size, 0x4CU);
  EXPECT_EQ(header.clsid, kLinkClsid);
  // Compared as a whole, so a flag set in excess fails just like one left out.
  EXPECT_EQ(header.flags, kHasLinkInfo | kHasWorkingDir | kHasIconLocation | kIsUnicode);
  // With no ID list, LinkInfo starts directly at 0x4C, which the fixed offsets further down depend
  // on.
  EXPECT_EQ(header.flags & kHasLinkTargetIdList, 0U);
  EXPECT_EQ(header.attributes, kAttributeArchive);
  // 981173106 s plus the 11644473600 s between the epochs, times 10,000,000, plus 7891234 ticks
  // from 789123456 ns; the last 56 ns are dropped.
  EXPECT_EQ(header.access_time, 0x1C08D967E2D6E22U);  // 2001-02-03 04:05:06.7891234 UTC
  EXPECT_EQ(header.write_time, 0x1CB826B81380407U);   // 2010-11-12 13:14:15.1234567 UTC
  EXPECT_EQ(header.write_time, filetime_of(fs::last_write_time(target)));
  // utimensat cannot set a birth time, so there is no fixed number to expect and the value is read
  // back from the file.
  EXPECT_EQ(header.creation_time, creation_filetime_of(target));
  EXPECT_EQ(header.file_size, 5U);
  EXPECT_EQ(header.icon_index, 0U);
  EXPECT_EQ(header.show_command, 1U);  // SW_SHOWNORMAL
  EXPECT_EQ(header.hot_key_and_reserved, 0U);
  EXPECT_EQ(header.reserved_tail, 0U);
  // A link that ended right after its header would also finish in four zero bytes, its reserved
  // tail. The length check rules that out before the terminal block is looked at.
  ASSERT_GE(bytes.size(), 0x4CU + 4U);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0')) << "terminal block";

  // LinkInfo right after the header (no ID list): the header with Unicode offsets, a VolumeID
  // and the local base path.
  EXPECT_EQ(little_endian(bytes, 0x4C + 4, 4), 0x24U) << "LinkInfoHeaderSize";
  EXPECT_EQ(little_endian(bytes, 0x4C + 8, 4), 0x1U) << "VolumeIDAndLocalBasePath";

  const LnkInfo info = run_lnkinfo(link);
  ASSERT_EQ(info.exit_code, 0) << info.output;
  // The tool prints nine decimals. The last two are zero because a tick is 100 ns.
  EXPECT_EQ(field(info, "Access time"), "Feb 03, 2001 04:05:06.789123400 UTC") << info.output;
  EXPECT_EQ(field(info, "Modification time"), "Nov 12, 2010 13:14:15.123456700 UTC") << info.output;
}

// Each case makes a target, writes a link to it and reads the header back. The read-only bit is
// expected where the target grants nobody write permission.
TEST(ShellLinkTest, AttributesAndSizeFollowTheTarget) {
  struct Case {
    const char* name;
    std::uintmax_t size;
    fs::perms permissions;
    bool folder;
    std::uint32_t attributes;
    std::uint32_t file_size;
  };
  // 5 GiB + 7 less the 4 GiB that do not fit leaves 1 GiB + 7, the file_size expected below. The
  // shift is done in uintmax_t because 5 << 30 overflows a 32-bit int.
  constexpr std::uintmax_t kFiveGiBAndSeven = (std::uintmax_t{5} << 30) + 7;
  const std::vector<Case> cases = {
      {"writable file", 3, fs::perms::owner_read | fs::perms::owner_write, false, kAttributeArchive,
       3},
      {"read-only file", 3, fs::perms::owner_read | fs::perms::group_read, false,
       kAttributeArchive | kAttributeReadOnly, 3},
      {"empty file", 0, fs::perms::owner_all, false, kAttributeArchive, 0},
      // Only the low 32 bits of a size of 4 GiB or more fit the header. The file is sparse.
      {"file over 4 GiB", kFiveGiBAndSeven, fs::perms::owner_all, false, kAttributeArchive,
       (1U << 30) + 7},
      {"folder", 0, fs::perms::owner_all, true, kAttributeDirectory, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir / "target";
    if (c.folder) {
      fs::create_directory(target);
    } else {
      write_file(target, "");
      fs::resize_file(target, c.size);
    }
    const fs::path link = dir / "WickerLoom.lnk";

    // Comes after the target is written and resized, since both need write permission on it.
    // Creating the link needs that only on the folder.
    fs::permissions(target, c.permissions);
    const Result<void> written = write_shell_link(link, target);
    // gtest evaluates the streamed text just when the check fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(written.has_value()) << written.error().chain();
    const Header header = parse_header(read_file(link));
    EXPECT_EQ(header.attributes, c.attributes);
    // The size a folder reports depends on the file system, so there is no fixed value to compare.
    if (!c.folder) {
      EXPECT_EQ(header.file_size, c.file_size);
    }
    EXPECT_EQ(run_lnkinfo(link).exit_code, 0);
  }
}

TEST(ShellLinkTest, MissingTargetFailsAndWritesNothing) {
  TempDir dir;
  const fs::path link = dir / "WickerLoom.lnk";

  const Result<void> written = write_shell_link(link, dir / "missing.exe");

  ASSERT_FALSE(written.has_value());
  // The text and number are the system's for ENOENT, handed through unchanged.
  EXPECT_EQ(written.error().message(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(link));
  // The folder starts out empty and the target is not created, so anything found here would come
  // from the writer.
  EXPECT_TRUE(fs::is_empty(dir.path())) << "no temporary file left behind";
}

TEST(ShellLinkTest, BareFileNameLeavesWorkingDirectoryUnset) {
  TempDir dir;
  write_file(dir / "wickerloom-launcher.exe", "MZ");
  const fs::path link = dir / "WickerLoom.lnk";
  {
    // The guard needs a name: an unnamed temporary would be destroyed at the end of its own
    // statement and the writer would run in the old folder. The block ends before the link is
    // read, so a full local path must have been worked out while writing.
    const ScopedCurrentPath inside(dir.path());
    ASSERT_TRUE(write_shell_link(link, "wickerloom-launcher.exe").has_value());
  }

  const Header header = parse_header(read_file(link));
  // kHasWorkingDir is absent: a bare file name has no parent folder to record.
  EXPECT_EQ(header.flags, kHasLinkInfo | kHasIconLocation | kIsUnicode);
  const LnkInfo info = run_lnkinfo(link);
  ASSERT_EQ(info.exit_code, 0) << info.output;
  EXPECT_EQ(field(info, "Working directory"), std::nullopt) << info.output;
  // The shell needs the whole path to find the target; the icon keeps the text handed in.
  EXPECT_EQ(field(info, "Local path"), (dir / "wickerloom-launcher.exe").string());
  EXPECT_EQ(field(info, "Icon location"), "wickerloom-launcher.exe");
}

TEST(ShellLinkTest, ReplacesAnExistingFile) {
  TempDir dir;
  const fs::path target = dir / "wickerloom-launcher.exe";
  write_file(target, "MZ");
  const fs::path link = dir / "WickerLoom.lnk";
  // Old content cannot pass for a link, since four x bytes would read as a header size of
  // 0x78787878.
  write_file(link, std::string(4096, 'x'));

  ASSERT_TRUE(write_shell_link(link, target).has_value());

  EXPECT_EQ(parse_header(read_file(link)).header_size, 0x4CU);
  EXPECT_EQ(run_lnkinfo(link).exit_code, 0);
}

// ---------------------------------------------------------------------------------------------
// Desktop entries

std::string expected_entry(const std::string& exec, const std::optional<std::string>& path,
                           const std::string& icon) {
  // Builds the complete file, so the tests compare key order and the final newline too. Callers
  // pass exec with its quotes, and all three values already escaped.
  std::string text = "[Desktop Entry]\nType=Application\nName=WickerLoom\nExec=" + exec + "\n";
  // Without a path the whole Path line is left out, not written with an empty value.
  if (path) {
    text += "Path=" + *path + "\n";
  }
  return text + "Icon=" + icon + "\nTerminal=false\n";
}

// Exec is escaped twice. Quoting puts a backslash before a double quote, backtick, dollar sign or
// backslash, then the rule for string values doubles every backslash: a quote ends up behind two
// backslashes, and one backslash becomes four. A percent sign is doubled because Exec uses it for
// field codes. Path and Icon get the string rule alone, so a backslash becomes two and a tab
// becomes \t.
TEST(DesktopEntryTest, QuotesAndEscapesPaths) {
  struct Case {
    std::string folder;  // below the temporary folder
    std::string exec_folder;
    std::string value_folder;  // as Path= and Icon= hold it
  };
  // C++ literals halve the backslashes once more: the eight in the Exec column of the backslash
  // case are four in the file.
  const std::vector<Case> cases = {
      {"plain", "plain", "plain"},
      {"with space", "with space", "with space"},
      {"a\"b`c$d", "a\\\\\"b\\\\`c\\\\$d", "a\"b`c$d"},
      {"100%", "100%%", "100%"},
      {"back\\slash", "back\\\\\\\\slash", "back\\\\slash"},
      {"tab\there", "tab\\there", "tab\\there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TempDir dir;
    fs::create_directory(dir / c.folder);
    write_file(dir / c.folder / "wickerloom-launcher.exe", "MZ");
    const fs::path entry = dir / "WickerLoom.desktop";

    ASSERT_TRUE(write_desktop_entry(entry, dir / c.folder / "wickerloom-launcher.exe"));

    const std::string base = dir.path().string() + "/";
    EXPECT_EQ(
        read_file(entry),
        expected_entry("\"" + base + c.exec_folder + "/wickerloom-launcher.exe\"",
                       base + c.value_folder, base + c.value_folder + "/wickerloom-launcher.exe"));
  }
}

TEST(DesktopEntryTest, BareFileNameLeavesPathUnset) {
  TempDir dir;
  write_file(dir / "wickerloom-launcher.exe", "MZ");
  const fs::path entry = dir / "WickerLoom.desktop";
  {
    const ScopedCurrentPath inside(dir.path());
    ASSERT_TRUE(write_desktop_entry(entry, "wickerloom-launcher.exe"));
  }
  // Exec and Icon both hold the full path here, unlike the icon location of a shell link, which
  // keeps the bare name.
  const std::string target = (dir / "wickerloom-launcher.exe").string();
  EXPECT_EQ(read_file(entry), expected_entry("\"" + target + "\"", std::nullopt, target));
}

TEST(DesktopEntryTest, MissingTargetFailsAndWritesNothing) {
  TempDir dir;
  const fs::path entry = dir / "WickerLoom.desktop";

  const Result<void> written = write_desktop_entry(entry, dir / "missing.exe");

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "No such file or directory (os error 2)");
  // Covers the entry itself as well as any temporary file.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---------------------------------------------------------------------------------------------
// create_shortcut on this host: a desktop entry below $XDG_DATA_HOME

TEST(ShortcutTest, WritesDesktopEntryUnderXdgDataHome) {
  struct Case {
    const char* name;
    bool folders_exist;
    bool old_entry;
  };
  const std::vector<Case> cases = {
      {"missing folders are created", false, false},
      {"an empty applications folder", true, false},
      {"an old entry is replaced", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Two levels that do not exist yet, so the first case needs data, home and applications all
    // created.
    const fs::path data_home = dir / "data" / "home";
    // Lives for one pass of the loop, so each case starts from the original variable.
    const ScopedEnvironment xdg("XDG_DATA_HOME", data_home.string());
    const fs::path entry = data_home / "applications" / "WickerLoom.desktop";
    if (c.folders_exist) {
      fs::create_directories(entry.parent_path());
    }
    if (c.old_entry) {
      // Differs from the expected text, so an entry left untouched would fail the comparison
      // below.
      write_file(entry, "[Desktop Entry]\nName=Old\n");
    }
    const fs::path target = dir / "install" / "wickerloom-launcher.exe";
    fs::create_directories(target.parent_path());
    write_file(target, "MZ");

    const Result<void> created = create_shortcut(target);

    ASSERT_TRUE(created.has_value()) << created.error().chain();
    EXPECT_EQ(read_file(entry), expected_entry("\"" + target.string() + "\"",
                                               target.parent_path().string(), target.string()));
    // Counts the folder's entries, with {} as the end iterator. One means that replacing the entry
    // left no temporary file next to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), {}), 1)
        << "nothing else left in the folder";
  }
}

// An entry from an earlier install must not outlive a failed call, since it would start a target
// that may be gone. The outcome has to be the same with and without one.
TEST(ShortcutTest, MissingTargetRemovesOldEntryAndWritesNone) {
  for (const bool old_entry : {false, true}) {
    SCOPED_TRACE(old_entry ? "old entry" : "no old entry");
    TempDir dir;
    const ScopedEnvironment xdg("XDG_DATA_HOME", dir.path().string());
    const fs::path entry = dir / "applications" / "WickerLoom.desktop";
    if (old_entry) {
      fs::create_directories(entry.parent_path());
      write_file(entry, "[Desktop Entry]\nName=Old\n");
    }

    const Result<void> created = create_shortcut(dir / "missing.exe");

    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().message(), "No such file or directory (os error 2)");
    // With no old entry the test does not create this folder, so it shows that create_shortcut
    // makes the folder even when it then fails on the target.
    EXPECT_TRUE(fs::is_directory(entry.parent_path()));
    EXPECT_TRUE(fs::is_empty(entry.parent_path()));
  }
}

TEST(ShortcutTest, FolderThatCannotBeCreatedFailsWithSystemText) {
  TempDir dir;
  // A plain file stands where the data folder should be, so creating applications below it fails
  // with ENOTDIR, number 20 on Linux.
  write_file(dir / "not-a-folder", "");
  const ScopedEnvironment xdg("XDG_DATA_HOME", (dir / "not-a-folder").string());
  // The target exists, which leaves the folder as the one cause of failure.
  write_file(dir / "wickerloom-launcher.exe", "MZ");

  const Result<void> created = create_shortcut(dir / "wickerloom-launcher.exe");

  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace wickerloom
