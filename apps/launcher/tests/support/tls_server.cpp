#include "support/tls_server.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/environment.hpp"

namespace wickerloom::test {

HttpsSettings test_https_settings() {
  // A proxy from the environment would take loopback traffic elsewhere.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    set_environment_variable(name, std::nullopt);
  }
  return HttpsSettings{.trusted_roots_pem = test_pki().ca_pem,
                       .connect_timeout = std::chrono::seconds(5),
                       .stall_timeout = std::chrono::seconds(2),
                       .resume_backoff = std::chrono::milliseconds(10)};
}

TlsServer::TlsServer()
    : server_(test_pki().certificate_file.string().c_str(), test_pki().key_file.string().c_str()) {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("test server could not bind to 127.0.0.1");
  }
}

void TlsServer::start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // The server ignores a stop that comes before its loop has begun, and would then wait for
  // connections forever: a test that never calls it would hang in its destructor.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server_.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("test server did not start listening");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TlsServer::~TlsServer() {
  stopping_ = true;
  server_.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::string TlsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace wickerloom::test
