#pragma once
// Reading a file the gateway does not control: anything under the home folder may be a named pipe,
// a device, a link to one, a folder, huge or half-written. One reader serves them all: the name is
// opened without reading (O_PATH), only a regular file is then opened for reading, never more than
// the caller's cap is read, and opening never waits (no pipe, no device is ever opened to read).
// Every outcome other than `ok` is a value, so each caller answers it as that file's "cannot be
// read" case.
#include "base/unique_fd.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace ostrel::base {

enum class ReadOutcome {
  ok,           // `bytes` holds the whole file
  missing,      // no such file (or a folder on the way is missing)
  not_regular,  // a folder, pipe, socket or device, or a link where links are refused
  too_large,    // more bytes than the cap
  io_error,     // the system refused (`error` holds errno): permissions, I/O error, a link loop
};

struct ReadOptions {
  // The most bytes the caller accepts; a larger file is `too_large`, nothing of it is kept.
  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
  // false: a symbolic link as the last component is refused (`not_regular`).
  bool follow_links = true;
};

struct FileRead {
  ReadOutcome outcome = ReadOutcome::missing;
  std::string bytes;     // the content, when ok
  struct stat facts {};  // the opened file's facts (device, inode, mode, size…), when it was opened
  int error = 0;         // errno, for io_error

  bool ok() const { return outcome == ReadOutcome::ok; }
  // The reason as an error code: errno values in the generic category, and the reader's own
  // "not a regular file" / "larger than allowed".
  std::error_code code() const;
  // "cannot read <file>: <reason>" as an exception to throw; never holds the file's content.
  std::system_error failure(const std::filesystem::path& file) const;
};

FileRead read_regular_file(const std::filesystem::path& file, const ReadOptions& options);

// The same for `rel` below the folder open as `dir`, reached as open_beneath() reaches it: no
// link on the way (then `io_error` with ELOOP) and nothing outside the folder (EXDEV).
// `options.follow_links` does not apply.
FileRead read_regular_file_at(int dir, const std::filesystem::path& rel, const ReadOptions& options);

// Open a file for reading as the readers above would, without reading it: the descriptor, with
// `outcome`, `facts` and `error` of `opened` set as a read sets them (`ok` when the descriptor is
// valid; `facts` set once the file was found, even when it could not be opened for reading).
UniqueFd open_regular_file(const std::filesystem::path& file, FileRead& opened);  // links followed
UniqueFd open_regular_file_at(int dir, const std::filesystem::path& rel, FileRead& opened);

// Reads the whole file open as `fd` into `r.bytes`, as the readers above do once a file is open:
// `r.outcome` becomes `too_large` past `max_bytes` (nothing kept) or `io_error` on a failed read.
void read_all(int fd, std::uint64_t max_bytes, FileRead& r);

// The reader's "not a regular file", for callers that refuse such a file on their own.
std::error_code not_regular_file_error();

// Size caps fitting what the gateway keeps in each kind of file.
inline constexpr std::uint64_t kSettingsFileCap = 4u << 20;  // configuration, keys, connectors, metadata, token
inline constexpr std::uint64_t kDocumentCap = 16u << 20;     // skills, scripts, workflows, customization, logs
inline constexpr std::uint64_t kLogCap = 64u << 20;          // logs kept as JSON lines
inline constexpr std::uint64_t kImageCap = 64u << 20;        // the latest screenshot

}  // namespace ostrel::base
