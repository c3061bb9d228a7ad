#pragma once
// The system log on a Linux host: one message of facility user, severity
// error and ident quorv14, sent to the log daemon's socket /dev/log in the
// traditional form ("<11>Dec 24 08:30:00 quorv14[1234]: ...").
//
// For the door's own tests, the environment variable QUORV14_SYSLOG_SOCKET
// names another socket to send it to, so that a test can read what a run
// logs. Where that socket cannot be reached the line goes to /dev/log all
// the same: whoever may set the door user's environment may send it
// elsewhere (as COMSPEC lets them run any program), but not lose it.

#include <string>
#include <string_view>

namespace quorvel::host {

inline constexpr const char* system_log_socket = "/dev/log";
inline constexpr const char* system_log_socket_variable = "QUORV14_SYSLOG_SOCKET";

// Whether a line was sent: a log that cannot be reached is passed over,
// and one for which no socket could be had (the process's open-file
// limit reached) can be sent again later.
enum class LogSent { sent, not_reached, no_free_handle };

LogSent write_to_system_log(std::string_view line);
// The same with another socket than /dev/log in its place.
LogSent write_to_system_log(std::string_view line, const char* log_socket);

// A line as the log gets it: cut at 1,024 bytes, with every character that
// could forge or hide a line shown as '?' (a C0 or C1 control, raw or
// encoded, DEL, the line and paragraph separators U+2028 and U+2029, and
// each byte that is no part of valid UTF-8); valid UTF-8 else stays as it is.
std::string text_for_log(std::string_view line);

}  // namespace quorvel::host
