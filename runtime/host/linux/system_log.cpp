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

// A datagram socket first, then a stream one, which takes the message
// with its terminating NUL.
LogSent send_either_way(const char* path, const std::string& message) {
  const LogSent sent = send_to(path, SOCK_DGRAM, message);
  return sent == LogSent::not_reached ? send_to(path, SOCK_STREAM, message) : sent;
}

// The length of the valid UTF-8 sequence at the start of bytes (not
// overlong, no surrogate, at most U+10FFFF), or 0; its code point in
// code_point.
std::size_t utf8_sequence(std::string_view bytes, char32_t& code_point) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t at = 1; at < length; ++at) {
    const unsigned char next = byte(at);
    if (next < (at == 1 ? low : 0x80) || next > (at == 1 ? high : 0xBF)) return 0;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return length;
}

bool forges_or_hides(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) ||
         code_point == 0x2028 || code_point == 0x2029;
}

}  // namespace

// A line names what the user chose (a drop file's path, TERM, the terminal
// database's places): nothing of it may end the line early, start a line
// of its own or move what a reader of the log sees.
std::string text_for_log(std::string_view line) {
  line = line.substr(0, longest_line);
  std::string text;
  while (!line.empty()) {
    char32_t code_point = 0;
    const std::size_t length = utf8_sequence(line, code_point);
    if (length == 0 || forges_or_hides(code_point))
      text += '?';
    else
      text += line.substr(0, length);
    line.remove_prefix(length == 0 ? 1 : length);
  }
  return text;
}

LogSent write_to_system_log(std::string_view line) {
  return write_to_system_log(line, system_log_socket);
}

LogSent write_to_system_log(std::string_view line, const char* log_socket) {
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
  message += text_for_log(line);
  const char* named = std::getenv(system_log_socket_variable);
  if (named != nullptr && *named != '\0') {
    const LogSent sent = send_either_way(named, message);
    if (sent != LogSent::not_reached) return sent;
  }
  return send_either_way(log_socket, message);
}

}  // namespace quorvel::host
