/*
 * Runs a small CONNECT proxy on threads of its own. One thread accepts clients and gives each a
 * tunnel thread, which reads the request head, records it, connects to the named loopback server
 * and then copies bytes both ways until the streams end. Every wait for data is cut into short
 * polls so that each loop notices stopping_, which the destructor sets before it joins the
 * threads. mutex_ guards the recorded heads and, while clients are accepted, the list of tunnels.
 */
#include "support/connect_proxy.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace wickerloom::test {
namespace {

// Short enough that stopping takes a moment, long enough not to spin.
constexpr std::chrono::milliseconds kPollStep{50};
// Tested before each read, not after: a head of 16383 bytes still gets one more read of up to
// 4096.
constexpr std::size_t kMaxHead = 16 * 1024;

std::string_view first_line(std::string_view head) {
  return head.substr(0, head.find("\r\n"));
}

// "127.0.0.1:4433" of "CONNECT 127.0.0.1:4433 HTTP/1.1"; nothing for any other request.
bool connect_target(std::string_view line, std::string_view& host, int& port) {
  constexpr std::string_view kMethod = "CONNECT ";
  if (!line.starts_with(kMethod)) {
    return false;
  }
  line.remove_prefix(kMethod.size());
  const std::string_view target = line.substr(0, line.find(' '));
  const std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  host = target.substr(0, colon);
  const std::string_view digits = target.substr(colon + 1);
  // The digits must be used up to the last one: "4433x" stops early at the x and an empty port is
  // an error, so both are refused.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

ConnectProxy::ConnectProxy() : listener_(TcpSocket::listen_on_loopback()) {
  if (!listener_.valid()) {
    throw std::runtime_error("test proxy could not listen on 127.0.0.1");
  }
  port_ = listener_.local_port();
  // Started last, because accept_loop() uses listener_ at once and a throw above must not leave a
  // running thread behind.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  acceptor_.join();
  // The acceptor has stopped, so no tunnel is added any more.
  for (std::thread& tunnel : tunnels_) {
    tunnel.join();
  }
}

std::string ConnectProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::request_heads() const {
  const std::scoped_lock lock(mutex_);
  return heads_;
}

std::vector<std::string> ConnectProxy::request_lines() const {
  std::vector<std::string> lines;
  // request_heads() takes the lock and returns a copy; locking here as well would deadlock, as
  // std::mutex is not recursive.
  for (const std::string& head : request_heads()) {
    lines.emplace_back(first_line(head));
  }
  return lines;
}

void ConnectProxy::accept_loop() {
  while (!stopping_) {
    if (!listener_.wait_readable(kPollStep)) {
      continue;
    }
    TcpSocket client = listener_.accept();
    if (client.valid()) {
      const std::scoped_lock lock(mutex_);
      tunnels_.emplace_back(
          [this, client = std::move(client)]() mutable { tunnel(std::move(client)); });
    }
  }
}

void ConnectProxy::tunnel(TcpSocket client) {
  std::string head;
  std::array<char, 4096> buffer{};
  while (!stopping_ && head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    if (!client.wait_readable(kPollStep)) {
      continue;
    }
    const std::ptrdiff_t got = client.receive(buffer);
    if (got <= 0) {
      return;
    }
    head.append(buffer.data(), static_cast<std::size_t>(got));
  }
  const std::size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos) {
    return;
  }
  // curl waits for the answer before it says anything more, so nothing follows the head.
  head.resize(end + 4);
  {
    const std::scoped_lock lock(mutex_);
    // Recorded before the request is judged or answered, so refused requests are listed too, and a
    // client that has its answer finds its head here.
    heads_.push_back(head);
  }
  // host will point into head, which must stay unchanged from here on.
  std::string_view host;
  int port = 0;
  if (!connect_target(first_line(head), host, port)) {
    static_cast<void>(
        client.send_all("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"));
    return;
  }
  const TcpSocket server = TcpSocket::connect_to_loopback(host, port);
  if (!server.valid()) {
    static_cast<void>(client.send_all("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"));
    return;
  }
  if (!client.send_all("HTTP/1.1 200 Connection established\r\n\r\n")) {
    return;
  }
  // Started after the 200 is sent, so no server byte can overtake it. The thread borrows both
  // local sockets and must be joined before they go.
  std::thread back([&] { relay(server, client); });
  relay(client, server);
  back.join();
}

void ConnectProxy::relay(const TcpSocket& from, const TcpSocket& to) const {
  std::array<char, 16 * 1024> buffer{};
  while (!stopping_) {
    if (!from.wait_readable(kPollStep)) {
      continue;
    }
    const std::ptrdiff_t got = from.receive(buffer);
    if (got <= 0 || !to.send_all(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      break;
    }
  }
  // Passes the end of the stream on, while the opposite direction can go on sending.
  to.shutdown_sending();
}

}  // namespace wickerloom::test
