#include <string>

#include <windows.h>

#include "support/reporting_program.hpp"

namespace wickerloom::test {

// Built beside the test executables (see the tests' CMakeLists.txt) and found there, so the tests
// need no path baked in.
std::filesystem::path install_reporting_program(const std::filesystem::path& folder,
                                                const std::filesystem::path& stem) {
  std::wstring own(32768, L'\0');
  own.resize(GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  const std::filesystem::path built =
      std::filesystem::path(own).parent_path() / WICKERLOOM_REPORTING_PROGRAM_NAME;
  std::filesystem::path name = stem;
  name += ".exe";
  const std::filesystem::path program = folder / name;
  std::filesystem::copy_file(built, program, std::filesystem::copy_options::overwrite_existing);
  return program;
}

}  // namespace wickerloom::test
