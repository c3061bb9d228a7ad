#pragma once
// The channel layer: sequential text files reached through numbered
// channels. A channel is opened for reading lines or for writing lines,
// used by its number and closed again. Files are read and written in
// 512-byte blocks through the channel's buffer; every failure raises its
// numbered run-time error at once.
//
// Where the host has read ahead of the program (a disk cache), an input
// channel reads those bytes where they are once its buffer is used up, and
// an output channel hands whole blocks of plain lines to DOS in one write:
// the same bytes, the same 512-byte blocks, fewer calls and copies.
//
// Lines as read: CR ends a line and an LF right after it is dropped; an LF
// that does not follow a CR ends a line too; NUL bytes are dropped; in a
// file, Ctrl-Z ends the data and nothing after it is read (from a device it
// is a byte like any other); the last line needs no line end. Lines as
// written: the bytes, then CR LF; no Ctrl-Z is added at a file's end, and
// one in a line's bytes is written to a file as it is and dropped on a
// device.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/file_errors.h"
#include "runtime/machine.h"
#include "runtime/run_time_error.h"

namespace quorvel {

using Channel = int;

inline constexpr Channel first_channel = 1;
inline constexpr Channel last_channel = 255;
inline constexpr std::size_t channel_buffer_size = 512;
// One less than the longest text value.
inline constexpr std::size_t longest_line = 32766;
// The most bytes a line may take in a file, the NULs that are dropped
// included: a file of NULs alone cannot keep a run reading for ever.
inline constexpr std::size_t longest_raw_line = 1024 * 1024;

enum class ChannelMode : std::uint8_t { input, output };

struct ChannelRecord {
  ChannelMode mode = ChannelMode::input;
  Handle handle = 0;
  // Input: the end of the data has not been met yet.
  bool more_data = false;
  // Output to a file: the old content is still to be cut away, at the first
  // write to disk.
  bool truncate_pending = false;
  // DOS reported the opened name to be a character device.
  bool character_device = false;
  std::uint16_t buffer_size = channel_buffer_size;  // 1 on a character device
  // Input: the bytes being read, in the buffer or where the host holds
  // them (see Machine::held_ahead); count of them valid.
  const Byte* bytes = nullptr;
  bool held_by_host = false;
  std::size_t count = 0;
  std::size_t position = 0;  // input: next byte; output: bytes waiting
  // Input: whole plain lines are known to run from any line start at or
  // after position up to here in the bytes being read (0: not known).
  std::size_t plain_until = 0;
  std::array<Byte, channel_buffer_size> buffer{};
  std::string path;  // the full path that was opened
};

class Channels {
 public:
  explicit Channels(Machine& machine) : machine_(machine) {}
  // Open channels are left as they are: close_all_channels, the end-of-run
  // routine, is the one place that writes them out and closes them.
  ~Channels() = default;
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  // Opens an existing file for reading lines. Raises 52 (empty name,
  // channel outside 1 to 255), 64 or 68 (the name), 55 (channel open),
  // 53, 76, 70, 75 (DOS refuses), 7 (no memory), and the critical errors.
  void open_input(Channel channel, std::string_view name,
                  CallSite site = CallSite::current());
  // Opens a file for writing lines, creating it when it does not exist. An
  // existing file keeps its old content until the channel's first write to
  // disk cuts it. Raises as open_input, and 55 when an open channel holds
  // the same full path, 67 when DOS refuses the create or the open.
  void open_output(Channel channel, std::string_view name,
                   CallSite site = CallSite::current());

  // Opens a new file for writing lines: whatever stands under the name is
  // in the way (refused with 75, a link included, which is never
  // followed), and the file is created, unfinished, with nobody's
  // permissions but the channel's, until finish_new_output_like. Raises as
  // open_output.
  void open_new_output(Channel channel, std::string_view name,
                       CallSite site = CallSite::current());
  // The new file of the output channel is written out, takes the
  // permissions of the file open on the model channel (see
  // Machine::finish_new_file_like) and counts as finished. A failure
  // releases the channel before it is raised (61 when the disk is full).
  void finish_new_output_like(Channel channel, Channel model,
                              CallSite site = CallSite::current());
  // The channel's file is no longer under the name it was opened by
  // (another file stands there now): an output open of the name is no
  // longer refused for it.
  void forget_name(Channel channel, CallSite site = CallSite::current()) {
    open_record(channel, site).path.clear();
  }
  // The identity of the channel's file, as the host tells files apart.
  // Raises 52 when the channel is not open.
  std::optional<FileIdentity> file_identity(Channel channel,
                                            CallSite site = CallSite::current());

  // True when no further byte can be read from the input channel; reads one
  // byte ahead. Raises 52 (not open) and 54 (an output channel).
  bool at_end(Channel channel, CallSite site = CallSite::current());
  // The next line of the input channel, without its line end. Raises 52,
  // 62 (at the end, or an output channel), 5 (longer than 32,766 bytes), 14
  // (no memory for the line).
  std::string read_line(Channel channel, CallSite site = CallSite::current());
  // The same into a text the caller keeps from line to line, so that a
  // long copy makes no allocation per line.
  void read_line(Channel channel, std::string& line,
                 CallSite site = CallSite::current());
  // Writes the bytes and CR LF. Raises 52 and 54 (an input channel).
  void write_line(Channel channel, std::string_view text,
                  CallSite site = CallSite::current());

  // Plain lines, for copying a long file without a call per line: the
  // whole lines at the head of an input channel's buffer that end in CR LF
  // and hold no CR, LF, NUL or Ctrl-Z. Each reads as its bytes without the
  // CR LF, and write_line writes it back as the same bytes, so taking them
  // with take_plain_lines and writing them with write_plain_lines does
  // what read_line and write_line would, line by line. Empty when the next
  // line is not such a line or not whole in the buffer (a device channel
  // has none). The view lasts until the channel is next used.
  std::string_view plain_lines_ahead(Channel channel,
                                     CallSite site = CallSite::current());
  // Takes bytes of the plain lines ahead, as many read_line calls would.
  void take_plain_lines(Channel channel, std::size_t bytes,
                        CallSite site = CallSite::current());
  // Writes whole lines that end in CR LF as write_line writes each.
  void write_plain_lines(Channel channel, std::string_view lines,
                         CallSite site = CallSite::current());

  // Writes out what the output channel holds (cutting the file first when
  // that is still pending). Does nothing on an input channel; raises 52
  // when the channel is not open.
  void flush_channel(Channel channel, CallSite site = CallSite::current());
  // Writes out an output channel, closes its file and frees the number.
  // Does nothing when the number is not open. When the write-out or the
  // close fails, the channel is released before the error is raised.
  void close_channel(Channel channel, CallSite site = CallSite::current());
  // Closes the handle, whatever DOS answers, and drops the record; nothing
  // is written out. Does nothing when the number is not open.
  void release_channel(Channel channel);
  // Closes every open channel as close_channel does, lowest number first.
  // A failure releases the failed channel before it is raised, so calling
  // this again goes on with the channels after it.
  void close_all_channels(CallSite site = CallSite::current());

  // The record of an open channel, or nothing.
  const ChannelRecord* record(Channel channel) const;

 private:
  // What read_byte hands out.
  static constexpr int end_of_data = -1;

  Channel checked_number(Channel channel, CallSite site) const;
  ChannelRecord& open_record(Channel channel, CallSite site);
  void check_free(Channel channel, CallSite site) const;
  // The full path of an output open of the name on the channel, with the
  // refusals both kinds of output open make before they open anything.
  std::string output_path(Channel channel, std::string_view name, CallSite site);
  Handle open_handle(std::string_view path, Access access, FileStep step,
                     CallSite site);
  void make_record(Channel channel, ChannelMode mode, Handle handle,
                   std::string path, CallSite site);

  // The next byte or the end. A byte already in the buffer is handed out
  // here; a refill and the end of the data are taken by read_byte_slowly.
  int read_byte(ChannelRecord& record, CallSite site) {
    if (record.more_data && record.position < record.count) {
      Byte byte = record.bytes[record.position];
      if (byte != end_of_file_mark || record.character_device) {
        ++record.position;
        return byte;
      }
    }
    return read_byte_slowly(record, site);
  }
  int read_byte_slowly(ChannelRecord& record, CallSite site);
  // Makes the next bytes of the file the ones being read: those the host
  // holds ahead, else a block read into the buffer. False at the end.
  bool refill(ChannelRecord& record, CallSite site);
  // Writes whole blocks from the bytes themselves, the buffer empty.
  void write_blocks(Channel channel, ChannelRecord& record, std::string_view blocks,
                    CallSite site);
  static constexpr Byte end_of_file_mark = 0x1A;  // Ctrl-Z
  static void put_back(ChannelRecord& record) { --record.position; }
  void write_byte(Channel channel, ChannelRecord& record, Byte byte,
                  CallSite site);
  // Releases the channel before raising, when a failure comes.
  enum class OnFailure : std::uint8_t { keep_open, release };
  void write_out(Channel channel, ChannelRecord& record, OnFailure on_failure,
                 CallSite site);
  void check_write(Channel channel, const DosReply& reply, std::size_t asked,
                   OnFailure on_failure, CallSite site);
  // Releases the channel and raises when finishing its new file failed.
  void check_finished(Channel channel, const DosReply& finished, CallSite site);

  // The run-time error for the failed DOS call (file_errors.h).
  RuntimeError failure_error(const DosReply& reply, FileStep step = FileStep::file_service) {
    return file_error_for(machine_, reply, step);
  }

  [[noreturn]] void fail(Channel channel_to_release, RuntimeError error,
                         CallSite site);
  [[noreturn]] void fail_releasing_handle(Handle handle, RuntimeError error,
                                          CallSite site);

  Machine& machine_;
  // Records live in free memory, made by an open and dropped by a close.
  std::array<std::unique_ptr<ChannelRecord>, last_channel + 1> records_;
};

}  // namespace quorvel
