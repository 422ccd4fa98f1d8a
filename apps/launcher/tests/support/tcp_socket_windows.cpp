#include <climits>

#include <winsock2.h>

#include "support/tcp_socket.hpp"

namespace wickerloom::test {
namespace {

// Winsock counts its users; the tests' sockets share one start for the whole process.
bool winsock_started() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET socket_of(std::uintptr_t handle) {
  return static_cast<SOCKET>(handle);
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  return address;
}

}  // namespace

TcpSocket TcpSocket::listen_on_loopback() {
  if (!winsock_started()) {
    return {};
  }
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    return {};
  }
  TcpSocket listener(static_cast<std::uintptr_t>(socket));
  sockaddr_in address = loopback(0);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(socket, 16) != 0) {
    return {};
  }
  return listener;
}

TcpSocket TcpSocket::connect_to_loopback(std::string_view host, int port) {
  if ((host != "127.0.0.1" && host != "localhost") || !winsock_started()) {
    return {};
  }
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    return {};
  }
  TcpSocket connection(static_cast<std::uintptr_t>(socket));
  sockaddr_in address = loopback(port);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return {};
  }
  return connection;
}

int TcpSocket::local_port() const {
  sockaddr_in address{};
  int length = sizeof(address);
  if (::getsockname(socket_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

bool TcpSocket::wait_readable(std::chrono::milliseconds timeout) const {
  WSAPOLLFD entry{};
  entry.fd = socket_of(handle_);
  entry.events = POLLRDNORM;
  return ::WSAPoll(&entry, 1, static_cast<INT>(timeout.count())) > 0;
}

TcpSocket TcpSocket::accept() const {
  const SOCKET socket = ::accept(socket_of(handle_), nullptr, nullptr);
  return socket == INVALID_SOCKET ? TcpSocket() : TcpSocket(static_cast<std::uintptr_t>(socket));
}

std::ptrdiff_t TcpSocket::receive(std::span<char> buffer) const {
  const int length = buffer.size() > INT_MAX ? INT_MAX : static_cast<int>(buffer.size());
  return ::recv(socket_of(handle_), buffer.data(), length, 0);
}

bool TcpSocket::send_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const int length = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
    const int sent = ::send(socket_of(handle_), bytes.data(), length, 0);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void TcpSocket::shutdown_sending() const {
  ::shutdown(socket_of(handle_), SD_SEND);
}

void TcpSocket::close() {
  if (valid()) {
    ::closesocket(socket_of(std::exchange(handle_, kNone)));
  }
}

}  // namespace wickerloom::test
