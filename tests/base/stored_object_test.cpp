// A stored JSON object reads back as an object whatever the store holds.
#include "base/stored_object.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace ostrel::base {
namespace {

TEST(StoredObject, AnythingButAnObjectReadsAsEmpty) {
  const struct {
    const char* stored;
    boost::json::object read;
  } cases[] = {
      {R"({"step": 2, "notes": ["x"]})", {{"step", 2}, {"notes", boost::json::array{"x"}}}},
      {"[1, 2]", {}},
      {"5", {}},
      {"null", {}},
      {"not json", {}},
      {R"({"cut": )", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_object(c.stored, "test value"), c.read) << c.stored;
}

}  // namespace
}  // namespace ostrel::base
