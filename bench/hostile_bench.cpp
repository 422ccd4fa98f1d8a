// Peak memory when a server turns hostile: a payload that never ends and carries no size, and a
// client payload of a few kilobytes that decodes to gigabytes. Both must end in a clear failure
// with memory bounded by the launcher's ceilings, not by the machine. Prints figures.

#include <cstdio>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <zstd.h>

#include "download/download_manager.hpp"
#include "install/installation.hpp"
#include "install/unpack.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_server.hpp"

namespace {

using namespace wickerloom;

double peak_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void endless_payload() {
  test::TlsServer server;
  server.routes().Get("/endless", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&server](std::size_t, httplib::DataSink& sink) {
                                       static const std::string piece(1 << 20, 'e');
                                       sink.write(piece.data(), piece.size());
                                       return !server.stopping();
                                     });
  });
  server.start();
  auto runtime = Runtime::create(2).value();
  HttpsSettings settings = test::test_https_settings();
  settings.stall_timeout = std::chrono::seconds(30);
  const double before = peak_mib();
  auto manager = DownloadManager::start(runtime, {{"Endless", server.url("/endless")}}, settings);
  std::string outcome = "no end";
  while (true) {
    auto message = manager.poll();
    if (!message) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (auto* failed = std::get_if<DownloadMessage::Failed>(&message->value)) {
      outcome = failed->error;
    }
    if (std::holds_alternative<DownloadMessage::AllFinished>(message->value)) {
      break;
    }
  }
  std::printf("endless payload: \"%s\"\n  peak RSS %.0f MiB (before %.0f MiB; ceiling %llu MiB)\n",
              outcome.c_str(), peak_mib(), before,
              static_cast<unsigned long long>(settings.unannounced_size_limit >> 20));
}

void zstd_bomb() {
  // Four frames of 1 GiB of zeros each, without declared sizes: a few hundred kilobytes, made in
  // pieces so that making it does not itself raise the peak.
  const std::vector<char> zeros(std::size_t{1} << 20, 0);
  std::vector<std::uint8_t> bomb;
  std::vector<std::uint8_t> out(ZSTD_CStreamOutSize());
  ZSTD_CCtx* context = ZSTD_createCCtx();
  for (int frame = 0; frame < 4; ++frame) {
    for (int piece = 0; piece < 1024; ++piece) {
      ZSTD_inBuffer input{zeros.data(), zeros.size(), 0};
      const auto mode = piece == 1023 ? ZSTD_e_end : ZSTD_e_continue;
      std::size_t left = 0;
      do {
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        left = ZSTD_compressStream2(context, &output, &input, mode);
        bomb.insert(bomb.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(output.pos));
      } while (input.pos < input.size || (mode == ZSTD_e_end && left != 0));
    }
  }
  ZSTD_freeCCtx(context);
  test::TempDir dir;
  const double before = peak_mib();
  const auto installed = install_client(dir.path(), bomb, "9.9.9");
  std::printf(
      "zstd bomb of %zu bytes: \"%s\"\n  peak RSS %.0f MiB (before %.0f MiB; ceiling "
      "%zu MiB)\n",
      bomb.size(), installed ? "installed" : installed.error().message().c_str(), peak_mib(),
      before, kMaxDecodedClient >> 20);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "";
  if (which == "endless") {
    endless_payload();
  } else if (which == "bomb") {
    zstd_bomb();
  } else {
    std::fputs("usage: hostile_bench endless|bomb\n", stderr);
    return 2;
  }
  return 0;
}
