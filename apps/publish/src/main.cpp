// wickerloom-publish: makes a release folder for the distribution server; see usage_text().
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"
#include "publish.hpp"
#include "statement_writer.hpp"

namespace {

// Writes by length, since a string_view need not end in a null character.
void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

// Runs one task per call, tried in the order usage, new key pair, re-signing, publishing. Returns
// 0 on success, 1 when the task fails and 2 when the arguments cannot be parsed; errors go to
// stderr and results to stdout.
int main(int argc, char** argv) {
  using namespace wickerloom;
  const std::vector<std::string> arguments = platform::command_line_arguments(argc, argv);
  // The views point into arguments, which must therefore outlive them; it lives until main
  // returns.
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());

  const auto command = publish::parse_publish_arguments(views);
  if (!command) {
    print(stderr, "wickerloom-publish: " + command.error().message() + "\n\n");
    print(stderr, publish::usage_text());
    return 2;
  }
  if (command->show_usage) {
    print(stdout, publish::usage_text());
    return 0;
  }
  if (command->keygen_output) {
    const auto written = publish::write_key_pair(*command->keygen_output);
    if (!written) {
      print(stderr, "wickerloom-publish: " + written.error().message() + "\n");
      return 1;
    }
    for (const std::filesystem::path& file : *written) {
      // u8string gives UTF-8 on every platform, where string() would use the native narrow
      // encoding on Windows. Its char8_t elements are copied one by one because std::string holds
      // char.
      const std::u8string path = file.u8string();
      print(stdout, "wrote " + std::string(path.begin(), path.end()) + "\n");
    }
    return 0;
  }
  if (command->resign) {
    const auto written = publish::resign_release(*command->resign);
    if (!written) {
      print(stderr, "wickerloom-publish: " + written.error().message() + "\n");
      return 1;
    }
    for (const publish::WrittenFile& file : *written) {
      const std::u8string path = file.path.u8string();
      print(stdout, "wrote " + std::string(path.begin(), path.end()) + "\n");
    }
    return 0;
  }
  // Reached when no other task was asked for; only then is request used.
  const auto published = publish::publish_release(command->request);
  if (!published) {
    print(stderr, "wickerloom-publish: " + published.error().message() + "\n");
    return 1;
  }
  for (const publish::WrittenFile& file : published->files) {
    const std::u8string path = file.path.u8string();
    print(stdout, "wrote " + std::string(path.begin(), path.end()) + " (" +
                      std::to_string(file.size) + " bytes)\n");
  }
  print(stdout, "manifest: " + published->manifest_url + "\n");
  return 0;
}
