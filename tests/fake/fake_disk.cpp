/*
 * Simulates a DOS disk in memory for tests, with files, directories, devices and open handles held
 * in containers. Paths are reduced by key() to one spelling, which is what the look-ups compare. A
 * typical service builds a log line, lets an injected fault answer first, checks the path or
 * handle, changes the stored state and returns its reply through logged(). Refusals made by
 * refuse() also set the extended error that a later extended_error() call can report. An open
 * handle holds the key of its file, not a pointer, so reads and writes look the file up again on
 * each call.
 */
#include "tests/fake/fake_disk.h"

#include <algorithm>
#include <cstdio>

#include "runtime/ascii_case.h"
#include "runtime/dos_names.h"

namespace quorvel::testing {

namespace {

// "C:\BBS\DOOR.SYS" gives "C:\BBS", which gives "C:", which gives an empty string.
std::string parent_of(const std::string& file_key) {
  std::size_t separator = file_key.rfind('\\');
  return separator == std::string::npos ? std::string()
                                        : file_key.substr(0, separator);
}

std::string last_component(const std::string& file_key) {
  // Without a backslash, rfind gives npos and adding 1 wraps it to 0, so the whole key is
  // returned.
  return file_key.substr(file_key.rfind('\\') + 1);
}

const char* access_word(Access access) {
  return access == Access::read_only ? "read" : "write";
}

}  // namespace

// The root is stored as "C:" because key() strips trailing backslashes, so "C:\" is looked up as
// "C:".
FakeDisk::FakeDisk() : directories{"C:", "C:\\BBS"} {}

// Upper-cases the path, turns slashes into backslashes and cuts each name to its comparison key:
// "c:/bbs/abcdefghij" gives "C:\BBS\ABCDEFGH". Trailing backslashes go too, but the first two
// characters are kept for the drive.
std::string FakeDisk::key(std::string_view path) {
  std::string upper_path;
  for (char c : path) upper_path += c == '/' ? '\\' : ascii_upper(c);
  std::string result;
  std::size_t start = 0;
  while (true) {
    std::size_t separator = upper_path.find('\\', start);
    // For the last component separator is npos, and substr cuts the oversized length at the end of
    // the string.
    std::string_view component =
        std::string_view(upper_path).substr(start, separator - start);
    // The drive ("C:") stays as it is; each name is compared as the hosts
    // compare DOS names.
    result += start == 0 ? std::string(component) : host::comparison_key(component);
    if (separator == std::string::npos) break;
    result += '\\';
    start = separator + 1;
  }
  while (result.size() > 2 && result.back() == '\\') result.pop_back();
  return result;
}

// Enters the directory and its parents, so that directory_exists holds at each level. For "C:\A\B"
// the loop enters "C:\A\B" and "C:\A", then stops at the two characters of "C:".
void FakeDisk::add_directory(std::string_view path) {
  std::string directory = key(path);
  for (std::string at = directory; at.size() > 2; at = parent_of(at))
    directories.insert(at);
  // The loop never enters the bare drive, so it is added here.
  directories.insert(directory.substr(0, 2));
}

// Creates missing parent directories. An existing file of that name is replaced whole and gets a
// new number, so its identity changes too.
void FakeDisk::add_file(std::string_view path, std::string_view bytes,
                        bool read_only) {
  std::string file = key(path);
  add_directory(parent_of(file));
  files[file] = {std::string(bytes), read_only, true, next_number_++};
}

// Keeps the file's number and raises its change count, so it remains the same file with a
// different history. The file must exist, because at() throws otherwise.
void FakeDisk::change_in_place(std::string_view path, std::string_view bytes) {
  FakeFile& file = files.at(key(path));
  file.bytes = bytes;
  ++file.changes;
}

bool FakeDisk::has_file(std::string_view path) const {
  return files.count(key(path)) != 0;
}

std::string FakeDisk::contents(std::string_view path) const {
  return files.at(key(path)).bytes;
}

// The service must match up to a space or the end of the line, so "re" does not count "read"
// lines. "create" does count "create new" lines as well, since a space follows the word there.
int FakeDisk::calls(std::string_view service) const {
  return static_cast<int>(std::count_if(
      log.begin(), log.end(), [service](const std::string& line) {
        return line.starts_with(service) &&
               (line.size() == service.size() || line[service.size()] == ' ');
      }));
}

// ---- helpers -----------------------------------------------------------------

std::optional<std::string> FakeDisk::device_name(
    const std::string& file_key) const {
  std::string name = last_component(file_key);
  // As in DOS, neither the directory nor the extension matters: with a device NUL registered,
  // "C:\BBS\NUL.TXT" names it.
  name = name.substr(0, name.find('.'));
  if (devices.count(name) == 0) return std::nullopt;
  return name;
}

// Asks about the directory that would hold the entry, not about the path itself. A bare "C:" has
// an empty parent key.
bool FakeDisk::directory_exists(const std::string& file_key) const {
  return directories.count(parent_of(file_key)) != 0;
}

// Counts the call even when the fault does not strike yet. With calls_before at 2, a single fault
// strikes on the third call only, a persistent one on the third and each later call. Services ask
// here before they touch the disk, so a hit leaves its contents as they were.
std::optional<DosReply> FakeDisk::injected(std::optional<Fault>& fault) {
  if (!fault) return std::nullopt;
  int call = ++fault->calls_seen;
  bool hit = fault->persistent ? call > fault->calls_before
                               : call == fault->calls_before + 1;
  if (!hit) return std::nullopt;
  last_extended_error_ = fault->extended_error;
  return fault->reply;
}

// The reply carries only the plain code; the extended one is kept aside until extended_error()
// asks for it.
DosReply FakeDisk::refuse(std::uint16_t code, std::uint16_t extended) {
  last_extended_error_ = extended;
  return DosReply::refusal(code);
}

DosReply FakeDisk::new_handle(OpenHandle opened) {
  if (static_cast<int>(handles_.size()) >= handle_limit)
    return refuse(dos_error::no_free_handle, dos_error::no_free_handle);
  if (!opened.device)
    if (auto file = files.find(opened.key); file != files.end())
      opened.opened = file->second.version();
  // Numbers 0 to 4 are the standard DOS handles. With 5 and 7 open, the next handle is 6.
  Handle handle = 5;  // DOS hands out the lowest free number
  while (handles_.count(handle) != 0) ++handle;
  handles_[handle] = std::move(opened);
  return DosReply::ok(handle);
}

// The pointer leads into handles_ and must not be used once close_file has erased the handle.
FakeDisk::OpenHandle* FakeDisk::find(Handle handle) {
  auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

// The handle, open for the access asked; or the refusal DOS gives.
std::variant<FakeDisk::OpenHandle*, DosReply> FakeDisk::usable(Handle handle,
                                                               bool for_writing) {
  OpenHandle* opened = find(handle);
  if (opened == nullptr) return refuse(dos_error::invalid_handle, 0x06);
  if (!(for_writing ? opened->writable : opened->readable))
    return refuse(dos_error::access_denied, 0x05);
  return opened;
}

// Sums the files of all drives, so capacity is one limit shared by them.
std::size_t FakeDisk::bytes_on_disk() const {
  std::size_t total = 0;
  for (const auto& [name, file] : files) total += file.bytes.size();
  return total;
}

bool FakeDisk::dos_3_or_later() const {
  // With no machine version set, the disk behaves as DOS 3 or later.
  return machine_version == nullptr || machine_version->major >= 3;
}

// Appends the outcome to the line, as in "close 5 -> refused 6", and hands the reply back
// unchanged, so a service can log and return in one statement. Codes of critical errors are
// written in hexadecimal, the others in decimal.
DosReply FakeDisk::logged(std::string line, DosReply reply) {
  char outcome[32];
  switch (reply.kind) {
    case DosReply::Kind::done:
      std::snprintf(outcome, sizeof outcome, " -> %u", unsigned{reply.value});
      break;
    case DosReply::Kind::refused:
      std::snprintf(outcome, sizeof outcome, " -> refused %u",
                    unsigned{reply.code});
      break;
    case DosReply::Kind::critical:
      std::snprintf(outcome, sizeof outcome, " -> critical %02X",
                    unsigned{reply.code});
      break;
  }
  log.push_back(std::move(line) + outcome);
  return reply;
}

// ---- services ----------------------------------------------------------------

DosReply FakeDisk::open_file(std::string_view path, Access access) {
  std::string line = "open " + std::string(path) + " " + access_word(access);
  if (auto failure = injected(open_fault)) return logged(line, *failure);
  std::string file = key(path);
  if (auto faults = path_faults.find(file);
      faults != path_faults.end() && !faults->second.opens.empty()) {
    // Each open of this path uses up one queued entry, and an empty entry lets its open go on: an
    // empty one followed by a refusal fails only the second open. The entry is copied because
    // pop_front destroys it.
    std::optional<Refusal> refusal = faults->second.opens.front();
    faults->second.opens.pop_front();
    if (refusal)
      return logged(line, refuse(refusal->code, refusal->extended_error));
  }
  // Any access other than read_only opens for writing alone, so usable() refuses a read on such a
  // handle.
  bool reads = access == Access::read_only;
  // Devices come before the directory check, so a device name opens even under a directory that
  // does not exist.
  if (auto name = device_name(file))
    return logged(line, new_handle({*name, true, reads, !reads, 0}));
  if (!directory_exists(file) || last_component(file).empty())
    return logged(line, refuse(dos_error::path_not_found, 0x03));
  if (directories.count(file) != 0) return logged(line, refuse(dos_error::access_denied, 0x05));
  auto found = files.find(file);
  if (found == files.end())
    return logged(line, refuse(dos_error::file_not_found, 0x02));
  if (!reads && found->second.read_only)
    return logged(line, refuse(dos_error::access_denied, 0x05));
  return logged(line, new_handle({file, false, reads, !reads, 0}));
}

DosReply FakeDisk::create_file(std::string_view path) {
  std::string line = "create " + std::string(path);
  if (auto failure = injected(create_fault)) return logged(line, *failure);
  std::string file = key(path);
  if (auto faults = path_faults.find(file);
      faults != path_faults.end() && faults->second.create) {
    // Unlike the queued refusals for opens, this one is not used up and meets each create of the
    // path.
    const Refusal& refusal = *faults->second.create;
    return logged(line, refuse(refusal.code, refusal.extended_error));
  }
  if (auto name = device_name(file))
    return logged(line, new_handle({*name, true, true, true, 0}));
  if (!directory_exists(file) || last_component(file).empty())
    return logged(line, refuse(dos_error::path_not_found, 0x03));
  auto found = files.find(file);
  if (directories.count(file) != 0 || (found != files.end() && found->second.read_only))
    return logged(line, refuse(dos_error::access_denied, 0x05));
  // new_handle checks the limit too, but only after the file would have been emptied or added.
  // Checking here keeps a refused create from changing the disk.
  if (static_cast<int>(handles_.size()) >= handle_limit)
    return logged(line, refuse(dos_error::no_free_handle, 0x04));
  // Only a new file gets a number; an existing one keeps its own, so its identity outlasts the
  // create.
  if (found == files.end()) files[file].number = next_number_++;
  files[file].bytes.clear();  // a create empties an existing file
  return logged(line, new_handle({file, false, true, true, 0}));
}

DosReply FakeDisk::close_file(Handle handle) {
  std::string line = "close " + std::to_string(handle);
  // An injected failure returns before the erase, so the handle stays open and still counts
  // towards handle_limit.
  if (auto failure = injected(close_fault)) return logged(line, *failure);
  if (handles_.erase(handle) == 0)
    return logged(line, refuse(dos_error::invalid_handle, 0x06));
  return logged(line, DosReply::ok());
}

// Gives the bytes an earlier read fetched but did not deliver. With read_ahead at 512 and a file
// of 1000 bytes, a first read of 100 leaves 412 held. The span points into the file's own bytes,
// so it must not be kept across a change to the file.
std::span<const Byte> FakeDisk::held_ahead(Handle handle) {
  OpenHandle* opened = find(handle);
  if (!read_ahead || !opened || opened->device || !opened->readable) return {};
  const std::string& bytes = files[opened->key].bytes;
  // The file may have become shorter since the fetch.
  const std::size_t end = std::min(opened->fetched_end, bytes.size());
  if (opened->position >= end) return {};
  return {reinterpret_cast<const Byte*>(bytes.data()) + opened->position, end - opened->position};
}

void FakeDisk::take_held(Handle handle, std::size_t count) {
  // The count is cut to what is held, so the pointer cannot pass the end of the fetched bytes.
  if (OpenHandle* opened = find(handle))
    opened->position += std::min(count, held_ahead(handle).size());
}

DosReply FakeDisk::read_file(Handle handle, std::span<Byte> buffer) {
  std::string line =
      "read " + std::to_string(handle) + " " + std::to_string(buffer.size());
  if (auto failure = injected(read_fault)) return logged(line, *failure);
  auto found = usable(handle, false);
  if (auto* refusal = std::get_if<DosReply>(&found)) return logged(line, *refusal);
  OpenHandle* opened = std::get<OpenHandle*>(found);
  // A count of zero with a successful reply is how DOS reports the end of a file; an empty device
  // queue answers the same way.
  std::size_t count = 0;
  if (opened->device) {
    std::deque<Byte>& input = devices[opened->key].input;
    count = std::min(buffer.size(), input.size());
    std::copy_n(input.begin(), count, buffer.begin());
    // Input taken from a device is gone, whichever handle read it.
    input.erase(input.begin(), input.begin() + static_cast<long>(count));
  } else {
    const std::string& bytes = files[opened->key].bytes;
    std::size_t available = bytes.size();
    if (read_ahead) {
      // A new stretch is fetched only when the last one is used up, and a read stops at its end
      // even if the buffer has room. With 512 bytes fetched and the pointer at 500, a read of 100
      // returns 12, and the next read fetches more.
      if (opened->position >= opened->fetched_end)
        opened->fetched_end = std::min(bytes.size(), opened->position + *read_ahead);
      available = opened->fetched_end;
    }
    if (opened->position < available)
      count = std::min(buffer.size(), available - opened->position);
    std::copy_n(bytes.begin() + static_cast<long>(opened->position), count,
                buffer.begin());
    opened->position += count;
  }
  return logged(line, DosReply::ok(static_cast<std::uint32_t>(count)));
}

DosReply FakeDisk::write_file(Handle handle, std::span<const Byte> bytes) {
  std::string line =
      "write " + std::to_string(handle) + " " + std::to_string(bytes.size());
  if (auto failure = injected(write_fault)) return logged(line, *failure);
  auto found = usable(handle, true);
  if (auto* refusal = std::get_if<DosReply>(&found)) return logged(line, *refusal);
  OpenHandle* opened = std::get<OpenHandle*>(found);
  if (opened->device) {
    devices[opened->key].output.append(bytes.begin(), bytes.end());
    return logged(line, DosReply::ok(static_cast<std::uint32_t>(bytes.size())));
  }
  // Counted for a zero-length write and for one that a full disk cuts to nothing, too.
  ++files[opened->key].changes;
  std::string& content = files[opened->key].bytes;
  if (bytes.empty()) {
    content.resize(opened->position);  // cut (or stretch) at the pointer
    return logged(line, DosReply::ok(0));
  }
  std::size_t count = bytes.size();
  if (capacity) {
    // The inner min keeps the unsigned subtraction from wrapping when the files already exceed the
    // capacity.
    std::size_t free = *capacity - std::min(*capacity, bytes_on_disk());
    // Bytes that overwrite existing content need no free space. With a capacity of 100, 90 bytes
    // on disk, a file of 20 and the pointer at 15, a write of 30 has 5 inside and 10 free, so 15
    // are written.
    std::size_t inside = content.size() > opened->position
                             ? content.size() - opened->position
                             : 0;
    count = std::min(count, inside + free);
  }
  if (content.size() < opened->position + count)
    content.resize(opened->position + count);
  std::copy_n(bytes.begin(), count,
              content.begin() + static_cast<long>(opened->position));
  opened->position += count;
  // A full disk shows as success with a short count, not as a refusal, so callers must compare the
  // count with what they asked for.
  return logged(line, DosReply::ok(static_cast<std::uint32_t>(count)));
}

// The disk writes everything at once: a commit only checks the handle.
DosReply FakeDisk::commit_file(Handle handle) {
  std::string line = "commit " + std::to_string(handle);
  if (auto failure = injected(commit_fault)) return logged(line, *failure);
  // A handle opened only for reading is refused with access denied, although nothing would be
  // written.
  auto found = usable(handle, true);
  if (auto* refusal = std::get_if<DosReply>(&found)) return logged(line, *refusal);
  return logged(line, DosReply::ok(0));
}

DosReply FakeDisk::device_information(Handle handle) {
  std::string line = "device " + std::to_string(handle);
  if (auto failure = injected(device_information_fault))
    return logged(line, *failure);
  OpenHandle* opened = find(handle);
  if (opened == nullptr)
    return logged(line, refuse(dos_error::invalid_handle, 0x06));
  if (opened->device) {
    // Bit 5 of the DOS device word marks raw mode, which set_raw_mode turns on.
    constexpr std::uint32_t raw_bit = 0x20;
    return logged(line, DosReply::ok(device_bits::character_device |
                                     (devices[opened->key].raw ? raw_bit : 0)));
  }
  // A file's word holds its drive number (0 is A:) in its low bits.
  return logged(line, DosReply::ok(static_cast<std::uint32_t>(
                          opened->key[0] - 'A')));
}

DosReply FakeDisk::set_raw_mode(Handle handle) {
  std::string line = "raw " + std::to_string(handle);
  OpenHandle* opened = find(handle);
  if (opened == nullptr)
    return logged(line, refuse(dos_error::invalid_handle, 0x06));
  if (!opened->device) return logged(line, refuse(1, 0x01));  // no function
  FakeDevice& device = devices[opened->key];
  // The failure belongs to the device and is not used up, so each further attempt fails alike and
  // raw stays as it was.
  if (device.raw_mode_failure) {
    last_extended_error_ = 0x1F;  // general failure
    return logged(line, *device.raw_mode_failure);
  }
  device.raw = true;
  return logged(line, DosReply::ok());
}

std::uint16_t FakeDisk::extended_error() {
  log.push_back("extended error");
  // The DOS call for extended errors came with version 3, so an older machine gets 0. Neither this
  // call nor a success clears the stored code; it stands until the next failure sets another.
  return dos_3_or_later() ? last_extended_error_ : 0;
}

// Writes reach the stored files at once, so there is nothing to flush and only the call is
// recorded.
void FakeDisk::reset_disk() { log.push_back("reset"); }

char FakeDisk::current_drive() {
  log.push_back("current drive");
  return drive;
}

std::optional<std::string> FakeDisk::current_directory(char of_drive) {
  log.push_back(std::string("current directory ") + of_drive);
  auto found = current_directories.find(of_drive);
  if (found == current_directories.end()) return std::nullopt;
  return found->second;
}

DosReply FakeDisk::delete_file(std::string_view path) {
  std::string line = "delete " + std::string(path);
  if (auto failure = injected(delete_fault)) return logged(line, *failure);
  std::string file = key(path);
  if (!directory_exists(file))
    return logged(line, refuse(dos_error::path_not_found, 0x03));
  // A directory is refused with access denied instead of being reported as a missing file.
  if (directories.count(file) != 0) return logged(line, refuse(dos_error::access_denied, 0x05));
  auto found = files.find(file);
  if (found == files.end())
    return logged(line, refuse(dos_error::file_not_found, 0x02));
  if (found->second.read_only)
    return logged(line, refuse(dos_error::access_denied, 0x05));
  files.erase(found);
  return logged(line, DosReply::ok());
}

DosReply FakeDisk::rename_file(std::string_view old_path,
                               std::string_view new_path) {
  std::string line =
      "rename " + std::string(old_path) + " " + std::string(new_path);
  if (auto failure = injected(rename_fault)) return logged(line, *failure);
  std::string from = key(old_path);
  std::string to = key(new_path);
  if (!directory_exists(from) || !directory_exists(to))
    return logged(line, refuse(dos_error::path_not_found, 0x03));
  auto found = files.find(from);
  if (found == files.end())
    return logged(line, refuse(dos_error::file_not_found, 0x02));
  // A rename never replaces an entry. Renaming a file to its own name is refused as well, since
  // the target key is then found.
  if (files.count(to) != 0 || directories.count(to) != 0)
    return logged(line, refuse(dos_error::access_denied, 0x05));
  // The whole record moves, number included, so the file keeps its identity under the new name. It
  // is taken out before the erase destroys it.
  FakeFile moved = std::move(found->second);
  files.erase(found);
  files[to] = std::move(moved);
  return logged(line, DosReply::ok());
}

DosReply FakeDisk::take_turn(std::string_view path) {
  std::string line = "turn " + std::string(path);
  // A turn already held is granted again ahead of the other checks, so turn_refusal affects only a
  // first taking.
  if (!turns_held.empty() && turns_held.count(key(path)) != 0) {
    turn_lost = false;  // taken again on the lock file that stands now
    return logged(line, DosReply::ok());
  }
  if (!directory_exists(key(path)))
    return logged(line, refuse(dos_error::path_not_found, 0x03));
  // Only a file is a lock file.
  if (directories.count(key(path)) != 0)
    return logged(line, refuse(dos_error::access_denied, 0x05));
  if (turn_refusal)
    return logged(line, refuse(turn_refusal->code, turn_refusal->extended_error));
  // Only the key is remembered; no lock file is added to the stored files.
  turns_held.insert(key(path));
  return logged(line, DosReply::ok());
}

DosReply FakeDisk::confirm_turn() {
  if (auto failure = injected(confirm_fault)) return logged("confirm turn", *failure);
  // One flag covers all held turns, and with no turn held the answer is success whatever the flag
  // says.
  if (turns_held.empty() || !turn_lost) return logged("confirm turn", DosReply::ok());
  return logged("confirm turn", refuse(dos_error::access_denied, extended_error::lock_violation));
}

DosReply FakeDisk::create_new_file(std::string_view path) {
  std::string line = "create new " + std::string(path);
  // The fault is shared with create_file, so calls of both services count towards it.
  if (auto failure = injected(create_fault)) return logged(line, *failure);
  std::string file = key(path);
  if (auto faults = path_faults.find(file);
      faults != path_faults.end() && faults->second.create) {
    const Refusal& refusal = *faults->second.create;
    return logged(line, refuse(refusal.code, refusal.extended_error));
  }
  if (!directory_exists(file) || last_component(file).empty())
    return logged(line, refuse(dos_error::path_not_found, 0x03));
  // A device name counts as existing here, whereas create_file opens the device.
  if (files.count(file) != 0 || directories.count(file) != 0 || device_name(file))
    return logged(line, refuse(dos_error::file_exists, 0x50));
  // Checked before the file is added; otherwise a refusal would leave a new file behind with no
  // handle to it.
  if (static_cast<int>(handles_.size()) >= handle_limit)
    return logged(line, refuse(dos_error::no_free_handle, 0x04));
  // The file starts unfinished, and entry_status reports it so until finish_new_file is called on
  // its handle.
  files[file] = {std::string(), false, false, next_number_++};
  return logged(line, new_handle({file, false, true, true, 0}));
}

void FakeDisk::finish_new_file(Handle handle) {
  log.push_back("finish " + std::to_string(handle));
  // An unknown handle, a device or a file that is gone is passed over silently, but the call is
  // still in the log.
  if (OpenHandle* opened = find(handle); opened && !opened->device)
    if (auto file = files.find(opened->key); file != files.end()) file->second.finished = true;
}

// The key is looked up at the time of the call, so the answer is for the file now standing under
// that name. The first field is 1 for each file, which leaves the number to tell files apart.
std::optional<FileIdentity> FakeDisk::handle_identity(Handle handle) {
  OpenHandle* opened = find(handle);
  if (!opened || opened->device) return std::nullopt;
  auto file = files.find(opened->key);
  if (file == files.end()) return std::nullopt;
  return FileIdentity{1, file->second.number};
}

std::optional<FileVersion> FakeDisk::handle_version(Handle handle, VersionAt when) {
  OpenHandle* opened = find(handle);
  if (!opened || opened->device) return std::nullopt;
  // The recorded version is returned even if the file has since been removed; the current one
  // needs the file to exist.
  if (when == VersionAt::open) return opened->opened;
  auto file = files.find(opened->key);
  if (file == files.end()) return std::nullopt;
  return file->second.version();
}

FileIdentity FakeDisk::identity_of(std::string_view path) const {
  return FileIdentity{1, files.at(key(path)).number};
}

EntryStatus FakeDisk::entry_status(std::string_view path) {
  log.push_back("status " + std::string(path));
  // The hook runs before the look-up, so a test can change the disk at this moment and the status
  // will show the change.
  if (on_status) on_status(*this, path);
  const std::string file = key(path);
  EntryStatus status;
  if (directories.count(file) != 0) {
    status.kind = EntryStatus::Kind::directory;
  } else if (auto found = files.find(file); found != files.end()) {
    status.kind = EntryStatus::Kind::file;
    status.identity = {1, found->second.number};
    status.size = found->second.bytes.size();
    status.finished = found->second.finished;
  }
  return status;
}

// With an identity given, a file of another number under the same name counts as not found and
// stays. Unlike delete_file, this does not look at the read-only mark.
DosReply FakeDisk::remove_entry(std::string_view path, std::optional<FileIdentity> only) {
  std::string line = "remove " + std::string(path);
  if (auto failure = injected(remove_fault)) return logged(line, *failure);
  const std::string file = key(path);
  if (directories.count(file) != 0) return logged(line, refuse(dos_error::access_denied, 0x05));
  auto found = files.find(file);
  if (found == files.end() || (only && FileIdentity{1, found->second.number} != *only))
    return logged(line, refuse(dos_error::file_not_found, 0x02));
  files.erase(found);
  return logged(line, DosReply::ok());
}

DosReply FakeDisk::sync_directory(std::string_view path) {
  std::string line = "sync directory of " + std::string(path);
  // The hook runs ahead of the fault, so it is called even for a sync that fails. The path is only
  // logged, not checked.
  if (on_sync) on_sync(*this);
  if (auto failure = injected(sync_fault)) return logged(line, *failure);
  return logged(line, DosReply::ok());
}

DosReply FakeDisk::replace_file(std::string_view new_path, std::string_view table_path,
                                FileIdentity new_file, FileIdentity table_file) {
  std::string line = "replace " + std::string(table_path) + " by " + std::string(new_path);
  if (auto failure = injected(replace_fault)) return logged(line, *failure);
  auto replacing = files.find(key(new_path));
  auto table = files.find(key(table_path));
  if (directories.count(key(table_path)) != 0)
    return logged(line, refuse(dos_error::access_denied, 0x05));
  if (replacing == files.end() || table == files.end())
    return logged(line, refuse(dos_error::file_not_found, 0x02));
  // A read-only table is kept, as a delete keeps it.
  if (FileIdentity{1, replacing->second.number} != new_file ||
      FileIdentity{1, table->second.number} != table_file || table->second.read_only)
    return logged(line, refuse(dos_error::access_denied, 0x05));
  // The table's name takes over the new file's whole record. If the table was number 3 and the new
  // file 7, the table path now leads to 7 and number 3 is gone. The old key is erased afterwards,
  // so the file does not stand under two names.
  table->second = std::move(replacing->second);
  files.erase(replacing);
  return logged(line, DosReply::ok());
}

}  // namespace quorvel::testing
