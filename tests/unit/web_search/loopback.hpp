/*
 * Accepts one connection at a time on a background thread and reads it up to the end of the
 * request head. It stores the head for last_request, hands the socket to the handler and closes it
 * once the handler returns. The destructor sets stopping_ and joins the thread. The accept loop
 * and stall both wake every 50 ms to check that flag, so a stalling handler does not block
 * shutdown.
 */
#pragma once
// A one-thread HTTP server on 127.0.0.1 for the news client tests: each connection's
// request head is handed to a handler that writes whatever raw bytes it likes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class LoopbackServer {
 public:
  using Handler = std::function<void(const std::string& request, int fd, const std::atomic<bool>& stopping)>;

  // The zeroed sockaddr binds port 0, so the kernel picks a free port, which getsockname then
  // reads back.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
  }
  // "http://localhost:PORT"
  std::string base() const { return "http://localhost:" + std::to_string(port_); }
  const std::string& last_request() const { return last_; }

  static void write_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a failed or zero-byte send ends the
      // write without reporting it.
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  // Waits until the client goes away or the server stops.
  static void stall(int fd, const std::atomic<bool>& stopping) {
    char buf[256];
    while (!stopping) {
      pollfd p{fd, POLLIN, 0};
      // Returns once recv reports end of stream or an error, that is, once the client has gone;
      // any data received is discarded.
      if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }

 private:
  void run() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      // Reads only until the blank line ends the head. Bytes after it from the same recv stay in
      // req, and a body arriving later is never read.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      last_ = req;
      handler_(req, c, stopping_);
      ::close(c);
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::string last_;
  std::thread thread_;
};
