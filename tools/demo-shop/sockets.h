#pragma once
// The socket calls of the demo shop's server, and of the tests' own small
// servers and clients, on POSIX and on Winsock. A socket is an int on both
// (Winsock's handles fit), -1 when there is none.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// Left over from 16-bit Windows, and common words in code.
#undef far
#undef near
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <vector>

namespace demo_shop::net {

#ifdef _WIN32
inline bool ready() {
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}
inline int as_int(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }
inline SOCKET as_socket(int fd) { return static_cast<SOCKET>(fd); }
// Not handed on to programs this one starts.
inline int open_socket(int type, int protocol) {
  if (!ready()) return -1;
  return as_int(WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
}
inline int tcp_socket() { return open_socket(SOCK_STREAM, IPPROTO_TCP); }
inline int udp_socket() { return open_socket(SOCK_DGRAM, IPPROTO_UDP); }
inline void close_socket(int fd) {
  if (fd >= 0) closesocket(as_socket(fd));
}
inline long send_some(int fd, const char* data, std::size_t size) {
  return ::send(as_socket(fd), data, static_cast<int>(size), 0);
}
inline long recv_some(int fd, char* into, std::size_t size, int flags = 0) {
  return ::recv(as_socket(fd), into, static_cast<int>(size), flags);
}
inline bool interrupted() { return false; }
inline int accept_socket(int listener) {
  const SOCKET s = ::accept(as_socket(listener), nullptr, nullptr);
  if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return as_int(s);
}
inline void set_int_option(int fd, int level, int name, int value) {
  setsockopt(as_socket(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}
inline void shutdown_both(int fd) { ::shutdown(as_socket(fd), SD_BOTH); }
inline void set_non_blocking(int fd) {
  u_long on = 1;
  ioctlsocket(as_socket(fd), FIONBIO, &on);
}
#else
inline bool ready() { return true; }
inline int as_socket(int fd) { return fd; }
inline int tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline int udp_socket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
inline void close_socket(int fd) {
  if (fd >= 0) ::close(fd);
}
inline long send_some(int fd, const char* data, std::size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL);
}
inline long recv_some(int fd, char* into, std::size_t size, int flags = 0) {
  return ::recv(fd, into, size, flags);
}
inline bool interrupted() { return errno == EINTR; }
inline int accept_socket(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
inline void set_int_option(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}
inline void shutdown_both(int fd) { ::shutdown(fd, SHUT_RDWR); }
inline void set_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
#endif

// One socket to poll for `events`.
inline pollfd poll_entry(int fd, short events) {
  pollfd p{};
#ifdef _WIN32
  p.fd = as_socket(fd);
#else
  p.fd = fd;
#endif
  p.events = events;
  return p;
}

// poll (WSAPoll on Winsock), tried again when a signal cut it short.
inline int poll_sockets(pollfd* polled, std::size_t count, int timeout_ms) {
  int r;
  do {
#ifdef _WIN32
    r = WSAPoll(polled, static_cast<ULONG>(count), timeout_ms);
#else
    r = ::poll(polled, count, timeout_ms);
#endif
  } while (r < 0 && interrupted());
  return r;
}

// Waits up to `timeout_ms` until one of `fds` can be read (or was closed by
// its peer). The count ready, 0 at the time-out, -1 on an error; `ready`
// (as many as `fds`, when given) says which.
inline int wait_readable(const std::vector<int>& fds, int timeout_ms, std::vector<bool>* ready = nullptr) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back(poll_entry(fd, POLLIN));
  const int r = poll_sockets(polled.data(), polled.size(), timeout_ms);
  if (ready) {
    ready->assign(fds.size(), false);
    for (std::size_t i = 0; i < polled.size(); ++i) (*ready)[i] = polled[i].revents != 0;
  }
  return r;
}
inline int wait_readable(int fd, int timeout_ms) { return wait_readable(std::vector<int>{fd}, timeout_ms); }

// Whether the last send or receive on a non-blocking socket found no room or
// nothing to read.
inline bool would_block() {
#ifdef _WIN32
  return WSAGetLastError() == WSAEWOULDBLOCK;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

// Waits up to `timeout_ms` until `fd` can take bytes (or has failed). False
// at the time-out, on an error, or when `wake_fd` turns readable first.
inline bool wait_writable(int fd, int wake_fd, int timeout_ms) {
  pollfd polled[2] = {poll_entry(fd, POLLOUT), poll_entry(wake_fd, POLLIN)};
  return poll_sockets(polled, 2, timeout_ms) > 0 && polled[1].revents == 0 && polled[0].revents != 0;
}

// The same without a waker.
inline bool wait_writable(int fd, int timeout_ms) {
  pollfd polled = poll_entry(fd, POLLOUT);
  return poll_sockets(&polled, 1, timeout_ms) > 0;
}

// Wakes a thread that waits in wait_readable: a pipe on POSIX; on Winsock,
// whose poll takes sockets only, a loopback UDP socket that sends to itself.
class Waker {
 public:
  bool open() {
#ifdef _WIN32
    fd_ = udp_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (fd_ < 0 || ::bind(as_socket(fd_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(as_socket(fd_), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(as_socket(fd_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close();
      return false;
    }
    return true;
#else
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    fd_ = ends[0];
    write_fd_ = ends[1];
    return true;
#endif
  }
  void wake() {
    char byte = 1;
#ifdef _WIN32
    ::send(as_socket(fd_), &byte, 1, 0);
#else
    [[maybe_unused]] ssize_t ignored = ::write(write_fd_, &byte, 1);
#endif
  }
  void close() {
#ifdef _WIN32
    close_socket(fd_);
#else
    if (fd_ >= 0) ::close(fd_);
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
#endif
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace demo_shop::net
