#pragma once

// An HTTP proxy on 127.0.0.1 for tests: it tunnels CONNECT requests to servers on the same
// machine, as a corporate proxy does for https, and keeps each request's head so a test can see
// that a request went through it and what it asked for.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/tcp_socket.hpp"

namespace wickerloom::test {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:PORT", as curl takes a proxy.
  [[nodiscard]] std::string url() const;
  // The first line of each request so far: "CONNECT 127.0.0.1:4433 HTTP/1.1".
  [[nodiscard]] std::vector<std::string> request_lines() const;
  // Each request's head whole, header lines included.
  [[nodiscard]] std::vector<std::string> request_heads() const;

 private:
  void accept_loop();
  void tunnel(TcpSocket client);
  void relay(const TcpSocket& from, const TcpSocket& to) const;

  TcpSocket listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<std::thread> tunnels_;
  std::thread acceptor_;
};

}  // namespace wickerloom::test
