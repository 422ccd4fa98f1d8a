#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/tcp_socket.hpp"

namespace wickerloom::test {
namespace {

int fd_of(std::uintptr_t handle) {
  return static_cast<int>(handle);
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

TcpSocket TcpSocket::listen_on_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return {};
  }
  TcpSocket listener(static_cast<std::uintptr_t>(fd));
  sockaddr_in address = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 16) != 0) {
    return {};
  }
  return listener;
}

TcpSocket TcpSocket::connect_to_loopback(std::string_view host, int port) {
  if (host != "127.0.0.1" && host != "localhost") {
    return {};
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return {};
  }
  TcpSocket connection(static_cast<std::uintptr_t>(fd));
  sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return {};
  }
  return connection;
}

int TcpSocket::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

bool TcpSocket::wait_readable(std::chrono::milliseconds timeout) const {
  pollfd entry{.fd = fd_of(handle_), .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

TcpSocket TcpSocket::accept() const {
  const int fd = ::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? TcpSocket() : TcpSocket(static_cast<std::uintptr_t>(fd));
}

std::ptrdiff_t TcpSocket::receive(std::span<char> buffer) const {
  return ::recv(fd_of(handle_), buffer.data(), buffer.size(), 0);
}

bool TcpSocket::send_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    // A peer that went away must fail the send, not raise SIGPIPE in the test process.
    const ssize_t sent = ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void TcpSocket::shutdown_sending() const {
  ::shutdown(fd_of(handle_), SHUT_WR);
}

void TcpSocket::close() {
  if (valid()) {
    ::close(fd_of(std::exchange(handle_, kNone)));
  }
}

}  // namespace wickerloom::test
