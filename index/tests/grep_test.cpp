// Text search at a commit through git grep (case rules, queries that look like options, the caps on
// hits and on lines, odd paths, binary files, a repository that went away) and the fingerprints of
// what notes point at.
#include <gtest/gtest.h>

#include <filesystem>

#include "code_map/grep.h"
#include "json/codec.h"
#include "support.h"

namespace calvorine_index::code_map {
namespace {

using testing::ScratchRepo;

std::string lines_of(std::size_t n, const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += text + " " + std::to_string(i) + "\n";
  return out;
}

TEST(TextSearch, HitTextsAreTrimmedOrCutToAWindowAroundTheFirstMatch) {
  std::string thousand;
  // The repeating alphabet makes neighbouring bytes differ, so a window that starts or ends one
  // byte off gives another string and fails.
  for (int i = 0; i < 1000; ++i) thousand += static_cast<char>('a' + i % 26);
  // The 40 + 203 single-byte letters put the first two-byte character at offsets 243 and 244.
  // Column 95 is offset 94, so the window starts at 44 and its 200 bytes would end at 244, between
  // those two bytes.
  const std::string multibyte = std::string(40, 'x') + std::string(203, 'y') + "\u00e9\u00e9" + std::string(200, 'z');
  struct Case {
    const char* what;
    std::string text;
    // A byte position counted from 1. Column 600 is offset 599, and 50 bytes before it is 549,
    // where the expected text begins.
    std::uint64_t column;
    std::string shaped;
  };
  const Case cases[] = {
      {"short: trimmed both ends", "   let x = 1;\t  ", 8, "let x = 1;"},
      {"long: 50 bytes before the match, 200 bytes, marks at both cuts", thousand, 600,
       "\u2026" + thousand.substr(549, 200) + "\u2026"},
      {"match early: from the first non-blank byte, no leading mark", std::string(4, ' ') + thousand, 10,
       thousand.substr(0, 200) + "\u2026"},
      {"deep indentation, little text: the text alone", std::string(300, ' ') + "twenty bytes of text", 305,
       "twenty bytes of text"},
      // The window's end falls inside the second "é" (bytes 243 and 244): it moves out to 245.
      {"a cut inside a character moves outward", multibyte, 95,
       "\u2026" + multibyte.substr(44, 201) + "\u2026"},
      {"a window reaching the end carries no trailing mark", thousand.substr(0, 260), 250,
       "\u2026" + thousand.substr(199, 61)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shape_hit(c.text, c.column), c.shaped);
  }
}

// Accented and Greek capitals count as upper case and "é" does not, so looking for A to Z alone,
// or treating every non-ASCII byte as a capital, would fail here. Digits, signs and the empty
// string hold no capital.
TEST(TextSearch, UpperCaseLettersAreFoundBeyondAscii) {
  const std::pair<const char*, bool> cases[] = {
      {"hello", false}, {"hEllo", true}, {"caf\u00e9", false}, {"\u00c9t\u00e9", true},
      {"\u03a9mega", true}, {"-v 42 _", false}, {"", false},
  };
  for (const auto& [text, upper] : cases) EXPECT_EQ(has_uppercase(text), upper) << text;
}

// GoogleTest builds the fixture anew for each test, so every test searches its own repository and
// commit_ names the one commit made in SetUp.
class TextSearchRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("src/a.rs", "fn hello() {}\n// Hello there\nconst HELLO: u8 = 1;\n-v is a flag\n");
    // Git quotes and escapes non-ASCII paths in its default output, so this name shows whether the
    // path comes back as it was written.
    repo_.write("docs/\u00e9t\u00e9.md", "\u00c9t\u00e9 et \u00e9t\u00e9\n");
    // Git grep's usual output separates its fields with colons, so a path with a colon in it would
    // be cut short by a plain split.
    repo_.write("odd:name/b.txt", "hello from a colon\n");
    // The length is given because a string built from the bare literal would stop at the first
    // zero byte and leave the plain text "hello". The 16 bytes are the 15 written ones and the
    // literal's closing zero. Git takes a file with a zero byte near its start as binary.
    repo_.write("bin/blob.bin", std::string("hello\0\x01\x02 binary", 16));
    // 450 matching lines lie above the 300 hits returned and far below the 10000 lines counted, so
    // the two limits can be told apart.
    repo_.write("many/450.txt", lines_of(450, "needle"));
    commit_ = repo_.commit();
  }
  // The expectation does not end the test, so on failure the error text is returned and shows up
  // in the caller's comparison as well.
  std::string grep(const std::string& query) {
    auto got = grep_at(repo_.path(), commit_, query);
    EXPECT_TRUE(got) << got.error();
    return got ? calvorine_core::json::to_text(*got) : got.error();
  }
  // Reduces hits to "path:line" in the order received, so comparisons check the order of results
  // too.
  std::vector<std::string> places(const std::string& query) {
    std::vector<std::string> out;
    auto got = grep_at(repo_.path(), commit_, query);
    EXPECT_TRUE(got) << got.error();
    if (got) {
      for (const auto& h : got->hits) out.push_back(h.path + ":" + std::to_string(h.line));
    }
    return out;
  }
  ScratchRepo repo_;
  std::string commit_;
};

TEST_F(TextSearchRepo, CaseIsIgnoredUnlessTheQueryHasACapital) {
  EXPECT_EQ(places("hello"), (std::vector<std::string>{"odd:name/b.txt:1", "src/a.rs:1", "src/a.rs:2", "src/a.rs:3"}));
  EXPECT_EQ(places("Hello"), (std::vector<std::string>{"src/a.rs:2"}));
  // The capital makes the search exact, and a line that matches gives one hit however many words
  // it holds.
  EXPECT_EQ(places("\u00c9t\u00e9"), (std::vector<std::string>{"docs/\u00e9t\u00e9.md:1"}));
  EXPECT_EQ(grep(" there"), R"({"hits":[{"path":"src/a.rs","line":2,"text":"// Hello there"}],"total":1,"capped":false})");
  EXPECT_TRUE(places(" there ").empty());  // the spaces around a word are searched too
}

TEST_F(TextSearchRepo, AQueryThatLooksLikeAnOptionIsSearchedAsText) {
  EXPECT_EQ(grep("-v"), R"({"hits":[{"path":"src/a.rs","line":4,"text":"-v is a flag"}],"total":1,"capped":false})");
  const std::filesystem::path proof = std::filesystem::path(repo_.path()) / "written";
  // The query names a file to write. No hits and no file on disk afterwards together show that it
  // was neither obeyed nor refused.
  EXPECT_EQ(grep("--output=" + proof.string()), R"({"hits":[],"total":0,"capped":false})");
  EXPECT_FALSE(std::filesystem::exists(proof));
  EXPECT_EQ(grep("--"), R"({"hits":[],"total":0,"capped":false})");
}

TEST_F(TextSearchRepo, NothingFoundBlankQueriesAndGitTrouble) {
  EXPECT_EQ(grep("absent-word"), R"({"hits":[],"total":0,"capped":false})");
  // A blank query never starts git: even a folder that is no repository answers nothing found.
  for (const std::string blank : {"", "   ", "\t\n"}) {
    auto got = grep_at("/nonexistent/where", commit_, blank);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->total, 0u);
  }
  // A query with text in it does reach git, so the missing folder now gives an error carrying
  // git's own message.
  auto gone = grep_at((std::filesystem::path(repo_.path()) / "no-such-folder").string(), commit_, "hello");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("git grep failed: fatal: cannot change to ")) << gone.error();
  // Forty hex digits form a well-shaped object name, so the failure comes from the repository
  // having no such commit.
  auto unknown = grep_at(repo_.path(), std::string(40, 'f'), "hello");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("git grep failed: ")) << unknown.error();
}

TEST_F(TextSearchRepo, HitsStopAt300AndBinaryFilesGiveNone) {
  auto got = grep_at(repo_.path(), commit_, "needle");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->hits.size(), 300u);
  EXPECT_EQ(got->total, 450u);
  // capped speaks of the count of matching lines, not of the hit list: 150 hits are left out here,
  // yet the total of 450 is exact.
  EXPECT_FALSE(got->capped);
  EXPECT_EQ(got->hits.front().text, "needle 0");
  EXPECT_EQ(got->hits.back().line, 300u);
  EXPECT_TRUE(places("binary").empty());
}

TEST(TextSearch, LinesAreCountedTo10000AndGitIsStoppedBeyond) {
  struct Case {
    std::size_t lines;
    std::uint64_t total;
    bool capped;
  };
  // Exactly 10000 lines is still a full count. One more sets capped while the total stays at
  // 10000, so a capped total is a lower bound.
  for (const Case c : {Case{10'000, 10'000, false}, Case{10'001, 10'000, true}, Case{200'000, 10'000, true}}) {
    SCOPED_TRACE(c.lines);
    ScratchRepo repo;
    repo.write("big.txt", lines_of(c.lines, "every line"));
    const std::string commit = repo.commit();
    // The clock starts after the commit, so the limit below covers the search and not the building
    // of the repository.
    const auto started = std::chrono::steady_clock::now();
    // "e" is in every line: the pattern that matches everything.
    auto got = grep_at(repo.path(), commit, "e");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->total, c.total);
    EXPECT_EQ(got->capped, c.capped);
    EXPECT_EQ(got->hits.size(), 300u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

TEST(NoteFingerprints, RangesFilesAndTheTree) {
  ScratchRepo repo;
  repo.write("a.txt", "one\ntwo\r\nthree\n");
  repo.write("dir/b.txt", "solo");
  const std::string first = repo.commit();
  repo.write("moved/a.txt", "one\ntwo\r\nthree\n");
  repo.write("a.txt", "one\nTWO\r\nthree\n");
  const std::string second = repo.commit();
  // Sixteen lower-case hex digits padded with zeros, plus one byte for the terminator. It returns
  // an optional so that its results fit the expected list.
  auto hex = [](std::string_view s) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a64(s)));
    return std::optional<std::string>(buf);
  };
  // Fixed values pin the hash itself. The expectations below call the same function, so they could
  // not notice a change in it.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  // Git ends the printed id with a line feed, which must go before the id can equal a fingerprint.
  auto id = [&](const std::string& name) {
    std::string s = repo.git({"rev-parse", name});
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return std::optional<std::string>(s);
  };
  using Span = NoteSpan;
  // A span with a start is fingerprinted by hashing its lines; one without a start gets the git
  // object id of the file or folder, and the empty path that of the commit's root tree.
  const std::vector<Span> spans{
      {"a.txt", 1, std::nullopt},  // one line, no line feed
      {"a.txt", 1, 2},             // two lines, one line feed between, the carriage return kept
      {"a.txt", 2, 1},             // end below start: the start line only
      {"a.txt", 0, 1},             // start 0 is line 1
      {"a.txt", 4, 4},             // the empty line after the final line feed
      {"a.txt", 4, 5},             // one further: none
      {"gone.txt", 1, 1},
      {"a.txt", std::nullopt, std::nullopt},
      {"a.txt", std::nullopt, 3},  // end alone is ignored
      {"dir", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"gone.txt", std::nullopt, std::nullopt},
      {"dir/b.txt", 1, 1},
  };
  // Answers are matched to spans by position, so a span that cannot be found still takes its place
  // as an empty entry.
  const std::vector<std::optional<std::string>> want{
      hex("one"),          hex("one\ntwo\r"), hex("two\r"),     hex("one"),  hex(""),
      std::nullopt,        std::nullopt,      id(first + ":a.txt"), id(first + ":a.txt"), id(first + ":dir"),
      id(first + "^{tree}"), std::nullopt,    hex("solo"),
  };
  EXPECT_EQ(note_fingerprints(repo.path(), first, spans), want);
  // The same content at another commit and path gives the same fingerprint; a changed line another.
  const auto later = note_fingerprints(repo.path(), second, {{"moved/a.txt", 1, 2}, {"a.txt", 1, 2}, {"a.txt", 3, 3}});
  EXPECT_EQ(later[0], hex("one\ntwo\r"));
  EXPECT_NE(later[1], later[0]);
  EXPECT_EQ(later[2], hex("three"));
  // A repository that is gone answers none for every span.
  EXPECT_EQ(note_fingerprints("/nonexistent/repo", first, {{"a.txt", 1, 1}, {"", std::nullopt, std::nullopt}}),
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

TEST(NoteFingerprints, SpansReadFromObjectsAndThreeElementArrays) {
  struct Case {
    const char* text;
    std::optional<NoteSpan> want;
    // Every refused case must set this: searching a message for the empty default finds it at once
    // and would check nothing.
    const char* refusal = "";
  };
  // The start may be left out or null, with the same result, and unknown keys are ignored, but an
  // array must have exactly three elements. 4294967296 is one more than 32 unsigned bits can hold
  // and is refused, as is -1.
  const Case cases[] = {
      {R"({"path":"a","start":1,"end":2})", NoteSpan{"a", 1, 2}},
      {R"({"path":"a","start":null,"other":true})", NoteSpan{"a", std::nullopt, std::nullopt}},
      {R"(["a",1,null])", NoteSpan{"a", 1, std::nullopt}},
      {R"({"start":1})", std::nullopt, "missing field `path`"},
      {R"({"path":"a","start":-1})", std::nullopt, "invalid value"},
      {R"({"path":"a","start":4294967296})", std::nullopt, "invalid value"},
      {R"(["a",1])", std::nullopt, "struct NoteSpan with 3 elements"},
      {R"(["a",1,2,3])", std::nullopt, "fewer elements in array"},
      {R"("a")", std::nullopt, "struct NoteSpan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Command arguments arrive as parsed values.
    auto parsed = calvorine_core::json::parse(c.text);
    ASSERT_TRUE(parsed);
    auto got = calvorine_core::json::from_value<NoteSpan>(*parsed);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(*got, *c.want);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().display().find(c.refusal), std::string::npos) << got.error().display();
  }
  // A key given twice is seen only in the text.
  auto twice = calvorine_core::json::from_text<NoteSpan>(R"({"path":"a","path":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().display().find("duplicate field `path`"), std::string::npos) << twice.error().display();
}

}  // namespace
}  // namespace calvorine_index::code_map
