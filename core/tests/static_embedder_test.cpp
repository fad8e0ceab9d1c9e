/*
 * Checks the static embedding model and the cutting of tasks into chunks, from text to token ids,
 * from model folders to vectors, and from a task to the pieces to be embedded. Most cases sit in
 * tables whose `why` or expected text is streamed into the failure, so a broken row can be found
 * without a debugger. The tokenizer tests work on JSON held in memory, while the embedder tests
 * write small model folders to disk and load them. Expected ids, vectors and byte counts all
 * depend on the tiny model's 300-token vocabulary and width of 4, so a change there moves many
 * numbers here.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "domain/task.h"
#include "static_model/safetensors.h"
#include "static_model/tokenizer.h"
#include "store/embed.h"
#include "tiny_model.h"

namespace calvorine_core::store::embed {
namespace {

namespace fs = std::filesystem;
namespace tiny = calvorine_test::tiny_model;
using static_model::Tokenizer;

// Gives each test a fresh directory of its own, so model folders with the same name in two tests,
// or in two processes at once, cannot collide.
class ModelFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` needs the six trailing X characters and overwrites them in place, which is why the
    // path is held in a mutable string and read back only after the call.
    std::string tmpl = (fs::temp_directory_path() / "calvorine-model-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The `error_code` overload reports failure instead of throwing, and `ec` is not looked at, so
    // a folder that cannot be removed does not fail the test.
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

// For JSON that must parse. It uses EXPECT because ASSERT needs a void function, and the streamed
// `t.error()` is evaluated only if the check fails. Tests of refusals call `Tokenizer::parse`
// themselves.
Tokenizer tokenizer(const std::string& json = tiny::tokenizer_json()) {
  auto t = Tokenizer::parse(json);
  EXPECT_TRUE(t) << t.error();
  return std::move(t).value();
}

// Looks the ids up by token text and keeps their order, so the cases stay readable and do not
// depend on where a token sits in the vocabulary.
std::vector<std::uint32_t> ids(std::initializer_list<const char*> tokens) {
  std::vector<std::uint32_t> out;
  for (const char* t : tokens) out.push_back(tiny::id_of(t));
  return out;
}

TEST(StaticTokenizer, GivesTheWordPieceIdsOfNormalizedWords) {
  const Tokenizer tok = tokenizer();
  struct Case {
    const char* why;
    std::string text;
    std::vector<std::uint32_t> want;
  };
  // Two neighbouring cases pin the word limit: the 12 letters a to l become `a` and eleven ##
  // pieces, while 13 letters give a single [UNK]. An unknown word gives one [UNK] in all, not one
  // for each failed piece. The bell character is dropped without splitting, so `fix` and `build`
  // join into one word and the letters after `fix` are ## pieces.
  const std::vector<Case> cases = {
      {"lower-cased, punctuation on its own", "The Search!", ids({"the", "search", "!"})},
      {"accents stripped, any white space splits", "Caf\u00e9  na\u00efve\tR\u00c9SUM\u00c9",
       ids({"cafe", "naive", "resume"})},
      {"each punctuation mark is a word", "fix: build-crash.", ids({"fix", ":", "build", "-", "crash", "."})},
      {"unknown words split into ## pieces", "unable tasks", ids({"un", "##able", "task", "##s"})},
      {"letters when no longer piece exists", "zq", ids({"z", "##q"})},
      {"a piece without a vocabulary entry makes the word unknown", "x\u20acy", ids({"[UNK]"})},
      {"ideographs stand alone", "\u65e5\u672c task", ids({"[UNK]", "[UNK]", "task"})},
      {"a word of the longest length is split", "abcdefghijkl",
       ids({"a", "##b", "##c", "##d", "##e", "##f", "##g", "##h", "##i", "##j", "##k", "##l"})},
      {"a word past the longest length is unknown", "abcdefghijklm apple", ids({"[UNK]", "apple"})},
      {"control characters are dropped", "fix\abuild", ids({"fix", "##b", "##u", "##i", "##l", "##d"})},
      {"nothing but white space", " \n\t ", {}},
  };
  // All cases share one tokenizer, so a result that depended on an earlier `encode` would show up
  // here.
  for (const auto& c : cases) EXPECT_EQ(tok.encode(c.text), c.want) << c.why;
  EXPECT_EQ(tok.vocab_size(), 300u);
  EXPECT_EQ(tok.unknown_id(), tiny::id_of("[UNK]"));
  EXPECT_TRUE(tok.is_special(tiny::id_of("[PAD]")));
  EXPECT_FALSE(tok.is_special(tiny::id_of("apple")));
}

TEST(StaticTokenizer, RunsPatternRulesThroughTheRegexEngine) {
  struct Case {
    const char* why;
    std::string normalizer;
    std::string pre;
    std::string text;
    std::vector<std::string> want;
  };
  // Inside the raw string `\\d+` is still JSON-escaped; the parser turns it into the regex `\d+`.
  // `behavior` and `invert` are pasted in as they are, so they must be valid JSON text.
  auto split = [](const char* behavior, bool invert = false) {
    return std::string(R"({"type":"Split","pattern":{"Regex":"\\d+"},"behavior":")") + behavior +
           R"(","invert":)" + (invert ? "true" : "false") + "}";
  };
  // In `ab12cd345` the matches are `12` and `345`. Merging with the previous piece gives `ab12`
  // and `cd345`; merging with the next gives `12cd`, and `345` stands alone because nothing
  // follows it. In the last case the white space run becomes `_` before the split, so
  // `WhitespaceSplit` finds nothing to cut and one word remains.
  const std::vector<Case> cases = {
      {"removed", "null", split("Removed"), "ab12cd345", {"ab", "cd"}},
      {"isolated", "null", split("Isolated"), "ab12cd345", {"ab", "12", "cd", "345"}},
      {"merged with previous", "null", split("MergedWithPrevious"), "ab12cd345", {"ab12", "cd345"}},
      {"merged with next", "null", split("MergedWithNext"), "ab12cd345", {"ab", "12cd", "345"}},
      {"inverted: the matches are the words", "null", split("Removed", true), "ab12cd345", {"12", "345"}},
      {"a literal pattern", "null", R"({"type":"Split","pattern":{"String":"--"},"behavior":"Removed"})",
       "a--b--c", {"a", "b", "c"}},
      {"words and runs of signs, letters beyond ASCII", "null", R"({"type":"Whitespace"})",
       "hello, w\u00f6rld!!", {"hello", ",", "w\u00f6rld", "!!"}},
      {"a sequence of rules", "null",
       R"({"type":"Sequence","pretokenizers":[{"type":"WhitespaceSplit"},{"type":"Punctuation"}]})", "a.b c",
       {"a", ".", "b", "c"}},
      {"single digits", "null", R"({"type":"Digits","individual_digits":true})", "a123", {"a", "1", "2", "3"}},
      {"a regex replacement before lower-casing", R"({"type":"Sequence","normalizers":[)"
       R"({"type":"Replace","pattern":{"Regex":"\\s+"},"content":"_"},{"type":"Lowercase"}]})",
       R"({"type":"WhitespaceSplit"})", "A \t\n B", {"a_b"}},
  };
  for (const auto& c : cases) {
    // The rules are part of the JSON, so each case needs a tokenizer of its own.
    const Tokenizer tok = tokenizer(tiny::tokenizer_json(c.normalizer, c.pre));
    // Normalizing comes first because the split rules work on its result. Comparing words instead
    // of ids keeps the vocabulary out of these cases.
    EXPECT_EQ(tok.pre_tokenize(tok.normalize(c.text)), c.want) << c.why;
  }
}

TEST(StaticTokenizer, RefusesWhatItCannotRead) {
  struct Case {
    std::string json;
    std::string want;
  };
  // The messages are compared in full, so rewording one in the parser means changing it here. The
  // pattern `(ab` is three characters long, and its error is reported at character 3, the end of
  // the pattern.
  const std::vector<Case> cases = {
      {tiny::tokenizer_json(R"({"type":"Wobble"})"), "tokenizer.json names the unknown normalizer Wobble"},
      {tiny::tokenizer_json("null", R"({"type":"Metaphor"})"),
       "tokenizer.json names the unknown pre-tokenizer Metaphor"},
      {tiny::tokenizer_json("null", "null", "BPE"), "tokenizer.json uses the BPE model; only WordPiece is read"},
      {tiny::tokenizer_json("null", R"({"type":"Split","pattern":{"Regex":"(ab"},"behavior":"Removed"})"),
       "tokenizer.json holds the split pre-tokenizer pattern (ab that does not compile: unmatched "
       "parenthesis at character 3"},
      {tiny::tokenizer_json("null", R"({"type":"Split","pattern":{"Regex":"a"},"behavior":"Sideways"})"),
       "tokenizer.json names the unknown split behavior Sideways"},
      {R"({"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{"a":0}}})",
       "tokenizer.json names the unknown token [UNK], which its vocabulary lacks"},
      {"[1,2]", "tokenizer.json does not hold a JSON object"},
  };
  for (const auto& c : cases) {
    auto t = Tokenizer::parse(c.json);
    // Must stop the test on an unexpected success, since the next line reads an error that would
    // not exist.
    ASSERT_FALSE(t) << c.want;
    EXPECT_EQ(t.error(), c.want);
  }
}

class StaticEmbedderTest : public ModelFolder {
 protected:
  // Returns null after recording the failure, so callers must ASSERT the pointer before they use
  // it.
  std::shared_ptr<StaticEmbedder> load(const fs::path& folder) {
    auto e = StaticEmbedder::load(folder);
    EXPECT_TRUE(e) << e.error();
    return e ? *e : nullptr;
  }
};

void expect_vector(const std::vector<float>& got, const std::vector<float>& want, const std::string& why) {
  // The fatal check keeps the loop from indexing past a shorter `got`. It leaves only this helper;
  // the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << why;
  // A NaN fails EXPECT_NEAR, so this also catches a zero mean that was divided by its own zero
  // length.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << why << " [" << i << "]";
}

TEST_F(StaticEmbedderTest, VectorsAreTheUnitMeanOfTheTokensInEveryDtype) {
  for (const char* dtype : {"F32", "F16", "BF16", "I8"}) {
    // The dtype is the parent directory and the last part stays the same, so one fingerprint is
    // expected for all four dtypes.
    const fs::path folder = root_ / dtype / "tiny-static";
    tiny::write(folder, tiny::weights(dtype));
    auto e = load(folder);
    ASSERT_TRUE(e) << dtype;
    EXPECT_EQ(e->dim(), tiny::kDim);
    EXPECT_EQ(e->fingerprint(), "tiny-static:4");
    // The expected values are the mean divided by its length: (3, 1, 0, 0) has length √10 ≈
    // 3.1623, giving 0.9487 and 0.3162. The 13-letter word is one past the tokenizer's limit, so
    // the fourth text must equal `apple` alone; counting the unknown token would alter the mean.
    const auto v = e->embed({"apple fruit", "Billing INVOICE", "\u65e5\u672c", "abcdefghijklm apple", ""});
    ASSERT_EQ(v.size(), 5u) << dtype;
    // mean (3, 1, 0, 0) at unit length
    expect_vector(v[0], {0.9486833f, 0.3162278f, 0, 0}, dtype);
    // mean (0, 0, 3.5, 2)
    expect_vector(v[1], {0, 0, 0.8682431f, 0.4961389f}, dtype);
    // only unknown tokens: a zero vector stays zero
    expect_vector(v[2], {0, 0, 0, 0}, dtype);
    // the over-long word is unknown and left out
    expect_vector(v[3], {1, 0, 0, 0}, dtype);
    expect_vector(v[4], {0, 0, 0, 0}, dtype);
  }
}

TEST_F(StaticEmbedderTest, FingerprintIsTheFolderNameAndDimension) {
  tiny::write(root_ / "potion-like");
  auto plain = load(root_ / "potion-like");
  // Appending an empty component leaves a trailing separator, and `filename()` of such a path is
  // empty. The fingerprint must still name the folder.
  auto slashed = load(root_ / "potion-like" / "");
  ASSERT_TRUE(plain && slashed);
  EXPECT_EQ(plain->fingerprint(), "potion-like:4");
  EXPECT_EQ(slashed->fingerprint(), "potion-like:4");
}

TEST_F(StaticEmbedderTest, RefusesBrokenFoldersInItsOwnWords) {
  const std::vector<std::uint8_t> good = tiny::weights();
  // Puts 16 bytes of data behind the given header. An I8 table of 4 by 4 fills them exactly, so a
  // case built on that shape fails for the one thing it changes.
  auto with_header = [](const std::string& header) { return tiny::safetensors(header, std::vector<std::uint8_t>(16)); };
  std::vector<std::uint8_t> two_gb = good;
  // The file starts with an eight-byte little-endian header length. All eight bytes are cleared
  // first so that the single byte set next decides the value: 0x80 in byte 3 is 0x80 << 24.
  for (int i = 0; i < 8; ++i) two_gb[i] = 0;
  two_gb[3] = 0x80;  // 2^31
  // Leaves the length field and eight bytes after it, so the claimed 0x10 << 8 = 4096 bytes cannot
  // be there.
  std::vector<std::uint8_t> past_end(good.begin(), good.begin() + 16);
  past_end[0] = 0x00;
  past_end[1] = 0x10;  // 4096
  for (int i = 2; i < 8; ++i) past_end[i] = 0;
  // The header stays whole and still promises 300 × 4 × 4 = 4800 bytes of F32 data, of which 4790
  // are left.
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 10);

  struct Case {
    const char* why;
    std::vector<std::uint8_t> weights;
    std::string tokenizer;
    std::string want;  // after "failed to load {folder}: "
    // Set where the message ends in the JSON parser's own words, which are not pinned here.
    bool prefix_only = false;
  };
  const std::string t = tiny::tokenizer_json();
  const std::string w = "could not read the weights: model.safetensors ";
  // The shape of 2^32 by 2^32 has 2^64 elements, which wraps to 0 in 64 bits, so the size has to
  // be checked without trusting a plain product. The case with fewer rows is valid as a weights
  // file and fails only when its 4 rows are held against the 300 tokens.
  const std::vector<Case> cases = {
      {"a 2 GB header claim", two_gb, t,
       w + "claims a header of 2147483648 bytes, more than a model's header may hold"},
      {"a header past the end", past_end, t, w + "claims a header of 4096 bytes, past the end of the file"},
      {"a truncated file", truncated, t,
       w + "places the tensor embeddings at bytes 0 to 4800, past the end of its data (4790 bytes)"},
      {"too short for a length", std::vector<std::uint8_t>(5, 1), t, w + "is too short to hold a header length"},
      {"a header that is no JSON", with_header("{\"embeddings\": nope}"), t, w + "has an unreadable header: ", true},
      {"an unknown dtype", with_header(R"({"embeddings":{"dtype":"Q4","shape":[4,4],"data_offsets":[0,16]}})"), t,
       w + "gives the tensor embeddings the unknown dtype Q4"},
      {"offsets that disagree with the shape",
       with_header(R"({"embeddings":{"dtype":"F32","shape":[300,4],"data_offsets":[0,16]}})"), t,
       w + "gives the tensor embeddings 16 bytes where its shape needs 4800"},
      {"reversed offsets", with_header(R"({"embeddings":{"dtype":"I8","shape":[4,4],"data_offsets":[16,0]}})"), t,
       w + "gives the tensor embeddings data offsets that are not a byte range"},
      {"a shape beyond the file",
       with_header(R"({"embeddings":{"dtype":"I8","shape":[4294967296,4294967296],"data_offsets":[0,16]}})"), t,
       w + "gives the tensor embeddings a shape larger than the file"},
      {"the same tensor twice",
       with_header(R"({"embeddings":{"dtype":"I8","shape":[4,4],"data_offsets":[0,16]},)"
                   R"("embeddings":{"dtype":"I8","shape":[4,4],"data_offsets":[0,16]}})"),
       t, w + "names the tensor embeddings twice"},
      {"no table", with_header(R"({"a":{"dtype":"I8","shape":[4],"data_offsets":[0,4]},)"
                               R"("b":{"dtype":"I8","shape":[4],"data_offsets":[4,8]}})"),
       t, w + "holds no embeddings tensor"},
      {"not a table", with_header(R"({"embeddings":{"dtype":"I8","shape":[2,2,4],"data_offsets":[0,16]}})"), t,
       w + "holds an embeddings tensor of 3 dimensions where a table of rows is needed"},
      {"fewer rows than tokens", with_header(R"({"embeddings":{"dtype":"I8","shape":[4,4],"data_offsets":[0,16]}})"),
       t, "the weights do not fit the tokenizer: tokenizer.json has 300 tokens but model.safetensors only 4 rows"},
      {"an unknown normalizer", good, tiny::tokenizer_json(R"({"type":"Wobble"})"),
       "could not read the tokenizer: tokenizer.json names the unknown normalizer Wobble"},
      {"a tokenizer that is no JSON", good, "{", "could not read the tokenizer: tokenizer.json is not readable JSON: ",
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new folder for each case keeps files of an earlier one from being picked up, and its path
    // is part of the expected message.
    const fs::path folder = root_ / ("bad" + std::to_string(n++));
    tiny::write(folder, c.weights, c.tokenizer);
    auto e = StaticEmbedder::load(folder);
    ASSERT_FALSE(e) << c.why;
    const std::string want = "failed to load " + folder.string() + ": " + c.want;
    if (c.prefix_only) {
      // `substr` shortens the count if the error is shorter than `want`, so that case fails the
      // comparison instead of throwing.
      EXPECT_EQ(e.error().substr(0, want.size()), want) << c.why << ": " << e.error();
    } else {
      EXPECT_EQ(e.error(), want) << c.why;
    }
  }
}

TEST_F(StaticEmbedderTest, AFolderWithoutAllThreeFilesIsNoModel) {
  for (const char* missing : {"model.safetensors", "tokenizer.json", "config.json"}) {
    const fs::path folder = root_ / missing;
    tiny::write(folder);
    // The folder is written whole and then loses one file, so the refusal can only come from that
    // file.
    fs::remove(folder / missing);
    EXPECT_FALSE(looks_like_model(folder)) << missing;
    auto e = StaticEmbedder::load(folder);
    ASSERT_FALSE(e) << missing;
    // A missing file gives this message without the "failed to load" prefix, which is used when
    // the files are there but cannot be read.
    EXPECT_EQ(e.error(), "no model files in " + folder.string());
  }
  const fs::path config = root_ / "config";
  tiny::write(config);
  // All three files exist here, so loading gets past the presence check and fails on the content:
  // valid JSON, but an array.
  tiny::write_file(config / "config.json", std::string("[]"));
  auto e = StaticEmbedder::load(config);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "failed to load " + config.string() +
                           ": could not read the model settings: config.json does not hold a JSON object");
}

TEST_F(StaticEmbedderTest, AZeroWidthTableIsRefusedByTheProbe) {
  const fs::path folder = root_ / "flat";
  // A width of 0 needs 0 bytes, which agrees with the offsets, and the 300 rows match the 300
  // tokens. The size checks therefore have nothing to refuse, and the fault shows only in the
  // length of a produced vector.
  tiny::write(folder, tiny::safetensors(R"({"embeddings":{"dtype":"F32","shape":[300,0],"data_offsets":[0,0]}})", {}));
  auto e = StaticEmbedder::load(folder);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), folder.string() + " produced a zero-length vector");
}

// ---- Chunks -------------------------------------------------------------------------------------

domain::Comment comment(std::string body, bool deleted = false) {
  domain::Comment c;
  c.body = std::move(body);
  // A set `deleted_at` marks the comment as deleted, and `chunks_of` must then leave it out.
  if (deleted) c.deleted_at = 5;
  return c;
}

TEST(TaskChunks, CutTitleParagraphsAndLiveComments) {
  const std::string forty(40, 'p');
  // Thirty characters but sixty bytes in UTF-8, exactly at the minimum length when counted in
  // characters.
  const std::string thirty_accented = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "\u00e9";
    return s;
  }();
  struct Case {
    const char* why;
    std::string title;
    std::string description;
    std::vector<domain::Comment> comments;
    std::vector<Chunk> want;
  };
  // The title comes first, trimmed, even when empty; each later piece carries it as a `T\n`
  // prefix. That prefix counts neither towards the minimum of 30 nor the cut at 1200. In the
  // carriage-return case the lines have 20 and 17 characters, so a split there would lose both as
  // too short. The deleted comment has 40 characters, so its length cannot be why it is missing.
  const std::vector<Case> cases = {
      {"an empty task has its empty title", "", "", {}, {{"", ChunkKind::Title}}},
      {"a short piece is skipped", "  T  ", "Short.\n\n" + forty, {},
       {{"T", ChunkKind::Title}, {"T\n" + forty, ChunkKind::Description}}},
      {"29 characters skipped, 30 kept", "T", std::string(29, 'a') + "\n\n" + std::string(30, 'b'), {},
       {{"T", ChunkKind::Title}, {"T\n" + std::string(30, 'b'), ChunkKind::Description}}},
      {"30 accented letters count as 30", "T", thirty_accented, {},
       {{"T", ChunkKind::Title}, {"T\n" + thirty_accented, ChunkKind::Description}}},
      {"carriage-return pairs do not split", "T", "first line of it all\r\n\r\nsecond line of it", {},
       {{"T", ChunkKind::Title}, {"T\nfirst line of it all\r\n\r\nsecond line of it", ChunkKind::Description}}},
      {"a long comment is cut at 1200 characters, a deleted one never embedded", "T", "",
       {comment(std::string(2000, 'c')), comment(forty, true), comment("  " + forty + "  ")},
       {{"T", ChunkKind::Title},
        {"T\n" + std::string(1200, 'c'), ChunkKind::Comment},
        {"T\n" + forty, ChunkKind::Comment}}},
  };
  for (const auto& c : cases) {
    domain::Task task;
    task.title = c.title;
    task.description = c.description;
    task.comments = c.comments;
    // Compares the whole list, so an extra chunk or a changed order fails as well as a wrong text.
    EXPECT_EQ(chunks_of(task), c.want) << c.why;
  }
  // The cut counts characters, never splitting one.
  std::string long_accented;
  // 1300 letters of two bytes each are over the limit of 1200 characters, which end at byte 2400.
  // A cut at 1200 bytes would keep only 600 letters.
  for (int i = 0; i < 1300; ++i) long_accented += "\u00e9";
  EXPECT_EQ(prefixed("T", long_accented), "T\n" + long_accented.substr(0, 2400));
}

}  // namespace
}  // namespace calvorine_core::store::embed
