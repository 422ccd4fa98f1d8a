#include <winsock2.h>

#include "support/tls_server.hpp"

namespace wickerloom::test {

int closed_port() {
  // Winsock counts its users; this one leaves again before returning.
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    return 0;
  }
  // Bind and close without listening: nothing answers on the port afterwards.
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  int length = sizeof(address);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(socket);
  ::WSACleanup();
  return ntohs(address.sin_port);
}

}  // namespace wickerloom::test
