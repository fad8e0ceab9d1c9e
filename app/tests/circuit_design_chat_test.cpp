// The circuit designer's chat: its file per circuit (what an empty, partial or damaged file reads
// as, what each update keeps, the file name of any id), the design agent's first prompts, and the
// message, transcript and clear commands through the command table with a scripted agent program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "chat/circuit_chat.h"
#include "circuit/builtin.h"
#include "circuit_ledger/design.h"
#include "circuit_ledger/design_prompt.h"
#include "circuit_ledger/design_reference.h"
#include "circuit_builtin/library.h"
#include "json/source.h"
#include "json/write.h"
#include "session_commands_fixture.h"
#include "registry/circuits.h"
#include "data_dir/data_paths.h"

namespace {

using calvorine_test::SessionFixture;
namespace json = calvorine_core::json;
namespace cc = calvorine_core::circuit;
namespace chat = calvorine_lib::chat;
namespace circuit_chat = calvorine_lib::chat::circuit_chat;
namespace design = calvorine_lib::circuit::design;
namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so tests that care whether it exists check
// that separately.
std::string slurp(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The default time is fixed, so a message built here does not depend on the clock.
chat::ChatMessage said(const std::string& role, const std::string& text, std::int64_t at = 7) {
  chat::ChatMessage m;
  m.role = role;
  m.text = text;
  m.at = at;
  return m;
}

// The smallest tree circuit: a root control with no children. The name is built from the id, so
// the prompt tests can predict the line that lists it. Without a project the circuit belongs to
// none.
cc::Circuit tree_circuit(const std::string& id, const std::optional<std::string>& project) {
  cc::Circuit c;
  c.id = id;
  c.name = "Tree " + id;
  c.project_id = project;
  cc::tree::TreeNode root;
  root.is_leaf = false;
  root.control_id = "root";
  root.control_name = "In order";
  c.tree = std::move(root);
  return c;
}

class CircuitDesign : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    // Each turn gives this same answer, so the assistant's text in the transcript is known in
    // advance.
    install("claude", "out {\"type\":\"result\",\"result\":\"Added a review\"}\n");
  }
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded and an
  // empty path returned.
  fs::path chat_file(const std::string& id) {
    auto file = calvorine_machine::store::paths::circuit_chat_path(id);
    EXPECT_TRUE(file);
    return file ? *file : fs::path();
  }
  std::string circuit_json(const cc::Circuit& c) { return json::to_text(c); }
  // The message is quoted here, but the purpose is pasted in as raw JSON. Callers must include its
  // quotes, as in R"("review")".
  std::string message_args(const cc::Circuit& c, const std::string& message, const std::string& purpose = "") {
    return R"({"circuit":)" + circuit_json(c) + R"(,"message":)" + quote(message) +
           (purpose.empty() ? "" : R"(,"purpose":)" + purpose) + "}";
  }
  json::Value transcript(const std::string& id) {
    return ok("circuit_design_transcript", R"({"circuitId":)" + quote(id) + "}");
  }
  // Counts the finished turns of one circuit; the comparison adds 0 or 1 for each emitted event.
  std::size_t dones(const std::string& id) const {
    std::size_t n = 0;
    for (const auto& e : shell_.emitted()) n += e.event == "circuit://done" && text_of(e.payload, "circuitId") == id;
    return n;
  }
  // Sends the message and waits for the end of its turn.
  void send(const std::string& args, const std::string& id) {
    // The count is taken before sending. Events of earlier turns stay in the list, and this turn
    // may already be over when the command returns, so only a rise above the old count proves that
    // it ended.
    const std::size_t before = dones(id);
    EXPECT_TRUE(ok("circuit_design_message", args).is_null());
    ASSERT_TRUE(eventually([&] { return dones(id) > before; }));
  }
  // The prompt the agent program was given on its last run: the word after "--".
  std::string last_prompt() {
    // Each run adds a line to the log, so the last line that is not empty belongs to the latest
    // run.
    std::istringstream lines(fake_log("claude"));
    std::string line, last;
    while (std::getline(lines, line)) {
      if (!line.empty()) last = line;
    }
    auto v = json::parse(last);
    // Problems come back as marker text rather than an error, so a failed comparison in the test
    // shows what went wrong.
    if (!v) return "<no run>";
    const json::Value* argv = v->find("argv");
    if (argv == nullptr || !argv->is_array()) return "<no argv: " + last + ">";
    const auto& words = argv->as_array();
    // Writing the bound as i + 1 keeps words[i + 1] in range and holds for an empty list, where
    // size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i].is_string() && words[i].as_string() == "--") return words[i + 1].as_string();
    }
    return "<no prompt>";
  }
  // Reads the same last log line as last_prompt(), but returns the argument after the first
  // occurrence of `flag`, such as the conversation id after --resume.
  std::string word_after(const std::string& flag) {
    std::istringstream lines(fake_log("claude"));
    std::string line, last;
    while (std::getline(lines, line)) {
      if (!line.empty()) last = line;
    }
    auto v = json::parse(last);
    if (!v || v->find("argv") == nullptr) return "<none>";
    const auto& words = v->find("argv")->as_array();
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i].as_string() == flag) return words[i + 1].as_string();
    }
    return "<none>";
  }
};

// Follows one chat file through its life: absent, readable in part, updated and deleted. Loading
// succeeds in each of these states; a file that cannot be used reads as the empty chat.
TEST_F(CircuitDesign, TheStoreReadsWhatItCanAndKeepsWhatItDoesNotChange) {
  // Never discussed: the empty chat, and nothing made.
  auto none = circuit_chat::load("c-1");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, circuit_chat::CircuitChat{});
  EXPECT_FALSE(fs::exists(chat_file("c-1").parent_path()));

  struct Case {
    std::string file;
    circuit_chat::CircuitChat reads;
  };
  fs::create_directories(chat_file("c-1").parent_path());
  // An unknown key is ignored, but one message without a role makes the whole file read as empty,
  // its valid session id included.
  for (const Case& c : std::vector<Case>{
           {"{}", {}},
           {R"({"claudeSessionId":"s-1"})", {"s-1", {}}},
           {R"({"messages":[{"role":"user","text":"hi","at":3}],"other":1})", {"", {said("user", "hi", 3)}}},
           {R"({"claudeSessionId":"s-1","messages":[{"text":"no role","at":3}]})", {}},
           {"{not json", {}}}) {
    // Opening the stream truncates the file, and the temporary closes at the end of the statement,
    // so each case is loaded from its own complete text.
    std::ofstream(chat_file("c-1")) << c.file;
    auto read = circuit_chat::load("c-1");
    ASSERT_TRUE(read) << c.file;
    EXPECT_EQ(*read, c.reads) << c.file;
  }

  // set_session makes the file with an empty list; an append keeps the conversation id.
  fs::remove(chat_file("c-2"));
  ASSERT_TRUE(circuit_chat::set_session("c-2", "conv-9"));
  // Compares the exact text, so a change of key order, indentation or final newline fails here.
  EXPECT_EQ(slurp(chat_file("c-2")), "{\n  \"claudeSessionId\": \"conv-9\",\n  \"messages\": []\n}");
  ASSERT_TRUE(circuit_chat::append_message("c-2", said("user", "first")));
  ASSERT_TRUE(circuit_chat::append_message("c-2", said("assistant", "second")));
  auto two = circuit_chat::load("c-2");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->claude_session_id, "conv-9");
  ASSERT_EQ(two->messages.size(), 2u);
  EXPECT_EQ(two->messages[1].text, "second");
  ASSERT_TRUE(circuit_chat::set_session("c-2", ""));
  // Both messages survive the change of conversation id: set_session and append_message each leave
  // the other's part alone.
  EXPECT_EQ(circuit_chat::load("c-2")->messages.size(), 2u);

  // Reset deletes the file, and succeeds when there is none.
  ASSERT_TRUE(circuit_chat::reset("c-2"));
  EXPECT_FALSE(fs::exists(chat_file("c-2")));
  EXPECT_TRUE(circuit_chat::reset("c-2"));
  EXPECT_EQ(*circuit_chat::load("c-2"), circuit_chat::CircuitChat{});
}

// Loading damaged text gives an empty chat, so an append that simply saved over it would destroy
// the old content. The update moves that file aside first and then starts a new one.
TEST_F(CircuitDesign, AChatNobodyCanReadIsKeptAsideNotOverwritten) {
  fs::create_directories(chat_file("c-3").parent_path());
  std::ofstream(chat_file("c-3")) << "{damaged";
  ASSERT_TRUE(circuit_chat::append_message("c-3", said("user", "again")));
  EXPECT_EQ(slurp(chat_file("c-3").string() + ".unreadable"), "{damaged");
  // The new chat holds only the appended message; nothing is recovered from the damaged text.
  EXPECT_EQ(circuit_chat::load("c-3")->messages.size(), 1u);
}

// Replacing characters keeps each file inside the chat directory: "../x" becomes "___x", with both
// dots and the slash replaced. The accented letter takes two bytes in UTF-8 but gives a single
// underscore, so replacement goes by character and not by byte.
TEST_F(CircuitDesign, AnyIdNamesOnePlainFile) {
  struct Case {
    std::string id, file;
  };
  for (const Case& c : std::vector<Case>{{"a b", "a_b.json"}, {"../x", "___x.json"}, {"caf\u00e9", "caf_.json"},
                                         {"builtin:default", "builtin_default.json"}}) {
    ASSERT_TRUE(circuit_chat::set_session(c.id, "s")) << c.id;
    EXPECT_TRUE(fs::exists(chat_file("x").parent_path() / c.file)) << c.id;
  }
  // Ids that differ only where characters are replaced share a chat.
  EXPECT_EQ(circuit_chat::load("a.b")->claude_session_id, "s");
}

// The prompts are matched in long joined pieces rather than single words, so the order of the
// parts and the blank lines between them are checked too.
TEST_F(CircuitDesign, PromptsCarryTheCircuitTheReferenceAndTheMessage) {
  const cc::Circuit graph = cc::builtin::default_circuit();
  // A usable tree is passed on purpose, to show below that a graph's prompt leaves it out.
  const std::string g = design::circuit_design_prompt(graph, "add a review", {tree_circuit("t-1", "p")});
  EXPECT_TRUE(g.starts_with("You design **circuits** for Calvorine")) << g.substr(0, 80);
  EXPECT_NE(g.find("The user has the circuit designer open."), std::string::npos);
  EXPECT_NE(g.find(design::reference() + "\nThis is the circuit they have open right now:\n```json\n" +
                   json::to_string_pretty(to_value(graph)) + "\n```\n\nThe user says:\nadd a review"),
            std::string::npos);
  // A graph lists no usable trees, whatever it was given.
  EXPECT_EQ(g.find("Tree circuits this one can run"), std::string::npos);

  const cc::Circuit tree = tree_circuit("t-0", "p");
  const std::string with = design::circuit_design_prompt(tree, "m", {tree_circuit("t-1", "p"), tree_circuit("t-2", "p")});
  EXPECT_NE(with.find("The user has a **tree circuit** open in the outliner."), std::string::npos);
  EXPECT_NE(with.find(design::tree_reference_with(false) +
                      "\nTree circuits this one can run with `use_circuit` (by `circuit` id):\n- `t-1` \u2014 Tree "
                      "t-1\n- `t-2` \u2014 Tree t-2\n\nThis is the circuit"),
            std::string::npos);
  const std::string without = design::circuit_design_prompt(tree, "m", {});
  // With no usable trees the heading goes as well, and the reference is followed directly by the
  // circuit.
  EXPECT_NE(without.find(design::tree_reference_with(false) + "\nThis is the circuit"), std::string::npos);

  const std::string review = design::review_circuit_design_prompt(tree, "two reviewers");
  EXPECT_TRUE(review.starts_with("You design **review circuits** for Calvorine")) << review.substr(0, 80);
  // claude is the scripted program here; codex and pi are not on PATH.
  EXPECT_NE(review.find("Coding agents on this machine:\n- `claude` (Claude Code) \u2014 models: `haiku`, `sonnet`, "
                        "`opus`; effort: low, medium, high, xhigh, max\n- `codex` (Codex) \u2014 not installed\n- `pi` "
                        "(pi) \u2014 not installed\n\n" +
                        design::tree_reference_with(true) + "\nThis is the review circuit as it stands:\n```json\n"),
            std::string::npos)
      << review.substr(review.find("Coding agents"), 400);
  // The user's message closes the prompt, with nothing after it.
  EXPECT_TRUE(review.ends_with("\n```\n\nThe user says:\ntwo reviewers"));
}

// Each stored circuit that must not be offered fails for one reason: `own` is the circuit being
// designed, `far` belongs to another project, and `graph` is not a tree.
TEST_F(CircuitDesign, UsableTreesAreTheProjectsOtherTrees) {
  const std::string project = project_with_repo("UTR");
  for (const cc::Circuit& c : {tree_circuit("own", project), tree_circuit("other", project), tree_circuit("far", "elsewhere")}) {
    ASSERT_TRUE(calvorine_lib::circuit_builtin::save_circuit(*state_, c));
  }
  // It gets its own id and the same project, so only its kind can exclude it.
  cc::Circuit stored_graph = cc::builtin::default_circuit();
  stored_graph.id = "graph";
  stored_graph.project_id = project;
  ASSERT_TRUE(calvorine_lib::circuit_builtin::save_circuit(*state_, stored_graph));

  auto ids = [&](const cc::Circuit& c) {
    std::vector<std::string> out;
    for (const auto& t : calvorine_lib::circuit_builtin::usable_trees(*state_, c)) out.push_back(t.id);
    return out;
  };
  // Membership is checked instead of the whole list, so other trees on offer do not break the
  // test.
  const auto usable = ids(tree_circuit("own", project));
  EXPECT_NE(std::find(usable.begin(), usable.end(), "other"), usable.end());
  for (const char* never : {"own", "far", "graph"}) {
    EXPECT_EQ(std::find(usable.begin(), usable.end(), never), usable.end()) << never;
  }
  // A circuit of no project is offered no trees, although trees are stored by now.
  EXPECT_TRUE(ids(tree_circuit("own", std::nullopt)).empty());
  cc::Circuit graph_design = stored_graph;
  // A graph is offered none either, even though its project has trees.
  EXPECT_TRUE(ids(graph_design).empty());
}

// Three turns on one chat: the first opens a conversation, the second resumes it, and the third
// has to open another. The transcript grows by two messages each time (2, 4, 6), whichever
// conversation is in use.
TEST_F(CircuitDesign, AMessageRunsOneTurnOnTheDraftAndAResumedOneSendsOnlyTheMessage) {
  const cc::Circuit circuit = cc::builtin::default_circuit();
  const std::string id = circuit.id;
  EXPECT_TRUE(transcript(id).as_array().empty());

  send(message_args(circuit, "add a review"), id);
  auto messages = transcript(id).as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(text_of(messages[0], "role"), "user");
  EXPECT_EQ(text_of(messages[0], "text"), "add a review");
  EXPECT_EQ(text_of(messages[1], "role"), "assistant");
  EXPECT_EQ(text_of(messages[1], "text"), "Added a review");
  // A circuit of no project is designed with Claude, which takes the conversation id it is given.
  EXPECT_EQ(last_prompt(), design::circuit_design_prompt(circuit, "add a review", {}));
  const std::string conversation = circuit_chat::load(id)->claude_session_id;
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(conversation.size(), 36u) << conversation;
  EXPECT_EQ(word_after("--session-id"), conversation);
  // The tool server holds the circuit as the draft the agent edits.
  auto draft = state_->mcp()->circuit_draft(id);
  ASSERT_TRUE(draft);
  EXPECT_EQ(*draft, circuit);

  // The agent program still knows the conversation: the next turn resumes it with the message alone.
  const fs::path kept = fs::path(std::getenv("HOME")) / ".claude" / "projects" / "somewhere" / (conversation + ".jsonl");
  fs::create_directories(kept.parent_path());
  std::ofstream(kept) << "{}\n";
  send(message_args(circuit, "and a merge"), id);
  // The resumed conversation already has the circuit and the reference from the first prompt, so
  // neither is sent again.
  EXPECT_EQ(last_prompt(), "and a merge");
  EXPECT_EQ(word_after("--resume"), conversation);
  EXPECT_EQ(transcript(id).as_array().size(), 4u);

  // Once the program has forgotten it, a new conversation starts with the full prompt; the
  // transcript keeps what came before.
  fs::remove(kept);
  // With the file gone, resuming is no longer possible, so the agent needs the full prompt again
  // and the chat stores a new conversation id.
  send(message_args(circuit, "start over"), id);
  EXPECT_EQ(last_prompt(), design::circuit_design_prompt(circuit, "start over", {}));
  EXPECT_NE(circuit_chat::load(id)->claude_session_id, conversation);
  EXPECT_EQ(transcript(id).as_array().size(), 6u);

  // Clearing forgets the chat.
  EXPECT_TRUE(ok("circuit_design_clear", R"({"circuitId":)" + quote(id) + "}").is_null());
  EXPECT_TRUE(transcript(id).as_array().empty());
}

// The purpose is sent with the first message only. No conversation file is made here, so the
// second message starts over with a full prompt, and that prompt shows whether the chat remembered
// it was a review.
TEST_F(CircuitDesign, AReviewChatKeepsTheReviewPromptWithoutRepeatingThePurpose) {
  const cc::Circuit circuit = tree_circuit("review-draft", std::nullopt);
  send(message_args(circuit, "two reviewers", R"("review")"), "review-draft");
  EXPECT_EQ(last_prompt(), design::review_circuit_design_prompt(circuit, "two reviewers"));
  // A new conversation (the program forgot the first) without the purpose still builds a review.
  send(message_args(circuit, "one more"), "review-draft");
  EXPECT_EQ(last_prompt(), design::review_circuit_design_prompt(circuit, "one more"));
}

// Covers refusals at two stages: arguments that do not decode, then a missing agent program. The
// file check at the end covers both, since each message names the same circuit or none.
TEST_F(CircuitDesign, RefusedMessagesStoreNothing) {
  const cc::Circuit circuit = tree_circuit("refused", std::nullopt);
  struct Case {
    std::string args;
    std::string refusal;
  };
  for (const Case& c : std::vector<Case>{
           {message_args(circuit, "m", R"("panel")"),
            "invalid args `purpose` for command `circuit_design_message`: unknown variant `panel`, expected `review`"},
           {R"({"message":"m"})", "invalid args `circuit` for command `circuit_design_message`: command circuit_design_message missing required key circuit"},
           {R"({"circuit":)" + circuit_json(circuit) + "}", "invalid args `message` for command `circuit_design_message`: command circuit_design_message missing required key message"}}) {
    // The whole text is compared, so both the argument named and the reason given are fixed.
    EXPECT_EQ(refusal("circuit_design_message", c.args), c.refusal) << c.args;
  }
  // No agent program installed: the preflight's text, and the chat stays empty.
  fs::remove(bin_ / "claude");
  // Drops what discovery already found, so the next message has to search again. PATH is then
  // narrowed to the fixture's own directory, so a `claude` installed on the machine running the
  // tests is not picked up.
  calvorine_machine::discovery::forget_binaries();
  set("PATH", bin_.string());
  EXPECT_TRUE(refusal("circuit_design_message", message_args(circuit, "m")).starts_with("the `claude` CLI was not found."));
  // The user's message is stored only after the preflight passes; otherwise a refused message
  // would leave a chat with a question and no answer.
  EXPECT_FALSE(fs::exists(chat_file("refused")));
  EXPECT_EQ(refusal("circuit_design_transcript", "{}"),
            "invalid args `circuitId` for command `circuit_design_transcript`: command circuit_design_transcript "
            "missing required key circuitId");
}

}  // namespace
