#include "components/guardrails/sqlite_audit_log.hpp"

#include "base/stored_object.hpp"
#include "components/config/config.hpp"

#include <boost/asio/post.hpp>
#include <boost/json/serialize.hpp>
#include <spdlog/spdlog.h>

#include <future>

namespace ostrel::guardrails {

namespace json = boost::json;

json::object AuditEntry::to_dict() const {
  return {{"id", id},       {"timestamp", timestamp}, {"action", action}, {"tool_name", tool_name},
          {"decision", decision}, {"tier", tier},   {"details", details}};
}

namespace {

// A damaged log is set aside, so the gateway starts with a fresh one rather than not at all.
const std::filesystem::path& usable(const std::filesystem::path& file) {
  if (auto aside = sqlite::set_aside_if_damaged(file))
    spdlog::warn("audit log: {} is damaged; it was set aside as {} and a fresh log started", file.string(),
                 aside->string());
  return file;
}

}  // namespace

std::filesystem::path SqliteAuditLog::default_path() {
  return config::OstrelConfig::default_path().parent_path() / "audit.db";
}

SqliteAuditLog::SqliteAuditLog(std::filesystem::path file, Clock clock)
    : file_(std::move(file)), clock_(std::move(clock)) {
  // A stored log is opened at once, off the caller's thread (a damaged one is set aside then);
  // with no file yet, the first entry makes it, and reads meanwhile find nothing.
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return;
  boost::asio::post(thread_.executor(), [this] {
    try {
      writer();
    } catch (const std::exception& e) {
      spdlog::error("audit log: {} cannot be opened yet: {}", file_.string(), e.what());
    }
  });
}

sqlite::Database& SqliteAuditLog::writer() {
  if (writer_) return *writer_;
  auto db = std::make_unique<sqlite::Database>(usable(file_));
  db->migrate({
      [](sqlite::Database& db) {
        db.run(
            "CREATE TABLE audit_log ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " timestamp TEXT NOT NULL,"
            " action TEXT NOT NULL,"
            " tool_name TEXT NOT NULL DEFAULT '',"
            " decision TEXT NOT NULL DEFAULT '',"
            " tier TEXT NOT NULL DEFAULT '',"
            " details TEXT NOT NULL DEFAULT '{}')");
      },
  });
  writer_ = std::move(db);
  writer_open_ = true;
  return *writer_;
}

std::shared_ptr<sqlite::Database> SqliteAuditLog::reader() {
  constexpr auto kWait = std::chrono::milliseconds(20);
  if (writer_open_) {
    if (!reader_) reader_ = std::make_shared<sqlite::Database>(file_, kWait);
    return reader_;
  }
  // Until the writer has opened the file (it may be waiting for a lock, or setting a damaged
  // file aside), a connection of this read only, so none is kept on a file about to be replaced.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file_, ec)) return nullptr;
  auto interim = std::make_shared<sqlite::Database>(file_, kWait);
  if (interim->scalar("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = 'audit_log'") == 0)
    return nullptr;
  return interim;
}

std::vector<AuditEntry> SqliteAuditLog::recent(std::int64_t limit, std::int64_t offset) {
  std::vector<AuditEntry> entries;
  if (limit <= 0) return entries;
  auto reader = this->reader();
  if (!reader) return entries;
  auto rows = reader->query(
      "SELECT id, timestamp, action, tool_name, decision, tier, details FROM audit_log"
      " ORDER BY id DESC LIMIT ? OFFSET ?",
      limit, std::max<std::int64_t>(offset, 0));
  while (rows.step()) {
    const std::int64_t id = rows.integer(0);
    entries.push_back({id, rows.text(1), rows.text(2), rows.text(3), rows.text(4), rows.text(5),
                       base::stored_object(rows.text(6), "the details of audit entry " + std::to_string(id))});
  }
  return entries;
}

std::int64_t SqliteAuditLog::count() {
  auto reader = this->reader();
  return reader ? reader->scalar("SELECT COUNT(*) FROM audit_log") : 0;
}

std::int64_t SqliteAuditLog::record(const AuditEntry& entry) {
  std::packaged_task<std::int64_t()> task([&] { return insert(entry); });
  auto id = task.get_future();
  boost::asio::post(thread_.executor(), [&task] { task(); });
  return id.get();
}

void SqliteAuditLog::record_later(AuditEntry entry) {
  // The time is the moment of the action, not of the write.
  boost::asio::post(thread_.executor(), [this, entry = std::move(entry), now = clock_()]() {
    try {
      insert_at(entry, now);
    } catch (const std::exception& e) {
      spdlog::error("audit log: cannot record a {} entry: {}", entry.action, e.what());
    }
  });
}

void SqliteAuditLog::flush() {
  std::promise<void> done;
  boost::asio::post(thread_.executor(), [&done] { done.set_value(); });
  done.get_future().wait();
}

std::int64_t SqliteAuditLog::insert(const AuditEntry& entry) { return insert_at(entry, clock_()); }

std::int64_t SqliteAuditLog::insert_at(const AuditEntry& entry, std::chrono::system_clock::time_point time) {
  sqlite::Database& writer = this->writer();
  writer.run("INSERT INTO audit_log (timestamp, action, tool_name, decision, tier, details) VALUES (?, ?, ?, ?, ?, ?)",
          sqlite::timestamp_text(time), entry.action, entry.tool_name, entry.decision, entry.tier,
          json::serialize(entry.details));
  return writer.last_insert_rowid();
}

}  // namespace ostrel::guardrails
