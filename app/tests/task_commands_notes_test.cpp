// Comments, code references and attachments through the command table: the events written, the
// folded task answered, file storage under the data directory, and the refusal texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "attachments/attachments.h"
#include "net/loopback_server.h"
#include "registry/registry_settings.h"
#include "task_notes/notes.h"
#include "lib/process.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

using TaskCommandsNotes = TaskCommandsTest;
namespace cmd = calvorine_lib::commands;

// Leaving the flag out, giving null and giving false must all behave alike, one event per comment,
// while true costs a second event. The later steps work on the flagged comment to show that the
// times in the folded task are set once, however many events follow.
TEST_F(TaskCommandsNotes, CommentsAndTheirFlags) {
  const std::string t = new_task();
  for (const char* flag : {"", ",\"flag\":null", ",\"flag\":false"}) {
    const std::size_t before = events_of(t).size();
    ok("add_comment", "{" + PT(t) + ",\"body\":\"same\"" + flag + "}");
    EXPECT_EQ(events_of(t).size(), before + 1) << flag;
  }
  // An empty body is accepted. The snapshot taken after this call is the baseline for the event
  // count at the end of the test.
  auto flagged = ok("add_comment", "{" + PT(t) + ",\"body\":\"\",\"flag\":true}");
  auto evs = events_of(t);
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(evs[evs.size() - 2].payload.type_name(), "comment_added");
  EXPECT_EQ(evs.back().payload.type_name(), "comment_flagged");
  // Three comments from the loop and the flagged one make four. Their equal bodies do not merge
  // them, since each gets its own id.
  const auto& comments = flagged.find("comments")->as_array();
  ASSERT_EQ(comments.size(), 4u);
  EXPECT_NE(comments[0].find("id")->as_string(), comments[1].find("id")->as_string());
  EXPECT_EQ(comments[3].find("body")->as_string(), "");
  ASSERT_NE(comments[3].find("flaggedAt"), nullptr);
  // The id is generated by the command, so it has to be read from the answer. The list keeps the
  // order of adding, which puts the flagged comment at index 3.
  const std::string id = comments[3].find("id")->as_string();
  const auto first_flag = comments[3].find("flaggedAt")->as_u64();
  // A second flag and two deletions append events but keep the first times.
  ok("flag_comment", "{" + PT(t) + ",\"commentId\":\"" + id + "\"}");
  ok("delete_comment", "{" + PT(t) + ",\"commentId\":\"" + id + "\"}");
  auto twice = ok("delete_comment", "{" + PT(t) + ",\"commentId\":\"" + id + "\"}");
  const auto& after = twice.find("comments")->as_array();
  // A deleted comment stays in the folded task and only gains a time of deletion, so the list
  // still has four entries and index 3 is still valid.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3].find("flaggedAt")->as_u64(), first_flag);
  ASSERT_NE(after[3].find("deletedAt"), nullptr);
  // One repeated flag and two deletions make three events. The log records repeats even though the
  // fold ignores them.
  EXPECT_EQ(events_of(t).size(), evs.size() + 3);
}

// The event ids given here match nothing, yet both commands succeed and append their event.
// Neither looks the id up first; an id that matches nothing just has no effect on the folded
// comments.
TEST_F(TaskCommandsNotes, RetractionsAreRecordedAsSupplied) {
  const std::string t = new_task();
  auto before = ok("get_task", "{" + PT(t) + "}");
  auto after = ok("retract_comment", "{" + PT(t) + ",\"commentEventId\":\"no-such-event\"}");
  EXPECT_EQ(event_types(t).back(), "comment_retracted");
  // A task without comments may lack the member altogether. A null value stands in for it, so the
  // states before and after can be compared without dereferencing a null pointer.
  auto comments_of = [](const json::Value& t) { return t.find("comments") ? *t.find("comments") : json::Value(); };
  EXPECT_EQ(comments_of(after), comments_of(before));
  ok("unretract_comment", "{" + PT(t) + ",\"retractionEventId\":\"x\"}");
  EXPECT_EQ(event_types(t).back(), "comment_unretracted");
  EXPECT_EQ(refused("add_comment", "{" + PT("gone") + ",\"body\":\"b\"}"), "task not found: gone");
  EXPECT_EQ(refused("retract_comment", "{" + PT(t) + "}"),
            "invalid args `commentEventId` for command `retract_comment`: command retract_comment missing required key "
            "commentEventId");
}

// This entry point takes its time from the caller and reports a failure on stderr instead of
// handing it back, so the test has to read the log to see that anything went wrong.
TEST_F(TaskCommandsNotes, SystemCommentUsesCallersTimeAndLogsFailures) {
  const std::string t = new_task();
  cmd::add_comment_as_system(*state_, project_, t, "from the system", 1234);
  auto task = ok("get_task", "{" + PT(t) + "}");
  const auto& c = task.find("comments")->as_array().at(0);
  EXPECT_EQ(c.find("createdAt")->as_u64(), 1234u);
  EXPECT_EQ(c.find("author")->find("kind")->as_string(), "system");
  // Capture has to start before the call. The comparison is on the whole captured text, so any
  // other output on stderr in between would fail the test too.
  testing::internal::CaptureStderr();
  cmd::add_comment_as_system(*state_, "../elsewhere", t, "x", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "could not comment on task " + t + ": project not found: ../elsewhere\n");
}

// A reference is identified by repository, path and symbol together. Adding the same triple twice
// leaves one entry, while the same path without a symbol is a separate one, so three calls give
// two references.
TEST_F(TaskCommandsNotes, CodeReferencesAddAndRemove) {
  const std::string t = new_task();
  const std::string with_sym = R"({"repo":"app","path":"src/a.rs","symbol":"run"})";
  ok("add_code_ref", "{" + PT(t) + ",\"codeRef\":" + with_sym + "}");
  ok("add_code_ref", "{" + PT(t) + ",\"codeRef\":" + with_sym + "}");
  // A null line hint is accepted like a missing one.
  auto both = ok("add_code_ref", "{" + PT(t) + R"(,"codeRef":{"repo":"app","path":"src/a.rs","lineHint":null}})");
  EXPECT_EQ(both.find("codeRefs")->as_array().size(), 2u);
  const std::size_t before = events_of(t).size();
  // The reference is decoded before anything is written, so an incomplete one leaves the event
  // count as it was.
  EXPECT_EQ(refused("add_code_ref", "{" + PT(t) + R"(,"codeRef":{"repo":"app"}})"),
            "invalid args `codeRef` for command `add_code_ref`: missing field `path`");
  EXPECT_EQ(events_of(t).size(), before);
  // Leaving out the symbol does not mean any symbol. It removes only the reference that has none,
  // and the one for `run` survives until it is named exactly.
  auto left = ok("remove_code_ref", "{" + PT(t) + R"(,"repo":"app","path":"src/a.rs"})");
  ASSERT_EQ(left.find("codeRefs")->as_array().size(), 1u);
  EXPECT_EQ(left.find("codeRefs")->as_array()[0].find("symbol")->as_string(), "run");
  auto none = ok("remove_code_ref", "{" + PT(t) + R"(,"repo":"app","path":"src/a.rs","symbol":"run"})");
  // Both an absent member and an empty list count as having no references, so the test does not
  // depend on which form the fold writes.
  EXPECT_TRUE(none.find("codeRefs") == nullptr || none.find("codeRefs")->as_array().empty());
}

TEST_F(TaskCommandsNotes, ResolvingAgainstRepositories) {
  // The last part of this path, `app`, is the name by which the references below find the
  // repository.
  const auto repo = dir_ / "work" / "app";
  std::filesystem::create_directories(repo / "src" / "deep");
  std::ofstream(repo / "src" / "deep" / "a.txt") << "x";
  std::ofstream(repo / "notes.unknownlang") << "x";
  // An ASSERT inside a lambda returns from the lambda only. A failing git command marks the test
  // as failed, but the lines after it still run.
  auto git = [&](std::vector<std::string> args) {
    calvorine_lib::process::Command c;
    c.argv = {"git", "-C", repo.string()};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    auto out = calvorine_lib::process::run(c);
    ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
  };
  // Resolution looks at tracked files, so the files must be added and committed first. The
  // identity is passed on the command line because the machine running the tests may have none
  // configured.
  git({"init", "-q"});
  git({"add", "."});
  git({"-c", "user.email=t@example.test", "-c", "user.name=t", "commit", "-q", "-m", "init"});
  using calvorine_core::domain::CodeRef;
  std::vector<CodeRef> refs = {
      {"app", "src/deep", std::nullopt, std::nullopt, std::nullopt},          // tracked folder
      {"app", "src/deep", std::string("f"), std::nullopt, std::nullopt},      // folder with a symbol
      {"app", "missing.txt", std::nullopt, std::nullopt, std::nullopt},       // not tracked
      {"other", "src/deep/a.txt", std::nullopt, std::nullopt, std::nullopt},  // unknown repository
      {"app", "notes.unknownlang", std::string("f"), std::nullopt, 3u},       // index cannot tell
  };
  // The first repository path does not exist but has the same last part as the real one. It must
  // not hide the real one, or the tracked folder would come back stale.
  auto out = cmd::resolve_task_code_refs({"/nowhere/app", repo.string()}, refs);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_TRUE(out[0].is_dir);
  EXPECT_FALSE(out[0].stale);
  // A symbol cannot be placed in a folder. The reference counts as stale and is not reported as a
  // directory, although the same path without a symbol is one.
  EXPECT_TRUE(out[1].stale);
  EXPECT_FALSE(out[1].is_dir);
  EXPECT_TRUE(out[2].stale);
  EXPECT_TRUE(out[3].stale);
  EXPECT_FALSE(out[3].is_dir);
  // When the index cannot read a file's language, a symbol that was not found proves nothing. The
  // reference stays valid and its line hint is passed through.
  EXPECT_FALSE(out[4].stale);
  EXPECT_EQ(out[4].line_hint, 3u);
  std::string text;
  // Absent values are written as null rather than left out, and the whole text is compared, so the
  // order of the members is fixed here too.
  write_json(text, out[2]);
  EXPECT_EQ(text,
            R"({"repo":"app","path":"missing.txt","symbol":null,"authoredSha":null,"lineHint":null,"stale":true,"isDir":false,"line":null,"currentPath":null})");
  // The result is every prefix that ends just before a slash, shortest first. In `/x//y` the
  // slashes stand at 0, 2 and 3, which gives the empty string, `/x` and `/x/`; doubled slashes are
  // not collapsed.
  EXPECT_EQ(cmd::ancestor_dirs("a/b/c"), (std::vector<std::string>{"a", "a/b"}));
  EXPECT_TRUE(cmd::ancestor_dirs("file.rs").empty());
  EXPECT_EQ(cmd::ancestor_dirs("/x//y"), (std::vector<std::string>{"", "/x", "/x/"}));

  // The interface reaches the same resolution through the command table, with the project's
  // repositories and the task's references in order.
  add_repos({repo.string()});
  const std::string t = new_task();
  ok("add_code_ref", "{" + PT(t) + R"(,"codeRef":{"repo":"app","path":"src/deep"}})");
  ok("add_code_ref", "{" + PT(t) + R"(,"codeRef":{"repo":"app","path":"missing.txt"}})");
  const json::Value resolved = ok("resolve_code_refs", "{" + PT(t) + "}");
  ASSERT_TRUE(resolved.is_array());
  const auto& list = resolved.as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].find("path")->as_string(), "src/deep");
  EXPECT_TRUE(list[0].find("isDir")->as_bool());
  EXPECT_FALSE(list[0].find("stale")->as_bool());
  EXPECT_TRUE(list[1].find("stale")->as_bool());
  EXPECT_EQ(refused("resolve_code_refs", "{" + P() + "}"),
            "invalid args `taskId` for command `resolve_code_refs`: command resolve_code_refs missing required key taskId");
}

// A symbol is placed through the code index at HEAD, on a real crate's sources: found in its file
// at its line, moved to the one other file that defines it, or stale when nothing defines it.
TEST_F(TaskCommandsNotes, SymbolsArePlacedInTheCommittedHead) {
  // The expected line numbers further down belong to exactly these sources. Pointing this at
  // another release means working them out again.
  const std::filesystem::path crate = "/usr/share/cargo/registry/adler-1.0.2";
  if (!std::filesystem::exists(crate / "src" / "lib.rs")) GTEST_SKIP() << "Debian's adler crate sources are not installed";
  // The sources are copied because the test has to create a repository and commit in it. The
  // folder's name becomes the repository name used in the references.
  const auto repo = dir_ / "crates" / "adler";
  std::filesystem::create_directories(repo / "src");
  for (const char* f : {"src/lib.rs", "src/algo.rs"}) std::filesystem::copy_file(crate / f, repo / f);
  for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q"},
                                        {"add", "."},
                                        {"-c", "user.email=t@example.test", "-c", "user.name=t", "commit", "-q", "-m", "init"}}) {
    calvorine_lib::process::Command c;
    c.argv = {"git", "-C", repo.string()};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    auto out = calvorine_lib::process::run(c);
    // This check sits in the test body rather than in a lambda, so a failing git command ends the
    // test here.
    ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
  }
  struct Case {
    std::string path, symbol;
    std::optional<std::uint32_t> hint;
    bool stale;
    std::optional<std::uint32_t> line;
    std::optional<std::string> current_path;
  };
  const std::vector<Case> cases{
      {"src/lib.rs", "Adler32::from_checksum", std::nullopt, false, 125u, std::nullopt},
      {"src/lib.rs", "adler32_slice", 1u, false, 170u, std::nullopt},
      {"src/lib.rs", "Adler32::no_such_function", std::nullopt, true, std::nullopt, std::nullopt},
      {"src/lib.rs", "U32X4::compute", 3u, false, 5u, std::string("src/algo.rs")},
  };
  std::vector<calvorine_core::domain::CodeRef> refs;
  for (const Case& c : cases) refs.push_back({"adler", c.path, c.symbol, std::nullopt, c.hint});
  const auto out = cmd::resolve_task_code_refs({repo.string()}, refs);
  ASSERT_EQ(out.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(out[i].stale, cases[i].stale) << cases[i].symbol;
    EXPECT_EQ(out[i].line, cases[i].line) << cases[i].symbol;
    EXPECT_EQ(out[i].current_path, cases[i].current_path) << cases[i].symbol;
  }
}

TEST_F(TaskCommandsNotes, SafeNamesAndTypes) {
  struct Case {
    std::string in, out, type;
  };
  // Both kinds of slash end a folder part, leading dots go, and a name with nothing left becomes
  // `file`. Each replaced character gives one underscore whatever its length in bytes: the two
  // bytes C2 85 are one control character, hence `tab_here_.txt`. Some literals are split because
  // a hex escape would otherwise swallow a following letter such as `a` or `b` as another digit.
  const std::vector<Case> cases = {
      {"dir/sub\\photo.PNG", "photo.PNG", "image/png"},
      {".env", "env", "application/octet-stream"},
      {"", "file", "application/octet-stream"},
      {"...", "file", "application/octet-stream"},
      {"   ", "file", "application/octet-stream"},
      {"a:b*c?.md", "a_b_c_.md", "text/markdown"},
      {"tab\there\xC2\x85.txt", "tab_here_.txt", "text/plain"},
      {"archive.tar.gz", "archive.tar.gz", "application/gzip"},
      // Bidirectional controls: U+202E, U+202A, U+2066 and U+2069; U+2070 stays.
      {"report\xE2\x80\xAEtxt.exe", "report_txt.exe", "application/octet-stream"},
      {"\xE2\x80\xAA" "a\xE2\x81\xA6" "b\xE2\x81\xA9.pdf", "_a_b_.pdf", "application/pdf"},
      {"x\xE2\x81\xB0.txt", "x\xE2\x81\xB0.txt", "text/plain"},
      // Marks, invisible joiners and separators make two names look alike: U+200E, U+200F,
      // U+061C, U+200B..U+200D, U+2060, U+FEFF, U+2028 and U+2029.
      {"a\xE2\x80\x8E" "b\xE2\x80\x8F" "c\xD8\x9C" "d.txt", "a_b_c_d.txt", "text/plain"},
      {"\xE2\x80\x8B" "a\xE2\x80\x8C" "b\xE2\x80\x8D" "c\xE2\x81\xA0.md", "_a_b_c_.md", "text/markdown"},
      {"\xEF\xBB\xBFnotes.txt", "_notes.txt", "text/plain"},
      {"x\xE2\x80\xA8" "y\xE2\x80\xA9.txt", "x_y_.txt", "text/plain"},
      // Their neighbours in the code charts are letters and signs like any other.
      {"\xD8\x9B\xE2\x80\x90\xEF\xBB\xBE.txt", "\xD8\x9B\xE2\x80\x90\xEF\xBB\xBE.txt", "text/plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmd::safe_filename(c.in), c.out) << c.in;
    // The type is worked out from the cleaned name, the one that ends up stored. That is why
    // `.env`, now `env`, has no extension to go by.
    EXPECT_EQ(cmd::mime_from_extension(cmd::safe_filename(c.in)), c.type) << c.in;
  }
  // 119 ASCII bytes then a two-byte character: the cut falls before it.
  const std::string long_name = std::string(119, 'a') + "\xC3\xA9" + ".txt";
  // The name is 125 bytes long and the limit is 120. Cutting at 120 would keep only the first half
  // of the two-byte character, so the cut moves back to 119. The extension is lost with the rest.
  EXPECT_EQ(cmd::safe_filename(long_name), std::string(119, 'a'));
  EXPECT_EQ(cmd::base64_encode("hello"), "aGVsbG8=");
  EXPECT_EQ(*cmd::base64_decode("aGVsbG8="), "hello");
  // With one padding sign the last letter carries two unused bits, which must be zero. `8` has the
  // value 60, binary 111100, and passes; `9` is 61, binary 111101, and is refused although a lax
  // decoder would give the same bytes.
  EXPECT_FALSE(cmd::base64_decode("aGVsbG9=").has_value());  // not canonical
  // The padding is required, even where the length could be worked out without it.
  EXPECT_FALSE(cmd::base64_decode("aGVsbG8").has_value());
}

TEST_F(TaskCommandsNotes, AttachReadDetach) {
  const std::string t = new_task();
  const std::string other = new_task();
  // The length is given explicitly because the text starts with a zero byte and would otherwise be
  // taken as empty. The nine bytes also include FF, so the round trip covers data that is not
  // valid UTF-8.
  const std::string payload = cmd::base64_encode(std::string("\x00\x01 bytes\xff", 9));
  auto first = ok("attach_file_bytes", "{" + PT(t) + ",\"filename\":\"notes.txt\",\"contents\":" + q(payload) + "}");
  ok("attach_file_bytes", "{" + PT(t) + ",\"filename\":\"notes.txt\",\"contents\":\"\"}");
  auto third = ok("attach_file_bytes", "{" + PT(t) + ",\"filename\":\"notes.txt\",\"contents\":\"\"}");
  auto elsewhere = ok("attach_file_bytes", "{" + PT(other) + ",\"filename\":\"notes.txt\",\"contents\":\"\"}");
  // A name already taken gets a number before its extension, starting at 2. The numbering is per
  // task: the other task still gets plain `notes.txt`.
  const auto& list = third.find("attachments")->as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].find("filename")->as_string(), "notes.txt");
  EXPECT_EQ(list[1].find("filename")->as_string(), "notes_2.txt");
  EXPECT_EQ(list[2].find("filename")->as_string(), "notes_3.txt");
  EXPECT_EQ(list[0].find("size")->as_u64(), 9u);
  EXPECT_EQ(list[0].find("contentType")->as_string(), "text/plain");
  EXPECT_EQ(elsewhere.find("attachments")->as_array()[0].find("filename")->as_string(), "notes.txt");

  const std::string id = list[0].find("id")->as_string();
  Answer read = call("read_attachment", "{" + PT(t) + ",\"attachmentId\":\"" + id + "\"}");
  ASSERT_TRUE(read.ok) << read.json;
  // Reading answers the same Base64 text that was sent in, so encoding and decoding must agree
  // exactly.
  EXPECT_EQ(read.value(), json::Value(payload));

  EXPECT_EQ(refused("read_attachment", "{" + PT(t) + ",\"attachmentId\":\"nope\"}"), "attachment 'nope' not found");
  EXPECT_EQ(refused("detach_file", "{" + PT(t) + ",\"attachmentId\":\"nope\"}"), "attachment 'nope' not found");

  // A file deleted by hand: reading fails, detaching still records the removal.
  const auto stored = dir_ / "data" / "projects" / project_ / "attachments" / t;
  // Removal returns false when there is no such file, so this also pins down where attachments are
  // stored and under which name.
  ASSERT_TRUE(std::filesystem::remove(stored / "notes_2.txt"));
  const std::string id2 = list[1].find("id")->as_string();
  // Only the start of the message is compared, since the rest describes the system's own error and
  // may differ between machines.
  EXPECT_EQ(refused("read_attachment", "{" + PT(t) + ",\"attachmentId\":\"" + id2 + "\"}")
                .rfind("io error: ", 0),
            0u);
  auto detached = ok("detach_file", "{" + PT(t) + ",\"attachmentId\":\"" + id2 + "\"}");
  EXPECT_EQ(detached.find("attachments")->as_array().size(), 2u);
  EXPECT_EQ(event_types(t).back(), "file_detached");
  // When the stored file is still there, detaching deletes it as well as recording the event.
  ok("detach_file", "{" + PT(t) + ",\"attachmentId\":\"" + id + "\"}");
  EXPECT_FALSE(std::filesystem::exists(stored / "notes.txt"));
}

TEST_F(TaskCommandsNotes, AttachRefusalsWriteNothing) {
  const std::string t = new_task();
  const auto folder = dir_ / "data" / "projects" / project_ / "attachments";
  const std::size_t before = events_of(t).size();
  // Four signs are a valid Base64 length, so this is refused for its alphabet and not for its
  // size.
  const std::string bad = refused("attach_file_bytes", "{" + PT(t) + ",\"filename\":\"a\",\"contents\":\"@@@@\"}");
  EXPECT_EQ(bad.rfind("attachment contents are not base64: ", 0), 0u) << bad;
  // A task that does not exist gets no folder and no file.
  const std::string ghost = "11111111-1111-4111-8111-111111111111";
  EXPECT_EQ(refused("attach_file_bytes", "{" + PT(ghost) + ",\"filename\":\"a\",\"contents\":\"\"}"),
            "task not found: " + ghost);
  // The task has to be looked up before its folder is created, or a mistyped id would leave an
  // empty folder behind.
  EXPECT_FALSE(std::filesystem::exists(folder / ghost));
  EXPECT_EQ(refused("attach_file", "{" + PT(t) + ",\"sourcePath\":" + q(dir_.string()) + "}"),
            "source path is not a file: " + dir_.string());
  // A leading `~/` is expanded to the home directory. That is a folder and therefore refused,
  // which makes the expanded path visible in the message without needing a file in the home
  // directory.
  const char* home = std::getenv("HOME");
  if (home != nullptr) {
    EXPECT_EQ(refused("attach_file", "{" + PT(t) + ",\"sourcePath\":\"~/\"}"),
              "source path is not a file: " + std::string(home) + "/");
  }
  EXPECT_EQ(events_of(t).size(), before);
  // From a path: the file's own name, its bytes.
  const auto src = dir_ / "report.PDF";
  // The stream is a temporary that closes at the end of the statement, so the four bytes are on
  // disk before the command reads them.
  std::ofstream(src, std::ios::binary) << "%PDF";
  auto task = ok("attach_file", "{" + PT(t) + ",\"sourcePath\":" + q(src.string()) + "}");
  const auto& a = task.find("attachments")->as_array().at(0);
  // The stored name keeps the upper case of its extension, while the type is looked up without
  // regard to case.
  EXPECT_EQ(a.find("filename")->as_string(), "report.PDF");
  EXPECT_EQ(a.find("contentType")->as_string(), "application/pdf");
  EXPECT_EQ(a.find("size")->as_u64(), 4u);
}

TEST_F(TaskCommandsNotes, AttachmentsAboveTheLimitAreRefusedUnread) {
  const std::string t = new_task();
  const auto folder = dir_ / "data" / "projects" / project_ / "attachments" / t;
  const std::size_t before = events_of(t).size();
  // 300 MB that take no disk and, read whole, would take 300 MB of memory.
  const auto big = dir_ / "big.bin";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 300ll * 1024 * 1024), 0);
    ::close(fd);
  }
  EXPECT_EQ(refused("attach_file", "{" + PT(t) + ",\"sourcePath\":" + q(big.string()) + "}"),
            "the file is larger than the attachment limit of 200 MB");
  EXPECT_EQ(events_of(t).size(), before);
  // A refused source leaves no partial copy under the name it would have had.
  EXPECT_FALSE(std::filesystem::exists(folder / "big.bin"));

  // The program goes on: a normal file round-trips, byte for byte, past a chunk's size.
  std::string bytes(200000, '\0');
  // The pattern repeats every 251 bytes, a length that does not divide evenly into chunks of a
  // power of two. A chunk lost, doubled or swapped on the way would therefore change the content.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  const auto src = dir_ / "photo.png";
  std::ofstream(src, std::ios::binary) << bytes;
  auto task = ok("attach_file", "{" + PT(t) + ",\"sourcePath\":" + q(src.string()) + "}");
  const auto& a = task.find("attachments")->as_array().at(0);
  EXPECT_EQ(a.find("size")->as_u64(), bytes.size());
  const std::string id = a.find("id")->as_string();
  EXPECT_EQ(ok("read_attachment", "{" + PT(t) + ",\"attachmentId\":\"" + id + "\"}"),
            json::Value(cmd::base64_encode(bytes)));

  // A lower limit in the settings: reading back the stored file and attaching bytes above it are
  // refused as well, and the limit is named in bytes when it is no whole number of megabytes.
  ASSERT_TRUE(calvorine_lib::store::registry::set_max_attachment_bytes(reg_->connection(), 1000));
  const std::string small_limit = "the file is larger than the attachment limit of 1000 bytes";
  EXPECT_EQ(refused("read_attachment", "{" + PT(t) + ",\"attachmentId\":\"" + id + "\"}"), small_limit);
  // The limit counts decoded bytes and not the text that carries them. 1000 bytes take 1336 Base64
  // characters and are still accepted below, while 1001 bytes are refused.
  EXPECT_EQ(refused("attach_file_bytes", "{" + PT(t) + ",\"filename\":\"a.bin\",\"contents\":" +
                                              q(cmd::base64_encode(std::string(1001, 'x'))) + "}"),
            small_limit);
  EXPECT_EQ(refused("attach_file", "{" + PT(t) + ",\"sourcePath\":" + q(src.string()) + "}"), small_limit);
  // At the limit is allowed.
  auto at_limit = ok("attach_file_bytes", "{" + PT(t) + ",\"filename\":\"a.bin\",\"contents\":" +
                                              q(cmd::base64_encode(std::string(1000, 'x'))) + "}");
  EXPECT_EQ(at_limit.find("attachments")->as_array().size(), 2u);
  // Two events for the whole test, one for `photo.png` and one for `a.bin`. None of the refusals
  // left a trace in the log.
  EXPECT_EQ(event_types(t).size(), before + 2);
}

// A large file is never answered as one Base64 text: that text and its answer would hold several
// times the file at once, per call. It is refused with the way to the download, unread, and the
// download still serves it.
TEST_F(TaskCommandsNotes, LargeAttachmentsAreReadOnlyAsADownload) {
  const std::string t = new_task();
  // The attachment starts out empty and its stored file is then resized behind the program's back.
  // No event records the new size, so the outcomes below depend on the file as it is on disk.
  auto task = ok("attach_file_bytes", "{" + PT(t) + ",\"filename\":\"big.bin\",\"contents\":\"\"}");
  const std::string id = task.find("attachments")->as_array().at(0).find("id")->as_string();
  const auto stored = dir_ / "data" / "projects" / project_ / "attachments" / t / "big.bin";
  const std::string sentence = "the file is larger than 8 MB, too large to read here; download it from the task panel";
  struct Case {
    const char* what;
    std::uint64_t size;
    bool read;  // else refused with the sentence
  };
  // The first two sizes pin the bound as inclusive. The last one stays under the default
  // attachment limit of 200 MB, so it is the bound for inline reading that refuses it and the
  // download can still open it.
  const Case cases[] = {
      {"at the inline bound", cmd::kReadableInlineBytes, true},
      {"a byte above it", cmd::kReadableInlineBytes + 1, false},
      {"190 MB", 190ull * 1024 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sparse: no disk taken, and read whole it would take its size in memory.
    ASSERT_EQ(::truncate(stored.c_str(), static_cast<off_t>(c.size)), 0);
    const Answer read = call("read_attachment", "{" + PT(t) + ",\"attachmentId\":\"" + id + "\"}");
    if (c.read) {
      ASSERT_TRUE(read.ok);
      // Base64 turns every started group of three bytes into four characters: 4 bytes make two
      // groups, so 8 characters, and the two quotes bring the answer to 10. The file holds only
      // zero bytes, whose encoding needs no JSON escapes.
      EXPECT_EQ(read.json.size(), (c.size + 2) / 3 * 4 + 2);  // the Base64 text, quoted
    } else {
      EXPECT_FALSE(read.ok);
      EXPECT_EQ(read.json, json::to_text(sentence));
    }
    // Opening succeeds at each size, also where the inline read has just been refused.
    auto opened = cmd::open_attachment(*state_, project_, t, id);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->file->size(), c.size);
  }
}

}  // namespace
}  // namespace calvorine_test
