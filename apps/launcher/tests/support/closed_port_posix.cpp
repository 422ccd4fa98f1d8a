#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/tls_server.hpp"

namespace wickerloom::test {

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
