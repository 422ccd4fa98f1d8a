#pragma once

// A front door on 127.0.0.1 for a test server, as a load balancer stands before a real one: it
// passes every connection on to the server's port, and can shut for a while the way a server
// that restarts does, cutting what is open and refusing connections until it listens again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/tcp_socket.hpp"

namespace wickerloom::test {

class TcpRelay {
 public:
  explicit TcpRelay(int target_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "https://127.0.0.1:PORT/path": the server's address through the relay.
  [[nodiscard]] std::string url(std::string_view path) const;
  // Cuts every open connection and closes the listening socket, so that connecting is refused;
  // once `duration` has passed, the same port listens again.
  void refuse_for(std::chrono::milliseconds duration);

 private:
  void accept_loop();
  void pass_on(TcpSocket client, std::uint64_t generation);
  void relay(const TcpSocket& from, const TcpSocket& to, std::uint64_t generation) const;

  int target_port_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  // Moves on with each refusal; the connections of an earlier one are cut.
  std::atomic<std::uint64_t> generation_{0};
  std::mutex mutex_;
  TcpSocket listener_;  // not valid while refusing
  std::chrono::steady_clock::time_point listen_again_at_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace wickerloom::test
