#pragma once
// What the update tests share: an installation at a chosen version whose package index and
// release records are a stand-in server on 127.0.0.1, an interpreter that installs pure wheels,
// and an index document built from (version, files) pairs.
#include "support/fake_platform.hpp"
#include "support/stand_in_server.hpp"
#include "update/updater.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::update::testing_support {

namespace json = boost::json;

inline json::value pure_wheel(const std::string& version) {
  return json::object{{"packagetype", "bdist_wheel"}, {"filename", "ostrel_ai-" + version + "-py3-none-any.whl"}};
}
inline json::value sdist(const std::string& version) {
  return json::object{{"packagetype", "sdist"}, {"filename", "ostrel_ai-" + version + ".tar.gz"}};
}

// {"info": {"version": published}, "releases": {version: [files...]}}
inline std::string index_document(const std::string& published, std::vector<std::pair<std::string, json::array>> releases) {
  json::object all;
  for (auto& [version, files] : releases) all[version] = std::move(files);
  return json::serialize(json::object{{"info", {{"version", published}}}, {"releases", std::move(all)}});
}

// An interpreter that installs pure Python wheels only.
inline const packaging::RunningInterpreter& pure_python_interpreter() {
  static const packaging::RunningInterpreter running{
      [] { return std::optional<std::string>("3.11.2"); },
      [] { return std::optional<packaging::TagSet>(packaging::TagSet{"py3-none-any"}); }};
  return running;
}

template <class T>
T run_on_loop(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return result.get();
}

}  // namespace ostrel::update::testing_support
