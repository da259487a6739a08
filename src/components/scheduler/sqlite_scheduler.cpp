/*
 * Keeps scheduled jobs and their run history in an SQLite file, with a copy of the jobs in memory
 * that the loop thread reads and writes. open() loads the file on the database thread into jobs_
 * and unloadable_, and sets state_, which every operation checks through ready() and
 * require_open(). The timer coroutine calls tick() once a second; tick() calls run_due(), which
 * records each due run in one transaction, marks the job running and spawns run(). run() calls the
 * tool runner, and finish() writes the result with retries. The operations write the row first
 * through on_db and change memory only when the statement touched a row.
 */
#include "components/scheduler/sqlite_scheduler.hpp"

#include "components/config/config.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <system_error>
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
// Reads a nullable millisecond column straight from a result row, so list_executions needs no
// TimePoint of its own.
json::value time_text(const sqlite::Statement& row, int column) {
  return row.is_null(column) ? json::value(nullptr) : json::value(sqlite::timestamp_text(from_millis(row.integer(column))));
}
// An absent time stays absent, for the nullable next_run and last_run columns.
std::optional<std::int64_t> millis(const std::optional<TimePoint>& t) {
  return t ? std::optional(to_millis(*t)) : std::nullopt;
}

// Twelve hex digits from the low 48 bits of one 64-bit draw, low nibble first: bits ending in 0x3a
// give an id starting "a3". The generator is seeded once per thread. add_job draws again on a
// clash.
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
  // Steps back over UTF-8 continuation bytes (10xxxxxx). For example, "abcdéf" with limit 5: é is
  // C3 A9 at bytes 4 and 5, byte 5 is a continuation, so end becomes 4 and "abcd" is kept. The
  // marker makes the result longer than `limit`.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "\n[output truncated]";
}

// The schema steps are handed to Database::migrate in order; the first one creates both tables and
// the index.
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
        // Serves the per-job history in list_executions and the pruning in finish, both of which
        // order one job's runs by id.
        d.run("CREATE INDEX executions_by_job ON executions (job_id, id)");
      },
  });
}

// The stored text as JSON when it is JSON, else the text itself.
json::value stored_json(const std::string& text) {
  // Parsing with an error code keeps a damaged stored text from throwing; it comes back as a JSON
  // string so the record can still show it.
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  return ec ? json::value(text) : value;
}

// A null pointer means the coroutine ended normally, and nothing is logged.
void log_failure(const char* what, std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    spdlog::error("scheduler: {}: {}", what, e.what());
  }
}

}  // namespace

// Times become UTC texts or null. The schedule appears twice, as its JSON form and as describe()
// text.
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

// The file lies in the same folder as the configuration file.
std::filesystem::path SqliteScheduler::default_path() {
  return config::OstrelConfig::default_path().parent_path() / "scheduler.db";
}

SqliteScheduler::SqliteScheduler(std::filesystem::path file, asio::any_io_executor loop, std::shared_ptr<ToolRunner> tools,
                                 Clock clock, std::chrono::milliseconds busy_timeout)
    : file_(std::move(file)),
      loop_(std::move(loop)),
      tools_(std::move(tools)),
      clock_(std::move(clock)),
      busy_timeout_(busy_timeout) {}

// The tick coroutine holds the scheduler only weakly; stop() cancels its wait so it ends when it
// wakes.
SqliteScheduler::~SqliteScheduler() { stop(); }

// ---- opening ----

SqliteScheduler::Loaded SqliteScheduler::open_and_load(TimePoint now) {
  // A corrupt file is set aside and load() is tried once more on a fresh file; a second failure
  // propagates. Every failure path resets db_, so the next attempt makes a new connection.
  try {
    return load(now);
  } catch (const sqlite::Error& e) {
    // The connection is closed before the file is moved aside.
    db_.reset();
    if (!e.corrupt()) throw;
    const auto aside = sqlite::set_aside(file_);
    spdlog::warn("scheduler: {} is damaged ({}); it was set aside as {} and the scheduler starts with no jobs",
                 file_.string(), e.what(), aside.string());
    return load(now);
  } catch (...) {
    db_.reset();
    throw;
  }
}

SqliteScheduler::Loaded SqliteScheduler::load(TimePoint now) {
  if (!db_) db_ = std::make_unique<sqlite::Database>(file_, busy_timeout_);
  sqlite::Database& db = *db_;
  migrate(db);
  {
    // Any answer other than "ok", including no row at all, is treated as corruption, so
    // open_and_load sets the file aside.
    auto check = db.query("PRAGMA quick_check");
    const std::string verdict = check.step() ? check.text(0) : "no answer";
    if (verdict != "ok") throw sqlite::Error("the integrity check failed: " + verdict, SQLITE_CORRUPT);
  }
  // Runs start only once the state is open, which is after this load, so any row still marked
  // running was left by an earlier process.
  db.run("UPDATE executions SET status = 'interrupted', error = 'The gateway stopped during this run'"
         " WHERE status = 'running'");
  // Pruning also happens on each open, not only on every 3600th tick.
  forget_old_runs_of_deleted_jobs(now);

  Loaded loaded;
  auto rows = db.query(
      "SELECT id, name, schedule, tool, arguments, paused, created_at, next_run, last_run, last_status, run_count"
      " FROM jobs");
  while (rows.step()) {
    Job job;
    job.id = rows.text(0);
    job.paused = rows.integer(5) != 0;
    job.created_at = from_millis(rows.integer(6));
    if (!rows.is_null(7)) job.next_run = from_millis(rows.integer(7));
    if (!rows.is_null(8)) job.last_run = from_millis(rows.integer(8));
    job.last_status = rows.optional_text(9);
    job.run_count = rows.integer(10);
    std::string error;
    try {
      // Schedule::from_json throws std::invalid_argument for an unknown form; a text that is not
      // an object is caught the same way.
      json::value schedule = stored_json(rows.text(2));
      if (!schedule.is_object()) throw std::invalid_argument("it is not a JSON object");
      job.definition.schedule = Schedule::from_json(schedule.get_object());
    } catch (const std::exception& e) {
      error = std::string("its schedule cannot be used: ") + e.what();
    }
    // The arguments are judged only when the schedule was usable, so the error names the first
    // problem found.
    json::value arguments = stored_json(rows.text(4));
    if (error.empty() && !arguments.is_object()) error = "its arguments are not a JSON object";
    if (!error.empty()) {
      // Kept in the file untouched (a newer gateway may know this schedule), listed with the
      // reason it does not run, and removable.
      spdlog::warn("scheduler: job {} does not run: {}", job.id, error);
      // Built from the raw stored columns, not from the Job, because the definition could not be
      // filled in.
      json::object record{{"id", job.id},
                          {"name", rows.text(1)},
                          {"schedule", stored_json(rows.text(2))},
                          {"schedule_text", nullptr},
                          {"tool", rows.text(3)},
                          {"arguments", std::move(arguments)},
                          {"paused", job.paused},
                          {"running", false},
                          {"created_at", time_text(job.created_at)},
                          {"next_run", nullptr},
                          {"last_run", time_text(job.last_run)},
                          {"last_status", job.last_status ? json::value(*job.last_status) : json::value(nullptr)},
                          {"run_count", job.run_count},
                          {"error", error}};
      // Kept apart from jobs_ so run_due never sees it, while its id stays taken and its row can
      // still be paused, resumed or removed.
      loaded.unloadable.emplace(job.id, Unloadable{job.created_at, std::move(record)});
      continue;
    }
    job.definition.name = rows.text(1);
    job.definition.tool = rows.text(3);
    job.definition.arguments = std::move(arguments.get_object());
    loaded.jobs.emplace(job.id, std::move(job));
  }
  // Seeds the in-memory counters. Interrupted runs count as failures, matching finish(), which
  // counts only failed ones later.
  loaded.executions = db.scalar("SELECT COUNT(*) FROM executions");
  loaded.failures = db.scalar("SELECT COUNT(*) FROM executions WHERE status IN ('failed', 'interrupted')");
  return loaded;
}

// Removes runs of deleted jobs older than kRunsOfDeletedJobsKept (30 days). Runs of existing jobs
// are pruned only by count, in finish().
void SqliteScheduler::forget_old_runs_of_deleted_jobs(TimePoint now) {
  db_->run("DELETE FROM executions WHERE started_at < ? AND job_id NOT IN (SELECT id FROM jobs)",
           to_millis(now - kRunsOfDeletedJobsKept));
}

// `self` keeps the scheduler alive across the awaits. A second caller during an opening waits for
// that attempt instead of starting another.
asio::awaitable<void> SqliteScheduler::open() {
  auto self = shared_from_this();
  if (state_ == State::opening) {
    co_await ready();
    co_return;
  }
  // A failure that will not pass, such as a newer schema, ends here until the process restarts.
  if (state_ == State::open || (state_ == State::failed && !retry_open_)) co_return;
  state_ = State::opening;
  // The timer never expires by time. cancel() at the end is what wakes the waiters. Each attempt
  // gets its own timer, and the local copy makes sure this attempt cancels its own.
  auto opened = opened_ = std::make_shared<asio::steady_timer>(loop_, asio::steady_timer::time_point::max());
  std::optional<std::string> failure;
  bool may_pass = true;
  try {
    const TimePoint now = clock_();
    // The members change only after the whole load succeeds, so a failed attempt leaves them as
    // they were.
    Loaded loaded = co_await on_db([&] { return open_and_load(now); });
    jobs_ = std::move(loaded.jobs);
    unloadable_ = std::move(loaded.unloadable);
    executions_ = loaded.executions;
    failures_ = loaded.failures;
  } catch (const sqlite::NewerSchema& e) {
    failure = std::string(e.what()) + "; the scheduler is off until this gateway is updated";
    may_pass = false;
  } catch (const std::exception& e) {
    failure = std::string(e.what()) + "; the scheduler tries again shortly";
  }
  if (failure) {
    // Only a changed reason is logged, so a lock held across many ticks logs once.
    if (failure != reason_) spdlog::error("scheduler: unavailable: {}", *failure);
    state_ = State::failed;
    reason_ = failure;
    retry_open_ = may_pass;
  } else {
    if (reason_) spdlog::info("scheduler: {} is open again", file_.string());
    state_ = State::open;
    reason_.reset();
  }
  // Wakes the waiters in ready() whatever the outcome.
  opened->cancel();
}

// The wait error is ignored, because cancellation is the expected wake; the loop checks state_
// again after each one.
asio::awaitable<void> SqliteScheduler::ready() {
  if (state_ == State::closed) co_await open();
  while (state_ == State::opening) {
    auto opened = opened_;
    boost::system::error_code ec;
    co_await opened->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Carries the stored reason, or a generic one when the file was simply never opened.
void SqliteScheduler::require_open() const {
  if (state_ != State::open) throw Unavailable(reason_.value_or("the scheduler's database is not open"));
}

// ---- the timer ----

void SqliteScheduler::start() {
  // A second start() while a timer exists does nothing.
  if (timer_) return;
  timer_active_ = true;
  timer_ = std::make_shared<asio::steady_timer>(loop_);
  // The coroutine holds the scheduler weakly and compares timer_ with its own timer, so after
  // stop() and start() the old coroutine ends instead of ticking alongside the new one.
  auto ticks = [](std::weak_ptr<SqliteScheduler> scheduler, std::shared_ptr<asio::steady_timer> timer)
      -> asio::awaitable<void> {
    try {
      // Tick 0 runs at once. Later ticks wait one second after the previous tick finished, so a
      // slow tick stretches the period.
      for (std::uint64_t count = 0;; ++count) {
        if (count > 0) {
          timer->expires_after(std::chrono::seconds(1));
          boost::system::error_code ec;
          co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        auto self = scheduler.lock();
        if (!self || self->timer_ != timer) co_return;  // stopped
        co_await self->tick(count);
      }
    } catch (const std::exception& e) {
      // tick() handles what a tick can meet; this is the end of the timer, and running() says so.
      spdlog::error("scheduler: the timer stopped: {}", e.what());
      // Only the current timer clears timer_active_, so a stale coroutine cannot mark a newer
      // timer as stopped.
      if (auto self = scheduler.lock(); self && self->timer_ == timer) self->timer_active_ = false;
    }
  };
  // Completion handlers here hold only plain values (see on_db).
  asio::co_spawn(loop_, ticks(weak_from_this(), timer_),
                 [](std::exception_ptr error) { log_failure("the timer stopped", error); });
}

// Cancelling wakes the waiting coroutine, which then finds timer_ changed and returns.
void SqliteScheduler::stop() {
  timer_active_ = false;
  if (timer_) timer_->cancel();
  timer_.reset();
}

asio::awaitable<void> SqliteScheduler::tick(std::uint64_t count) {
  // With no file there are no jobs: the database (and the library behind it) is first opened when
  // a job is added or asked for, not by the timer.
  if (state_ == State::closed) {
    std::error_code ec;
    // Only a check that succeeded and found no file counts as nothing stored. An error from
    // exists() leads on to open(), which then reports it.
    nothing_stored_ = !std::filesystem::exists(file_, ec) && !ec;
    if (nothing_stored_) co_return;
  }
  // A file that could not be opened, and a round of runs that failed, are tried again on the next tick.
  if (state_ == State::closed || (state_ == State::failed && retry_open_)) co_await open();
  if (state_ != State::open) co_return;
  try {
    co_await run_due();
    // Roughly hourly, given the one-second spacing of ticks.
    if (count > 0 && count % 3600 == 0) {
      const TimePoint now = clock_();
      co_await on_db([&] { forget_old_runs_of_deleted_jobs(now); });
    }
    // Recovery is logged once after a run of failing ticks, and a repeated error once per distinct
    // message.
    if (!last_tick_error_.empty()) spdlog::info("scheduler: due jobs run again");
    last_tick_error_.clear();
  } catch (const std::exception& e) {
    if (last_tick_error_ != e.what()) spdlog::warn("scheduler: due jobs wait for the next tick: {}", e.what());
    last_tick_error_ = e.what();
  }
}

// ---- runs ----

asio::awaitable<std::size_t> SqliteScheduler::run_due() {
  auto self = shared_from_this();
  if (state_ != State::open) co_return 0;
  const TimePoint now = clock_();
  std::vector<std::string> due;
  // The ids are collected first because the awaits below let other coroutines change jobs_, which
  // could invalidate a live iteration.
  for (const auto& [id, job] : jobs_)
    if (!job.paused && !job.running && job.next_run && *job.next_run <= now) due.push_back(id);
  std::size_t started = 0;
  for (const std::string& id : due) {
    auto it = jobs_.find(id);
    // Checked again for each id, since earlier iterations awaited the database.
    if (it == jobs_.end() || it->second.paused || it->second.running || starting_.contains(id))
      continue;  // changed meanwhile
    // The job shows as running once its run is recorded; until then starting_ keeps a second
    // round from starting it too. The next time counts from now, so missed times collapse into
    // this one run.
    starting_.insert(id);
    // A copy, so the run uses this definition even if the job is removed meanwhile.
    const JobDefinition definition = it->second.definition;
    // For example, with "0 * * * *" due at 10:00 and the gateway back at 13:20, the job runs once
    // now and next at 14:00.
    const std::optional<TimePoint> next = definition.schedule.next_after(now);
    std::optional<std::int64_t> recorded;
    try {
      recorded = co_await on_db([&] {
        return db_->transaction([&]() -> std::optional<std::int64_t> {
          // The CASE keeps next_run NULL when a pause was stored while this waited.
          db_->run("UPDATE jobs SET next_run = CASE WHEN paused THEN NULL ELSE ? END, last_run = ?,"
                   " run_count = run_count + 1 WHERE id = ?",
                   millis(next), to_millis(now), id);
          // A deleted job gets no execution row.
          if (db_->changes() == 0) return std::nullopt;  // deleted meanwhile: it does not run
          db_->run("INSERT INTO executions (job_id, job_name, started_at, status) VALUES (?, ?, ?, 'running')", id,
                   definition.name, to_millis(now));
          return db_->last_insert_rowid();
        });
      });
    } catch (...) {
      // The rethrow reaches tick(), which logs it. Memory is unchanged, so the job is still due on
      // the next tick.
      starting_.erase(id);
      throw;
    }
    starting_.erase(id);
    if (!recorded) continue;
    const std::int64_t execution_id = *recorded;
    // The job may have been removed during the await; its run still goes ahead and is recorded
    // under its old id.
    if (auto job = jobs_.find(id); job != jobs_.end()) {
      job->second.running = true;
      job->second.last_run = now;
      // Mirrors the CASE in the UPDATE above.
      job->second.next_run = job->second.paused ? std::nullopt : next;
      job->second.run_count += 1;
    }
    ++executions_;
    ++started;
    // Detached, so a long run does not delay the other due jobs; the handler only logs an escaped
    // exception.
    asio::co_spawn(loop_, run(id, definition, execution_id), [execution_id](std::exception_ptr error) {
      log_failure(("run " + std::to_string(execution_id)).c_str(), error);
    });
  }
  co_return started;
}

asio::awaitable<void> SqliteScheduler::run(std::string job_id, JobDefinition definition, std::int64_t execution_id) {
  auto self = shared_from_this();  // the record is written even if the gateway drops the scheduler meanwhile
  bool success = false;
  std::string text;
  try {
    std::optional<std::string> output = co_await tools_->run_tool_output(definition.tool, definition.arguments);
    // An absent output means the tool runner has no such tool, which counts as a failure.
    if (!output) {
      text = "Tool '" + definition.tool + "' is not available";
    } else {
      success = true;
      text = std::move(*output);
    }
  } catch (const std::exception& e) {
    text = e.what();
  }
  co_await finish(std::move(job_id), execution_id, success, std::move(text));
}

asio::awaitable<void> SqliteScheduler::finish(std::string job_id, std::int64_t execution_id, bool success,
                                              std::string text) {
  // The run is over whether or not its record can be written at once.
  const std::string status = success ? "success" : "failed";
  // Memory is updated before the write, so the job can run again at its next time even if
  // recording fails.
  if (auto it = jobs_.find(job_id); it != jobs_.end()) {
    it->second.running = false;
    it->second.last_status = status;
  }
  // Counted even when the record cannot be written.
  if (!success) ++failures_;
  const std::string kept = capped(std::move(text), kOutputLimit);
  // After kRecordAttempts failures the row stays 'running' until the next open marks it
  // interrupted.
  for (int attempt = 1;; ++attempt) {
    try {
      const TimePoint finished = clock_();
      co_await on_db([&] {
        // One transaction: the run's result, the job's last status, and pruning. OFFSET
        // kRunsKeptPerJob (1000) picks the 1001st newest run, and deleting ids up to it keeps
        // 1000. With 1000 runs or fewer the subquery is NULL and nothing is deleted.
        db_->transaction([&] {
          // On success the text goes to output; on failure it goes to error.
          db_->run("UPDATE executions SET finished_at = ?, status = ?, output = ?, error = ? WHERE id = ?",
                   to_millis(finished), status, success ? std::optional(kept) : std::nullopt,
                   success ? std::nullopt : std::optional(kept), execution_id);
          db_->run("UPDATE jobs SET last_status = ? WHERE id = ?", status, job_id);
          // The history keeps each job's most recent runs.
          db_->run("DELETE FROM executions WHERE job_id = ?1 AND id <= (SELECT id FROM executions WHERE job_id = ?1"
                   " ORDER BY id DESC LIMIT 1 OFFSET ?2)",
                   job_id, kRunsKeptPerJob);
        });
      });
      co_return;
    } catch (const std::exception& e) {
      if (attempt == kRecordAttempts) {
        spdlog::error("scheduler: run {} of job {} could not be recorded: {}", execution_id, job_id, e.what());
        co_return;
      }
    }
    // A fresh timer each wait; its error code is ignored.
    asio::steady_timer pause(loop_, std::chrono::seconds(1));
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// ---- operations ----

asio::awaitable<Job> SqliteScheduler::add_job(JobDefinition definition) {
  auto self = shared_from_this();
  // Checked before any await, so bad input throws without opening the file.
  if (definition.name.empty()) throw std::invalid_argument("a job needs a name");
  if (definition.tool.empty()) throw std::invalid_argument("a job needs a tool to run");
  co_await ready();
  require_open();
  Job job;
  // Avoids the ids of loaded and unloadable jobs alike.
  do job.id = new_job_id();
  while (jobs_.contains(job.id) || unloadable_.contains(job.id));
  job.created_at = clock_();
  // From the creation time; nothing when the next time lies beyond a TimePoint, in which case the
  // job never runs.
  job.next_run = definition.schedule.next_after(job.created_at);
  job.definition = std::move(definition);
  // The row is written first; if the insert throws, no job appears in memory.
  co_await on_db([&] {
    db_->run("INSERT INTO jobs (id, name, schedule, tool, arguments, paused, created_at, next_run, last_run,"
             " last_status, run_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             job.id, job.definition.name, json::serialize(job.definition.schedule.to_json()), job.definition.tool,
             json::serialize(job.definition.arguments), job.paused, to_millis(job.created_at), millis(job.next_run),
             millis(job.last_run), job.last_status, job.run_count);
  });
  co_return jobs_.emplace(job.id, job).first->second;
}

asio::awaitable<json::array> SqliteScheduler::list_jobs() {
  auto self = shared_from_this();
  // This does not call require_open(): while the store is unavailable it lists what memory holds,
  // which is nothing.
  co_await ready();
  std::vector<std::pair<TimePoint, json::object>> ordered;
  for (const auto& [id, job] : jobs_) ordered.emplace_back(job.created_at, job.to_dict());
  for (const auto& [id, job] : unloadable_) ordered.emplace_back(job.created_at, job.record);
  // Oldest first. The stable sort keeps equal times in insertion order: loaded jobs before
  // unloadable ones, each by id.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::array list;
  for (auto& [created, record] : ordered) list.push_back(std::move(record));
  co_return list;
}

// No awaits, so it answers at once. Unloadable jobs count in the total but in neither the active
// nor the paused count; running jobs count as active.
SchedulerStats SqliteScheduler::stats() {
  std::int64_t paused = 0, in_progress = 0;
  for (const auto& [id, job] : jobs_) {
    paused += job.paused ? 1 : 0;
    in_progress += job.running ? 1 : 0;
  }
  const auto total = static_cast<std::int64_t>(jobs_.size() + unloadable_.size());
  const auto active = static_cast<std::int64_t>(jobs_.size()) - paused;
  return {running(), total, active, paused, in_progress, executions_, failures_};
}

asio::awaitable<std::optional<json::object>> SqliteScheduler::get_job(std::string job_id) {
  auto self = shared_from_this();
  co_await ready();
  require_open();
  if (auto it = jobs_.find(job_id); it != jobs_.end()) co_return it->second.to_dict();
  if (auto it = unloadable_.find(job_id); it != unloadable_.end()) co_return it->second.record;
  co_return std::nullopt;
}

asio::awaitable<bool> SqliteScheduler::pause_job(std::string job_id) {
  auto self = shared_from_this();
  co_await ready();
  require_open();
  // The memory check only answers fast for unknown ids; the UPDATE's row count decides.
  if (!jobs_.contains(job_id) && !unloadable_.contains(job_id)) co_return false;
  const bool paused = co_await on_db(
      [&] { return db_->run_counting("UPDATE jobs SET paused = 1, next_run = NULL WHERE id = ?", job_id) > 0; });
  if (!paused) co_return false;  // deleted while this waited for the database
  if (auto it = jobs_.find(job_id); it != jobs_.end()) {
    it->second.paused = true;
    it->second.next_run.reset();
  } else if (auto broken = unloadable_.find(job_id); broken != unloadable_.end()) {
    // Keeps the listed record in step with the row, whose next_run is also cleared.
    broken->second.record["paused"] = true;
  }
  co_return true;
}

asio::awaitable<bool> SqliteScheduler::resume_job(std::string job_id) {
  auto self = shared_from_this();
  co_await ready();
  require_open();
  std::optional<TimePoint> next;
  if (auto it = jobs_.find(job_id); it != jobs_.end()) {
    // Answers true without writing anything.
    if (!it->second.paused) co_return true;
    // Times passed while paused are skipped: the job runs next at its next time from now.
    next = it->second.definition.schedule.next_after(clock_());
  } else if (!unloadable_.contains(job_id)) {
    co_return false;
  }
  // For an unloadable job `next` stays empty, so its row's next_run stays NULL.
  const bool resumed = co_await on_db([&] {
    return db_->run_counting("UPDATE jobs SET paused = 0, next_run = ? WHERE id = ?", millis(next), job_id) > 0;
  });
  if (!resumed) co_return false;  // deleted while this waited for the database
  if (auto it = jobs_.find(job_id); it != jobs_.end()) {
    it->second.paused = false;
    it->second.next_run = next;
  } else if (auto broken = unloadable_.find(job_id); broken != unloadable_.end()) {
    broken->second.record["paused"] = false;
  }
  co_return true;
}

asio::awaitable<bool> SqliteScheduler::remove_job(std::string job_id) {
  auto self = shared_from_this();
  co_await ready();
  require_open();
  if (!jobs_.contains(job_id) && !unloadable_.contains(job_id)) co_return false;
  // The row the statement deleted decides: of concurrent deletes of one job, one finds it.
  const bool deleted = co_await on_db([&] { return db_->run_counting("DELETE FROM jobs WHERE id = ?", job_id) > 0; });
  // A run in progress finishes and is recorded; the job's history stays for a while.
  jobs_.erase(job_id);
  unloadable_.erase(job_id);
  co_return deleted;
}

asio::awaitable<json::array> SqliteScheduler::list_executions(std::int64_t limit, std::optional<std::string> job_id) {
  auto self = shared_from_this();
  co_await ready();
  // Empty rather than an Unavailable exception.
  if (state_ != State::open) co_return json::array{};
  // Built on the database thread too: a long history never holds the loop.
  co_return co_await on_db([&] {
    // ?1 IS NULL lists every job's runs. A negative limit becomes 0, giving an empty list.
    auto rows = db_->query(
        "SELECT id, job_id, job_name, started_at, finished_at, status, output, error FROM executions"
        " WHERE ?1 IS NULL OR job_id = ?1 ORDER BY id DESC LIMIT ?2",
        job_id, std::max<std::int64_t>(limit, 0));
    json::array list;
    // Null columns become JSON null; output is null for failed runs and error is null for
    // successful ones.
    auto optional = [&](int column) {
      return rows.is_null(column) ? json::value(nullptr) : json::value(rows.text(column));
    };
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
  });
}

}  // namespace ostrel::scheduler
