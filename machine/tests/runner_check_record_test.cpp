// A check record's output is the shell runner's tail with the hidden strings masked last, so a
// hidden string is masked wherever it shows, the runner's own notes included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/steps.h"

namespace calvorine_machine::circuit::steps {
namespace {

TEST(CheckRecordTail, EveryHiddenStringIsMaskedInTheWholeTail) {
  struct Case {
    const char* what;
    std::string tail;
    std::vector<std::string> masked;
    std::string want;
  } cases[] = {
      {"nothing hidden", "token=abc\n(stopped)", {}, "token=abc\n(stopped)"},
      {"each occurrence, an empty string skipped", "key=SECRET and SECRETSECRET", {"SECRET", ""}, "key=*** and ******"},
      {"a note is masked too",
       "\u2026 (earlier output truncated)\nrun 7\n(killed after 9s: the command outlived its deadline)",
       {"7", "9s"},
       "\u2026 (earlier output truncated)\nrun ***\n(killed after ***: the command outlived its deadline)"},
      {"a hidden string inside the mask is not masked again", "a*b*", {"*"}, "a***b***"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_tail(c.tail, c.masked), c.want) << c.what;
}

}  // namespace
}  // namespace calvorine_machine::circuit::steps
