// The check every command call of the tests makes on an answer: it must be JSON the strict reader
// takes, so a command that answers broken JSON fails whichever test calls it. Test-only; any thread.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "json/source.h"

namespace calvorine_test {

inline void expect_strict_json(std::string_view command, std::string_view answer) {
  auto parsed = calvorine_core::json::parse(answer);
  EXPECT_TRUE(parsed.has_value()) << command << " answered text that is not JSON ("
                                  << (parsed ? std::string() : parsed.error().display())
                                  << "): " << answer.substr(0, 200);
}

}  // namespace calvorine_test
