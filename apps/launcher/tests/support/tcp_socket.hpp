#pragma once

// A TCP socket on the loopback interface, closed when it goes out of scope: just what the tests'
// proxy needs, over POSIX sockets or Winsock. Nothing here reaches past 127.0.0.1.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace wickerloom::test {

class TcpSocket {
 public:
  TcpSocket() = default;
  TcpSocket(TcpSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  TcpSocket& operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  ~TcpSocket() { close(); }

  // Listening on 127.0.0.1 at a port the system picks; not valid when that failed.
  static TcpSocket listen_on_loopback();
  // Connected to 127.0.0.1 (or "localhost") at `port`; any other host is refused.
  static TcpSocket connect_to_loopback(std::string_view host, int port);

  [[nodiscard]] bool valid() const { return handle_ != kNone; }
  [[nodiscard]] int local_port() const;

  // Whether there is something to read (or an end) within `timeout`. Waiting in short steps is
  // how the proxy's threads notice it is stopping.
  [[nodiscard]] bool wait_readable(std::chrono::milliseconds timeout) const;
  [[nodiscard]] TcpSocket accept() const;
  // Bytes read; 0 at the end of the stream, negative on failure.
  [[nodiscard]] std::ptrdiff_t receive(std::span<char> buffer) const;
  [[nodiscard]] bool send_all(std::string_view bytes) const;
  void shutdown_sending() const;

 private:
  static constexpr std::uintptr_t kNone = ~std::uintptr_t{0};
  explicit TcpSocket(std::uintptr_t handle) : handle_(handle) {}
  void close();

  std::uintptr_t handle_ = kNone;
};

}  // namespace wickerloom::test
