#pragma once
// Watches for the end of one child on the event loop, without ever blocking it: the wait is a
// readiness wait on the child's pidfd (a short poll where the system has none). Once the child has
// ended, whatever it left running in its process group is killed and the child is reaped. The
// group is signalled while the ended child is still unreaped, so its group id cannot have been
// handed to an unrelated process in between.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <optional>

namespace ostrel::process {

class ChildEnd {
 public:
  // `pid` leads its own process group and has not been reaped.
  ChildEnd(const boost::asio::any_io_executor& loop, int pid);
  // A child never reaped by wait() (the loop went away first) is killed with its group and reaped
  // by a small thread of its own, so it never stays behind as a zombie.
  ~ChildEnd();
  ChildEnd(const ChildEnd&) = delete;
  ChildEnd& operator=(const ChildEnd&) = delete;

  // Completes once the child has ended, its group has been killed and the child reaped, with the
  // child's wait status as waitpid gives it. Throws boost::system::system_error when the child
  // cannot be waited for (it is not ours, or was reaped elsewhere).
  boost::asio::awaitable<int> wait();

  int pid() const { return pid_; }
  // True once wait() has reaped the child: its pid may belong to another process from then on.
  bool reaped() const { return reaped_; }
  // Sends `signal` to the child's whole group, unless the child has already been reaped.
  void signal_group(int signal) const;

 private:
  int pid_;
  bool reaped_ = false;
  std::optional<boost::asio::posix::stream_descriptor> pidfd_;
  boost::asio::steady_timer poll_;  // where there is no pidfd
};

}  // namespace ostrel::process
