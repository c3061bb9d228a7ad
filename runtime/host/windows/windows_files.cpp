#include "runtime/host/windows/windows_files.h"

#include <windows.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/ascii_case.h"
#include "runtime/dos_names.h"

namespace quorvel::host {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr Handle first_file_handle = 5;  // DOS keeps 0 to 4 for its own

HANDLE standard_handle(Handle handle) {
  switch (handle) {
    case 0: return ::GetStdHandle(STD_INPUT_HANDLE);
    case 1: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case 2: return ::GetStdHandle(STD_ERROR_HANDLE);
    default: return nullptr;
  }
}

std::optional<std::string> working_directory() {
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD length = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

// The components of a host path after its drive ("C:\BBS\Doors" gives BBS
// and Doors); nothing for a path without a drive letter (a network path).
std::optional<std::vector<std::string>> drive_components(const std::string& path,
                                                         char drive) {
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return std::nullopt;
  if (ascii_upper(path[0]) != drive) return std::nullopt;
  std::vector<std::string> components;
  std::string_view rest = std::string_view(path).substr(3);
  while (!rest.empty()) {
    std::size_t separator = rest.find('\\');
    if (separator != 0) components.emplace_back(rest.substr(0, separator));
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  return components;
}

bool is_directory(const std::string& host_path) {
  DWORD attributes = ::GetFileAttributesA(host_path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The one directory in a host directory whose DOS form is the key; nothing
// when none is, or when two are and neither may be guessed.
std::optional<std::string> directory_of_dos_form(const std::string& directory,
                                                 const std::string& key) {
  WIN32_FIND_DATAA entry;
  HANDLE listing = ::FindFirstFileA((directory + "*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> found;
  do {
    std::string_view name = entry.cFileName;
    if (name == "." || name == ".." || !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    if (comparison_key(dos_form(name)) == key) found.emplace_back(name);
  } while (::FindNextFileA(listing, &entry));
  ::FindClose(listing);
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

// A DOS path as a host path, or the DOS refusal of the walk.
struct Resolved {
  std::uint16_t refusal = 0;
  std::string host_path;
};

// Windows compares names without letter case and knows the short names
// itself, so each component's 8.3 form reaches its entry; only a directory
// known by a long name alone needs a look through its parent. The working
// directory and its ancestors are taken as they are, so the program's files
// land where it runs even where look-alike directories stand beside it.
Resolved resolve(std::string_view path) {
  Resolved result;
  std::optional<DosPath> parts = split_dos_path(path);
  if (!parts || parts->components.empty() || parts->components.back().empty()) {
    result.refusal = dos_error::path_not_found;
    return result;
  }
  std::vector<std::string> components;
  for (std::string& component : parts->components)
    if (!component.empty()) components.push_back(std::move(component));

  std::vector<std::string> working;
  if (std::optional<std::string> cwd = working_directory())
    working = drive_components(*cwd, parts->drive).value_or(std::vector<std::string>{});
  bool on_working_path = true;

  std::string directory = std::string(1, parts->drive) + ":\\";
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    const std::string key = comparison_key(components[i]);
    on_working_path = on_working_path && i < working.size() &&
                      comparison_key(dos_form(working[i])) == key;
    if (on_working_path) {
      directory += working[i] + "\\";
      continue;
    }
    if (!key.empty() && is_directory(directory + key)) {
      directory += key + "\\";
      continue;
    }
    std::optional<std::string> long_name = directory_of_dos_form(directory, key);
    if (!long_name) {
      result.refusal = dos_error::path_not_found;
      return result;
    }
    directory += *long_name + "\\";
  }
  const std::string name = comparison_key(components.back());
  if (name.empty()) {
    result.refusal = dos_error::file_not_found;
    return result;
  }
  result.host_path = directory + created_host_name(components.back());
  return result;
}

}  // namespace

WindowsFailure dos_failure_for_win32(std::uint32_t error_code,
                                     WindowsOperation operation) {
  auto refusal = [](std::uint16_t code, std::uint16_t extended) {
    return WindowsFailure{DosReply::refusal(code), extended};
  };
  auto critical = [](std::uint8_t code) {
    // DOS's extended error for a critical error is 13h above its code.
    return WindowsFailure{DosReply::critical_error(code),
                          static_cast<std::uint16_t>(0x13 + code)};
  };
  const bool changes_the_disk = operation != WindowsOperation::open &&
                                operation != WindowsOperation::read;
  switch (error_code) {
    case ERROR_FILE_NOT_FOUND:
      // A create needs no file, only its directory.
      return operation == WindowsOperation::create
                 ? refusal(dos_error::path_not_found, 0x03)
                 : refusal(dos_error::file_not_found, 0x02);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return refusal(dos_error::path_not_found, 0x03);
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return refusal(dos_error::access_denied, 0x05);
    case ERROR_SHARING_VIOLATION:
      return refusal(dos_error::access_denied, extended_error::sharing_violation);
    case ERROR_LOCK_VIOLATION:
      return refusal(dos_error::access_denied, extended_error::lock_violation);
    case ERROR_TOO_MANY_OPEN_FILES:
      return refusal(dos_error::no_free_handle, 0x04);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return refusal(dos_error::not_enough_memory, 0x08);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      if (operation == WindowsOperation::write) return {DosReply::ok(0), 0};
      if (operation == WindowsOperation::create || operation == WindowsOperation::rename)
        return refusal(dos_error::access_denied, extended_error::no_directory_entry);
      return refusal(dos_error::access_denied, 0x05);
    case ERROR_CANNOT_MAKE:
      return refusal(dos_error::access_denied, extended_error::no_directory_entry);
    case ERROR_INVALID_HANDLE:
      return refusal(dos_error::invalid_handle, 0x06);
    case ERROR_WRITE_PROTECT:
      return critical(critical_error::write_protected);
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return critical(critical_error::unknown_unit);
    case ERROR_NOT_READY:
      return critical(critical_error::not_ready);
    case ERROR_NOT_DOS_DISK:
    case ERROR_UNRECOGNIZED_MEDIA:
      return critical(critical_error::unknown_media);
    case ERROR_OUT_OF_PAPER:
      return critical(critical_error::out_of_paper);
    case ERROR_WRITE_FAULT:
      return critical(critical_error::write_fault);
    case ERROR_READ_FAULT:
      return critical(critical_error::read_fault);
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_IO_DEVICE:
      return critical(changes_the_disk ? critical_error::write_fault
                                       : critical_error::read_fault);
    case ERROR_GEN_FAILURE:
      return critical(critical_error::general_failure);
    default:
      return refusal(dos_error::access_denied, 0x05);
  }
}

WindowsFiles::WindowsFiles(std::chrono::milliseconds turn_wait) : turn_wait_(turn_wait) {
  // DOS names are bytes of the PC character set, as the console shows them.
  ::SetFileApisToOEM();
}

WindowsFiles::~WindowsFiles() {
  for (const auto& [handle, file] : open_files_) ::CloseHandle(file.host);
  if (turn_) ::CloseHandle(turn_);
}

void* WindowsFiles::host_handle(Handle handle) const {
  if (handle <= 2) {
    HANDLE host = standard_handle(handle);
    return host == INVALID_HANDLE_VALUE ? nullptr : host;
  }
  auto found = open_files_.find(handle);
  return found == open_files_.end() ? nullptr : found->second.host;
}

DosReply WindowsFiles::failed(std::uint32_t error_code, WindowsOperation operation) {
  WindowsFailure failure = dos_failure_for_win32(error_code, operation);
  last_extended_error_ = failure.extended_error;
  return failure.reply;
}

DosReply WindowsFiles::refused(std::uint16_t code) {
  last_extended_error_ = code;  // for 2 to 6 the extended error is the code
  return DosReply::refusal(code);
}

namespace {

// A file's version: its size, and when its data and its status last
// changed.
std::optional<FileVersion> version_of(HANDLE host) {
  FILE_BASIC_INFO times{};
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(host, FileBasicInfo, &times, sizeof times) ||
      !::GetFileInformationByHandleEx(host, FileStandardInfo, &standard, sizeof standard))
    return std::nullopt;
  return FileVersion{static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
                     times.LastWriteTime.QuadPart, times.ChangeTime.QuadPart};
}

}  // namespace

DosReply WindowsFiles::opened(void* host) {
  // Only files on a disk are the door's files: a device or a pipe could
  // block the run or never end. It is no unit DOS knows.
  if (::GetFileType(host) != FILE_TYPE_DISK) {
    ::CloseHandle(host);
    return failed(ERROR_BAD_UNIT, WindowsOperation::open);
  }
  Handle handle = first_file_handle;
  while (open_files_.contains(handle)) {
    if (handle == 0xFFFF) {
      ::CloseHandle(host);
      return refused(dos_error::no_free_handle);
    }
    ++handle;
  }
  open_files_[handle] = OpenFile{host, false, {}, version_of(host)};
  return DosReply::ok(handle);
}

// ---- opening and closing ------------------------------------------------------

DosReply WindowsFiles::open_file(std::string_view path, Access access) {
  Resolved found = resolve(path);
  if (found.refusal != 0) return refused(found.refusal);
  DWORD wanted = access == Access::read_only ? GENERIC_READ : GENERIC_WRITE;
  HANDLE host = ::CreateFileA(found.host_path.c_str(), wanted, share_all, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (host == INVALID_HANDLE_VALUE) return failed(::GetLastError(), WindowsOperation::open);
  return opened(host);
}

DosReply WindowsFiles::create_file(std::string_view path) {
  Resolved found = resolve(path);
  if (found.refusal != 0) return refused(found.refusal);
  // An existing file of the name is emptied, as DOS does.
  HANDLE host = ::CreateFileA(found.host_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              share_all, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (host == INVALID_HANDLE_VALUE) return failed(::GetLastError(), WindowsOperation::create);
  return opened(host);
}

DosReply WindowsFiles::close_file(Handle handle) {
  // The standard handles stay with the process: the console needs them.
  if (handle <= 2) return DosReply::ok();
  auto found = open_files_.find(handle);
  if (found == open_files_.end()) return refused(dos_error::invalid_handle);
  OpenFile file = found->second;
  open_files_.erase(found);
  // A written file reaches the disk before its close, so it is whole after
  // a power cut.
  DWORD error = NO_ERROR;
  if (file.written && !::FlushFileBuffers(file.host)) error = ::GetLastError();
  if (!::CloseHandle(file.host) && error == NO_ERROR) error = ::GetLastError();
  if (error != NO_ERROR) return failed(error, WindowsOperation::close);
  return DosReply::ok();
}

// ---- reading and writing --------------------------------------------------------

DosReply WindowsFiles::read_file(Handle handle, std::span<Byte> buffer) {
  HANDLE host = host_handle(handle);
  if (host == nullptr) return refused(dos_error::invalid_handle);
  DWORD count = 0;
  if (!::ReadFile(host, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
    DWORD error = ::GetLastError();
    // The writer of a pipe has gone: that is its end.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return DosReply::ok(0);
    return failed(error, WindowsOperation::read);
  }
  return DosReply::ok(count);
}

DosReply WindowsFiles::write_file(Handle handle, std::span<const Byte> bytes) {
  HANDLE host = host_handle(handle);
  if (host == nullptr) return refused(dos_error::invalid_handle);
  if (bytes.empty()) {
    // A write of no bytes cuts a file at its pointer; the standard handles
    // and devices have nothing to cut.
    if (handle <= 2 || ::GetFileType(host) != FILE_TYPE_DISK) return DosReply::ok(0);
    if (!::SetEndOfFile(host)) return failed(::GetLastError(), WindowsOperation::write);
    open_files_[handle].written = true;
    return DosReply::ok(0);
  }
  if (auto found = open_files_.find(handle); found != open_files_.end())
    found->second.written = true;
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD count = 0;
    if (!::WriteFile(host, bytes.data() + written, static_cast<DWORD>(bytes.size() - written),
                     &count, nullptr)) {
      WindowsFailure failure = dos_failure_for_win32(::GetLastError(), WindowsOperation::write);
      if (failure.reply.done()) break;  // the disk is full: a short count
      last_extended_error_ = failure.extended_error;
      return failure.reply;
    }
    if (count == 0) break;
    written += count;
  }
  return DosReply::ok(static_cast<std::uint32_t>(written));
}

DosReply WindowsFiles::commit_file(Handle handle) {
  auto found = open_files_.find(handle);
  if (found == open_files_.end() || !found->second.written) return DosReply::ok(0);
  if (!::FlushFileBuffers(found->second.host))
    return failed(::GetLastError(), WindowsOperation::write);
  found->second.written = false;
  return DosReply::ok(0);
}

// ---- devices ------------------------------------------------------------------

DosReply WindowsFiles::device_information(Handle handle) {
  HANDLE host = host_handle(handle);
  if (host == nullptr) return refused(dos_error::invalid_handle);
  DWORD type = ::GetFileType(host);
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR)
    return failed(::GetLastError(), WindowsOperation::read);
  if (type != FILE_TYPE_CHAR) return DosReply::ok(0);  // files and pipes
  DWORD mode = 0;
  if (::GetConsoleMode(host, &mode))
    return DosReply::ok(device_bits::character_device | device_bits::console_input |
                        device_bits::console_output);
  return DosReply::ok(device_bits::character_device);
}

DosReply WindowsFiles::set_raw_mode(Handle handle) {
  // Windows hands device bytes through unchanged already.
  HANDLE host = host_handle(handle);
  if (host == nullptr) return refused(dos_error::invalid_handle);
  if (::GetFileType(host) != FILE_TYPE_CHAR) return refused(1);  // no function
  return DosReply::ok();
}

// ---- drives and directories -----------------------------------------------------

char WindowsFiles::current_drive() {
  std::optional<std::string> cwd = working_directory();
  if (cwd && cwd->size() >= 2 && (*cwd)[1] == ':') {
    return ascii_upper((*cwd)[0]);
  }
  return 'C';  // a network directory has no drive (see current_directory)
}

std::optional<std::string> WindowsFiles::current_directory(char drive) {
  if (drive < 'A' || drive > 'Z') return std::nullopt;
  // Started in a network directory (\\server\share), the door has no
  // current drive: C:'s own directory is not where it runs, so names
  // relative to it are refused rather than sent elsewhere.
  std::optional<std::string> cwd = working_directory();
  if (!cwd || cwd->size() < 2 || (*cwd)[1] != ':')
    if (drive == current_drive()) return std::nullopt;
  if (!(::GetLogicalDrives() & (1u << (drive - 'A')))) return std::nullopt;
  // "X:" alone is the drive's own current directory.
  const char drive_only[3] = {drive, ':', '\0'};
  char buffer[MAX_PATH + 1];
  DWORD length = ::GetFullPathNameA(drive_only, sizeof buffer, buffer, nullptr);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  std::optional<std::vector<std::string>> components =
      drive_components(std::string(buffer, length), drive);
  if (!components) return std::nullopt;
  std::string directory;
  for (const std::string& component : *components) {
    if (!directory.empty()) directory += '\\';
    directory += dos_form(component);
  }
  return directory;
}

DosReply WindowsFiles::delete_file(std::string_view path) {
  Resolved found = resolve(path);
  if (found.refusal != 0) return refused(found.refusal);
  if (!::DeleteFileA(found.host_path.c_str()))
    return failed(::GetLastError(), WindowsOperation::remove);
  return DosReply::ok();
}

DosReply WindowsFiles::rename_file(std::string_view old_path, std::string_view new_path) {
  Resolved from = resolve(old_path);
  if (from.refusal != 0) return refused(from.refusal);
  Resolved to = resolve(new_path);
  if (to.refusal != 0) return refused(to.refusal);
  // Without MOVEFILE_REPLACE_EXISTING an entry of the new name is in the
  // way; the rename is on the disk when the call returns.
  if (!::MoveFileExA(from.host_path.c_str(), to.host_path.c_str(), MOVEFILE_WRITE_THROUGH))
    return failed(::GetLastError(), WindowsOperation::rename);
  return DosReply::ok();
}

namespace {

std::optional<FileIdentity> identity_of_handle(HANDLE host) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(host, &information)) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber,
                      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

// The identity of what stands at a host path, never through a link at it.
std::optional<FileIdentity> identity_at(const std::string& host_path) {
  HANDLE host = ::CreateFileA(host_path.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (host == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileIdentity> identity = identity_of_handle(host);
  ::CloseHandle(host);
  return identity;
}

}  // namespace

DosReply WindowsFiles::create_new_file(std::string_view path) {
  Resolved found = resolve(path);
  if (found.refusal != 0) return refused(found.refusal);
  HANDLE host = ::CreateFileA(found.host_path.c_str(), GENERIC_READ | GENERIC_WRITE, share_all,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (host == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      return refused(dos_error::file_exists);
    return failed(error, WindowsOperation::create);
  }
  DosReply made = opened(host);
  if (made.done()) {
    open_files_[static_cast<Handle>(made.value)].host_path = found.host_path;
    open_files_[static_cast<Handle>(made.value)].written = true;
  }
  return made;
}

void WindowsFiles::finish_new_file(Handle handle, std::string_view permissions_from) {
  auto file = open_files_.find(handle);
  if (file == open_files_.end() || file->second.host_path.empty()) return;
  const std::string target = std::exchange(file->second.host_path, std::string());
  Resolved source = resolve(permissions_from);
  DWORD attributes = source.refusal == 0 ? ::GetFileAttributesA(source.host_path.c_str())
                                         : INVALID_FILE_ATTRIBUTES;
  constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ::SetFileAttributesA(target.c_str(), attributes == INVALID_FILE_ATTRIBUTES
                                           ? FILE_ATTRIBUTE_NORMAL
                                           : (attributes & kept) | FILE_ATTRIBUTE_ARCHIVE);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  DWORD needed = 0;
  ::GetFileSecurityA(source.host_path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return;
  std::vector<unsigned char> descriptor(needed);
  if (::GetFileSecurityA(source.host_path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(),
                         needed, &needed))
    ::SetFileSecurityA(target.c_str(), DACL_SECURITY_INFORMATION, descriptor.data());
}

std::optional<FileIdentity> WindowsFiles::handle_identity(Handle handle) {
  HANDLE host = host_handle(handle);
  return host ? identity_of_handle(host) : std::nullopt;
}

std::optional<FileVersion> WindowsFiles::handle_version(Handle handle, VersionAt when) {
  auto found = open_files_.find(handle);
  if (found == open_files_.end()) return std::nullopt;
  return when == VersionAt::open ? found->second.at_open : version_of(found->second.host);
}

std::optional<EntryStatus> WindowsFiles::entry_status(std::string_view path) {
  Resolved found = resolve(path);
  EntryStatus entry;
  if (found.refusal != 0) return entry;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(found.host_path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return entry;
    return std::nullopt;
  }
  entry.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryStatus::Kind::other
               : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)  ? EntryStatus::Kind::directory
                                                                     : EntryStatus::Kind::file;
  entry.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  entry.finished = !(data.dwFileAttributes & FILE_ATTRIBUTE_TEMPORARY);
  std::optional<FileIdentity> identity = identity_at(found.host_path);
  if (!identity) return std::nullopt;
  entry.identity = *identity;
  return entry;
}

DosReply WindowsFiles::remove_entry(std::string_view path, std::optional<FileIdentity> only) {
  Resolved found = resolve(path);
  if (found.refusal != 0) return refused(found.refusal);
  const DWORD attributes = ::GetFileAttributesA(found.host_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return failed(::GetLastError(), WindowsOperation::remove);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return refused(dos_error::access_denied);
  if (only && identity_at(found.host_path) != only) return refused(dos_error::file_not_found);
  if (attributes & FILE_ATTRIBUTE_READONLY)
    ::SetFileAttributesA(found.host_path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!::DeleteFileA(found.host_path.c_str()))
    return failed(::GetLastError(), WindowsOperation::remove);
  return DosReply::ok();
}

DosReply WindowsFiles::replace_file(std::string_view new_path, std::string_view table_path,
                                    FileIdentity new_file, FileIdentity table_file) {
  Resolved replacing = resolve(new_path);
  if (replacing.refusal != 0) return refused(replacing.refusal);
  Resolved table = resolve(table_path);
  if (table.refusal != 0) return refused(table.refusal);
  const DWORD attributes = ::GetFileAttributesA(table.host_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      ::GetFileAttributesA(replacing.host_path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return refused(dos_error::file_not_found);
  // A read-only table is kept, as a delete keeps it.
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
    return refused(dos_error::access_denied);
  if (identity_at(replacing.host_path) != new_file || identity_at(table.host_path) != table_file)
    return refused(dos_error::access_denied);
  if (!::MoveFileExA(replacing.host_path.c_str(), table.host_path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failed(::GetLastError(), WindowsOperation::rename);
  return DosReply::ok();
}

void WindowsFiles::let_go_turn() {
  if (turn_) ::CloseHandle(turn_);
  turn_ = nullptr;
  turn_path_.clear();
}

DosReply WindowsFiles::confirm_turn() {
  if (!turn_) return DosReply::ok();
  const std::optional<FileIdentity> locked = identity_of_handle(turn_);
  if (!locked) return failed(::GetLastError(), WindowsOperation::open);
  const std::optional<FileIdentity> there = identity_at(turn_path_);
  if (there == locked) return DosReply::ok();
  if (!there) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      return failed(error, WindowsOperation::open);
  }
  last_extended_error_ = extended_error::lock_violation;
  return DosReply::refusal(dos_error::access_denied);
}

DosReply WindowsFiles::take_turn(std::string_view path, std::string_view permissions_from) {
  if (turn_) {
    // Held already: still the turn while the file locked stands at its
    // name; otherwise it is let go and taken again.
    const DosReply held = confirm_turn();
    if (held.done() || held.kind != DosReply::Kind::refused ||
        last_extended_error_ != extended_error::lock_violation)
      return held;
    let_go_turn();
  }
  Resolved found = resolve(path);
  if (found.refusal != 0) return refused(found.refusal);
  HANDLE lock = ::CreateFileA(found.host_path.c_str(), GENERIC_READ | GENERIC_WRITE, share_all,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    const bool missing =
        ::GetFileAttributesA(found.host_path.c_str()) == INVALID_FILE_ATTRIBUTES;
    // A directory that takes no new file, or a disk that takes no change:
    // this run can then neither delete nor rename there, so it cannot harm
    // the table, and goes on to meet its own error as before.
    if (error == ERROR_WRITE_PROTECT || (error == ERROR_ACCESS_DENIED && missing))
      return DosReply::ok();
    last_extended_error_ = 0x05;
    return DosReply::refusal(dos_error::access_denied);
  }
  // Polled, with a pause that grows, so a long wait costs next to nothing.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = turn_deadline_ ? *turn_deadline_ : Clock::now() + turn_wait_;
  std::chrono::milliseconds pause{1};
  for (;;) {
    OVERLAPPED whole{};
    if (::LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
      turn_ = lock;
      turn_path_ = found.host_path;
      // The lock is the turn only on the file that stands at the name: one
      // removed or replaced while this run waited is let go, and the turn
      // taken again on what stands there, within the same wait.
      const DosReply held = confirm_turn();
      if (held.done() || held.kind != DosReply::Kind::refused ||
          last_extended_error_ != extended_error::lock_violation) {
        if (!held.done()) let_go_turn();
        return held;
      }
      let_go_turn();
      if (Clock::now() >= deadline) return DosReply::refusal(dos_error::access_denied);
      turn_deadline_ = deadline;
      const DosReply again = take_turn(path, permissions_from);
      turn_deadline_.reset();
      return again;
    }
    DWORD error = ::GetLastError();
    const Clock::time_point now = Clock::now();
    if ((error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) || now >= deadline) {
      ::CloseHandle(lock);
      // A disk without locks: a turn that cannot be had is not taken for
      // granted either.
      last_extended_error_ = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
                                 ? extended_error::lock_violation
                                 : 0x05;
      return DosReply::refusal(dos_error::access_denied);
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace quorvel::host
