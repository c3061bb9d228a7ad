#pragma once
// The system log on a Linux host: one message of facility user, severity
// error and ident quorv14, sent to the log daemon's socket /dev/log in the
// traditional form ("<11>Dec 24 08:30:00 quorv14[1234]: ...").
//
// For tests only, the environment variable QUORV14_SYSLOG_SOCKET names
// another datagram socket to send it to, so a test can read what a run
// logs.

#include <string_view>

namespace quorvel::host {

inline constexpr const char* system_log_socket = "/dev/log";
inline constexpr const char* system_log_socket_variable = "QUORV14_SYSLOG_SOCKET";

// Whether a line was sent: a log that cannot be reached is passed over,
// and one for which no socket could be had (the process's open-file
// limit reached) can be sent again later. The line goes with its control
// bytes shown as '?', cut at 1,024 bytes.
enum class LogSent { sent, not_reached, no_free_handle };

LogSent write_to_system_log(std::string_view line);

}  // namespace quorvel::host
