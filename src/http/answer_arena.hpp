#pragma once
// Memory for building one answer's JSON: a monotonic arena whose first block lives inside it, so
// a status-sized answer needs no further allocation, and nothing is handed back before the whole
// arena goes. Values built in it are not destroyed one by one either: dropping them is free.
#include <boost/json/memory_resource.hpp>
#include <boost/json/monotonic_resource.hpp>

#include <cstddef>

namespace ostrel::http {

class AnswerArena final : public boost::json::memory_resource {
 private:
  void* do_allocate(std::size_t size, std::size_t alignment) override { return arena_.allocate(size, alignment); }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

  alignas(std::max_align_t) unsigned char first_block_[4096];
  boost::json::monotonic_resource arena_{first_block_, sizeof first_block_};
};

}  // namespace ostrel::http

// Containers in the arena skip their element-by-element teardown.
template <>
struct boost::json::is_deallocate_trivial<ostrel::http::AnswerArena> : std::true_type {};
