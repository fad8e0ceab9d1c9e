/*
 * Checks how JSONL transcripts are merged, windowed and kept as gzipped archives beside a
 * harness's live session files. The first tests work on strings in memory, while the Archives
 * fixture lays out a live folder and a data folder under one sandbox root. A typical test writes a
 * live file, archives it, changes or removes the live copy, and then reads back through the same
 * functions. Order matters there: modification times are set after the writes they override, and
 * the live file is deleted before the archive is read alone.
 */
#include <gtest/gtest.h>
#include <utime.h>

#include <fstream>

#include "agent_sandbox.h"
#include "harness/pi/pi.h"
#include "session_store/transcript_archive.h"

namespace {

using namespace calvorine_machine::store::transcripts;
using namespace calvorine_machine::session_store::transcripts;
namespace harness = calvorine_machine::harness;

const harness::Harness& pi_drv() { return harness::driver(harness::HarnessId::Pi); }

// pi's lines carry their cursor in "id"; lines without one are compared by text.
std::string msg(const std::string& id, const std::string& role, const std::string& text) {
  // The pieces are joined without JSON escaping, so arguments must hold no quotes or backslashes.
  // The result has no line ending; callers add "\n" themselves.
  return R"({"type":"message","id":")" + id + R"(","message":{"role":")" + role + R"(","content":")" + text + "\"}}";
}

TEST(TranscriptMerge, KeepsTheOldOrderAndAddsOnlyWhatIsNew) {
  const std::string a = msg("1", "user", "a"), b = msg("2", "assistant", "b"), c = msg("3", "user", "c");
  // The second text repeats a with a "\r\n" ending and still counts as a repeat, so line endings
  // take no part in the comparison. The result carries no final newline.
  EXPECT_EQ(merge_jsonl(pi_drv(), a + "\n" + b, a + "\r\n" + b + "\n" + c + "\n" + "{\"plain\":1}\n"),
            a + "\n" + b + "\n" + c + "\n{\"plain\":1}");
  // Same cursor, other text: a repeat all the same. Lines without a cursor compare trimmed.
  EXPECT_EQ(merge_jsonl(pi_drv(), a, R"({"type":"message","id":"1","other":true})"), a);
  // Surrounding blanks are trimmed from the kept line too, and blank lines are dropped rather than
  // merged.
  EXPECT_EQ(merge_jsonl(pi_drv(), "  {\"x\":1}\t", "{\"x\":1}\n\n   \n"), "{\"x\":1}");
  EXPECT_EQ(merge_jsonl(pi_drv(), "", ""), "");
}

TEST(TranscriptMessages, WriteEveryKeyInOrder) {
  std::string text;
  // A missing uuid or timestamp is written as null, so readers find the same four keys in each
  // message.
  write_json(text, TranscriptMessage{std::nullopt, "user", "hi", std::nullopt});
  EXPECT_EQ(text, R"({"uuid":null,"role":"user","text":"hi","timestamp":null})");
  text.clear();
  write_json(text, TranscriptMessage{"u", "assistant", "", "t"});
  EXPECT_EQ(text, R"({"uuid":"u","role":"assistant","text":"","timestamp":"t"})");
}

TEST(TranscriptWindows, TailAndSlice) {
  // Five lines, one of them blank: the blank one is not counted, which gives the 4 below.
  const std::string text = msg("1", "user", "a") + "\n" + msg("2", "assistant", "b") + "\nnot json\n\n" +
                           msg("3", "user", "c") + "\n";
  // The window is cut by lines before parsing. The last 2 lines are "not json" and message 3, so
  // one message comes back.
  auto [last, lines] = tail_jsonl(pi_drv(), text, 2);
  EXPECT_EQ(lines, 4u);
  ASSERT_EQ(last.size(), 1u) << "the count is of lines, and one of them is no message";
  EXPECT_EQ(last[0].text, "c");
  EXPECT_EQ(tail_jsonl(pi_drv(), text, 99).first.size(), 3u);

  auto uuids = [](const std::vector<TranscriptMessage>& ms) {
    std::vector<std::string> out;
    // A message without a cursor would show up as "-" instead of vanishing from the comparison.
    for (const auto& m : ms) out.push_back(m.uuid.value_or("-"));
    return out;
  };
  using V = std::vector<std::string>;
  // The start cursor is exclusive and the end cursor inclusive, so from 1 to 2 gives just 2. A
  // start that comes after the end gives nothing, and an unknown start counts from the beginning.
  EXPECT_EQ(uuids(slice_jsonl(pi_drv(), text, std::nullopt, std::nullopt)), (V{"1", "2", "3"}));
  EXPECT_EQ(uuids(slice_jsonl(pi_drv(), text, std::string("1"), std::string("2"))), (V{"2"}));
  EXPECT_EQ(uuids(slice_jsonl(pi_drv(), text, std::string("3"), std::string("1"))), V{});
  EXPECT_EQ(uuids(slice_jsonl(pi_drv(), text, std::string("nope"), std::string("2"))), (V{"1", "2"}));
}

// Gives each test a data folder and a place for live pi sessions under the sandbox's root_. Calls
// such as live_cursor take no path, so this layout has to match where the pi driver looks.
class Archives : public calvorine_test::AgentSandbox {
 protected:
  DataDir data() const { return DataDir(root_ / "data"); }
  std::filesystem::path live(const std::string& session) const {
    return root_ / "pi-agent" / "sessions" / "--w--" / ("2024_" + session + ".jsonl");
  }
  void write_live(const std::string& session, const std::string& text) {
    // An ofstream does not create folders. It does truncate, so a second call replaces the
    // session's text instead of adding to it.
    std::filesystem::create_directories(live(session).parent_path());
    std::ofstream(live(session)) << text;
  }
  static void set_mtime(const std::filesystem::path& p, std::time_t t) {
    // Access and modification time get the same value, in whole seconds.
    const utimbuf times{t, t};
    ::utime(p.c_str(), &times);
  }
};

TEST_F(Archives, ArchiveMergesTheLiveCopyAndOutlivesIt) {
  // Having nothing to archive is a success holding false, not an error.
  EXPECT_EQ(archive(pi_drv(), data(), "p1", "S").value(), false) << "nothing live";
  EXPECT_FALSE(has_copy(pi_drv(), data(), "p1", "S"));
  write_live("S", msg("1", "user", "a") + "\n" + msg("2", "assistant", "b") + "\n");
  EXPECT_TRUE(has_copy(pi_drv(), data(), "p1", "S"));
  // The cursor is the id of the last message in the live file.
  EXPECT_EQ(live_cursor(pi_drv(), "S"), "2");
  ASSERT_EQ(archive(pi_drv(), data(), "p1", "S").value(), true);
  // The live file has now lost message 1, repeats 2 and adds 3. Merging must keep 1 from the
  // archive and store 2 once.
  write_live("S", msg("2", "assistant", "b") + "\n" + msg("3", "user", "c") + "\n");
  ASSERT_TRUE(archive(pi_drv(), data(), "p1", "S"));
  EXPECT_EQ(read_archive(data(), "p1", "S"),
            msg("1", "user", "a") + "\n" + msg("2", "assistant", "b") + "\n" + msg("3", "user", "c"));
  std::filesystem::remove(live("S"));
  EXPECT_TRUE(has_copy(pi_drv(), data(), "p1", "S"));
  // The second value counts the lines of the whole transcript, not the one line asked for.
  EXPECT_EQ(tail(pi_drv(), data(), "p1", "S", 1).second, 3u) << "read from the archive";
  EXPECT_EQ(slice(pi_drv(), data(), "p1", "S", std::string("1"), std::nullopt).size(), 2u);
  // Nothing left over from writing beside it.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(root_ / "data" / "projects" / "p1" / "transcripts")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(Archives, IdsThatCouldLeaveTheFolderAreRefused) {
  // One id climbs out, one holds a separator, one is empty and one is the parent folder itself.
  // Reading them answers as if there were no archive.
  for (const char* session : {"../x", "a/b", "", ".."}) {
    EXPECT_FALSE(write_archive(data(), "p1", session, "x")) << session;
    EXPECT_EQ(read_archive(data(), "p1", session), std::nullopt);
  }
  // The project id becomes a folder name as well, so it is held to the same rule.
  EXPECT_FALSE(write_archive(data(), "../p", "s", "x"));
  EXPECT_TRUE(stored_archives(data()).empty());
}

TEST_F(Archives, AdoptMergesAGzipCopyAndRefusesAnythingElse) {
  ASSERT_TRUE(write_archive(data(), "p1", "S", msg("1", "user", "a")));
  // Message 1 is in both copies and stays single; message 9 is appended after it.
  ASSERT_TRUE(adopt_archive(pi_drv(), data(), "p1", "S", gzip(msg("1", "user", "a") + "\n" + msg("9", "user", "z"))));
  EXPECT_EQ(read_archive(data(), "p1", "S"), msg("1", "user", "a") + "\n" + msg("9", "user", "z"));
  const auto plain = adopt_archive(pi_drv(), data(), "p1", "S", "plain text");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().display().starts_with("not a gzipped transcript: ")) << plain.error().display();
  // The bytes unpack correctly but are not UTF-8, so unpacking alone does not make a copy
  // acceptable.
  EXPECT_EQ(adopt_archive(pi_drv(), data(), "p1", "S", gzip("\xff\xfe")).error().display(),
            "not a gzipped transcript: stream did not contain valid UTF-8");
  // Both refusals must leave the stored archive as it was.
  EXPECT_EQ(read_archive(data(), "p1", "S"), msg("1", "user", "a") + "\n" + msg("9", "user", "z"));
  // An empty archive reads back as an empty string, which differs from the nullopt of a damaged
  // one.
  ASSERT_TRUE(write_archive(data(), "p1", "E", ""));
  EXPECT_EQ(read_archive(data(), "p1", "E"), "") << "a gzip stream of nothing";
  std::ofstream(root_ / "data" / "projects" / "p1" / "transcripts" / "D.jsonl.gz") << "damaged";
  EXPECT_EQ(read_archive(data(), "p1", "D"), std::nullopt);
}

TEST_F(Archives, ReconcileArchivesUnlessTheArchiveIsNewer) {
  write_live("S", msg("1", "user", "a") + "\n");
  set_mtime(live("S"), 1'800'000'000);
  // Writing stamps the file with the current time, so set_mtime has to come after it.
  ASSERT_TRUE(write_archive(data(), "p1", "S", msg("0", "user", "old")));
  const auto path = transcript_archive_path(data(), "p1", "S").value();
  set_mtime(path, 1'800'000'001);
  reconcile(pi_drv(), data(), "p1", "S");
  EXPECT_EQ(read_archive(data(), "p1", "S"), msg("0", "user", "old"));
  // With equal times the live copy is merged; one second more on the archive's side was enough to
  // skip it.
  set_mtime(path, 1'800'000'000);
  reconcile(pi_drv(), data(), "p1", "S");
  EXPECT_EQ(read_archive(data(), "p1", "S"), msg("0", "user", "old") + "\n" + msg("1", "user", "a"));
}

TEST_F(Archives, StoredArchivesCountEveryRegularFile) {
  ASSERT_TRUE(write_archive(data(), "p1", "S", "x"));
  // The stray file is no archive by name but is still listed, while the folder "sub" and the
  // project without transcripts add nothing.
  std::ofstream(root_ / "data" / "projects" / "p1" / "transcripts" / "stray.txt") << "12345";
  std::filesystem::create_directories(root_ / "data" / "projects" / "p2");
  std::filesystem::create_directories(root_ / "data" / "projects" / "p1" / "transcripts" / "sub");
  const auto stored = stored_archives(data());
  ASSERT_EQ(stored.size(), 2u);
  // Taken before the deletion, which must report the same number of bytes as freed.
  const std::uint64_t total = stored_bytes(data());
  EXPECT_EQ(total, stored[0].second + stored[1].second);
  EXPECT_EQ(delete_stored(data()), total);
  EXPECT_TRUE(stored_archives(data()).empty());
}

}  // namespace
