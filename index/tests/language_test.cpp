/*
 * Checks how a path maps to its language, that language names read back, and how bytes that are
 * not UTF-8 are replaced or rejected.
 */
#include <gtest/gtest.h>

#include "language/language.h"
#include "text/utf8.h"

namespace calvorine_index {
namespace {

using language::Language;

TEST(Language, OfPathByExtensionOfTheWholePath) {
  // Case matters and the last component decides: `LIB.RS` and `dir.rs/README` have no language,
  // while `a/b.d.ts` counts by its final `.ts`.
  const std::vector<std::pair<std::string, std::optional<Language>>> cases = {
      {"src/lib.rs", Language::Rust},        {"a/b.d.ts", Language::TypeScript}, {"x.mts", Language::TypeScript},
      {"y.cts", Language::TypeScript},       {"view.tsx", Language::Tsx},        {"build.bb", Language::Clojure},
      {"core.cljc", Language::Clojure},      {"a.cljs", Language::Clojure},      {"app.js", std::nullopt},
      {"Makefile", std::nullopt},            {"LIB.RS", std::nullopt},           {"dir.rs/README", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(language::of_path(path), want) << path;
}

TEST(Language, NamesReadBackAndNothingElseReads) {
  for (Language l : language::kAll) EXPECT_EQ(language::from_name(language::name(l)), l);
  EXPECT_EQ(language::from_name("Rust"), std::nullopt);
  EXPECT_EQ(language::from_name("javascript"), std::nullopt);
}

TEST(Utf8, LossyDecodingReplacesEachBrokenSequence) {
  EXPECT_EQ(text::lossy_utf8("plain"), "plain");
  // The literal is split because a hex escape takes in every hex digit after it, and `b` is one.
  // The lone byte becomes U+FFFD, written EF BF BD.
  EXPECT_EQ(text::lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement, then the next character is kept.
  EXPECT_EQ(text::lossy_utf8("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
  // An encoded surrogate is not UTF-8.
  EXPECT_FALSE(text::valid_utf8("\xED\xA0\x80"));
  EXPECT_TRUE(text::valid_utf8("\xE2\x82\xAC"));
}

}  // namespace
}  // namespace calvorine_index
