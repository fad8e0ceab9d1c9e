// The project chat agent's first prompt and the block of what a message points at, resolved
// against real folders and a fixture ledger.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_state_fixture.h"
#include "chat/chat_prompt.h"
#include "domain/actor.h"
#include "store/events_tasks.h"

namespace {

namespace chat = calvorine_lib::chat;
namespace events = calvorine_core::store::events;
namespace fs = std::filesystem;

// Pins the wording and order of the text the project chat agent receives, so changing one of these
// sentences in the prompt means changing it here too. The plain tests call global_chat_prompt with
// literal arguments and search its result for the constants below. The ChatReferences tests go
// through block(), which passes a real ledger, the key VOQ and an ordered list of folders to
// chat_references_block, and compare the whole returned string. The two halves meet at a blank
// line: a references block ends in one, so it can stand directly ahead of the message.
const std::string kChatPromptHeader =
    "You are a project-wide assistant for voQ. You can help with any task in this project — reading tasks, creating "
    "new ones, editing descriptions and priorities, breaking work into sub-tasks, and noting relevant code.";
// Serves as the marker of the git section when the `git` argument is false, and has to be absent
// when it is true. Its last words are repeated in NotesStandRightBeforeTheMessage, because this
// paragraph is the last one before the notes.
const std::string kChatGitByCommand =
    "Git is not special here: run it through `run_command` like anything else, and remember that the read commands "
    "(`status`, `log`, `diff`) ask the user just as the writing ones do, because every command does.";
// The first entry has to stay the section's opening sentence: the header test looks it up to find
// where the section starts. The other entries are only checked for presence, not for their order.
const std::vector<std::string> kChatGitOwn = {
    "You can run **git** — and only git — in those repositories, with `Bash`. Read freely (`status`, `log`, `diff`, "
    "`show`, `branch`), and do the writing work too when the user asks for it: stage, commit, switch branches, merge, "
    "rebase, pull, fetch, push, tag, revert.",
    "Two things are always true of it, and neither is negotiable. **Anything that changes the repository asks the user "
    "before it runs** — staging, committing, switching, merging, pushing — in Calvorine's own approval dialog, while a "
    "plain read goes through without interrupting them.",
    "Calvorine refuses, before you are even asked about it, anything that is not a plain git command (no shell "
    "chaining, no pipes, no command substitution, no other program) and the git commands that destroy work "
    "irreversibly: `clean`, `reset --hard`, `checkout` of paths, `push --force`, `branch -D`, history rewrites, and "
    "config writes. Do not try to work around a refusal; tell the user what you wanted and let them run it.",
};

// The rule-carrying sentences of the fixed sections, in the order the prompt teaches them.
const std::vector<std::string> kChatRulesInOrder = {
    "Use the Calvorine MCP tools:",
    "You are not attached to any one task, so **every one of these takes a `task_id`** — pass the id of the task you "
    "mean (the current view below gives you the open one).",
    "A status is all `set_state` records: you cannot start a task — cutting its workspace and launching its agent is "
    "the user's own action — so moving one to In Progress is filing it, not beginning the work, and Done or Canceled "
    "is refused while a task's agent or circuit is still running.",
    "It is your only route to that code — a task's worktree is not on your filesystem — so read it rather than "
    "guessing from the description. It hands back the file list first; pass `file` to read one file's diff in full.",
    "You cannot close an issue yourself: moving a linked task to Done closes its issue when the change is approved, "
    "and the rest the user closes — or you run `gh issue close` for them with `run_command`, which asks first.",
    "They read each repository's default branch as committed, not a checkout with edits in it.",
    "You have read-only access to the project's repositories to ground suggestions in real code. You cannot edit code, "
    "and there is no mode the user can switch you into that would change that — a Task's own Agent Session does the "
    "implementation. Make task edits directly via the MCP tools above, without asking permission in text: your "
    "**task** edits are STAGED as proposed changes, and the user approves or discards the whole batch on a card in the "
    "chat panel once you're done. Your own reads see your staged changes, so a later change can build on an earlier "
    "one; just speak of them to the user as proposed, not done. Staging applies to task edits and nothing else — the "
    "project settings below are saved the moment you write them.",
    "`set_repo_checks`",
    "A check or action write is SAVED IMMEDIATELY — it is not staged, it is not a draft, there is no card to approve "
    "and nothing for the user to review in this panel.",
    "To run one, `run_action` asks the user — that ask parks in the Actions hub, not here, and `action_run_status` says "
    "how they answered.",
    "Firing one is STAGED on the card like a task change — the card says it will make and start a Task — so speak of "
    "it as waiting for their approval, not as done.",
    "`upsert_task_template`",
    "Read the list before writing: a label IS its name, case-insensitively, so there is no renaming one — that is "
    "creating the new name, moving the tasks with `add_label`/`remove_label`, and deleting the old.",
    "Draft → Active ⇄ Paused → Claimed → Reached or Abandoned",
    "Those writes are SAVED immediately, like the labels, with no card for the user to approve — so write what they "
    "asked for and no more (suggest criteria they did not ask for rather than adding them), and say what you wrote "
    "rather than calling it proposed.",
    "`run_command` runs one terminal command at a time",
    "**Every call asks the user first**, with the exact command and directory in front of them, and nothing is ever "
    "pre-approved — so say what you are about to run and why before you run it, run one command per call, and read a "
    "denial as the answer rather than as an obstacle to route around.",
    "A command that never exits on its own — a dev server, `tail -f` — is killed on its timeout, so declare one of "
    "those as an action instead of running it here.",
};

// The size test comes first because the subtraction is unsigned: with a text of 3 and a tail of 5
// characters, 3 - 5 would wrap to a huge offset and compare would throw.
bool prompt_ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs the same checks for both git variants, since the header, the rules and the closing message
// are common to them and only the git section differs.
TEST(ChatPrompt, HeaderSectionsInOrderAndTheMessageLast) {
  // Mixes a real line break, leading spaces, quotes, a literal backslash-n and angle brackets, so
  // any escaping or trimming of the message would break the exact comparison at the end of the
  // prompt.
  const std::string message = "line one\n  line two \"q\" \\n <x>";
  for (const bool git : {false, true}) {
    SCOPED_TRACE(git);
    const std::string prompt = chat::global_chat_prompt("voQ", message, "", git);
    // rfind with position 0 can match only at the very start, which makes this a starts-with
    // check. It also fixes that exactly one blank line separates the header from the tools
    // section.
    EXPECT_EQ(prompt.rfind(kChatPromptHeader + "\n\nUse the Calvorine MCP tools:", 0), 0u) << prompt.substr(0, 300);
    EXPECT_TRUE(prompt_ends_with(prompt, "\n\nThe user says:\n" + message)) << prompt.substr(prompt.size() - 200);
    // Each search starts where the previous match ended, so a sentence that is present but stands
    // too early counts as missing. That is how one pass proves both presence and order.
    std::size_t from = 0;
    for (const auto& sentence : kChatRulesInOrder) {
      const auto at = prompt.find(sentence, from);
      // Has to stop the test: adding a length to npos would wrap round and make the next search
      // start at a meaningless place.
      ASSERT_NE(at, std::string::npos) << sentence;
      from = at + sentence.size();
    }
    // The git section comes after the terminal's and before the tail.
    const auto git_at = prompt.find(git ? kChatGitOwn.front() : kChatGitByCommand);
    // Fatal because the substr two lines down would throw when given npos - 2.
    ASSERT_NE(git_at, std::string::npos);
    // After the loop `from` is the end of the last rule, the one about commands that never exit,
    // so the git section must start behind all of them.
    EXPECT_GT(git_at, from);
    // The two characters before the section are a blank line, so it starts a paragraph of its own
    // and is not run into the one before.
    EXPECT_EQ(prompt.substr(git_at - 2, 2), "\n\n");
    if (git) {
      for (const auto& s : kChatGitOwn) EXPECT_NE(prompt.find(s), std::string::npos) << s;
      // The two git sections exclude each other; a prompt with both would tell the agent to use
      // two different tools for the same work.
      EXPECT_EQ(prompt.find(kChatGitByCommand), std::string::npos);
    } else {
      // Without git of its own the agent has no use for that tool, so its name may not occur in
      // any section, not just in the git one.
      EXPECT_EQ(prompt.find("Bash"), std::string::npos);
    }
  }
}

TEST(ChatPrompt, NotesStandRightBeforeTheMessage) {
  // The notes bring their own closing blank line. The prompt adds none after them, as the expected
  // tail shows by joining `notes` straight to "The user says:".
  const std::string notes = "<note>stopped</note>\n\n<referenced>\nx\n</referenced>\n\n";
  const std::string prompt = chat::global_chat_prompt("VOQ", "hi", notes, false);
  EXPECT_TRUE(prompt_ends_with(prompt, "because every command does.\n\n" + notes + "The user says:\nhi"));
}

// Gives the reference tests three repositories, two of which share the folder name "api", and
// three tasks with known numbers. References are resolved by folder name, so the layout on disk
// and the order of the list both decide the results.
class ChatReferences : public calvorine_test::AppStateFixture {
 protected:
  // The base SetUp has to run first, since the folders are made under its directory and the tasks
  // in its state.
  void SetUp() override {
    AppStateFixture::SetUp();
    api_ = dir_ / "work" / "api";
    fs::create_directories(api_ / "src");
    fs::create_directories(api_ / "docs");
    std::ofstream(api_ / "src" / "lib.rs") << "pub fn step() {}\n";
    web_ = dir_ / "work" / "web";
    fs::create_directories(web_ / "y");
    // A second checkout named "api" further down the list is never the one a reference means.
    other_api_ = dir_ / "elsewhere" / "api";
    fs::create_directories(other_api_);
    // This file exists only in the second "api". A reference to @api/only-here.txt must therefore
    // be reported as not in the repository, which shows that the lookup stops at the first folder
    // of that name.
    std::ofstream(other_api_ / "only-here.txt") << "x\n";
    // The order matters: `api_` stands before `other_api_`, and the first match for a name wins.
    repos_ = {api_.string(), web_.string(), other_api_.string()};
    project_ = add_project("Voq", "VOQ", repos_);
    // The tasks are made in this order so that they become VOQ-1, VOQ-2 and VOQ-3, the numbers the
    // messages below rely on.
    first_ = make("Parse the arguments", false);
    second_ = make("Print the help", false);
    pending_ = make("Waiting for its number", true);
  }
  // With `cloud` set the task goes through create_cloud_task, which leaves its number provisional.
  // A failure is reported without ending the test and gives an empty id, because a function that
  // returns a value can't use the ASSERT macros.
  std::string make(const std::string& title, bool cloud) {
    auto r = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
      const auto user = calvorine_core::domain::Actor::user();
      return cloud ? events::create_cloud_task(c, user, title, std::nullopt, std::nullopt, 1000)
                   : events::create_task(c, user, title, std::nullopt, std::nullopt, 1000);
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? r->task.id : std::string();
  }
  // An empty `project` means the fixture's own. Key and repositories stay the same whichever id is
  // given, so passing another id changes nothing but the ledger that is asked for tasks.
  std::string block(const std::string& message, const std::string& project = "") {
    return chat::chat_references_block(*state_, project.empty() ? project_ : project, "VOQ", repos_, message);
  }
  static constexpr const char* kReferencedOpen = "<referenced>\nThe user's message points at these:\n";
  // The trailing blank line belongs to the block, which lets it be put in front of a message or
  // another note without a separator.
  static constexpr const char* kReferencedClose =
      "Read a referenced file — or list a referenced directory and read what in it bears on the question — before "
      "answering anything that turns on its contents, and pass a referenced task's task_id to the task tools rather "
      "than searching for it by number.\n</referenced>\n\n";

  fs::path api_, web_, other_api_;
  std::vector<std::string> repos_;
  std::string project_, first_, second_, pending_;
};

// Compares one long message with the complete block, so an extra, missing or reordered line fails
// just as a wrong word does.
TEST_F(ChatReferences, FilesFoldersMissingPathsAndTasksInMessageOrder) {
  const std::string lib = (api_ / "src/lib.rs").string();
  // Covers the edges of a reference in one go. Brackets, backticks and closing punctuation are not
  // part of a path, so "#other.)" means `other`, and "@web/y#" has no symbol at all. "me@api/..."
  // is no reference, "@API" matches no repository because case counts, and repeating the same path
  // and symbol adds no second line.
  const std::string message =
      "Look at @api/src/lib.rs#step, (@api/docs) and `@api/nope.txt`. Mail me@api/src/lib.rs, see @web/x/../y, "
      "@web/y#, @API/src/lib.rs, @nothere/a and @api/only-here.txt; again @api/src/lib.rs#step and "
      "@api/src/lib.rs#other.) Tasks voq-2, VOQ-1, VOQ-2, VOQ-3 and VOQ-99, not XVOQ-1 or VOQ-1x.";
  // The same file appears twice because `step` and `other` are different symbols. VOQ-2 precedes
  // VOQ-1 because the message names it first. The lower-case voq-2 counts, its repetition does
  // not, and VOQ-3, VOQ-99, XVOQ-1 and VOQ-1x leave no trace.
  const std::string want =
      std::string(kReferencedOpen) + "- the file @api/src/lib.rs — read it at " + lib +
      "; they mean the `step` symbol in it\n"
      "- the directory @api/docs — look inside it at " + (api_ / "docs").string() +
      "; they mean the code in there, not one file of it\n"
      "- @api/nope.txt — that repo is part of this project, but the path is not in it. Say so rather than guessing "
      "which file they meant.\n"
      "- the directory @web/y — look inside it at " + (web_ / "y").string() +
      "; they mean the code in there, not one file of it\n"
      "- @api/only-here.txt — that repo is part of this project, but the path is not in it. Say so rather than "
      "guessing which file they meant.\n"
      "- the file @api/src/lib.rs — read it at " + lib + "; they mean the `other` symbol in it\n"
      "- task VOQ-2 \"Print the help\" (state: backlog, task_id: " + second_ + ")\n"
      "- task VOQ-1 \"Parse the arguments\" (state: backlog, task_id: " + first_ + ")\n" + kReferencedClose;
  EXPECT_EQ(block(message), want);
}

TEST_F(ChatReferences, AFileWithoutASymbolAndAPathThroughALink) {
  // A link to a folder is treated as a directory, and the path shown stays the one through the
  // link instead of its resolved target.
  fs::create_symlink(api_ / "src", api_ / "linked");
  const std::string want = std::string(kReferencedOpen) + "- the file @api/src/lib.rs — read it at " +
                           (api_ / "src/lib.rs").string() + "\n- the directory @api/linked — look inside it at " +
                           (api_ / "linked").string() + "; they mean the code in there, not one file of it\n" + kReferencedClose;
  // The line break and the double quotes act as boundaries here, so neither ends up in the path.
  EXPECT_EQ(block("@api/src/lib.rs\n\"@api/linked\""), want);
}

TEST_F(ChatReferences, NothingThatResolvesGivesNoBlock) {
  // The third task's number is only provisional, so "VOQ-3" finds nothing.
  auto pending = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
    return events::get_task(c, pending_);
  });
  ASSERT_TRUE(pending);
  // Checks the premise first: if no third task existed, "VOQ-3" would find nothing for a different
  // reason and the test would prove little.
  ASSERT_EQ(pending->number, 3);
  ASSERT_TRUE(pending->number_pending);
  // The last path climbs with "..". It gets no line whatever, not even the "path is not in it"
  // line that a plain missing path gets. A bare "@api" without a path is no reference either.
  for (const std::string message : {"", "plain words", "@nothere/a VOQ-99 @api a@api/src/lib.rs VOQ-3",
                                    "@api/../work/api/src/lib.rs"}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(block(message), "");
  }
}

TEST_F(ChatReferences, AnUnreadableLedgerDropsOnlyTheTasks) {
  const std::string want = std::string(kReferencedOpen) + "- the file @api/src/lib.rs — read it at " +
                           (api_ / "src/lib.rs").string() + "\n" + kReferencedClose;
  // The id passed here is not the fixture's project, so VOQ-1 can't be looked up. The file is
  // found through the folder list alone and must still be reported.
  EXPECT_EQ(block("VOQ-1 @api/src/lib.rs", "3f0e8b9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b"), want);
}

TEST_F(ChatReferences, SubTasksAreFoundByNumber) {
  auto sub = state_->with_ledger(project_, [&](calvorine_core::store::sqlite::Connection& c) {
    return events::create_task(c, calvorine_core::domain::Actor::user(), "A part of it", first_, std::nullopt, 1000);
  });
  ASSERT_TRUE(sub) << sub.error().display();
  // The number is read from the created task and not assumed, because the three tasks of SetUp
  // have already used numbers.
  const std::string n = std::to_string(sub->task.number);
  EXPECT_EQ(block("what about voq-" + n + "?"), std::string(kReferencedOpen) + "- task VOQ-" + n + " \"A part of it\" (state: backlog, task_id: " +
                                                   sub->task.id + ")\n" + kReferencedClose);
}

}  // namespace
