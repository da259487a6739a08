#include "components/scheduler/sqlite_scheduler.hpp"

#include "components/config/config.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

namespace ostrel::scheduler {

namespace asio = boost::asio;
namespace json = boost::json;
using std::chrono::milliseconds;

namespace {

// Times are stored as milliseconds since the epoch and shown as UTC texts.
std::int64_t to_millis(TimePoint t) { return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count(); }
TimePoint from_millis(std::int64_t ms) { return TimePoint(std::chrono::duration_cast<TimePoint::duration>(milliseconds(ms))); }

json::value time_text(const std::optional<TimePoint>& t) {
  return t ? json::value(sqlite::timestamp_text(*t)) : json::value(nullptr);
}
json::value time_text(const sqlite::Statement& row, int column) {
  return row.is_null(column) ? json::value(nullptr) : json::value(sqlite::timestamp_text(from_millis(row.integer(column))));
}
std::optional<std::int64_t> millis(const std::optional<TimePoint>& t) {
  return t ? std::optional(to_millis(*t)) : std::nullopt;
}

std::string new_job_id() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(12, '0');
  auto bits = random();
  for (char& c : id) {
    c = kHex[bits & 0xf];
    bits >>= 4;
  }
  return id;
}

// Cuts a text to `limit` bytes without splitting a UTF-8 character, and says so.
std::string capped(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "\n[output truncated]";
}

void migrate(sqlite::Database& db) {
  db.migrate({
      [](sqlite::Database& d) {
        d.run(
            "CREATE TABLE jobs ("
            " id TEXT PRIMARY KEY,"
            " name TEXT NOT NULL,"
            " schedule TEXT NOT NULL,"   // the schedule's JSON form
            " tool TEXT NOT NULL,"
            " arguments TEXT NOT NULL,"  // JSON object
            " paused INTEGER NOT NULL DEFAULT 0,"
            " created_at INTEGER NOT NULL,"  // milliseconds since the epoch, as every time here
            " next_run INTEGER,"
            " last_run INTEGER,"
            " last_status TEXT,"
            " run_count INTEGER NOT NULL DEFAULT 0)");
        // Runs outlive their job, so the history still shows what a deleted job did.
        d.run(
            "CREATE TABLE executions ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " job_id TEXT NOT NULL,"
            " job_name TEXT NOT NULL,"
            " started_at INTEGER NOT NULL,"
            " finished_at INTEGER,"
            " status TEXT NOT NULL,"  // running, success, failed, interrupted
            " output TEXT,"
            " error TEXT)");
        d.run("CREATE INDEX executions_by_job ON executions (job_id, id)");
      },
  });
}

}  // namespace

json::object Job::to_dict() const {
  return {{"id", id},
          {"name", definition.name},
          {"schedule", definition.schedule.to_json()},
          {"schedule_text", definition.schedule.describe()},
          {"tool", definition.tool},
          {"arguments", definition.arguments},
          {"paused", paused},
          {"running", running},
          {"created_at", time_text(created_at)},
          {"next_run", time_text(next_run)},
          {"last_run", time_text(last_run)},
          {"last_status", last_status ? json::value(*last_status) : json::value(nullptr)},
          {"run_count", run_count}};
}

std::filesystem::path SqliteScheduler::default_path() {
  return config::OstrelConfig::default_path().parent_path() / "scheduler.db";
}

SqliteScheduler::SqliteScheduler(const std::filesystem::path& file, asio::any_io_executor loop,
                                 std::shared_ptr<ToolRunner> tools, Clock clock)
    : db_(file), loop_(std::move(loop)), tools_(std::move(tools)), clock_(std::move(clock)) {
  migrate(db_);
  db_.run("UPDATE executions SET status = 'interrupted', error = 'The gateway stopped during this run'"
          " WHERE status = 'running'");
  auto rows = db_.query(
      "SELECT id, name, schedule, tool, arguments, paused, created_at, next_run, last_run, last_status, run_count"
      " FROM jobs");
  while (rows.step()) {
    Job job;
    job.id = rows.text(0);
    try {
      job.definition = JobDefinition{rows.text(1), Schedule::from_json(json::parse(rows.text(2)).as_object()), rows.text(3),
                         json::parse(rows.text(4)).as_object()};
    } catch (const std::exception& e) {
      // Kept in the file untouched: a newer gateway may know this schedule.
      spdlog::warn("scheduler: job {} is skipped: {}", job.id, e.what());
      continue;
    }
    job.paused = rows.integer(5) != 0;
    job.created_at = from_millis(rows.integer(6));
    if (!rows.is_null(7)) job.next_run = from_millis(rows.integer(7));
    if (!rows.is_null(8)) job.last_run = from_millis(rows.integer(8));
    job.last_status = rows.optional_text(9);
    job.run_count = rows.integer(10);
    jobs_.emplace(job.id, std::move(job));
  }
  executions_ = db_.scalar("SELECT COUNT(*) FROM executions");
  failures_ = db_.scalar("SELECT COUNT(*) FROM executions WHERE status IN ('failed', 'interrupted')");
}

SqliteScheduler::~SqliteScheduler() { stop(); }

void SqliteScheduler::save(const Job& job) {
  db_.run(
      "INSERT INTO jobs (id, name, schedule, tool, arguments, paused, created_at, next_run, last_run, last_status,"
      " run_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
      " ON CONFLICT (id) DO UPDATE SET paused = excluded.paused, next_run = excluded.next_run,"
      " last_run = excluded.last_run, last_status = excluded.last_status, run_count = excluded.run_count",
      job.id, job.definition.name, json::serialize(job.definition.schedule.to_json()), job.definition.tool,
      json::serialize(job.definition.arguments), job.paused, to_millis(job.created_at), millis(job.next_run),
      millis(job.last_run), job.last_status, job.run_count);
}

void SqliteScheduler::start() {
  if (running_) return;
  running_ = true;
  run_due();
  timer_ = std::make_shared<asio::steady_timer>(loop_);
  auto tick = [](std::weak_ptr<SqliteScheduler> scheduler, std::shared_ptr<asio::steady_timer> timer)
      -> asio::awaitable<void> {
    for (;;) {
      timer->expires_after(std::chrono::seconds(1));
      co_await timer->async_wait(asio::use_awaitable);  // stop() cancels the wait: the loop ends
      auto self = scheduler.lock();
      if (!self || !self->running_) co_return;
      self->run_due();
    }
  };
  asio::co_spawn(loop_, tick(weak_from_this(), timer_), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
      if (e.code() != asio::error::operation_aborted) spdlog::error("scheduler: the timer stopped: {}", e.what());
    } catch (const std::exception& e) {
      spdlog::error("scheduler: the timer stopped: {}", e.what());
    }
  });
}

void SqliteScheduler::stop() {
  running_ = false;
  if (timer_) timer_->cancel();
  timer_.reset();
}

std::size_t SqliteScheduler::run_due() {
  const TimePoint now = clock_();
  std::vector<Job*> due;
  for (auto& [id, job] : jobs_)
    if (!job.paused && !job.running && job.next_run && *job.next_run <= now) due.push_back(&job);
  for (Job* job : due) {
    // The next time counts from now, so missed times collapse into this one run.
    job->running = true;
    job->last_run = now;
    job->next_run = job->definition.schedule.next_after(now);
    job->run_count += 1;
    const std::int64_t execution_id = db_.transaction([&] {
      save(*job);
      db_.run("INSERT INTO executions (job_id, job_name, started_at, status) VALUES (?, ?, ?, 'running')", job->id,
              job->definition.name, to_millis(now));
      return db_.last_insert_rowid();
    });
    ++executions_;
    asio::co_spawn(loop_, run(job->id, job->definition, execution_id), [self = shared_from_this(), id = job->id,
                                                                  execution_id](std::exception_ptr error) {
      if (!error) return;
      // run() records its own failures; this is a failure to record one.
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        spdlog::error("scheduler: run {} of job {} could not be recorded: {}", execution_id, id, e.what());
      }
      if (auto it = self->jobs_.find(id); it != self->jobs_.end()) it->second.running = false;
    });
  }
  return due.size();
}

asio::awaitable<void> SqliteScheduler::run(std::string job_id, JobDefinition definition, std::int64_t execution_id) {
  auto self = shared_from_this();  // the record is written even if the gateway drops the scheduler meanwhile
  bool success = false;
  std::string text;
  try {
    std::optional<std::string> output = co_await tools_->run_tool_output(definition.tool, definition.arguments);
    if (!output) {
      text = "Tool '" + definition.tool + "' is not available";
    } else {
      success = true;
      text = std::move(*output);
    }
  } catch (const std::exception& e) {
    text = e.what();
  }
  finish(job_id, execution_id, success, text);
}

void SqliteScheduler::finish(const std::string& job_id, std::int64_t execution_id, bool success,
                             const std::string& text) {
  const std::string status = success ? "success" : "failed";
  const std::string kept = capped(text, kOutputLimit);
  db_.transaction([&] {
    db_.run("UPDATE executions SET finished_at = ?, status = ?, output = ?, error = ? WHERE id = ?", to_millis(clock_()),
            status, success ? std::optional(kept) : std::nullopt, success ? std::nullopt : std::optional(kept),
            execution_id);
    db_.run("DELETE FROM executions WHERE id <= (SELECT id FROM executions ORDER BY id DESC LIMIT 1 OFFSET ?)",
            kHistoryLimit);
    if (auto it = jobs_.find(job_id); it != jobs_.end()) {
      it->second.running = false;
      it->second.last_status = status;
      save(it->second);
    }
  });
  if (!success) ++failures_;
}

Job SqliteScheduler::add_job(JobDefinition definition) {
  if (definition.name.empty()) throw std::invalid_argument("a job needs a name");
  if (definition.tool.empty()) throw std::invalid_argument("a job needs a tool to run");
  Job job;
  do job.id = new_job_id();
  while (jobs_.contains(job.id));
  job.created_at = clock_();
  job.next_run = definition.schedule.next_after(job.created_at);
  job.definition = std::move(definition);
  save(job);
  return jobs_.emplace(job.id, job).first->second;
}

json::array SqliteScheduler::list_jobs() {
  std::vector<const Job*> ordered;
  for (const auto& [id, job] : jobs_) ordered.push_back(&job);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Job* a, const Job* b) { return a->created_at < b->created_at; });
  json::array list;
  for (const Job* job : ordered) list.push_back(job->to_dict());
  return list;
}

json::value SqliteScheduler::stats() {
  std::int64_t paused = 0, in_progress = 0;
  for (const auto& [id, job] : jobs_) {
    paused += job.paused ? 1 : 0;
    in_progress += job.running ? 1 : 0;
  }
  const auto total = static_cast<std::int64_t>(jobs_.size());
  return json::object{{"running", running_},          {"total_jobs", total},
                      {"active_jobs", total - paused}, {"paused_jobs", paused},
                      {"jobs_running_now", in_progress}, {"total_executions", executions_},
                      {"failed_executions", failures_}};
}

std::optional<Job> SqliteScheduler::get_job(const std::string& job_id) {
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

bool SqliteScheduler::pause_job(const std::string& job_id) {
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return false;
  Job changed = it->second;
  changed.paused = true;
  changed.next_run.reset();
  save(changed);
  it->second = std::move(changed);
  return true;
}

bool SqliteScheduler::resume_job(const std::string& job_id) {
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return false;
  if (!it->second.paused) return true;
  // Times passed while paused are skipped: the job runs next at its next time from now.
  Job changed = it->second;
  changed.paused = false;
  changed.next_run = changed.definition.schedule.next_after(clock_());
  save(changed);
  it->second = std::move(changed);
  return true;
}

bool SqliteScheduler::remove_job(const std::string& job_id) {
  auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return false;
  db_.run("DELETE FROM jobs WHERE id = ?", job_id);
  jobs_.erase(it);
  return true;
}

json::array SqliteScheduler::list_executions(std::int64_t limit, std::optional<std::string> job_id) {
  auto rows = db_.query(
      "SELECT id, job_id, job_name, started_at, finished_at, status, output, error FROM executions"
      " WHERE ?1 IS NULL OR job_id = ?1 ORDER BY id DESC LIMIT ?2",
      job_id, std::max<std::int64_t>(limit, 0));
  json::array list;
  auto optional = [&](int column) { return rows.is_null(column) ? json::value(nullptr) : json::value(rows.text(column)); };
  while (rows.step())
    list.push_back(json::object{{"id", rows.integer(0)},
                                {"job_id", rows.text(1)},
                                {"job_name", rows.text(2)},
                                {"started_at", time_text(rows, 3)},
                                {"finished_at", time_text(rows, 4)},
                                {"status", rows.text(5)},
                                {"output", optional(6)},
                                {"error", optional(7)}});
  return list;
}

}  // namespace ostrel::scheduler
