/*
 * Reads and writes the agent's conversations, messages, summaries, checkpoints, facts and goals in
 * the shared memory database. Every query is a lambda handed to MemoryDb: the read methods are
 * coroutines that await run(), and the write methods block in run_now(), so the connection is only
 * used on the database's own thread. A write that adds to a conversation first touches that
 * conversation's row, in the same transaction as the insert, so the conversation its foreign key
 * names is there before the row goes in. Results are JSON objects keyed by the stored column
 * names.
 */
#include "components/memory/sqlite_memory_store.hpp"

#include "base/stored_object.hpp"

#include <boost/json/serialize.hpp>

#include <algorithm>

namespace ostrel::memory {

namespace json = boost::json;
using sqlite::Statement;

namespace {

// A NULL column becomes JSON null rather than an empty string, so a fact or goal that names no
// conversation reads as null.
json::value optional_text(const Statement& row, int column) {
  if (row.is_null(column)) return nullptr;
  return json::string(row.text(column));
}

// Column indexes follow kGoalColumns exactly; active is stored as an integer and any nonzero value
// reads as true.
json::object goal_record(const Statement& row) {
  return {{"id", row.integer(0)},         {"description", row.text(1)},  {"conversation_id", optional_text(row, 2)},
          {"active", row.integer(3) != 0}, {"created_at", row.text(4)}, {"updated_at", row.text(5)}};
}

// Both goal listings append their WHERE and ORDER BY to this, so goal_record's indexes stay valid.
constexpr const char* kGoalColumns = "SELECT id, description, conversation_id, active, created_at, updated_at FROM goals";

}  // namespace

// An upsert: a new id gets an empty title with created_at and updated_at both set to now, while an
// existing id keeps its title and created_at and only updated_at moves. It calls db() directly, so
// it must run inside run() or run_now().
void SqliteMemoryStore::touch_conversation(const std::string& conv_id, const std::string& now) {
  db_->db().run(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, '', ?, ?)"
      " ON CONFLICT (id) DO UPDATE SET updated_at = excluded.updated_at",
      conv_id, now, now);
}

// Newest update first, with rowid DESC putting the later-inserted conversation first when two
// share an updated_at. A negative limit is clamped to 0 and gives an empty list, because SQLite
// reads a negative LIMIT as no limit at all.
awaitable<json::array> SqliteMemoryStore::list_conversations(std::int64_t limit) {
  co_return co_await db_->run([&]() -> json::array {
    json::array list;
    auto rows = db_->db().query(
        "SELECT c.id, c.title, c.created_at, c.updated_at,"
        " (SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id)"
        " FROM conversations c ORDER BY c.updated_at DESC, c.rowid DESC LIMIT ?",
        std::max<std::int64_t>(limit, 0));
    while (rows.step())
      list.push_back(json::object{{"id", rows.text(0)},
                                  {"title", rows.text(1)},
                                  {"created_at", rows.text(2)},
                                  {"updated_at", rows.text(3)},
                                  {"message_count", rows.integer(4)}});
    return list;
  });
}

// Ids grow with each insert, so ordering by id returns the messages in the order they were added.
// An unknown conversation gives an empty array. The coroutine takes its parameters by value, so
// they live in its frame while the lambda, which captures by reference, runs on the other thread.
awaitable<json::array> SqliteMemoryStore::get_messages(std::string conv_id) {
  co_return co_await db_->run([&]() -> json::array {
    json::array list;
    auto rows = db_->db().query(
        "SELECT id, role, content, created_at FROM messages WHERE conversation_id = ? ORDER BY id", conv_id);
    while (rows.step())
      list.push_back(json::object{{"id", rows.integer(0)},
                                  {"conversation_id", conv_id},
                                  {"role", rows.text(1)},
                                  {"content", rows.text(2)},
                                  {"created_at", rows.text(3)}});
    return list;
  });
}

// An unknown id matches no row, so nothing changes and no error is reported.
awaitable<void> SqliteMemoryStore::rename_conversation(std::string conv_id, std::string title) {
  co_await db_->run([&] {
    db_->db().run("UPDATE conversations SET title = ? WHERE id = ?", title, conv_id);
  });
}

// Worked example: with days = 30 the cutoff is now minus 720 hours. A days value of 0 or less, or
// one larger than the days elapsed since 1970, returns 0 before any time arithmetic runs.
awaitable<std::int64_t> SqliteMemoryStore::cleanup_stale_conversations(std::int64_t days) {
  co_return co_await db_->run([&]() -> std::int64_t {
    using namespace std::chrono;
    // Stored times are after 1970, so an age reaching back before it finds nothing; checking
    // this first also keeps a huge `days` from overflowing the arithmetic.
    const auto since_epoch = duration_cast<hours>(db_->now_time().time_since_epoch()).count() / 24;
    if (days <= 0 || days > since_epoch) return 0;
    const std::string cutoff = sqlite::timestamp_text(db_->now_time() - hours(24) * days);
    auto& db = db_->db();
    // Messages, summaries and checkpoints go with their conversation (ON DELETE CASCADE).
    return db.transaction([&] {
      db.run("DELETE FROM conversations WHERE updated_at < ?", cutoff);
      // This is read inside the same transaction as the DELETE, so it gives that statement's own
      // count.
      return db.changes();
    });
  });
}

// All counts are taken inside one run() call, one after another on the database thread.
// fact_categories maps each category name to its count, in alphabetical order.
awaitable<json::object> SqliteMemoryStore::get_memory_stats() {
  co_return co_await db_->run([&]() -> json::object {
    auto& db = db_->db();
    json::object categories;
    auto rows = db.query("SELECT category, COUNT(*) FROM facts GROUP BY category ORDER BY category");
    while (rows.step()) categories[rows.text(0)] = rows.integer(1);
    return json::object{{"conversations", db.scalar("SELECT COUNT(*) FROM conversations")},
                           {"messages", db.scalar("SELECT COUNT(*) FROM messages")},
                           {"facts", db.scalar("SELECT COUNT(*) FROM facts")},
                           {"fact_categories", std::move(categories)},
                           {"goals", db.scalar("SELECT COUNT(*) FROM goals")},
                           {"active_goals", db.scalar("SELECT COUNT(*) FROM goals WHERE active")},
                           {"summaries", db.scalar("SELECT COUNT(*) FROM summaries")},
                           {"checkpoints", db.scalar("SELECT COUNT(*) FROM checkpoints")}};
  });
}

// ?1 is used twice. When it is NULL the filter passes every fact; otherwise only that category
// passes. Newest first, and a negative limit becomes 0.
awaitable<json::array> SqliteMemoryStore::get_facts(std::optional<std::string> category, std::int64_t limit) {
  co_return co_await db_->run([&]() -> json::array {
    json::array list;
    auto rows = db_->db().query(
        "SELECT id, category, content, conversation_id, created_at FROM facts"
        " WHERE ?1 IS NULL OR category = ?1 ORDER BY id DESC LIMIT ?2",
        category, std::max<std::int64_t>(limit, 0));
    while (rows.step())
      list.push_back(json::object{{"id", rows.integer(0)},
                                  {"category", rows.text(1)},
                                  {"content", rows.text(2)},
                                  {"conversation_id", optional_text(rows, 3)},
                                  {"created_at", rows.text(4)}});
    return list;
  });
}

// Returns false when no fact has that id, for example one that was already deleted.
awaitable<bool> SqliteMemoryStore::delete_fact(std::int64_t fact_id) {
  co_return co_await db_->run([&]() -> bool {
    db_->db().run("DELETE FROM facts WHERE id = ?", fact_id);
    return db_->db().changes() > 0;
  });
}

// Same parameter scheme as get_facts, with the conversation instead of the category. Inactive
// goals are included.
awaitable<json::array> SqliteMemoryStore::get_all_goals(std::optional<std::string> conversation_id,
                                                        std::int64_t limit) {
  co_return co_await db_->run([&]() -> json::array {
    json::array list;
    auto rows = db_->db().query(std::string(kGoalColumns) +
                                    " WHERE ?1 IS NULL OR conversation_id = ?1 ORDER BY id DESC LIMIT ?2",
                                conversation_id, std::max<std::int64_t>(limit, 0));
    while (rows.step()) list.push_back(goal_record(rows));
    return list;
  });
}

// Only active goals, with no limit. A NULL conversation lists them across all conversations.
awaitable<json::array> SqliteMemoryStore::get_active_goals(std::optional<std::string> conversation_id) {
  co_return co_await db_->run([&]() -> json::array {
    json::array list;
    auto rows = db_->db().query(std::string(kGoalColumns) +
                                    " WHERE active AND (?1 IS NULL OR conversation_id = ?1) ORDER BY id DESC",
                                conversation_id);
    while (rows.step()) list.push_back(goal_record(rows));
    return list;
  });
}

// Returns JSON null when the conversation has no summary, rather than an empty object.
awaitable<json::value> SqliteMemoryStore::get_conversation_summary(std::string conv_id) {
  co_return co_await db_->run([&]() -> json::value {
    auto row = db_->db().query("SELECT summary, updated_at FROM summaries WHERE conversation_id = ?", conv_id);
    if (!row.step()) return nullptr;
    return json::object{{"conversation_id", conv_id}, {"summary", row.text(0)}, {"updated_at", row.text(1)}};
  });
}

// The state column holds the JSON text that add_checkpoint serialized. base::stored_object turns
// it back into the "state" value and is given a description that names the checkpoint, such as
// "the state of checkpoint 7".
awaitable<json::array> SqliteMemoryStore::list_checkpoints(std::string conv_id, std::int64_t limit) {
  co_return co_await db_->run([&]() -> json::array {
    json::array list;
    auto rows = db_->db().query(
        "SELECT id, label, state, created_at FROM checkpoints WHERE conversation_id = ? ORDER BY id DESC LIMIT ?",
        conv_id, std::max<std::int64_t>(limit, 0));
    while (rows.step()) {
      const std::int64_t id = rows.integer(0);
      list.push_back(json::object{{"id", id},
                                  {"conversation_id", conv_id},
                                  {"label", rows.text(1)},
                                  {"state", base::stored_object(rows.text(2), "the state of checkpoint " + std::to_string(id))},
                                  {"created_at", rows.text(3)}});
    }
    return list;
  });
}

// Creating and titling happen in one transaction, so the row is never visible without its title.
// For an existing id the title is overwritten and updated_at moves.
void SqliteMemoryStore::create_conversation(const std::string& conv_id, const std::string& title) {
  db_->run_now([&] {
    auto& db = db_->db();
    db.transaction([&] {
      touch_conversation(conv_id, db_->now());
      db.run("UPDATE conversations SET title = ? WHERE id = ?", title, conv_id);
    });
  });
}

// The returned id is read right after the message insert, not after the conversation upsert, so it
// is the message's id.
std::int64_t SqliteMemoryStore::add_message(const std::string& conv_id, const std::string& role,
                                            const std::string& content) {
  return db_->run_now([&]() -> std::int64_t {
    auto& db = db_->db();
    return db.transaction([&] {
      std::string now = db_->now();
      touch_conversation(conv_id, now);
      db.run("INSERT INTO messages (conversation_id, role, content, created_at) VALUES (?, ?, ?, ?)", conv_id, role,
             content, now);
      return db.last_insert_rowid();
    });
  });
}

// There is no touch and no transaction: a fact's conversation_id is free text and need not name a
// stored conversation.
std::int64_t SqliteMemoryStore::add_fact(const std::string& category, const std::string& content,
                                         const std::optional<std::string>& conversation_id) {
  return db_->run_now([&]() -> std::int64_t {
    auto& db = db_->db();
    db.run("INSERT INTO facts (category, content, conversation_id, created_at) VALUES (?, ?, ?, ?)", category, content,
           conversation_id, db_->now());
    return db.last_insert_rowid();
  });
}

std::int64_t SqliteMemoryStore::add_goal(const std::string& description,
                                         const std::optional<std::string>& conversation_id) {
  return db_->run_now([&]() -> std::int64_t {
    auto& db = db_->db();
    std::string now = db_->now();
    db.run("INSERT INTO goals (description, conversation_id, active, created_at, updated_at) VALUES (?, ?, 1, ?, ?)",
           description, conversation_id, now, now);
    return db.last_insert_rowid();
  });
}

// updated_at moves even when the goal already had that state. An unknown id returns false.
bool SqliteMemoryStore::set_goal_active(std::int64_t goal_id, bool active) {
  return db_->run_now([&]() -> bool {
    auto& db = db_->db();
    db.run("UPDATE goals SET active = ?, updated_at = ? WHERE id = ?", active, db_->now(), goal_id);
    return db.changes() > 0;
  });
}

// A conversation keeps one summary, and saving again replaces both its text and its time.
void SqliteMemoryStore::save_summary(const std::string& conv_id, const std::string& summary) {
  db_->run_now([&] {
    auto& db = db_->db();
    db.transaction([&] {
      std::string now = db_->now();
      touch_conversation(conv_id, now);
      db.run(
          "INSERT INTO summaries (conversation_id, summary, updated_at) VALUES (?, ?, ?)"
          " ON CONFLICT (conversation_id) DO UPDATE SET summary = excluded.summary, updated_at = excluded.updated_at",
          conv_id, summary, now);
    });
  });
}

// The state object is stored as serialized JSON text and read back by list_checkpoints. The new
// checkpoint's id is returned.
std::int64_t SqliteMemoryStore::add_checkpoint(const std::string& conv_id, const std::string& label,
                                               const json::object& state) {
  return db_->run_now([&]() -> std::int64_t {
    auto& db = db_->db();
    return db.transaction([&] {
      std::string now = db_->now();
      touch_conversation(conv_id, now);
      db.run("INSERT INTO checkpoints (conversation_id, label, state, created_at) VALUES (?, ?, ?, ?)", conv_id, label,
             json::serialize(state), now);
      return db.last_insert_rowid();
    });
  });
}

}  // namespace ostrel::memory
