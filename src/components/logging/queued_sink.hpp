#pragma once
// A log sink whose callers never wait for the output. Lines are formatted by the caller into a
// bounded queue and written by one thread of the sink's own; the descriptor is written without
// blocking, so a pipe nobody reads or a paused terminal costs log lines, never the event loop:
// when the queue is full a line is dropped and counted, and "N log lines dropped" is written
// once the output takes text again. A warning (or worse) repeated word for word is written at
// most once per `repeat_window`, followed by how often it came meanwhile.
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace ostrel::logging {

struct QueuedSinkOptions {
  std::size_t queue_bytes = 1u << 20;  // text waiting to be written; beyond it lines are dropped
  std::chrono::milliseconds repeat_window{1000};
  // How long the sink, when destroyed, keeps trying to write what is queued.
  std::chrono::milliseconds final_drain{1000};
  // How long flush() waits for what is queued to be written (a line logged just before the
  // process is replaced, as the restart after an update does).
  std::chrono::milliseconds flush_wait{1000};
};

class QueuedSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Writes to `fd`, which the caller keeps open (standard output, a pipe's end). The sink writes
  // through a descriptor of its own that never blocks where one can be had, so the caller's
  // descriptor keeps its flags (a terminal shared with the shell stays as it was).
  explicit QueuedSink(int fd, QueuedSinkOptions options = {});
  ~QueuedSink() override;

  // Lines dropped so far because the queue was full.
  std::uint64_t dropped();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  // Waits, at most `flush_wait`, until everything queued so far has been written.
  void flush_() override;

 private:
  struct Repeat {
    std::string logger;
    spdlog::level::level_enum level;
    std::string text;
    std::chrono::steady_clock::time_point since;  // when the line was last written
    std::uint64_t suppressed = 0;                  // times it came since
  };

  void run();
  // With the lock held: appends a line to the queue, or counts it dropped.
  void enqueue(const spdlog::details::log_msg& msg);
  // With the lock held: queues the repeat counts whose window has ended, forgets the quiet lines.
  void report_repeats(std::chrono::steady_clock::time_point now);
  // On the writer thread: writes `text` whole; false when the output failed or stayed shut
  // past the final drain.
  bool write_out(std::string_view text);
  // Waits until the descriptor takes text; false when stopping and the final drain is over.
  bool wait_writable();

  QueuedSinkOptions options_;
  int fd_;                 // the descriptor written to
  bool own_fd_ = false;    // fd_ was opened by the sink
  bool non_blocking_ = false;
  bool socket_ = false;
  bool regular_file_ = false;
  std::string queue_;      // formatted lines waiting for the writer
  bool writing_ = false;   // the writer holds a batch taken from the queue
  std::uint64_t dropped_ = 0;          // in total
  std::uint64_t dropped_unreported_ = 0;
  std::unordered_map<std::string, Repeat> repeats_;  // recent warnings, by logger, level and text
  std::atomic<bool> stopping_{false};
  std::chrono::steady_clock::time_point stop_deadline_;  // set before stopping_
  std::condition_variable wake_;
  std::condition_variable written_;  // the writer finished a batch
  std::thread writer_;
};

// Makes the default logger (and the loggers cloned from it later) write to standard output
// through a QueuedSink.
void log_to_standard_output_without_blocking();

}  // namespace ostrel::logging
