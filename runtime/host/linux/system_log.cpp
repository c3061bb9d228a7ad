#include "runtime/host/linux/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/host/linux/retrying.h"

namespace quorvel::host {

namespace {

constexpr int facility_user = 1;
constexpr int severity_error = 3;
// Well within what a log daemon takes in one message.
constexpr std::size_t longest_line = 1024;

LogSent send_to(const char* path, int type, const std::string& message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return LogSent::not_reached;
  std::strcpy(address.sun_path, path);
  int descriptor = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (descriptor < 0)
    return errno == EMFILE || errno == ENFILE ? LogSent::no_free_handle : LogSent::not_reached;
  LogSent sent = LogSent::not_reached;
  if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const ssize_t n = retrying([&] {
      return ::send(descriptor, message.data(), message.size() + (type == SOCK_STREAM), MSG_NOSIGNAL);
    });
    if (n >= 0) sent = LogSent::sent;
  }
  ::close(descriptor);
  return sent;
}

}  // namespace

LogSent write_to_system_log(std::string_view line) {
  const char* path = std::getenv(system_log_socket_variable);
  if (path == nullptr || *path == '\0') path = system_log_socket;
  char stamp[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  // Appended piece by piece: a text put before a string ("<" + ...) is what
  // GCC 12 at -O3 takes for an overlapping copy.
  std::string message = "<";
  message += std::to_string(facility_user * 8 + severity_error);
  message += '>';
  message += stamp;
  message += " quorv14[";
  message += std::to_string(::getpid());
  message += "]: ";
  // A line names what the user chose (a drop file's path, TERM, the
  // terminal database's places): no control byte of it reaches the log,
  // where a line end would forge a line of its own.
  for (char c : line.substr(0, longest_line))
    message += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  // A stream socket takes the message with its terminating NUL.
  const LogSent sent = send_to(path, SOCK_DGRAM, message);
  return sent == LogSent::not_reached ? send_to(path, SOCK_STREAM, message) : sent;
}

}  // namespace quorvel::host
