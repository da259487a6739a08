#include "components/sqlite/database.hpp"

#include "components/files/private_file.hpp"
#include "components/files/private_folder.hpp"

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <ctime>
#include <system_error>
#include <vector>

namespace ostrel::sqlite {

namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  if (db == nullptr) throw Error(std::string(what) + ": out of memory", SQLITE_NOMEM);
  throw Error(std::string(what) + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
}

}  // namespace

bool Error::corrupt() const {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool Error::read_only() const { return (code & 0xff) == SQLITE_READONLY; }

bool Error::busy() const {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// ---- Statement ----

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    fail(db_, "cannot prepare \"" + std::string(sql) + "\"");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "cannot bind");
  return *this;
}
Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_, "cannot bind");
  return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    fail(db_, "cannot bind");
  return *this;
}
Statement& Statement::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "cannot bind");
  return *this;
}
Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "statement failed");
}

void Statement::run() {
  while (step()) {
  }
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  return data != nullptr ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}
std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

// ---- Database ----

namespace {

// "file:" URI of a path, for the query parameters SQLite reads from one.
std::string file_uri(const std::filesystem::path& file, std::string_view parameters) {
  std::string uri = "file:";
  for (char c : file.string()) {
    if (c == '?' || c == '#' || c == '%') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[static_cast<unsigned char>(c) >> 4];
      uri += kHex[static_cast<unsigned char>(c) & 0x0f];
    } else {
      uri += c;
    }
  }
  return uri + "?" + std::string(parameters);
}

// Opens `name` with `flags`; the connection, or throws (nothing left open).
sqlite3* open_connection(const std::string& name, int flags, const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    sqlite3_close(db);
    throw Error("cannot open " + file.string() + ": " + message, code);
  }
  sqlite3_extended_result_codes(db, 1);
  return db;
}

// A write-ahead log beside the file that holds changes the file itself lacks.
bool has_pending_log(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file.string() + "-wal", ec);
  return !ec && size > 0;
}

}  // namespace

Database::Database(const std::filesystem::path& file, std::chrono::milliseconds busy_timeout, Access access)
    : path_(file) {
#ifndef _WIN32
  // A pipe or device in the database's place would hold SQLite's first read for ever: refused,
  // never opened.
  if (struct stat facts {}; ::stat(file.c_str(), &facts) == 0 && !S_ISREG(facts.st_mode))
    throw Error("cannot open " + file.string() + ": not a regular file");
#endif
  if (access == Access::read_only) {
    open_for_reading(busy_timeout);
    return;
  }
  if (file.has_parent_path()) {
    try {
      files::make_private_folders(file.parent_path());
    } catch (const std::system_error&) {
      // Opening the database below says what is wrong with its folder.
    }
  }
#ifndef _WIN32
  // The file holds the user's conversations: create it readable by the user only. SQLite gives
  // its -wal and -shm files the same permissions.
  if (int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
#endif
  db_ = open_connection(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, file);
  try {
    sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout.count()));
    run("PRAGMA foreign_keys = ON");
    Statement journal(db_, "PRAGMA journal_mode = WAL");
    journal.run();
    run("PRAGMA synchronous = NORMAL");  // safe with WAL: a crash loses at most the last commits, never the file
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

void Database::open_for_reading(std::chrono::milliseconds busy_timeout) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path_, ec)) throw Error("cannot open " + path_.string() + ": no such file", SQLITE_CANTOPEN);
  constexpr int kFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  // Shared with writers first: SQLite needs the log's index file beside it for that (it cannot
  // make one in a read-only folder). Else read as a file nobody changes, which is true only when
  // no log holds changes the file lacks.
  std::vector<std::string> ways{file_uri(path_, "mode=ro")};
  if (!has_pending_log(path_)) ways.push_back(file_uri(path_, "immutable=1"));
  std::optional<Error> failure;
  for (const std::string& way : ways) {
    try {
      db_ = open_connection(way, kFlags, path_);
      sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout.count()));
      scalar("SELECT COUNT(*) FROM sqlite_schema");  // a connection opens its file on first use
      return;
    } catch (const Error& e) {
      sqlite3_close(db_);
      db_ = nullptr;
      if (!failure) failure = e;
    }
  }
  throw *failure;
}

Database::~Database() { sqlite3_close(db_); }

void Database::rollback() noexcept {
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Database::user_version() { return scalar("PRAGMA user_version"); }

void Database::migrate(const std::vector<std::function<void(Database&)>>& migrations) {
  const auto target = static_cast<std::int64_t>(migrations.size());
  transaction([&] {
    std::int64_t version = user_version();
    if (version > target)
      throw NewerSchema(path_.string() + " has schema version " + std::to_string(version) + ", newer than this build (" +
                  std::to_string(target) + ")");
    for (; version < target; ++version) migrations[static_cast<std::size_t>(version)](*this);
    // PRAGMA takes no bound parameters; the value is our own integer.
    run("PRAGMA user_version = " + std::to_string(target));
  });
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }
std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::filesystem::path set_aside(const std::filesystem::path& file) {
  const std::filesystem::path aside = files::set_aside(file);
  std::error_code ec;
  for (const char* journal : {"-wal", "-journal"}) {
    const std::filesystem::path from = file.string() + journal;
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, aside.string() + journal, ec);
  }
  std::filesystem::remove(file.string() + "-shm", ec);
  return aside;
}

std::optional<std::filesystem::path> set_aside_if_damaged(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  try {
    // The header and the schema are read: a file that is no database, or whose schema page is
    // damaged, fails here.
    Database probe(file, std::chrono::milliseconds(200));
    probe.scalar("SELECT COUNT(*) FROM sqlite_schema");
    return std::nullopt;
  } catch (const Error& e) {
    if (!e.corrupt()) return std::nullopt;
  }
  return set_aside(file);
}

std::string timestamp_text(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  auto millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

}  // namespace ostrel::sqlite
