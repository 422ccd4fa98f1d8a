#include "support/tls_server.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace wickerloom::test {
namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test PKI command failed: " + command);
  }
}

TestPki make_pki() {
  static const TempDir dir;
  const auto at = [&](std::string_view name) { return (dir / name).string(); };
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  for (const std::string_view ca : {"ca", "other-ca"}) {
    run("openssl req -x509 " + ec + " -days 2 -subj '/CN=WickerLoom Test " + std::string(ca) +
        "' -addext basicConstraints=critical,CA:TRUE -addext "
        "keyUsage=critical,keyCertSign,cRLSign" +
        " -keyout " + at(std::string(ca) + ".key") + " -out " + at(std::string(ca) + ".pem"));
  }
  write_file(dir / "server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
             "extendedKeyUsage=serverAuth\n");
  run("openssl req " + ec + " -subj /CN=127.0.0.1 -keyout " + at("server.key") + " -out " +
      at("server.csr"));
  run("openssl x509 -req -days 2 -in " + at("server.csr") + " -CA " + at("ca.pem") + " -CAkey " +
      at("ca.key") + " -CAcreateserial -extfile " + at("server.ext") + " -out " + at("server.pem"));
  return TestPki{read_file(dir / "ca.pem"), read_file(dir / "other-ca.pem"), dir / "server.pem",
                 dir / "server.key"};
}

}  // namespace

const TestPki& test_pki() {
  static const TestPki pki = make_pki();
  return pki;
}

HttpsSettings test_https_settings() {
  // A proxy from the environment would take loopback traffic elsewhere.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }
  return HttpsSettings{.trusted_roots_pem = test_pki().ca_pem,
                       .connect_timeout = std::chrono::seconds(5),
                       .stall_timeout = std::chrono::seconds(2)};
}

TlsServer::TlsServer() : server_(test_pki().certificate_file.c_str(), test_pki().key_file.c_str()) {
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

int closed_port() {
  // Bind and close without listening: nothing answers on the port afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace wickerloom::test
