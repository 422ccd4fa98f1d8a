#pragma once

// A real HTTPS server on 127.0.0.1 for tests, with a certificate authority made when the tests
// run. Nothing leaves the machine.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "net/https.hpp"
#include "support/test_pki.hpp"

namespace wickerloom::test {

// Client settings that trust the test authority, with time-outs short enough for tests.
HttpsSettings test_https_settings();

class TlsServer {
 public:
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // Register handlers here, then call start().
  httplib::SSLServer& routes() { return server_; }
  void start();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path) const;
  // Handlers that hold a connection open poll this so the server can stop.
  [[nodiscard]] bool stopping() const { return stopping_.load(); }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

}  // namespace wickerloom::test
