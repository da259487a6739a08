#pragma once
// The audit log kept in SQLite ($HOME/.ostrel/audit.db by default), newest entry first.
// Entries are written on the log's own thread, so a write that waits for another process's lock
// on the file never holds the event loop; reads answer from a second connection whose wait for a
// lock is bounded to a few milliseconds (with WAL journaling readers do not wait for writers).
// Both connections are opened when first needed (the writer's at once, on its thread), so
// start-up never waits for the file either; a damaged file is set aside and a fresh one made.
#include "components/guardrails/guardrails.hpp"
#include "components/sqlite/database.hpp"
#include "base/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace ostrel::guardrails {

class SqliteAuditLog : public AuditLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  static std::filesystem::path default_path();

  explicit SqliteAuditLog(std::filesystem::path file, Clock clock = std::chrono::system_clock::now);

  std::vector<AuditEntry> recent(std::int64_t limit, std::int64_t offset) override;
  std::int64_t count() override;

  // Appends an entry (its id and timestamp are assigned here) and returns its id, once written.
  std::int64_t record(const AuditEntry& entry);
  // Appends an entry without waiting for the write; a failed write is logged.
  void record_later(AuditEntry entry);
  // Waits until every entry recorded so far is written.
  void flush();

 private:
  std::int64_t insert(const AuditEntry& entry);
  std::int64_t insert_at(const AuditEntry& entry, std::chrono::system_clock::time_point time);
  // Opens the writer (on thread_) with the schema, or the reader (on the loop), unless open.
  sqlite::Database& writer();
  // The connection reads use, on the loop; nothing while there is no log to read yet.
  std::shared_ptr<sqlite::Database> reader();

  std::filesystem::path file_;
  std::unique_ptr<sqlite::Database> writer_;  // used on thread_ only
  std::shared_ptr<sqlite::Database> reader_;  // kept once the writer has opened the file
  std::atomic<bool> writer_open_ = false;
  Clock clock_;
  base::WorkerPool thread_{1};  // last: joined before the connections close
};

}  // namespace ostrel::guardrails
