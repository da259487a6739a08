#include "components/logging/queued_sink.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ostrel::logging {

namespace {

using Clock = std::chrono::steady_clock;

// Warnings remembered for rate limiting at once; beyond them a new warning is written as it comes.
constexpr std::size_t kRememberedRepeats = 256;

}  // namespace

QueuedSink::QueuedSink(int fd, QueuedSinkOptions options) : options_(options), fd_(fd) {
  struct stat facts {};
  if (::fstat(fd, &facts) == 0) {
    if (S_ISSOCK(facts.st_mode)) {
      socket_ = true;  // sent with MSG_DONTWAIT
      non_blocking_ = true;
    } else if (S_ISFIFO(facts.st_mode) || S_ISCHR(facts.st_mode)) {
      // The same pipe or terminal opened anew is a description of the sink's own: made
      // non-blocking, it leaves the flags of the one shared with other processes alone.
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (int own = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); own >= 0) {
        fd_ = own;
        own_fd_ = true;
        non_blocking_ = true;
      }
    }
    regular_file_ = S_ISREG(facts.st_mode);
  }
  writer_ = std::thread([this] { run(); });
}

QueuedSink::~QueuedSink() {
  {
    std::lock_guard lock(mutex_);
    stop_deadline_ = Clock::now() + options_.final_drain;
    stopping_.store(true);
  }
  wake_.notify_one();
  writer_.join();
  if (own_fd_) ::close(fd_);
}

std::uint64_t QueuedSink::dropped() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void QueuedSink::sink_it_(const spdlog::details::log_msg& msg) {
  if (msg.level >= spdlog::level::warn) {
    const auto now = Clock::now();
    std::string key = fmt::format("{}\x1f{}\x1f{}", std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                  static_cast<int>(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
    if (auto found = repeats_.find(key); found != repeats_.end()) {
      if (now - found->second.since < options_.repeat_window) {
        ++found->second.suppressed;
        return;
      }
      report_repeats(now);  // its window is over: its count goes out before it
    }
    if (repeats_.size() < kRememberedRepeats)
      repeats_.emplace(std::move(key), Repeat{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                                              std::string(msg.payload.data(), msg.payload.size()), now, 0});
  }
  enqueue(msg);
}

void QueuedSink::flush_() {
  // base_sink holds mutex_ while it calls this: waiting adopts that lock and hands it back held.
  std::unique_lock lock(mutex_, std::adopt_lock);
  written_.wait_for(lock, options_.flush_wait, [this] { return queue_.empty() && !writing_; });
  lock.release();
}

void QueuedSink::enqueue(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  if (queue_.size() + line.size() > options_.queue_bytes) {
    ++dropped_;
    ++dropped_unreported_;
    return;
  }
  queue_.append(line.data(), line.size());
  wake_.notify_one();
}

void QueuedSink::report_repeats(Clock::time_point now) {
  const bool all = stopping_.load();
  for (auto it = repeats_.begin(); it != repeats_.end();) {
    Repeat& repeat = it->second;
    if (!all && now - repeat.since < options_.repeat_window) {
      ++it;
      continue;
    }
    if (repeat.suppressed == 0) {
      it = repeats_.erase(it);
      continue;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - repeat.since).count();
    const std::string text = fmt::format("{} (repeated {} more times in {} ms)", repeat.text, repeat.suppressed, elapsed);
    enqueue(spdlog::details::log_msg(spdlog::source_loc{}, repeat.logger, repeat.level, text));
    // It stays remembered: if it keeps coming, the next window is counted the same way.
    repeat.since = now;
    repeat.suppressed = 0;
    ++it;
  }
}

void QueuedSink::run() {
  // An output whose reader went away answers EPIPE to this thread, whatever the process does
  // with SIGPIPE elsewhere.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait_for(lock, options_.repeat_window, [this] { return stopping_.load() || !queue_.empty(); });
    report_repeats(Clock::now());
    if (queue_.empty()) {
      if (stopping_.load()) return;
      continue;
    }
    // Every line dropped came after the ones queued now: the count follows them.
    if (dropped_unreported_ > 0) {
      const std::string notice = fmt::format("{} log lines dropped: the log output was not taking text", dropped_unreported_);
      spdlog::memory_buf_t line;
      formatter_->format(spdlog::details::log_msg(spdlog::source_loc{}, "", spdlog::level::warn, notice), line);
      queue_.append(line.data(), line.size());
      dropped_unreported_ = 0;
    }
    std::string batch;
    batch.swap(queue_);
    writing_ = true;
    lock.unlock();
    const bool written = write_out(batch);
    lock.lock();
    writing_ = false;
    written_.notify_all();
    if (!written && stopping_.load()) return;
  }
}

bool QueuedSink::wait_writable() {
  pollfd ready{fd_, POLLOUT, 0};
  while (true) {
    if (stopping_.load() && Clock::now() >= stop_deadline_) return false;
    const int n = ::poll(&ready, 1, 100);
    if (n > 0) return true;  // an error or hang-up too: the write then says which
    if (n < 0 && errno != EINTR) return false;
  }
}

bool QueuedSink::write_out(std::string_view text) {
  // A blocking descriptor (the sink could not open one of its own) is written only when it has
  // room, a pipe's atomic amount at a time, so even then the writer waits in poll, not in write.
  const bool careful = !non_blocking_ && !regular_file_;
  while (!text.empty()) {
    if (careful && !wait_writable()) return false;
    const std::size_t size = careful ? std::min<std::size_t>(text.size(), PIPE_BUF) : text.size();
    const ssize_t n = socket_ ? ::send(fd_, text.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd_, text.data(), size);
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;  // the output is gone (no reader, closed)
    if (!wait_writable()) return false;
  }
  return true;
}

void log_to_standard_output_without_blocking() {
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("", std::make_shared<QueuedSink>(STDOUT_FILENO)));
}

}  // namespace ostrel::logging
