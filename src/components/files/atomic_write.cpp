#include "components/files/atomic_write.hpp"

#include "base/stored_size.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace ostrel::files {

namespace {

[[noreturn]] void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::string_view kTemporaryTemplate = "XXXXXX";  // six letters or digits, as mkstemp(3) makes them

// The name of the temporary file beside `name`: ".<name>.tmp-XXXXXX", with <name> cut short (at a
// UTF-8 character boundary) where the whole would pass the 255 bytes a file name can have, so any
// file that can exist can also be written this way.
std::string temporary_name(std::string name) {
  constexpr std::size_t kNameMax = 255;
  const std::size_t room = kNameMax - 1 - kTemporaryMark.size() - kTemporaryTemplate.size();
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return "." + name + std::string(kTemporaryMark) + std::string(kTemporaryTemplate);
}

// Creates the temporary file for `name` in the folder open as `dir`: the name is made as
// mkstemp(3) makes its names (six letters or digits), exclusively, so no file is ever reused.
int create_temporary(int dir, std::string& temp, const std::string& name, mode_t mode) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string pattern = temporary_name(name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = pattern;
    for (char& c : std::span(temp).last(kTemporaryTemplate.size())) c = kLetters[random() % kLetters.size()];
    const int fd = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  const std::size_t tail = kTemporaryMark.size() + kTemporaryTemplate.size();
  // At least one character of the file's own name between the leading dot and the mark.
  if (name.size() < 2 + tail || name.front() != '.') return false;
  if (name.substr(name.size() - tail, kTemporaryMark.size()) != kTemporaryMark) return false;
  const std::string_view filled = name.substr(name.size() - kTemporaryTemplate.size());
  return std::all_of(filled.begin(), filled.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

void write_atomically_at(int dir, const std::filesystem::path& folder, const std::string& name, std::string_view bytes,
                         mode_t mode, ModeRule rule) {
  const std::string shown = (folder / name).string();
  std::string temp;
  int fd = create_temporary(dir, temp, name, mode);
  if (fd < 0) throw_errno("cannot create a temporary file in " + folder.string());
  auto fail = [&](const std::string& what) {
    int saved = errno;
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    errno = saved;
    throw_errno(what);
  };
  if (rule == ModeRule::exact && ::fchmod(fd, mode) != 0) fail("cannot set the mode of " + (folder / temp).string());
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot write " + (folder / temp).string());
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("cannot sync " + (folder / temp).string());
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) fail("cannot write " + (folder / temp).string());
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) fail("cannot replace " + shown);
  if (::fsync(dir) != 0) throw_errno("cannot sync " + folder.string());
}

void write_atomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode, std::uint64_t max_bytes) {
  base::check_storable(file.filename().string(), bytes.size(), max_bytes);
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_errno("cannot open " + dir.string());
  try {
    write_atomically_at(fd, dir, file.filename().string(), bytes, mode, ModeRule::exact);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

}  // namespace ostrel::files
