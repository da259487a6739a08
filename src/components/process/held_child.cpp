#include "components/process/child_setup.hpp"
#include "components/process/process.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/stdio.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <optional>

namespace ostrel::process {

namespace asio = boost::asio;

namespace {
constexpr std::size_t kOutputKept = 64 * 1024;
}

// Shared by the owner and the coroutines that watch the child, so whichever ends last frees it.
struct HeldChild::Held {
  explicit Held(const asio::any_io_executor& loop) : input(loop), output(loop) {}
  asio::writable_pipe input;
  asio::readable_pipe output;
  std::optional<bp::process> child;
  int pid = -1;
  bool ended = false;
  std::string written;  // the child's output so far

  void keep(const char* data, std::size_t n) { written.append(data, std::min(n, kOutputKept - std::min(kOutputKept, written.size()))); }
};

namespace {

asio::awaitable<void> watch_end(std::shared_ptr<HeldChild::Held> held) {
  boost::system::error_code ec;  // a child reaped by stop() is reported as an error here
  co_await held->child->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  held->ended = true;
}

asio::awaitable<void> read_output(std::shared_ptr<HeldChild::Held> held) {
  std::array<char, 4096> chunk;
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await held->output.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    held->keep(chunk.data(), n);
    if (ec) co_return;  // end of output, or the pipe was closed by stop()
  }
}

}  // namespace

HeldChild::HeldChild(asio::any_io_executor loop, const std::vector<std::string>& argv)
    : held_(std::make_shared<Held>(loop)) {
  if (argv.empty()) throw StartError("No program to run");
  const auto program = resolve_program(argv.front(), std::nullopt);
  asio::readable_pipe input_read(loop);
  asio::writable_pipe output_write(loop);
  asio::connect_pipe(input_read, held_->input);
  asio::connect_pipe(held_->output, output_write);
  for (int fd : {input_read.native_handle(), held_->input.native_handle(), held_->output.native_handle(),
                 output_write.native_handle()})
    close_on_exec(fd);  // the child gets its ends through its standard streams only

  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  try {
    held_->child.emplace(loop, bp::filesystem::path(program.string()), args,
                         bp::process_stdio{input_read, output_write, output_write}, ChildSetup{});
  } catch (const boost::system::system_error& e) {
    throw StartError("Cannot start " + argv.front() + ": " + e.code().message());
  }
  held_->pid = held_->child->id();
  input_read.close();
  output_write.close();
  asio::co_spawn(loop, watch_end(held_), asio::detached);
  asio::co_spawn(loop, read_output(held_), asio::detached);
}

HeldChild::~HeldChild() { stop(); }

bool HeldChild::running() const { return !held_->ended; }

bool HeldChild::has_written(std::string_view text) const {
  return held_->written.find(text) != std::string::npos;
}

const std::string& HeldChild::output() const { return held_->written; }

bool HeldChild::write(std::string_view text) {
  if (held_->ended) return false;
  boost::system::error_code ec;
  asio::write(held_->input, asio::buffer(text), ec);
  return !ec;
}

bool HeldChild::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!has_written(text) && !held_->ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{held_->output.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;  // timed out or interrupted: checked above
    std::array<char, 4096> chunk;
    const ssize_t n = ::read(ready.fd, chunk.data(), chunk.size());
    if (n > 0) held_->keep(chunk.data(), static_cast<std::size_t>(n));
    else if (n == 0) return has_written(text);  // the child closed its output
  }
  return has_written(text);
}

void HeldChild::stop() {
  if (!held_->ended) {
    ::kill(-held_->pid, SIGKILL);  // the whole group the child leads
    ::kill(held_->pid, SIGKILL);
    boost::system::error_code ec;
    held_->child->wait(ec);  // reaps; SIGKILL makes this prompt
    held_->ended = true;
  }
  boost::system::error_code ignored;  // closing pipes the child has gone from cannot fail in a way that matters
  held_->input.close(ignored);
  held_->output.close(ignored);
}

}  // namespace ostrel::process
