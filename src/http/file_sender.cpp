/*
 * OpenFile owns a read-only descriptor of a regular file together with the size seen when it was
 * opened. async_send_file writes the response head with that size as Content-Length, then copies
 * the body from descriptor to socket with sendfile in 4 MiB chunks on a non-blocking socket,
 * yielding to the loop after each chunk and, when the socket is full, waiting for it to drain
 * under a per-wait timeout. Since the length is promised before the body, a file that shrinks
 * meanwhile ends the send with partial_message.
 */
#include "http/file_sender.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <variant>

namespace ostrel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = beast::http;

// A moved-from or empty object holds -1 and closes nothing.
OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source gives up its descriptor, so exactly one object closes it.
OpenFile::OpenFile(OpenFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other's is taken.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

OpenFile OpenFile::open(const std::filesystem::path& path, beast::error_code& ec) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer; it is refused below anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    ec = beast::error_code(errno, beast::system_category());
    return {};
  }
  return adopt(fd, ec);
}

// Ownership passes at once: on any failure below, `file` is destroyed on return and closes `fd`,
// so the caller must not close it again.
OpenFile OpenFile::adopt(int fd, beast::error_code& ec) {
  ec = {};
  OpenFile file;
  file.fd_ = fd;
  struct stat st {};
  if (::fstat(file.fd_, &st) != 0) {
    ec = beast::error_code(errno, beast::system_category());
    return {};
  }
  // Directories, pipes, sockets and devices are all refused with EINVAL.
  if (!S_ISREG(st.st_mode)) {
    ec = beast::error_code(EINVAL, beast::system_category());
    return {};
  }
  // The size is fixed here; bytes appended later are not sent.
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

asio::awaitable<beast::error_code> async_send_file(beast::tcp_stream& stream,
                                                   bh::response<bh::empty_body>& header, const OpenFile& file,
                                                   std::chrono::steady_clock::duration progress_timeout) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  // 4 << 20 is 4194304 bytes.
  constexpr std::size_t kChunk = 4 << 20;  // per call; the loop gets a turn between chunks

  header.content_length(file.size());
  std::ostringstream head;
  // Streaming header.base() writes the status line and fields only, with the Content-Length set
  // just above.
  head << header.base();
  std::string head_text = std::move(head).str();
  if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head_text), use_tuple); ec) co_return ec;
  // 304, 1xx and 204 answers carry no body, so only the head is sent, Content-Length included.
  if (header.result() == bh::status::not_modified || header.result_int() < 200 ||
      header.result() == bh::status::no_content)
    co_return beast::error_code{};

  auto& socket = stream.socket();
  // Non-blocking, so sendfile returns EAGAIN when the socket's buffer is full instead of holding
  // the thread.
  socket.non_blocking(true);
  const int out = socket.native_handle();
  off_t offset = 0;
  const auto total = static_cast<off_t>(file.size());
  while (offset < total) {
    // Example: a 10 MiB file goes out as 4, 4 and 2 MiB calls; a short send just loops again for
    // the rest.
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(total - offset, static_cast<off_t>(kChunk)));
    // sendfile advances `offset` itself by the bytes it sent.
    ssize_t sent = ::sendfile(out, file.fd(), &offset, want);
    if (sent > 0) {
      // Let other work on the loop run before the next chunk.
      co_await asio::post(socket.get_executor(), asio::use_awaitable);
      continue;
    }
    // Zero with bytes still due means the file ended before the size promised in the head.
    if (sent == 0) co_return beast::error_code(bh::error::partial_message);  // the file shrank
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return beast::error_code(errno, beast::system_category());
    // The socket's buffer is full: wait until the client has taken some, or give up.
    asio::steady_timer deadline(socket.get_executor(), progress_timeout);
    auto ready = co_await (socket.async_wait(asio::ip::tcp::socket::wait_write, use_tuple) ||
                           deadline.async_wait(use_tuple));
    // Index 1 means the timer finished first; the || operator cancels whichever wait lost.
    if (ready.index() == 1) co_return beast::error_code(beast::error::timeout);
    if (auto [ec] = std::get<0>(ready); ec) co_return ec;
  }
  co_return beast::error_code{};
}

}  // namespace ostrel::http
