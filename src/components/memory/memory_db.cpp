#include "components/memory/memory_db.hpp"

#include "components/config/config.hpp"

#include <spdlog/spdlog.h>

namespace ostrel::memory {

namespace {

// A damaged file is set aside (kept whole for recovery), so the gateway starts with a fresh one
// rather than not at all.
const std::filesystem::path& usable(const std::filesystem::path& file) {
  if (auto aside = sqlite::set_aside_if_damaged(file))
    spdlog::warn("memory: {} is damaged; it was set aside as {} and a fresh one made", file.string(), aside->string());
  return file;
}

}  // namespace

std::filesystem::path MemoryDb::default_path() {
  return config::OstrelConfig::default_path().parent_path() / "memory.db";
}

MemoryDb::MemoryDb(std::filesystem::path file, Clock clock) : file_(std::move(file)), clock_(std::move(clock)) {
  // A stored file is opened at once, off the caller's thread; a failure is reported by the work
  // that meets it. With no file yet, the first work makes it.
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return;
  boost::asio::post(thread_.executor(), [this] {
    try {
      open();
    } catch (const std::exception& e) {
      spdlog::error("memory: {} cannot be opened yet: {}", file_.string(), e.what());
    }
  });
}

void MemoryDb::open() {
  if (db_ && !read_only_) return;
  if (db_ && clock_() < retry_writing_at_) return;
  try {
    open_for_writing();
  } catch (const sqlite::NewerSchema&) {
    throw;
  } catch (const sqlite::Error& e) {
    if (e.corrupt()) throw;
    retry_writing_at_ = clock_() + kRetryWriting;
    if (!db_) open_for_reading(e);  // a connection that reads already stays
    return;
  }
  if (read_only_) spdlog::info("memory: {} can be written again", file_.string());
  read_only_ = false;
}

void MemoryDb::open_for_reading(const sqlite::Error& why) {
  std::unique_ptr<sqlite::Database> db;
  try {
    db = std::make_unique<sqlite::Database>(file_, std::chrono::milliseconds(5000), sqlite::Access::read_only);
  } catch (const sqlite::Error&) {
    throw why;
  }
  // A file of another schema version would need changes before the stores can read it.
  if (db->user_version() != static_cast<std::int64_t>(schema().size())) throw why;
  db_ = std::move(db);
  read_only_ = true;
  why_read_only_ = why.what();
  spdlog::warn("memory: {} cannot be written ({}); it is read as it is, and opened for writing again when possible",
               file_.string(), why_read_only_);
}

sqlite::Error MemoryDb::refused_write(const sqlite::Error& e) const {
  return sqlite::Error(file_.string() + " can only be read now, so the change was not saved (" + why_read_only_ + ")",
                       e.code);
}

void MemoryDb::open_for_writing() {
  auto db = std::make_unique<sqlite::Database>(usable(file_));
  db->migrate(schema());
  db_ = std::move(db);
}

const std::vector<std::function<void(sqlite::Database&)>>& MemoryDb::schema() {
  // Messages, summaries and checkpoints belong to their conversation and go with it. Facts,
  // goals and plans only mention a conversation: they outlive it and may name one that was
  // never stored. AUTOINCREMENT keeps a deleted id from being given to a new row, so a stale
  // screen cannot delete the wrong fact.
  static const std::vector<std::function<void(sqlite::Database&)>> steps{
      [](sqlite::Database& db) {
        db.run(
            "CREATE TABLE conversations ("
            " id TEXT PRIMARY KEY,"
            " title TEXT NOT NULL DEFAULT '',"
            " created_at TEXT NOT NULL,"
            " updated_at TEXT NOT NULL)");
        db.run("CREATE INDEX conversations_by_update ON conversations (updated_at)");
        db.run(
            "CREATE TABLE messages ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " conversation_id TEXT NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,"
            " role TEXT NOT NULL,"
            " content TEXT NOT NULL,"
            " created_at TEXT NOT NULL)");
        db.run("CREATE INDEX messages_by_conversation ON messages (conversation_id, id)");
        db.run(
            "CREATE TABLE summaries ("
            " conversation_id TEXT PRIMARY KEY REFERENCES conversations (id) ON DELETE CASCADE,"
            " summary TEXT NOT NULL,"
            " updated_at TEXT NOT NULL)");
        db.run(
            "CREATE TABLE checkpoints ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " conversation_id TEXT NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,"
            " label TEXT NOT NULL DEFAULT '',"
            " state TEXT NOT NULL DEFAULT '{}',"
            " created_at TEXT NOT NULL)");
        db.run("CREATE INDEX checkpoints_by_conversation ON checkpoints (conversation_id, id)");
        db.run(
            "CREATE TABLE facts ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " category TEXT NOT NULL,"
            " content TEXT NOT NULL,"
            " conversation_id TEXT,"
            " created_at TEXT NOT NULL)");
        db.run("CREATE INDEX facts_by_category ON facts (category, id)");
        db.run(
            "CREATE TABLE goals ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " description TEXT NOT NULL,"
            " conversation_id TEXT,"
            " active INTEGER NOT NULL DEFAULT 1,"
            " created_at TEXT NOT NULL,"
            " updated_at TEXT NOT NULL)");
        db.run("CREATE INDEX goals_by_conversation ON goals (conversation_id, id)");
        db.run(
            "CREATE TABLE plans ("
            " id TEXT PRIMARY KEY,"
            " title TEXT NOT NULL,"
            " goal TEXT,"
            " conversation_id TEXT,"
            " status TEXT NOT NULL,"
            " created_at TEXT NOT NULL,"
            " updated_at TEXT NOT NULL)");
        db.run("CREATE INDEX plans_by_update ON plans (updated_at)");
        db.run(
            "CREATE TABLE plan_steps ("
            " plan_id TEXT NOT NULL REFERENCES plans (id) ON DELETE CASCADE,"
            " step_index INTEGER NOT NULL,"
            " detail TEXT NOT NULL,"
            " status TEXT NOT NULL,"
            " result TEXT,"
            " updated_at TEXT NOT NULL,"
            " PRIMARY KEY (plan_id, step_index))");
      },
  };
  return steps;
}

}  // namespace ostrel::memory
