#pragma once
// A small owner of one SQLite connection: prepared statements with bound parameters,
// transactions that roll back when the work throws, and schema versions kept in
// PRAGMA user_version. Used from one thread at a time: the stores give each writing connection
// a thread of its own, so a statement that waits for another program's lock never holds the loop.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel::sqlite {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
  Error(const std::string& what, int code) : std::runtime_error(what), code(code) {}
  // SQLite's extended result code, 0 when the error did not come from SQLite.
  int code = 0;
  // The file is not a database, or its content is damaged.
  bool corrupt() const;
  // Another connection holds a lock the statement needed for longer than the busy timeout.
  bool busy() const;
  // A write was refused because the connection (or the file) can only be read.
  bool read_only() const;
};

// The file was written by a newer build, with a schema version this one does not know.
struct NewerSchema : Error {
  using Error::Error;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Parameters are numbered from 1, in the order of the ?s of the statement.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, const std::optional<std::string>& value);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }

  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances to the next row: true while there is one, false when done.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  bool is_null(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// How a database file is opened.
enum class Access {
  // Created if needed, with WAL journaling: the usual way.
  read_write,
  // An existing file, for reading only, for when it cannot be written (a read-only folder, a full
  // disk). Opened as it is shared with writers where SQLite can, else as a file nobody changes
  // (possible only when no write-ahead log holds changes the file lacks). Writes fail (read_only()).
  read_only,
};

class Database {
 public:
  // Opens (creating if needed) the database file with WAL journaling and foreign keys on.
  // The parent folder is created with mode 0700. A statement that finds the file locked by
  // another connection retries for up to `busy_timeout` before it fails. With Access::read_only
  // the file must exist and nothing is created.
  explicit Database(const std::filesystem::path& file,
                    std::chrono::milliseconds busy_timeout = std::chrono::milliseconds(5000),
                    Access access = Access::read_write);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  template <class... Args>
  Statement query(std::string_view sql, const Args&... args) {
    Statement statement(db_, sql);
    statement.bind_all(args...);
    return statement;
  }
  template <class... Args>
  void run(std::string_view sql, const Args&... args) {
    query(sql, args...).run();
  }
  // Runs an INSERT, UPDATE or DELETE and answers the rows it changed, so a change and the check
  // that its row exists are one statement: of callers racing for one row, one finds it.
  template <class... Args>
  std::int64_t run_counting(std::string_view sql, const Args&... args) {
    run(sql, args...);
    return changes();
  }
  // A single integer answered by a query (COUNT(*), PRAGMA values).
  template <class... Args>
  std::int64_t scalar(std::string_view sql, const Args&... args) {
    Statement statement = query(sql, args...);
    if (!statement.step()) throw Error("query returned no row: " + std::string(sql));
    return statement.integer(0);
  }

  // Runs `work` inside BEGIN IMMEDIATE ... COMMIT; rolls back and rethrows if it throws.
  template <class Work>
  auto transaction(Work&& work) -> decltype(work()) {
    run("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        run("COMMIT");
      } else {
        auto result = work();
        run("COMMIT");
        return result;
      }
    } catch (...) {
      rollback();
      throw;
    }
  }

  // Brings the schema from its stored PRAGMA user_version up to `migrations.size()`, running
  // each missing step and the version bump in one transaction. A file written by a newer
  // schema than this build knows is refused (NewerSchema) rather than modified.
  void migrate(const std::vector<std::function<void(Database&)>>& migrations);
  std::int64_t user_version();

  // Rows changed by the last INSERT, UPDATE or DELETE; rowid of the last INSERT.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  void rollback() noexcept;
  void open_for_reading(std::chrono::milliseconds busy_timeout);
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

// Moves a damaged database file out of the way as "<file>.bad-<UTC time>", with its journal
// files, so the copy can still be opened as it was; answers its new name. Throws
// std::system_error.
std::filesystem::path set_aside(const std::filesystem::path& file);

// Sets `file` aside (see above) when SQLite finds that it is not a database or that its schema
// is damaged, so that the caller opens a fresh one; answers the name it was given, or nothing
// when the file is absent or sound. Other failures to open (a lock held elsewhere, permissions)
// leave it alone: the caller's own opening reports them.
std::optional<std::filesystem::path> set_aside_if_damaged(const std::filesystem::path& file);

// A UTC time as stored in our tables: "2024-05-01T12:34:56.789Z". Texts of this fixed width
// sort in time order, so they can be compared in SQL.
std::string timestamp_text(std::chrono::system_clock::time_point time);

}  // namespace ostrel::sqlite
