/*
 * Checks how check_output_tail turns a command's raw output into the text that is kept. Secrets
 * are masked first, then the last kCheckTailBytes bytes are taken, a partial first line is dropped
 * and broken bytes are replaced. A killed command gets a closing line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/check_output.h"

namespace calvorine_core::domain {
namespace {

// This heading comes on top of the window and is not counted in kCheckTailBytes.
const std::string kHead = "\u2026 (earlier output truncated)\n";

TEST(CheckOutputTail, WindowCutAndClosingLine) {
  const std::string window(kCheckTailBytes, 'a');
  // In the partial-line row the output is 5 + (N - 6) + 5 = N + 4 bytes for a window of N. The
  // window drops "0123" and starts at the line break, which is cut as well.
  struct Case {
    std::string name;
    std::string output;
    std::optional<std::uint64_t> killed_after;
    std::string expected;
  } cases[] = {
      {"short output loses only trailing white space", "ok\n  \n\t", std::nullopt, "ok"},
      {"exactly the window is kept whole", window, std::nullopt, window},
      {"one byte more drops the first and heads the rest", "b" + window, std::nullopt, kHead + window},
      {"the partial first line goes", "0123\n" + std::string(kCheckTailBytes - 6, 'c') + "\nlast",
       std::nullopt, kHead + std::string(kCheckTailBytes - 6, 'c') + "\nlast"},
      {"only the first line break of the window cuts",
       std::string(10, 'z') + "x\ny\n" + std::string(kCheckTailBytes - 4, 'd'), std::nullopt,
       kHead + "y\n" + std::string(kCheckTailBytes - 4, 'd')},
      {"invalid bytes are replaced", "a\xff" "b", std::nullopt, "a\xEF\xBF\xBD" "b"},
      {"killed with output", "working\n", 30, "working\n(killed after 30s: the command outlived its deadline)"},
      {"killed with nothing printed", " \n", 1800, "(killed after 1800s: the command outlived its deadline)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_output_tail(c.output, c.killed_after, {}), c.expected) << c.name;
  }
}

// A character cut by the window's start is replaced, not kept as a broken byte sequence.
TEST(CheckOutputTail, CharacterCutAtTheWindowStart) {
  // The output is one byte over the window, which so begins with the second byte of é.
  const std::string output = "\u00e9" + std::string(kCheckTailBytes - 1, 'q');  // é is two bytes
  EXPECT_EQ(check_output_tail(output, std::nullopt, {}), kHead + "\xEF\xBF\xBD" + std::string(kCheckTailBytes - 1, 'q'));
}

TEST(CheckOutputTail, MaskingHappensBeforeTheCut) {
  // The empty entry must mask nothing, though an empty string matches everywhere.
  const std::vector<std::string> masked = {"SECRET-TOKEN-0123456789", ""};
  EXPECT_EQ(check_output_tail("key=SECRET-TOKEN-0123456789 and SECRET-TOKEN-0123456789", std::nullopt, masked),
            "key=*** and ***");

  // The raw window would begin in the middle of the secret; masking the whole output first leaves
  // no part of it.
  const std::string secret = masked[0];
  // Masking shortens the output to N + 93 bytes, so 93 of the 100 p's fall away and 7 remain
  // before "***".
  const std::string output = std::string(100, 'p') + secret + std::string(kCheckTailBytes - 10, 'r');
  const std::string tail = check_output_tail(output, std::nullopt, masked);
  EXPECT_EQ(tail.find("0123456789"), std::string::npos) << tail.substr(0, 120);
  EXPECT_EQ(tail.find("TOKEN"), std::string::npos);
  EXPECT_EQ(tail, kHead + std::string(kCheckTailBytes - 3 - (kCheckTailBytes - 10), 'p') + "***" +
                      std::string(kCheckTailBytes - 10, 'r'));
}

}  // namespace
}  // namespace calvorine_core::domain
