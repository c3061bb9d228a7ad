#pragma once
// The system log as a test reads it: a datagram socket that a run started
// with variable() in its environment sends its log lines to (Linux only).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

class LogListener {
 public:
  explicit LogListener(const std::filesystem::path& path) : path_(path.string()) {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      ADD_FAILURE() << "cannot listen on " << path_;
    ::chmod(path_.c_str(), 0666);
  }
  ~LogListener() { ::close(socket_); }
  LogListener(const LogListener&) = delete;
  LogListener& operator=(const LogListener&) = delete;

  std::string variable() const { return "QUORV14_SYSLOG_SOCKET=" + path_; }
  // The messages that came since the last call, in order.
  std::vector<std::string> messages() {
    std::vector<std::string> got;
    char buffer[2048];
    for (ssize_t n; (n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    return got;
  }

 private:
  std::string path_;
  int socket_ = -1;
};

}  // namespace quorvel::testing
