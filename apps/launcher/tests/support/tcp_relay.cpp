/*
 * Relays TCP connections byte for byte between clients and a target port on loopback. One thread
 * accepts, and each connection gets a thread per direction. The threads poll in short steps, so
 * they notice the stopping flag or a changed generation number, which is how refuse_for() cuts
 * connections it holds no handle to.
 */
#include "support/tcp_relay.hpp"

#include <array>
#include <stdexcept>
#include <utility>

namespace wickerloom::test {
namespace {

// Short enough that a refusal and stopping take effect at once, long enough not to spin.
constexpr std::chrono::milliseconds kPollStep{10};

}  // namespace

TcpRelay::TcpRelay(int target_port)
    : target_port_(target_port), listener_(TcpSocket::listen_on_loopback()) {
  if (!listener_.valid()) {
    throw std::runtime_error("test relay could not listen on 127.0.0.1");
  }
  port_ = listener_.local_port();
  // Started last, because accept_loop() uses port_ to listen again.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpRelay::~TcpRelay() {
  stopping_ = true;
  acceptor_.join();
  // The acceptor has stopped, so no connection is added any more.
  for (std::thread& connection : connections_) {
    connection.join();
  }
}

std::string TcpRelay::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TcpRelay::refuse_for(std::chrono::milliseconds duration) {
  const std::scoped_lock lock(mutex_);
  ++generation_;
  // Assigning an empty socket closes the listener; the lock keeps accept_loop() from polling it
  // meanwhile.
  listener_ = TcpSocket();
  listen_again_at_ = std::chrono::steady_clock::now() + duration;
}

void TcpRelay::accept_loop() {
  while (!stopping_) {
    TcpSocket client;
    bool listening = false;
    {
      // The listener is polled under the lock, so a refusal never closes it under the poll.
      const std::scoped_lock lock(mutex_);
      if (!listener_.valid() && std::chrono::steady_clock::now() >= listen_again_at_) {
        // If the port cannot be taken yet, the listener stays invalid and the next pass tries
        // again.
        listener_ = TcpSocket::listen_on_loopback(port_);
      }
      listening = listener_.valid();
      if (listening && listener_.wait_readable(kPollStep)) {
        client = listener_.accept();
      }
    }
    if (!listening) {
      std::this_thread::sleep_for(kPollStep);
    }
    if (client.valid()) {
      connections_.emplace_back(
          [this, client = std::move(client), generation = generation_.load()]() mutable {
            pass_on(std::move(client), generation);
          });
    }
  }
}

void TcpRelay::pass_on(TcpSocket client, std::uint64_t generation) {
  const TcpSocket server = TcpSocket::connect_to_loopback("127.0.0.1", target_port_);
  if (!server.valid()) {
    return;
  }
  // This thread borrows both sockets by reference, so it must be joined before they go out of
  // scope.
  std::thread back([&] { relay(server, client, generation); });
  relay(client, server, generation);
  back.join();
}

void TcpRelay::relay(const TcpSocket& from, const TcpSocket& to, std::uint64_t generation) const {
  std::array<char, 16 * 1024> buffer{};
  while (!stopping_ && generation_ == generation) {
    if (!from.wait_readable(kPollStep)) {
      continue;
    }
    const std::ptrdiff_t got = from.receive(buffer);
    if (got <= 0 || !to.send_all(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      break;
    }
  }
  // Passes the end of the stream on while the opposite direction may still be carrying data.
  to.shutdown_sending();
}

}  // namespace wickerloom::test
