#pragma once
// A port on 127.0.0.1 that listens but never accepts, with its queue already
// full: a connection to it is neither made nor refused, as with a server
// behind a firewall that drops packets. Header only, for the tests and the
// benchmarks alike.
#include "sockets.h"

namespace korvani::test {

class SilentPort {
 public:
  SilentPort() {
    namespace net = demo_shop::net;
    listener_ = net::tcp_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(net::as_socket(listener_), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(net::as_socket(listener_), 0) != 0 ||
        getsockname(net::as_socket(listener_), reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      filler = net::tcp_socket();
      net::set_non_blocking(filler);
      connect(net::as_socket(filler), reinterpret_cast<sockaddr*>(&address), size);
    }
  }
  ~SilentPort() {
    for (int filler : fillers_) demo_shop::net::close_socket(filler);
    demo_shop::net::close_socket(listener_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  // 0 when no such port could be set up.
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  int port_ = 0;
};

}  // namespace korvani::test
