#include "runtime/channels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "runtime/byte_masks.h"
#include "runtime/file_names.h"

namespace quorvel {

namespace {

constexpr Byte nul = 0x00;
constexpr Byte line_feed = 0x0A;
constexpr Byte carriage_return = 0x0D;
constexpr Byte ctrl_z = 0x1A;

bool in_range(Channel channel) {
  return channel >= first_channel && channel <= last_channel;
}

// The four bytes at which the bulk scans must stop, since read_line or read_byte treats each of
// them specially; other bytes can be copied unseen.
bool is_line_byte(Byte byte) {
  return byte == carriage_return || byte == line_feed || byte == nul ||
         byte == ctrl_z;
}

// The first CR, LF, NUL or Ctrl-Z in [from, to), or to. Sixteen bytes are
// tested at a time with one comparison: all four lie below 1Bh, and the
// few other bytes there (a tab) are told apart one by one.
const Byte* first_line_byte(const Byte* from, const Byte* to) {
  // The step from bit number to byte number below holds only where the first byte in memory is the
  // lowest of the word; other processors use the plain loop at the end for the whole range.
  if constexpr (std::endian::native == std::endian::little) {
    using Block = Byte __attribute__((vector_size(16)));
    using Halves = std::uint64_t __attribute__((vector_size(16)));
    while (to - from >= 16) {
      Block bytes;
      std::memcpy(&bytes, from, sizeof bytes);
      // Read as two words in registers (a copy through memory stalls).
      const Halves halves = reinterpret_cast<Halves>(bytes < Byte{ctrl_z + 1});
      const std::uint64_t low = halves[0], high = halves[1];
      if ((low | high) != 0) {
        // Each matching byte shows as eight set bits, so the lowest set bit divided by 8 is its
        // place. With a tab at byte 2 and a CR at byte 5, the first pass finds bit 16, lane 2, and
        // clears it as no line byte; the second finds bit 40, lane 5, and returns it.
        for (std::uint64_t bits = low; bits != 0;) {
          const int lane = std::countr_zero(bits) / 8;  // a byte is 8 bits
          if (is_line_byte(from[lane])) return from + lane;
          bits &= ~(std::uint64_t{0xFF} << (lane * 8));
        }
        // Searched only after the low word gave nothing, so that the earliest match wins.
        for (std::uint64_t bits = high; bits != 0;) {
          const int lane = std::countr_zero(bits) / 8;
          if (is_line_byte(from[8 + lane])) return from + 8 + lane;
          bits &= ~(std::uint64_t{0xFF} << (lane * 8));
        }
      }
      from += 16;
    }
  }
  // Takes the last 0 to 15 bytes, or everything where the block scan is left out.
  for (; from != to; ++from)
    if (is_line_byte(*from)) return from;
  return to;
}

// The end of the whole plain lines at the start of [from, to): lines that
// end in CR LF and hold no CR, LF, NUL or Ctrl-Z besides, and are no longer
// than read_line takes (a longer one is left for read_line to refuse, as it
// would wherever it stood). Sixty-four bytes are looked at a time: in plain
// lines an LF stands right after each CR and nowhere else, and neither NUL
// nor Ctrl-Z stands at all.
const Byte* plain_lines_end(const Byte* from, const Byte* to) {
  // Lengths here include the line end: 32766 bytes of text and the CR LF make 32768.
  constexpr std::ptrdiff_t longest_with_end = longest_line + 2;  // CR LF
  const Byte* plain_end = from;  // behind the last whole plain line
  const Byte* at = from;
  bool after_cr = false;
  if constexpr (std::endian::native == std::endian::little) {
    using byte_masks::Block;
    // A CR in the last byte of one block expects its LF in the first byte of the next; the carry
    // brings that expectation over.
    std::uint64_t carry = 0;  // 1: the byte before `at` is a CR
    struct Masks {
      std::uint64_t cr, lf, odd;
    };
    auto masks_of = [](const Byte* sixteen) {
      const Block bytes = byte_masks::load(sixteen);
      return Masks{byte_masks::bits(bytes == carriage_return), byte_masks::bits(bytes == line_feed),
                   byte_masks::bits((bytes == nul) | (bytes == ctrl_z))};
    };
    while (to - at >= 64) {
      const Masks a = masks_of(at), b = masks_of(at + 16), c = masks_of(at + 32),
                  d = masks_of(at + 48);
      // Four 16-bit masks make one 64-bit mask in which bit i stands for at[i].
      const std::uint64_t cr = a.cr | b.cr << 16 | c.cr << 32 | d.cr << 48;
      const std::uint64_t lf = a.lf | b.lf << 16 | c.lf << 32 | d.lf << 48;
      const std::uint64_t odd = a.odd | b.odd << 16 | c.odd << 32 | d.odd << 48;
      // Shifting the CRs up by one gives the places where an LF must stand, and the exclusive or
      // leaves the places where the two disagree. For "ab", CR, LF the CR is bit 2 and the LF bit
      // 3, so nothing remains. A CR at bit 2 with a letter behind it leaves bit 3, and a lone LF
      // leaves its own bit.
      const std::uint64_t wrong = (lf ^ ((cr << 1) | carry)) | odd;
      // Only the first line that ends in these 64 bytes can have begun
      // before them: it alone can be too long.
      const std::uint64_t ends =
          wrong != 0 ? lf & ((std::uint64_t{1} << std::countr_zero(wrong)) - 1) : lf;
      // The lowest LF closes the line that began at plain_end; its place plus one, less plain_end,
      // is that line's length with its end.
      if (ends != 0 && at + std::countr_zero(ends) + 1 - plain_end > longest_with_end)
        return plain_end;
      // No line ends here and the open line already exceeds the limit, so it cannot become a plain
      // line whatever follows.
      if (ends == 0 && at + 64 - plain_end > longest_with_end) return plain_end;
      if (wrong != 0) {
        // The lines end at the last LF before the first byte out of place.
        if (ends != 0) plain_end = at + 64 - std::countl_zero(ends);
        return plain_end;
      }
      // Moves plain_end just behind the highest LF: with that LF at bit 9 there are 54 leading
      // zeros, and 64 - 54 gives 10.
      if (lf != 0) plain_end = at + 64 - std::countl_zero(lf);
      carry = cr >> 63;
      at += 64;
    }
    // The last CR of the blocks may still wait for an LF that is the first byte of the tail.
    after_cr = carry != 0;
  }
  // The same rules a byte at a time. A line that is still open when the bytes run out is not
  // counted, since plain_end moves only at an LF that follows a CR.
  for (; at != to; ++at) {
    const Byte byte = *at;
    if (after_cr) {
      if (byte != line_feed || at + 1 - plain_end > longest_with_end) return plain_end;
      plain_end = at + 1;
      after_cr = false;
    } else if (byte == carriage_return) {
      after_cr = true;
    } else if (is_line_byte(byte)) {
      return plain_end;
    }
  }
  return plain_end;
}

}  // namespace

// ---- opening ----------------------------------------------------------------

void Channels::open_input(Channel channel, std::string_view name,
                          CallSite site) {
  if (name.empty()) raise_error(error::bad_file_name_or_number, site);
  std::string path = canonical_path(machine_, name, site);
  check_free(channel, site);
  Handle handle =
      open_handle(path, Access::read_only, FileStep::input_open, site);
  make_record(channel, ChannelMode::input, handle, std::move(path), site);
}

std::string Channels::output_path(Channel channel, std::string_view name, CallSite site) {
  if (name.empty()) raise_error(error::bad_file_name_or_number, site);
  std::string path = canonical_path(machine_, name, site);
  check_free(channel, site);
  // A file open on another channel, for input or output, blocks the open. Devices are passed over,
  // so one device may be open on several channels, and forget_name takes a channel out of this
  // comparison by emptying its path.
  for (const auto& other : records_)
    if (other && !other->character_device && other->path == path)
      raise_error(error::file_already_open, site);
  return path;
}

void Channels::open_output(Channel channel, std::string_view name,
                           CallSite site) {
  std::string path = output_path(channel, name, site);
  DosReply opened = machine_.open_file(path, Access::write_only);
  if (!opened.done()) {
    bool missing = opened.kind == DosReply::Kind::refused &&
                   opened.code == dos_error::file_not_found;
    if (!missing)
      raise_error(failure_error(opened, FileStep::output_open), site);
    // Made and closed at once, then opened as an existing file, so both
    // cases go on with a handle of the same kind.
    DosReply created = machine_.create_file(path);
    if (!created.done())
      raise_error(failure_error(created, FileStep::create), site);
    auto created_handle = static_cast<Handle>(created.value);
    DosReply closed = machine_.close_file(created_handle);
    if (!closed.done())
      fail_releasing_handle(created_handle, failure_error(closed), site);
    opened.value =
        open_handle(path, Access::write_only, FileStep::second_open, site);
  }
  make_record(channel, ChannelMode::output, static_cast<Handle>(opened.value),
              std::move(path), site);
}

void Channels::open_new_output(Channel channel, std::string_view name, CallSite site) {
  std::string path = output_path(channel, name, site);
  DosReply created = machine_.create_new_file(path);
  if (!created.done()) {
    if (created.kind == DosReply::Kind::refused && created.code == dos_error::file_exists)
      raise_error(error::path_file_access_error, site);
    raise_error(failure_error(created, FileStep::create), site);
  }
  make_record(channel, ChannelMode::output, static_cast<Handle>(created.value), std::move(path),
              site);
  // A new file has nothing to cut away.
  records_[channel]->truncate_pending = false;
}

void Channels::check_finished(Channel channel, const DosReply& finished, CallSite site) {
  // The error is worked out as an argument, before fail closes the handle: failure_error may ask
  // DOS about the last failed call, and the close is a further call.
  if (!finished.done()) fail(channel, failure_error(finished), site);
  // A call that was done but answers something other than zero counts as a full disk, as the
  // commit in close_channel does.
  if (finished.value != 0) fail(channel, error::disk_full, site);
}

void Channels::finish_new_output_like(Channel channel, Channel model, CallSite site) {
  ChannelRecord& record = open_record(channel, site);
  if (record.mode != ChannelMode::output) raise_error(error::bad_file_mode, site);
  // Taken before anything is written, so a model channel that is not open raises its error while
  // the output channel is still untouched.
  const Handle model_handle = open_record(model, site).handle;
  write_out(channel, record, OnFailure::release, site);
  check_finished(channel, machine_.finish_new_file_like(record.handle, model_handle), site);
}

std::optional<FileIdentity> Channels::file_identity(Channel channel, CallSite site) {
  return machine_.handle_identity(open_record(channel, site).handle);
}

Channel Channels::checked_number(Channel channel, CallSite site) const {
  // Keeps indexes into records_ valid. The array has 256 places for the numbers 1 to 255, so place
  // 0 stays empty.
  if (!in_range(channel)) raise_error(error::bad_file_name_or_number, site);
  return channel;
}

void Channels::check_free(Channel channel, CallSite site) const {
  if (records_[checked_number(channel, site)])
    raise_error(error::file_already_open, site);
}

// The reference lasts until the channel is closed or released; after a call that can release the
// channel and returns by raising, it must not be used.
ChannelRecord& Channels::open_record(Channel channel, CallSite site) {
  auto& record = records_[checked_number(channel, site)];
  if (!record) raise_error(error::bad_file_name_or_number, site);
  return *record;
}

// Answers a bad or unused number with a null pointer where open_record would raise.
const ChannelRecord* Channels::record(Channel channel) const {
  return in_range(channel) ? records_[channel].get() : nullptr;
}

Handle Channels::open_handle(std::string_view path, Access access,
                             FileStep step, CallSite site) {
  DosReply reply = machine_.open_file(path, access);
  if (!reply.done()) raise_error(failure_error(reply, step), site);
  return static_cast<Handle>(reply.value);
}

void Channels::make_record(Channel channel, ChannelMode mode, Handle handle,
                           std::string path, CallSite site) {
  std::unique_ptr<ChannelRecord> made;
  try {
    made = std::make_unique<ChannelRecord>();
  } catch (const std::bad_alloc&) {
    fail_releasing_handle(handle, error::out_of_memory, site);
  }
  made->mode = mode;
  made->handle = handle;
  made->more_data = true;
  made->truncate_pending = mode == ChannelMode::output;
  made->bytes = made->buffer.data();
  made->path = std::move(path);
  ChannelRecord& record = *made;
  records_[channel] = std::move(made);

  DosReply information = machine_.device_information(handle);
  if (!information.done()) fail(channel, failure_error(information), site);
  if ((information.value & device_bits::character_device) == 0) return;
  // A device is taken a byte at a time and never cut.
  record.character_device = true;
  record.buffer_size = 1;
  record.truncate_pending = false;
  DosReply raw = machine_.set_raw_mode(handle);
  if (!raw.done()) fail(channel, failure_error(raw, FileStep::raw_mode), site);
}

// ---- reading ----------------------------------------------------------------

bool Channels::refill(ChannelRecord& record, CallSite site) {
  // The mark is an index into the old bytes and means nothing in the next ones.
  record.plain_until = 0;
  if (record.held_by_host) {
    // The lent bytes are given back as used before the host is asked what it holds next.
    machine_.take_held(record.handle, record.count);
    record.held_by_host = false;
  }
  if (!record.character_device) {
    const std::span<const Byte> held = machine_.held_ahead(record.handle);
    if (!held.empty()) {
      // The bytes are read in place, without a copy into the buffer; count may therefore exceed
      // 512.
      record.bytes = held.data();
      record.count = held.size();
      record.position = 0;
      record.held_by_host = true;
      return true;
    }
  }
  DosReply reply = machine_.read_file(
      record.handle, std::span<Byte>(record.buffer.data(), record.buffer_size));
  // Raised without releasing, so a failed read leaves the channel open.
  if (!reply.done()) raise_error(failure_error(reply), site);
  if (reply.value == 0) {
    // Stays false from here on, so later reads report the end without asking DOS again.
    record.more_data = false;
    return false;
  }
  record.bytes = record.buffer.data();
  record.count = std::min<std::size_t>(reply.value, record.buffer_size);
  record.position = 0;
  return true;
}

// Handles what the inline read_byte leaves over: the known end, an exhausted buffer, and a Ctrl-Z,
// which ends a file but is an ordinary byte from a device.
int Channels::read_byte_slowly(ChannelRecord& record, CallSite site) {
  if (!record.more_data) return end_of_data;
  if (record.position >= record.count && !refill(record, site)) return end_of_data;
  Byte byte = record.bytes[record.position++];
  if (byte == ctrl_z && !record.character_device) {
    // The Ctrl-Z stays in the buffer and nothing behind it is ever read.
    put_back(record);
    record.more_data = false;
    return end_of_data;
  }
  return byte;
}

bool Channels::at_end(Channel channel, CallSite site) {
  ChannelRecord& record = open_record(channel, site);
  if (record.mode != ChannelMode::input) raise_error(error::bad_file_mode, site);
  if (!record.more_data) return true;
  // The byte is really read, refilling if necessary, so a device is asked for input here. Stepping
  // back is possible even after a refill, because the byte just read lies at position - 1 of the
  // current bytes.
  if (read_byte(record, site) == end_of_data) return true;
  put_back(record);
  return false;
}

std::string Channels::read_line(Channel channel, CallSite site) {
  std::string line;
  read_line(channel, line, site);
  return line;
}

void Channels::read_line(Channel channel, std::string& line, CallSite site) {
  ChannelRecord& record = open_record(channel, site);
  if (record.mode != ChannelMode::input)
    raise_error(error::input_past_end, site);
  int byte = read_byte(record, site);
  // Raised before the text is cleared, so at the end of the data the caller's line keeps its old
  // content.
  if (byte == end_of_data) raise_error(error::input_past_end, site);

  line.clear();
  std::size_t raw = 0;  // the bytes the line takes, NULs and all
  try {
    for (; byte != end_of_data; byte = read_byte(record, site)) {
      if (byte == carriage_return) {
        int next = read_byte(record, site);
        // Only a real byte that is not an LF goes back: "a", CR, "b" gives the line "a" and leaves
        // "b" for the next call. At the end there is no byte to return, and stepping back would
        // expose an earlier one again.
        if (next != end_of_data && next != line_feed) put_back(record);
        break;
      }
      if (byte == line_feed) break;  // a lone LF ends a line as well
      // The ordinary bytes from here on are taken from the buffer at once,
      // this one with them. A device's buffer holds one byte, and Ctrl-Z
      // is ordinary there, so its byte is taken alone.
      if (record.character_device) {
        if (byte != nul) line += static_cast<char>(byte);
        ++raw;
      } else if (byte != nul) {
        // Steps back so that the scan below starts with this byte and copies it along with its
        // neighbours. A NUL is not returned, which drops it from the line while raw still counts
        // it.
        put_back(record);
      } else {
        ++raw;
      }
      // On a device the one-byte buffer is already used up here, so the range is empty and nothing
      // is added twice.
      const Byte* start = record.bytes + record.position;
      const Byte* stop = first_line_byte(start, record.bytes + record.count);
      line.append(reinterpret_cast<const char*>(start),
                  static_cast<std::size_t>(stop - start));
      raw += static_cast<std::size_t>(stop - start);
      // The stopping byte stays unread and read_byte fetches it in the next round, refilling first
      // when the scan ran to the end of the bytes.
      record.position = static_cast<std::size_t>(stop - record.bytes);
      // Tested after each run and not only at the line end, so a file without line ends is refused
      // early. A text of 32766 bytes passes and one of 32767 does not; raw catches a long stretch
      // of NULs that adds nothing to the line.
      if (line.size() > longest_line || raw > longest_raw_line)
        raise_error(error::illegal_function_call, site);
    }
  } catch (const std::bad_alloc&) {
    raise_error(error::out_of_string_space, site);
  }
}

std::string_view Channels::plain_lines_ahead(Channel channel, CallSite site) {
  ChannelRecord& record = open_record(channel, site);
  if (record.mode != ChannelMode::input) raise_error(error::bad_file_mode, site);
  // Only bytes already at hand are looked at. When they are used up the view is empty, and it
  // takes a read_line or at_end to bring in the next ones.
  if (!record.more_data || record.character_device) return {};
  const Byte* start = record.bytes + record.position;
  // The bytes behind a line taken out of plain lines need no second look.
  if (record.plain_until <= record.position)
    record.plain_until = static_cast<std::size_t>(
        plain_lines_end(start, record.bytes + record.count) - record.bytes);
  const Byte* plain_end = record.bytes + record.plain_until;
  return {reinterpret_cast<const char*>(start), static_cast<std::size_t>(plain_end - start)};
}

void Channels::take_plain_lines(Channel channel, std::size_t bytes, CallSite site) {
  ChannelRecord& record = open_record(channel, site);
  // Keeps position within the bytes at hand. That the amount ends at a line end is for the caller
  // to see to; otherwise the next read starts in the middle of a line.
  if (record.mode != ChannelMode::input || bytes > record.count - record.position)
    raise_error(error::input_past_end, site);
  record.position += bytes;
}

// ---- writing ----------------------------------------------------------------

void Channels::write_plain_lines(Channel channel, std::string_view lines,
                                 CallSite site) {
  ChannelRecord& record = open_record(channel, site);
  if (record.mode != ChannelMode::output)
    raise_error(error::bad_file_mode, site);
  if (record.character_device) {
    // A device writes each line out by itself.
    while (!lines.empty()) {
      // Without a CR LF the search gives its largest value, and the minimum turns that into the
      // rest of the text.
      std::size_t end = std::min(lines.find("\r\n"), lines.size());
      write_line(channel, lines.substr(0, end), site);
      lines.remove_prefix(std::min(lines.size(), end + 2));
    }
    return;
  }
  while (!lines.empty()) {
    // A full buffer is written only when more bytes arrive, so it may be left full when the call
    // returns.
    if (record.position == record.buffer_size)
      write_out(channel, record, OnFailure::keep_open, site);
    // Whole blocks beside an empty buffer go to DOS in one write, from
    // where they are: the blocks the buffer would have written one by one.
    if (record.position == 0 && lines.size() >= record.buffer_size) {
      // With an empty buffer and 1300 bytes, 1024 go straight out and 276 are buffered. With 100
      // bytes waiting, 412 first fill the buffer, then 512 go straight out and 376 remain.
      const std::size_t whole = lines.size() - lines.size() % record.buffer_size;
      write_blocks(channel, record, lines.substr(0, whole), site);
      lines.remove_prefix(whole);
      continue;
    }
    std::size_t taken = std::min<std::size_t>(record.buffer_size - record.position, lines.size());
    std::memcpy(record.buffer.data() + record.position, lines.data(), taken);
    record.position += taken;
    lines.remove_prefix(taken);
  }
}

void Channels::write_blocks(Channel channel, ChannelRecord& record, std::string_view blocks,
                            CallSite site) {
  // The cut has to come before the first bytes, while the file pointer is still at the start;
  // write_out does the same for buffered bytes, and the flag makes sure only one of them does it.
  if (record.truncate_pending) {
    record.truncate_pending = false;
    DosReply cut = machine_.write_file(record.handle, {});
    check_write(channel, cut, 0, OnFailure::keep_open, site);
  }
  DosReply written = machine_.write_file(
      record.handle, {reinterpret_cast<const Byte*>(blocks.data()), blocks.size()});
  check_write(channel, written, blocks.size(), OnFailure::keep_open, site);
}


void Channels::write_line(Channel channel, std::string_view text,
                          CallSite site) {
  ChannelRecord& record = open_record(channel, site);
  if (record.mode != ChannelMode::output)
    raise_error(error::bad_file_mode, site);
  if (record.character_device) {
    for (char c : text) write_byte(channel, record, static_cast<Byte>(c), site);
  } else {
    while (!text.empty()) {
      if (record.position == record.buffer_size)
        write_out(channel, record, OnFailure::keep_open, site);
      std::size_t room = record.buffer_size - record.position;
      std::size_t taken = std::min(room, text.size());
      std::memcpy(record.buffer.data() + record.position, text.data(), taken);
      record.position += taken;
      text.remove_prefix(taken);
    }
  }
  // The short way needs room for both bytes. With 511 bytes waiting, the CR below fills the block,
  // and storing the LF first writes out those 512 bytes and then starts the next block.
  if (!record.character_device && record.buffer_size - record.position >= 2) {
    record.buffer[record.position++] = carriage_return;
    record.buffer[record.position++] = line_feed;
    return;
  }
  write_byte(channel, record, carriage_return, site);
  write_byte(channel, record, line_feed, site);
  // The LF still sits in the device's one-byte buffer and would otherwise wait for the next line.
  if (record.character_device)
    write_out(channel, record, OnFailure::keep_open, site);
}

void Channels::write_byte(Channel channel, ChannelRecord& record, Byte byte,
                          CallSite site) {
  if (byte == ctrl_z && record.character_device) return;
  // Makes room before storing, not after, so the byte just stored is still waiting when this
  // returns.
  if (record.position == record.buffer_size)
    write_out(channel, record, OnFailure::keep_open, site);
  record.buffer[record.position++] = byte;
}

void Channels::flush_channel(Channel channel, CallSite site) {
  ChannelRecord& record = open_record(channel, site);
  if (record.mode == ChannelMode::output)
    write_out(channel, record, OnFailure::keep_open, site);
}

void Channels::write_out(Channel channel, ChannelRecord& record,
                         OnFailure on_failure, CallSite site) {
  // Separate from the test for waiting bytes: an existing file that was opened for output and
  // closed with nothing written still ends up empty.
  if (record.truncate_pending) {
    // A write of no bytes cuts the file at its pointer, still at its start.
    record.truncate_pending = false;
    DosReply cut = machine_.write_file(record.handle, {});
    check_write(channel, cut, 0, on_failure, site);
  }
  if (record.position > 0) {
    DosReply written = machine_.write_file(
        record.handle,
        std::span<const Byte>(record.buffer.data(), record.position));
    check_write(channel, written, record.position, on_failure, site);
    // Reset only after the write was checked, so after a refusal that keeps the channel open the
    // bytes are still waiting.
    record.position = 0;
  }
}

void Channels::check_write(Channel channel, const DosReply& reply,
                           std::size_t asked, OnFailure on_failure,
                           CallSite site) {
  if (!reply.done()) {
    // Worked out before fail closes the handle, since the extended error belongs to the call that
    // just failed.
    RuntimeError failed = failure_error(reply);
    if (on_failure == OnFailure::release) fail(channel, failed, site);
    raise_error(failed, site);
  }
  // A short write, say 300 of 512 bytes, means a full disk and releases the channel even under
  // keep_open. A cut asks for 0 bytes and so cannot come up short.
  if (reply.value < asked) fail(channel, error::disk_full, site);
}

// ---- closing ----------------------------------------------------------------

void Channels::close_channel(Channel channel, CallSite site) {
  // An unused or impossible number is passed over silently, which lets close_all_channels walk
  // through all of them.
  if (!in_range(channel) || !records_[channel]) return;
  ChannelRecord& record = *records_[channel];
  if (record.mode == ChannelMode::output) {
    write_out(channel, record, OnFailure::release, site);
    // The host may hold writes back: they reach the disk now, so that a
    // full disk still ends the run with its error before the file counts
    // as written.
    if (!record.character_device) {
      DosReply committed = machine_.commit_file(record.handle);
      if (!committed.done()) fail(channel, failure_error(committed), site);
      if (committed.value != 0) fail(channel, error::disk_full, site);
    }
  }
  DosReply closed = machine_.close_file(record.handle);
  if (!closed.done()) fail(channel, failure_error(closed), site);
  // The record goes last, because fail needs it to find the handle when an earlier step goes
  // wrong.
  records_[channel].reset();
}

void Channels::release_channel(Channel channel) {
  if (!in_range(channel) || !records_[channel]) return;
  // Copied out first, since dropping the record destroys the handle kept in it.
  Handle handle = records_[channel]->handle;
  records_[channel].reset();
  machine_.close_file(handle);  // its answer changes nothing now
}

void Channels::close_all_channels(CallSite site) {
  // The first failure ends the loop by raising. The failed channel's place is empty by then, so a
  // second call passes over it and closes the rest.
  for (Channel channel = first_channel; channel <= last_channel; ++channel)
    close_channel(channel, site);
}

// ---- failures ---------------------------------------------------------------

void Channels::fail(Channel channel_to_release, RuntimeError error,
                    CallSite site) {
  release_channel(channel_to_release);
  raise_error(error, site);
}

void Channels::fail_releasing_handle(Handle handle, RuntimeError error,
                                     CallSite site) {
  machine_.close_file(handle);
  raise_error(error, site);
}

}  // namespace quorvel
