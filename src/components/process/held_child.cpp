#include "components/process/child_end.hpp"
#include "components/process/child_setup.hpp"
#include "components/process/process.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/stdio.hpp>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

namespace ostrel::process {

namespace asio = boost::asio;

namespace {
constexpr std::size_t kOutputKept = 64 * 1024;
constexpr auto kGraceAfterTerm = std::chrono::seconds(1);
}  // namespace

// Shared by the owner and the coroutines that watch the child, so whichever ends last frees it.
struct HeldChild::Held {
  Held(const asio::any_io_executor& loop, int pid) : input(loop), output(loop), end(loop, pid), escalate(loop) {}
  asio::writable_pipe input;
  asio::readable_pipe output;
  ChildEnd end;
  asio::steady_timer escalate;  // SIGKILL for a group that ignored stop()'s SIGTERM
  bool ended = false;
  bool stopped = false;
  std::string written;  // the child's output so far
  std::function<void(const std::string&)> on_end;

  void keep(const char* data, std::size_t n) {
    written.append(data, std::min(n, kOutputKept - std::min(kOutputKept, written.size())));
  }
  // Takes what is in the output pipe now, without waiting, and closes it: once the child has ended
  // its output is all there, and something it left outside its group may hold the pipe open.
  void finish_output() {
    const int fd = output.native_handle();
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      std::array<char, 4096> chunk;
      for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        keep(chunk.data(), static_cast<std::size_t>(n));
      }
    }
    boost::system::error_code ignored;  // closing a pipe the child has gone from cannot fail in a way that matters
    output.close(ignored);
  }
};

namespace {

asio::awaitable<void> watch_end(std::shared_ptr<HeldChild::Held> held) {
  try {
    co_await held->end.wait();
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) co_return;  // the loop is going away
    spdlog::warn("child {}: {}", held->end.pid(), e.what());
  }
  held->ended = true;
  held->escalate.cancel();
  boost::system::error_code ignored;
  held->input.close(ignored);
  held->finish_output();
  if (!held->stopped && held->on_end) held->on_end(held->written);
  held->on_end = nullptr;
}

asio::awaitable<void> read_output(std::shared_ptr<HeldChild::Held> held) {
  std::array<char, 4096> chunk;
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await held->output.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    held->keep(chunk.data(), n);
    if (ec) co_return;  // end of output, or the pipe was closed when the child ended
  }
}

}  // namespace

HeldChild::HeldChild(asio::any_io_executor loop, const std::vector<std::string>& argv) {
  if (argv.empty()) throw StartError("No program to run");
  const auto program = resolve_program(argv.front(), std::nullopt);
  asio::writable_pipe input_write(loop);
  asio::readable_pipe output_read(loop);
  asio::readable_pipe input_read(loop);
  asio::writable_pipe output_write(loop);
  asio::connect_pipe(input_read, input_write);
  asio::connect_pipe(output_read, output_write);
  for (int fd : {input_read.native_handle(), input_write.native_handle(), output_read.native_handle(),
                 output_write.native_handle()})
    close_on_exec(fd);  // the child gets its ends through its standard streams only

  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  int pid = -1;
  try {
    bp::process child(loop, bp::filesystem::path(program.string()), args,
                      bp::process_stdio{input_read, output_write, output_write}, ChildSetup{});
    pid = child.id();
    child.detach();  // watched by ChildEnd from here on
  } catch (const boost::system::system_error& e) {
    throw StartError("Cannot start " + argv.front() + ": " + e.code().message());
  }
  held_ = std::make_shared<Held>(loop, pid);
  held_->input = std::move(input_write);
  held_->output = std::move(output_read);
  input_read.close();
  output_write.close();
  asio::co_spawn(loop, watch_end(held_), asio::detached);
  asio::co_spawn(loop, read_output(held_), asio::detached);
}

HeldChild::~HeldChild() { stop(); }

bool HeldChild::running() const { return !held_->ended && !held_->stopped; }

bool HeldChild::has_written(std::string_view text) const {
  return held_->written.find(text) != std::string::npos;
}

const std::string& HeldChild::output() const { return held_->written; }

bool HeldChild::write(std::string_view text) {
  if (!running()) return false;
  const int fd = held_->input.native_handle();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void HeldChild::on_end(std::function<void(const std::string& output)> callback) { held_->on_end = std::move(callback); }

void HeldChild::stop() {
  if (held_->stopped || held_->ended) return;
  held_->stopped = true;
  held_->on_end = nullptr;
  boost::system::error_code ignored;  // the child may already be gone from its input
  held_->input.close(ignored);  // a child reading its input sees the end
  held_->end.signal_group(SIGTERM);
  held_->escalate.expires_after(kGraceAfterTerm);
  held_->escalate.async_wait([held = held_](boost::system::error_code ec) {
    if (!ec && !held->ended) held->end.signal_group(SIGKILL);
  });
}

}  // namespace ostrel::process
