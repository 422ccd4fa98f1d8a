// A stand-in for the WickerLoom Client, for demonstrations and the end-to-end tests: it does
// nothing but say that it runs, which version it is, where it was started and which FFmpeg
// libraries lie beside it. It prints that record and appends it to "demo-client.log" in its
// working folder, where a person or a test reads it after the launcher has gone.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/folders.hpp"

#ifndef DEMO_CLIENT_VERSION
#error "DEMO_CLIENT_VERSION names the version this demo client reports"
#endif

namespace {

bool is_library_name(const std::filesystem::path& name) {
  const auto extension = name.extension().string();
  return extension == ".dll" || extension == ".so" || extension == ".dylib" ||
         name.string().find(".so.") != std::string::npos;
}

std::vector<std::string> libraries_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && is_library_name(entry.path().filename())) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    text += (text.empty() ? "" : ",") + name;
  }
  return text;
}

}  // namespace

int main() {
  std::error_code error;
  const auto working_folder = std::filesystem::current_path(error);
  const auto program = wickerloom::platform::current_executable_path();
  const auto program_folder = program ? program->parent_path() : working_folder;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char started_at[32] = {};
  // One thread only, so the shared result of gmtime is safe here.
  std::strftime(started_at, sizeof started_at, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));

  const std::string record = std::string("WickerLoom demo client\n") +
                             "version=" DEMO_CLIENT_VERSION "\n" + "started_at=" + started_at +
                             "\n" + "program=" + (program ? program->string() : "(unknown)") +
                             "\n" + "working_folder=" + working_folder.string() + "\n" +
                             "ffmpeg_libraries=" + joined(libraries_in(program_folder)) + "\n\n";

  std::cout << record << std::flush;
  std::ofstream log("demo-client.log", std::ios::app);
  log << record;
  log.flush();
  if (!log) {
    std::cerr << "demo client: cannot write demo-client.log in " << working_folder.string() << "\n";
    return 1;
  }
  return 0;
}
