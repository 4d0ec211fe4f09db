// SPDX-License-Identifier: MIT
#include "state/json.h"

#include <gtest/gtest.h>

namespace ombrelin {
namespace {

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ParseJson, NestingDepthTable) {
  struct Case {
    std::string text;
    bool parsed;
  };
  const Case cases[] = {
      {nested_arrays(63), true},
      {nested_arrays(64), true},
      {nested_arrays(65), false},
      {nested_arrays(200'000), false},
      {std::string(64, '[') + std::string(64, ']'), true},
      {"{\"a\":" + nested_arrays(64) + "}", false},
      // Brackets inside strings, escaped quotes included, are text.
      {"[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"]", true},
      // An unbalanced text is still refused by the parser itself.
      {std::string(10, ']'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.parsed) << c.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace ombrelin
