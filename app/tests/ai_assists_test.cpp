// The one-shot AI assists: the prompt texts and reply readers on their own, the client against a
// scripted provider on 127.0.0.1 speaking both APIs, and the commands through the command table.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ai/client.h"
#include "ai/follow_up.h"
#include "ai/house_rules.h"
#include "ai/models.h"
#include "ai/revadore.h"
#include "ai/suggestions.h"
#include "ai/types.h"
#include "secrets/secret_store.h"
#include "session_commands/session_prompt.h"
#include "store/events_tasks.h"
#include "store/events.h"
#include "registry/registry_settings.h"
#include "fake_judge.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace types = calvorine_lib::ai::types;
using calvorine_lib::ai::client::AiClient;
using calvorine_lib::ai::client::AiProvider;
using types::CommitMessage;
using types::DiffAnnotation;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A diff with `n` changed lines under its two file headers.
std::string diff_with_changes(std::size_t n) {
  return "--- a/x.rs\n+++ b/x.rs\n@@ -1,1 +1,1 @@\n" + repeat("+let a = 1;\n", n);
}

TEST(AiTexts, MiddleCutKeepsTwoThirdsOfTheLimitFromTheStart) {
  const std::string whole(24000, 'a');
  EXPECT_EQ(types::truncate_middle(whole, 24000), whole);
  const std::string over = std::string(16000, 'h') + "X" + std::string(8000, 't');
  const std::string cut = types::truncate_middle(over, 24000);
  EXPECT_EQ(cut, std::string(16000, 'h') + "\n… [1 characters omitted from the middle of this diff] …\n" +
                     std::string(8000, 't'));
  // Characters, not bytes: a three-byte character is one.
  EXPECT_EQ(types::truncate_middle("€€€€", 3), "€€\n… [1 characters omitted from the middle of this diff] …\n€");
}

TEST(AiTexts, NoteBudgetCountsChangedLinesOnly) {
  struct Case {
    std::size_t changed;
    std::uint32_t budget;
  };
  for (const auto& c : {Case{0, 1}, Case{59, 1}, Case{60, 2}, Case{119, 2}, Case{120, 3}, Case{180, 4},
                        Case{240, 5}, Case{10000, 5}}) {
    EXPECT_EQ(types::annotation_budget(diff_with_changes(c.changed)), c.budget) << c.changed;
  }
  // Lines whose own text starts with two more signs read as headers and do not count.
  EXPECT_EQ(types::annotation_budget(repeat("+++x\n", 100) + repeat("-\r\n", 60)), 2u);
}

TEST(AiTexts, NothingToExplain) {
  EXPECT_EQ(types::non_explainable_reason(" \n\t"),
            "There is no textual diff to explain here — the file may be empty, unchanged in this view, or tracked "
            "without content.");
  EXPECT_EQ(types::non_explainable_reason("+text\nBinary files a/x and b/x differ\n"),
            "This is a binary file, so there is no source change to explain.");
  EXPECT_EQ(types::non_explainable_reason("GIT binary patch\nliteral 3\n"),
            "This is a binary file, so there is no source change to explain.");
  EXPECT_EQ(types::non_explainable_reason("+fn main() {}\n"), std::nullopt);
}

TEST(AiTexts, AnnotationPromptListsTheCommitsAndTheBudget) {
  std::vector<CommitMessage> commits;
  for (int i = 0; i < 9; ++i) commits.push_back({"c" + std::to_string(i), "  Message " + std::to_string(i) + "\n"});
  commits.insert(commits.begin() + 3, CommitMessage{"empty", " \n "});
  const std::string prompt = types::build_diff_annotation_prompt("core", "src/a.rs", "R", "+x\n", commits, 1);
  std::string expected = "Repository: core\nFile: src/a.rs (renamed)\n"
                         "\nThe commits that made this change say (newest first):\n";
  for (int i = 0; i < 8; ++i) expected += "--- commit c" + std::to_string(i) + "\nMessage " + std::to_string(i) + "\n";
  expected += "… [1 older commits to this file omitted]\n";
  expected += "Write at most 1 note for this file: one region, covering the file's change as a whole.\n";
  expected += "\nUnified diff:\n+x\n";
  EXPECT_EQ(prompt, expected);

  // One commit: the singular heading; a long message is cut and says so, one of exactly 1500 is whole.
  const std::string long_message = std::string(1499, 'm') + "  " + std::string(99, 'n');
  const std::string one =
      types::build_diff_annotation_prompt("r", "p", "modified", "d", {{"abc", long_message}}, 3);
  EXPECT_NE(one.find("\nThe commit that made this change says:\n--- commit abc\n" + std::string(1499, 'm') +
                     "\n… [rest of this commit message omitted]\n"),
            std::string::npos)
      << one;
  EXPECT_NE(one.find("File: p (modified)\n"), std::string::npos);
  EXPECT_NE(one.find("Write at most 3 notes for this file, and fewer if the change reads as one thing."),
            std::string::npos);
  const std::string exact = types::build_diff_annotation_prompt("r", "p", "M", "d", {{"abc", std::string(1500, 'e')}}, 1);
  EXPECT_NE(exact.find(std::string(1500, 'e') + "\nWrite at most 1 note"), std::string::npos);
  // Without any message there is no commit section at all.
  EXPECT_EQ(types::build_diff_annotation_prompt("r", "p", "X", "d", {{"abc", ""}}, 1).find("commit"),
            std::string::npos);
}

TEST(AiTexts, ExplanationPromptNamesTheSelection) {
  EXPECT_EQ(types::build_code_explanation_prompt("r", "a.ts", "A", "+x", std::pair{12u, 30u}, " Fix it \n"),
            "Repository: r\nFile: a.ts (added)\nCommit message: Fix it\n"
            "The reviewer selected lines 12 to 30 of the new file.\n\nUnified diff excerpt:\n+x");
  EXPECT_EQ(types::build_code_explanation_prompt("r", "a.ts", "D", "-x", std::pair{7u, 7u}, "   "),
            "Repository: r\nFile: a.ts (deleted)\nThe reviewer selected line 7 of the new file.\n\n"
            "Unified diff excerpt:\n-x");
}

TEST(AiTexts, JsonInsideAReply) {
  EXPECT_EQ(types::extract_json_object("Sure:\n```json\n{\"a\": [1, {\"b\": 2}]}\n```"),
            json::parse("{\"a\":[1,{\"b\":2}]}").value());
  EXPECT_EQ(types::extract_json_object("{\"a\":1} and {\"b\":2}"), std::nullopt);
  EXPECT_EQ(types::extract_json_object("} before {"), std::nullopt);
  EXPECT_EQ(types::extract_json_array("notes: [1, 2]."), json::parse("[1,2]").value());
  EXPECT_EQ(types::extract_json_array("none here"), std::nullopt);
}

TEST(AiTexts, DiffNotesAreReadLenientlyMergedAndCapped) {
  struct Case {
    std::string name;
    std::string reply;
    std::uint32_t budget;
    std::vector<DiffAnnotation> notes;
  };
  const std::vector<Case> cases = {
      {"empty notes", "{\"notes\": []}", 5, {}},
      {"no JSON", "I could not read this diff.", 5, {}},
      {"bare array", "[{\"startLine\": 3, \"endLine\": 9, \"note\": \" Adds x. \"}]", 5, {{3, 9, "Adds x.", false}}},
      {"line instead of startLine", "{\"notes\":[{\"line\":7,\"note\":\"n\"}]}", 5, {{7, 7, "n", false}}},
      {"unusable start lines are dropped",
       "{\"notes\":[{\"startLine\":0,\"note\":\"a\"},{\"startLine\":2.5,\"note\":\"b\"},{\"startLine\":\"4\","
       "\"note\":\"c\"},{\"startLine\":\"x\",\"line\":9,\"note\":\"d\"},{\"startLine\":30,\"note\":\"  \"}]}",
       5,
       {}},
      {"end before start", "{\"notes\":[{\"startLine\":20,\"endLine\":5,\"note\":\"n\",\"risk\":\"yes\"}]}", 5,
       {{20, 20, "n", false}}},
      {"neighbours 11 lines apart merge",
       "{\"notes\":[{\"startLine\":21,\"endLine\":40,\"note\":\"second\",\"risk\":true},{\"startLine\":10,"
       "\"endLine\":12,\"note\":\"first\"}]}",
       5,
       {{10, 40, "second", true}}},
      {"12 lines apart stay apart",
       "{\"notes\":[{\"startLine\":10,\"note\":\"a\"},{\"startLine\":22,\"note\":\"b\"}]}", 5,
       {{10, 10, "a", false}, {22, 22, "b", false}}},
      {"risks first under the cap",
       "{\"notes\":[{\"startLine\":1,\"note\":\"a\"},{\"startLine\":20,\"note\":\"b\"},{\"startLine\":40,"
       "\"note\":\"c\"},{\"startLine\":60,\"note\":\"d\",\"risk\":true}]}",
       2,
       {{1, 1, "a", false}, {60, 60, "d", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(types::parse_diff_annotations(c.reply, c.budget), c.notes) << c.name;
}

TEST(AiTexts, ToolCallAssessments) {
  using types::ToolCallAssessment;
  struct Case {
    std::string reply;
    ToolCallAssessment expected;
  };
  const std::vector<Case> cases = {
      {"{\"rating\": 14, \"summary\": \"  Reads a file.  \"}", {10, "Reads a file."}},
      {"{\"rating\": 3, \"summary\": \"Pushes.\"}", {3, "Pushes."}},
      {"{\"rating\": -1, \"summary\": \"Odd.\"}", {std::nullopt, "Odd."}},
      {"{\"rating\": \"7\", \"summary\": \"Odd.\"}", {std::nullopt, "Odd."}},
      {"  It deletes the build folder.\n", {std::nullopt, "It deletes the build folder."}},
      {"{\"rating\": 9}", {std::nullopt, "{\"rating\": 9}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ToolCallAssessment::from_completion(c.reply), c.expected) << c.reply;
}

// A provider on 127.0.0.1 answering both APIs as scripted, keeping what it was sent.
class FakeProvider {
 public:
  struct Seen {
    std::string path;
    std::string body;
    std::string api_key;
    std::string authorization;
  };
  enum class Mode { Answer, Status, Stall, CutOff };

  FakeProvider() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Mode mode;
      int status;
      std::string body;
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.path, req.body, req.get_header_value("x-api-key"), req.get_header_value("Authorization")});
        mode = mode_;
        status = status_;
        body = body_;
      }
      if (mode == Mode::Stall) {
        // Held until the test lets it go (a minute at most), so a client that waited for it is seen.
        ++stalling_;
        for (int i = 0; i < 1200 && !stopping_ && !released_; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --stalling_;
      }
      if (mode == Mode::CutOff) {
        // Promises more than it sends, then hangs up.
        res.set_content_provider(body.size() * 2, "application/json",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset > 0) return false;
                                   sink.write(body.data(), body.size());
                                   return true;
                                 });
        return;
      }
      res.status = status;
      res.set_content(body, "application/json");
    };
    server_.Post("/v1/messages", handler);
    server_.Post("/v1/responses", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeProvider() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  void answer(Mode mode, int status, std::string body) {
    std::lock_guard lock(mu_);
    mode_ = mode;
    status_ = status;
    body_ = std::move(body);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Whether an answer is held back now, and letting every held one go.
  bool stalling() const { return stalling_ > 0; }
  void release() { released_ = true; }
  // The Anthropic base address has no version; the OpenAI one ends in it, as their variables do.
  std::string base(AiProvider provider) const {
    return "http://127.0.0.1:" + std::to_string(port_) + (provider == AiProvider::OpenAI ? "/v1" : "");
  }

  static std::string anthropic_reply(const std::string& text) {
    std::string out = "{\"content\":[{\"type\":\"text\",\"text\":";
    json::write_string(out, text);
    return out + "}],\"stop_reason\":\"end_turn\"}";
  }
  static std::string openai_reply(const std::string& text) {
    std::string out = "{\"output\":[{\"type\":\"reasoning\"},{\"type\":\"message\",\"content\":[{\"type\":\"output_text\",\"text\":";
    json::write_string(out, text);
    return out + "}]}]}";
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> released_{false};
  std::atomic<int> stalling_{0};
  std::mutex mu_;
  Mode mode_ = Mode::Answer;
  int status_ = 200;
  std::string body_;
  std::vector<Seen> seen_;
};

TEST(AiClient, KeysAreTrimmedAndCheckedBeforeAnythingIsSent) {
  FakeProvider fake;
  auto empty = AiClient::create(AiProvider::OpenAI, "   ", fake.base(AiProvider::OpenAI));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "OpenAI API key cannot be empty");
  auto broken = AiClient::create(AiProvider::Anthropic, "sk-a\nInjected: yes", fake.base(AiProvider::Anthropic));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Failed to create Anthropic client: ")) << broken.error();
  EXPECT_TRUE(fake.seen().empty());

  fake.answer(FakeProvider::Mode::Answer, 200, FakeProvider::anthropic_reply("  kept as sent \n"));
  auto client = AiClient::create(AiProvider::Anthropic, " \tsk-ant-1\n", fake.base(AiProvider::Anthropic));
  ASSERT_TRUE(client) << client.error();
  auto reply = client->complete_with_limit("claude-haiku-4-5", "Be brief.", "Explain \"this\".", 1024);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "  kept as sent \n");
  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/messages");
  EXPECT_EQ(seen[0].api_key, "sk-ant-1");
  EXPECT_EQ(json::parse(seen[0].body).value(),
            json::parse("{\"max_tokens\":1024,\"messages\":[{\"content\":\"Explain \\\"this\\\".\",\"role\":\"user\"}],"
                        "\"model\":\"claude-haiku-4-5\",\"system\":\"Be brief.\"}")
                .value());
}

TEST(AiClient, OpenAiSpeaksTheResponsesApi) {
  FakeProvider fake;
  fake.answer(FakeProvider::Mode::Answer, 200, FakeProvider::openai_reply("{\"rating\":9,\"summary\":\"ok\"}"));
  auto client = AiClient::create(AiProvider::OpenAI, "sk-oa", fake.base(AiProvider::OpenAI) + "/");
  ASSERT_TRUE(client) << client.error();
  auto reply = client->complete_with_limit("gpt-5-mini", "Judge.", "Tool: Bash", 4096);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "{\"rating\":9,\"summary\":\"ok\"}");
  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/responses");
  EXPECT_EQ(seen[0].authorization, "Bearer sk-oa");
  EXPECT_EQ(json::parse(seen[0].body).value(),
            json::parse("{\"input\":\"Tool: Bash\",\"instructions\":\"Judge.\",\"max_output_tokens\":4096,"
                        "\"model\":\"gpt-5-mini\"}")
                .value());
}

TEST(AiClient, FailuresNameTheProviderAndNeverOutlastTheTimeOut) {
  FakeProvider fake;
  struct Case {
    AiProvider provider;
    FakeProvider::Mode mode;
    int status;
    std::string body;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {AiProvider::Anthropic, FakeProvider::Mode::Status, 401,
       "{\"type\":\"error\",\"error\":{\"type\":\"authentication_error\",\"message\":\"invalid x-api-key\"}}",
       "Anthropic completion failed: HTTP status 401 Unauthorized: invalid x-api-key"},
      {AiProvider::OpenAI, FakeProvider::Mode::Status, 429, "{\"error\":{\"message\":\"Rate limit reached\"}}",
       "OpenAI completion failed: HTTP status 429 Too Many Requests: Rate limit reached"},
      {AiProvider::Anthropic, FakeProvider::Mode::Status, 500, "<html>oops</html>",
       "Anthropic completion failed: HTTP status 500 Internal Server Error"},
      {AiProvider::Anthropic, FakeProvider::Mode::Answer, 200, "", "Anthropic completion failed: the reply was not JSON"},
      {AiProvider::OpenAI, FakeProvider::Mode::Answer, 200,
       "{\"output\":[{\"type\":\"reasoning\"}],\"incomplete_details\":{\"reason\":\"max_output_tokens\"}}",
       "OpenAI completion failed: the reply was incomplete: max_output_tokens"},
      {AiProvider::Anthropic, FakeProvider::Mode::CutOff, 200, FakeProvider::anthropic_reply("half"),
       "Anthropic completion failed: "},
      {AiProvider::OpenAI, FakeProvider::Mode::Stall, 200, FakeProvider::openai_reply("late"),
       "OpenAI completion failed: request failed: "},
  };
  for (const auto& c : cases) {
    fake.answer(c.mode, c.status, c.body);
    auto client = AiClient::create(c.provider, "k", fake.base(c.provider), 1);
    ASSERT_TRUE(client);
    auto reply = client->complete_with_limit("m", "p", "q", 10);
    ASSERT_FALSE(reply) << c.error_start;
    EXPECT_TRUE(reply.error().starts_with(c.error_start)) << reply.error();
    // A stalled answer is given up at the client's own limit, while the server still holds it.
    if (c.mode == FakeProvider::Mode::Stall) {
      EXPECT_TRUE(fake.stalling()) << "the client waited for the stalled answer";
    }
  }
  fake.release();
  // Nothing listens: the request fails, it does not hang.
  auto nowhere = AiClient::create(AiProvider::Anthropic, "k", "http://127.0.0.1:1", 2);
  ASSERT_TRUE(nowhere);
  auto reply = nowhere->complete_with_limit("m", "p", "q", 10);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("Anthropic completion failed: request failed: ")) << reply.error();
}

TEST(AiClient, ALargeReplyComesWhole) {
  FakeProvider fake;
  const std::string text(10 * 1024 * 1024, 'w');
  fake.answer(FakeProvider::Mode::Answer, 200, FakeProvider::anthropic_reply(text));
  auto client = AiClient::create(AiProvider::Anthropic, "k", fake.base(AiProvider::Anthropic));
  ASSERT_TRUE(client);
  auto reply = client->complete_with_limit("m", "p", "q", 10);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->size(), text.size());
}

// A Models API on 127.0.0.1: pages by request count, everything it was asked kept.
class FakeModels {
 public:
  FakeModels() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      asked_.push_back(req.path + "?" + (req.has_param("limit") ? "limit=" + req.get_param_value("limit") : "") +
                       (req.has_param("after_id") ? "&after_id=" + req.get_param_value("after_id") : ""));
      keys_.push_back(req.get_header_value("x-api-key") + req.get_header_value("Authorization"));
      const std::size_t i = std::min(asked_.size() - 1, pages_.size() - 1);
      res.status = status_;
      res.set_content(pages_[i], "application/json");
    };
    server_.Get("/v1/models", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeModels() {
    server_.stop();
    thread_.join();
  }
  void serve(int status, std::vector<std::string> pages) {
    std::lock_guard lock(mu_);
    status_ = status;
    pages_ = std::move(pages);
    asked_.clear();
    keys_.clear();
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  std::vector<std::string> keys() {
    std::lock_guard lock(mu_);
    return keys_;
  }
  std::string base(AiProvider provider) const {
    return "http://127.0.0.1:" + std::to_string(port_) + (provider == AiProvider::OpenAI ? "/v1" : "");
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  int status_ = 200;
  std::vector<std::string> pages_{"{\"data\":[]}"};
  std::vector<std::string> asked_;
  std::vector<std::string> keys_;
};

namespace models = calvorine_lib::ai::models;
using models::AiModel;

TEST(AiModels, AnthropicPagesFollowTheCursorAndStopAtTen) {
  FakeModels fake;
  fake.serve(200, {"{\"data\":[{\"id\":\"m1\",\"display_name\":\"Model One\"},{\"id\":\"m2\",\"display_name\":null}],"
                   "\"has_more\":true,\"last_id\":\"m 2&x\"}",
                   "{\"data\":[{\"id\":\"m3\",\"type\":\"model\"}],\"has_more\":true}"});
  auto got = models::fetch_models(AiProvider::Anthropic, "  sk-ant \n", fake.base(AiProvider::Anthropic));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::vector<AiModel>{{"m1", "Model One"}, {"m2", "m2"}, {"m3", "m3"}}));
  EXPECT_EQ(fake.asked(), (std::vector<std::string>{"/v1/models?limit=100", "/v1/models?limit=100&after_id=m 2&x"}));
  EXPECT_EQ(fake.keys()[0], "sk-ant");

  // A listing that never ends is read ten pages deep, without an error.
  fake.serve(200, {"{\"data\":[{\"id\":\"again\"}],\"has_more\":true,\"last_id\":\"again\"}"});
  got = models::fetch_models(AiProvider::Anthropic, "k", fake.base(AiProvider::Anthropic));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 10u);
  EXPECT_EQ(fake.asked().size(), 10u);
}

TEST(AiModels, OpenAiIsNewestFirstThenById) {
  FakeModels fake;
  fake.serve(200, {"{\"object\":\"list\",\"data\":[{\"id\":\"b\",\"created\":5},{\"id\":\"none\"},{\"id\":\"a\","
                   "\"created\":5},{\"id\":\"new\",\"created\":9},{\"id\":\"ab\",\"created\":5}]}"});
  auto got = models::fetch_models(AiProvider::OpenAI, "sk-oa", fake.base(AiProvider::OpenAI));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::vector<AiModel>{{"new", "new"}, {"a", "a"}, {"ab", "ab"}, {"b", "b"}, {"none", "none"}}));
  EXPECT_EQ(fake.asked(), (std::vector<std::string>{"/v1/models?"}));
  EXPECT_EQ(fake.keys()[0], "Bearer sk-oa");
}

TEST(AiModels, Failures) {
  FakeModels fake;
  const std::string html = "<html>" + std::string(994, 'x');
  struct Case {
    AiProvider provider;
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {AiProvider::OpenAI, 401, "{\"error\":{\"message\":\" Incorrect API key \"}}",
       "OpenAI Models API returned 401:  Incorrect API key "},
      {AiProvider::Anthropic, 500, html, "Anthropic Models API returned 500: " + html.substr(0, 300) + "…"},
      {AiProvider::Anthropic, 429, "  {\"error\":\"slow down\"} ", "Anthropic Models API returned 429: {\"error\":\"slow down\"}"},
      {AiProvider::OpenAI, 200, "{\"data\":{}}", "Could not parse the Models API response: `data` is not a list"},
      {AiProvider::Anthropic, 200, "{\"models\":[]}", "Could not parse the Models API response: missing field `data`"},
      {AiProvider::OpenAI, 200, "{\"data\":[{\"id\":\"a\",\"created\":\"soon\"}]}",
       "Could not parse the Models API response: `created` is not a whole number"},
  };
  for (const auto& c : cases) {
    fake.serve(c.status, {c.body});
    auto got = models::fetch_models(c.provider, "k", fake.base(c.provider));
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
  fake.serve(200, {"{\"data\":[]}"});
  auto blank = models::fetch_models(AiProvider::OpenAI, "   ", fake.base(AiProvider::OpenAI));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "OpenAI API key not set");
  EXPECT_TRUE(fake.asked().empty());
  auto empty = models::fetch_models(AiProvider::OpenAI, "k", fake.base(AiProvider::OpenAI));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto nowhere = models::fetch_models(AiProvider::Anthropic, "k", "http://127.0.0.1:1");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().starts_with("Could not reach the Anthropic Models API: ")) << nowhere.error();
}

namespace revadore = calvorine_lib::ai::revadore;

TEST(Judgement, RequestsAreCompactWithTheirKeysInByteOrder) {
  FakeJudge judge;
  revadore::Request request;
  request.state = json::parse("{\"task\":{\"title\":\"Fix\",\"labels\":[\"b\",\"a\"]}}").value();
  for (const char* id : {"priority", "label_2", "label_10", "label_1"}) {
    request.questions[id] = {"noul", "Is it?", {{"true", "yes"}, {"false", "no"}}};
  }
  judge.answer(200, "{\"answers\":{\"priority\":{\"choice\":\"high\",\"extra\":1}},\"other\":true}");
  auto response = revadore::ask(" key-1 \n", request, judge.base());
  ASSERT_TRUE(response) << response.error();
  const auto [body, auth] = judge.last();
  EXPECT_EQ(auth, "Bearer key-1");
  const std::string q = "{\"type\":\"noul\",\"instructions\":\"Is it?\",\"criteria\":{\"false\":\"no\",\"true\":\"yes\"}}";
  EXPECT_EQ(body, "{\"state\":{\"task\":{\"labels\":[\"b\",\"a\"],\"title\":\"Fix\"}},\"model\":\"vaz-latest\","
                  "\"questions\":{\"label_1\":" + q + ",\"label_10\":" + q + ",\"label_2\":" + q +
                      ",\"priority\":" + q + "}}");
  ASSERT_EQ(response->answers.size(), 1u);
  const revadore::Answer& a = response->answers.at("priority");
  EXPECT_EQ(a.choice, "high");
  EXPECT_FALSE(a.probabilities || a.confidence || a.noul);
}

TEST(Judgement, FailuresSayWhatTheServiceAnswered) {
  FakeJudge judge;
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: the reply is read, with no answers
  };
  const std::vector<Case> cases = {
      {401, "{}", "RevaDore rejected the API key — check it in Settings"},
      {500, "  busy \n", "RevaDore returned 500 Internal Server Error: busy"},
      {503, "", "RevaDore returned 503 Service Unavailable: "},
      {200, "{}", ""},
      {200, "{\"answers\":{}}", ""},
      {200, "<html>no</html>", "Could not read the RevaDore response: "},
      {200, "{\"answers\":{\"a\":[]}}", "Could not read the RevaDore response: an answer is not an object"},
      {200, "{\"answers\":{\"a\":{\"noul\":\"0.5\"}}}", "Could not read the RevaDore response: `noul` is not a number"},
      {200, "{\"answers\":{},\"answers\":{}}", "Could not read the RevaDore response: duplicate field `answers`"},
      {200, "{\"answers\":{\"a\":{\"noul\":0.1,\"noul\":0.2}}}",
       "Could not read the RevaDore response: duplicate field `noul`"},
  };
  revadore::Request request;
  for (const auto& c : cases) {
    judge.answer(c.status, c.body);
    auto response = revadore::ask("", request, judge.base());
    if (c.error.empty()) {
      ASSERT_TRUE(response) << c.body << ": " << response.error();
      EXPECT_TRUE(response->answers.empty());
      continue;
    }
    ASSERT_FALSE(response) << c.body;
    EXPECT_TRUE(response.error().starts_with(c.error)) << response.error();
  }
  // An empty key is still sent (the server's parser drops the space after the scheme).
  EXPECT_EQ(judge.last().second, "Bearer");
  auto nowhere = revadore::ask("k", request, "http://127.0.0.1:1");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().starts_with("RevaDore request failed: ")) << nowhere.error();
}

TEST(Judgement, DistributionRanksTheOptions) {
  revadore::Answer spread;
  spread.probabilities = std::map<std::string, float>{{"c", 0.2f}, {"a", 0.2f}, {"b", 0.5f}};
  EXPECT_EQ(revadore::distribution(spread, std::string("b")),
            (std::vector<revadore::RawJudgment>{{"b", 0.5f, true}, {"a", 0.2f, false}, {"c", 0.2f, false}}));
  revadore::Answer choice;
  choice.choice = "high";
  EXPECT_EQ(revadore::distribution(choice, std::nullopt), (std::vector<revadore::RawJudgment>{{"high", 0.0f, false}}));
  choice.confidence = 0.75f;
  EXPECT_EQ(revadore::distribution(choice, std::string("high")),
            (std::vector<revadore::RawJudgment>{{"high", 0.75f, true}}));
  EXPECT_TRUE(revadore::distribution(revadore::Answer{}, std::string("x")).empty());
}

TEST(TaskSuggestions, WhatIsAsked) {
  revadore::SuggestionRequest in;
  in.title = "  Fixed  ";
  in.description = "";
  in.min_text_len = 12;
  auto refused = revadore::build_request(in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Too little text to judge — 5 characters of title and description, 12 needed.");
  in.title = "ÜberÄrger";  // nine characters in more bytes
  in.description = "ab";
  EXPECT_EQ(revadore::build_request(in).error(),
            "Too little text to judge — 11 characters of title and description, 12 needed.");

  in.title = "Crash when saving a file";
  in.current_priority = "High";
  EXPECT_EQ(revadore::build_request(in).error(),
            "Nothing to suggest from — no label or initiative candidates, and this task's urgency is already decided.");
  in.current_priority = "  NONE ";
  auto only_priority = revadore::build_request(in);
  ASSERT_TRUE(only_priority) << only_priority.error();
  EXPECT_EQ(only_priority->request.questions.size(), 1u);
  EXPECT_EQ(only_priority->request.questions.count("priority"), 1u);
  EXPECT_EQ(only_priority->request.state,
            json::parse("{\"project\":{\"labels\":[]},\"task\":{\"description\":\"ab\",\"title\":\"Crash when saving a file\"}}")
                .value());

  for (int i = 0; i < 30; ++i) in.labels.push_back({"L" + std::to_string(i), i == 0 ? std::optional<std::string>(" Bugs ") : std::nullopt});
  in.initiatives = {{"Growth", " Double users "}, {"Growth", std::nullopt}, {"Speed", std::nullopt}};
  in.current_priority = "medium";
  auto built = revadore::build_request(in);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->label_names.size(), 24u);
  EXPECT_EQ(built->request.questions.count("label_23"), 1u);
  EXPECT_EQ(built->request.questions.count("label_24"), 0u);
  EXPECT_EQ(built->request.questions.count("priority"), 0u);
  const auto& label = built->request.questions.at("label_0");
  EXPECT_EQ(label.type, "noul");
  EXPECT_TRUE(label.instructions.starts_with("Would this task be filed under \"L0\"? The project describes it as: Bugs "))
      << label.instructions;
  EXPECT_TRUE(label.criteria.at("false").starts_with("\"L0\" is not a label this task should carry:"));
  const auto& initiative = built->request.questions.at("initiative");
  EXPECT_EQ(initiative.type, "choice");
  // The later candidate of a name replaces the earlier one's criterion.
  EXPECT_EQ(initiative.criteria.at("Growth"), "This task is part of the \"Growth\" initiative — it advances that goal.");
  EXPECT_EQ(initiative.criteria.size(), 3u);
  EXPECT_TRUE(revadore::request_json(built->request).find("\"label_1\":") <
              revadore::request_json(built->request).find("\"label_10\":"));
}

TEST(TaskSuggestions, HowAnswersAreRead) {
  using revadore::Answer;
  auto noul = [](float p) {
    Answer a;
    a.noul = p;
    return a;
  };
  auto chose = [](std::string choice, std::map<std::string, float> probabilities, std::optional<float> confidence) {
    Answer a;
    a.choice = std::move(choice);
    if (!probabilities.empty()) a.probabilities = std::move(probabilities);
    a.confidence = confidence;
    return a;
  };
  const std::vector<std::string> labels = {"bug", "ui", "docs"};
  auto r = revadore::read_answers({{"label_0", noul(0.6499f)}, {"label_1", noul(0.65f)}, {"label_2", Answer{}},
                                   {"initiative", chose("Growth", {{"Growth", 0.55f}, {"none_of_these", 0.45f}}, {})},
                                   {"priority", chose("high", {{"high", 0.4f}, {"no_opinion", 0.35f}}, {})}},
                                  labels, std::nullopt, std::nullopt);
  EXPECT_EQ(r.labels, (std::vector<revadore::LabelSuggestion>{{"ui", 0.65f}}));
  ASSERT_TRUE(r.diagnostics);
  EXPECT_EQ(r.diagnostics->labels,
            (std::vector<revadore::RawJudgment>{{"ui", 0.65f, true}, {"bug", 0.6499f, false}}));
  EXPECT_EQ(r.initiative, "Growth");
  EXPECT_EQ(r.initiative_confidence, 0.55f);
  EXPECT_EQ(r.priority, "high");
  EXPECT_EQ(r.priority_confidence, 0.4f);

  struct PriorityCase {
    Answer answer;
    std::optional<std::string> current;
    std::optional<std::string> offered;
  };
  const std::vector<PriorityCase> priority = {
      {chose("high", {{"high", 0.4f}, {"no_opinion", 0.45f}}, {}), std::nullopt, std::nullopt},
      {chose("High", {{"High", 0.9f}}, {}), std::nullopt, std::nullopt},
      {chose("urgent", {}, 0.69f), std::nullopt, std::nullopt},
      {chose("urgent", {}, 0.7f), std::nullopt, "urgent"},
      {chose("urgent", {}, 0.9f), "medium", std::nullopt},
      {chose("low", {}, 0.9f), "", "low"},
  };
  for (const auto& c : priority) {
    auto read = revadore::read_answers({{"priority", c.answer}}, {}, std::nullopt, c.current);
    EXPECT_EQ(read.priority, c.offered) << c.answer.choice.value_or("-");
    if (c.current == "medium") {
      EXPECT_EQ(read.diagnostics->priority_choice, std::nullopt);
    }
  }

  auto none = revadore::read_answers({{"initiative", chose("none_of_these", {{"none_of_these", 0.9f}, {"Growth", 0.1f}}, {})}},
                                     {}, std::nullopt, "low");
  EXPECT_EQ(none.initiative, std::nullopt);
  EXPECT_EQ(none.diagnostics->initiative_choice, "none_of_these");
  EXPECT_EQ(none.diagnostics->initiatives,
            (std::vector<revadore::RawJudgment>{{"none_of_these", 0.9f, false}, {"Growth", 0.1f, false}}));
  auto current = revadore::read_answers({{"initiative", chose("Growth", {{"Growth", 0.8f}}, {})}}, {}, "growth", "low");
  EXPECT_EQ(current.initiative, std::nullopt);
}

TEST(FollowUp, PromptAndReplyTexts) {
  namespace fu = calvorine_lib::ai::follow_up;
  calvorine_core::domain::Task merged;
  merged.number = 12;
  merged.title = " Export reports ";
  merged.description = std::string(2500, 'd');
  calvorine_core::domain::Task a;
  a.number = 13;
  a.title = "CSV";
  a.description = "one\n\nthree";
  calvorine_core::domain::Task b;
  b.number = 14;
  b.title = "PDF";
  const std::vector<const calvorine_core::domain::Task*> left = {&a, &b};
  EXPECT_EQ(fu::build_prompt("VOQ", merged, left),
            "The merged task: VOQ-12 — Export reports\nIts description:\n" + std::string(2000, 'd') +
                "…\n\nThe 2 unfinished sub-task(s) being moved:\n\n- VOQ-13 — CSV\n  one\n  \n  three\n\n- VOQ-14 — PDF\n");
  merged.description = "  ";
  EXPECT_EQ(fu::build_prompt("", merged, {&b}),
            "The merged task: #12 — Export reports\n\nThe 1 unfinished sub-task(s) being moved:\n\n- #14 — PDF\n");
  EXPECT_EQ(fu::fallback_draft("VOQ", merged, left),
            (fu::FollowUpDraft{"Follow up on Export reports",
                               "Picks up where VOQ-12 (Export reports) left off: the 2 sub-tasks still open when it merged.",
                               false}));
  EXPECT_EQ(fu::fallback_draft("", merged, {&a}).description,
            "Picks up where #12 (Export reports) left off: the 1 sub-task still open when it merged.");

  EXPECT_EQ(fu::parse_draft("Here:\n```json\n{\"title\": \" Ship the exports\\nsecond \", \"description\": \" Body \"}\n```"),
            (fu::FollowUpDraft{"Ship the exports", "Body", true}));
  EXPECT_EQ(fu::parse_draft("{\"title\": \"" + std::string(150, 't') + "\", \"description\": \"x\"}")->title,
            std::string(120, 't'));
  EXPECT_EQ(fu::parse_draft("{\"title\": \"T\", \"description\": \"  \"}"), std::nullopt);
  EXPECT_EQ(fu::parse_draft("{\"title\": 7, \"description\": \"d\"}"), std::nullopt);
  EXPECT_EQ(fu::parse_draft("no json"), std::nullopt);
}

class AiAssistCommands : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets_);
    for (auto provider : {AiProvider::Anthropic, AiProvider::OpenAI}) {
      auto set = calvorine_lib::store::registry::set_app_setting(
          reg_->connection(), std::string(calvorine_lib::ai::client::base_url_setting(provider)), fake_.base(provider));
      ASSERT_TRUE(set) << set.error().display();
    }
  }
  void TearDown() override {
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }
  // The model and output limit of the one request the provider saw last.
  std::pair<std::string, std::uint64_t> last_ask() {
    const auto seen = fake_.seen();
    if (seen.empty()) return {"<nothing sent>", 0};
    const auto body = json::parse(seen.back().body).value();
    const json::Value* limit = body.find("max_tokens");
    if (limit == nullptr) limit = body.find("max_output_tokens");
    return {body.find("model")->as_string(), limit->as_u64()};
  }
  std::string last_prompt() {
    const auto body = json::parse(fake_.seen().back().body).value();
    if (const json::Value* input = body.find("input")) return input->as_string();
    return body.find("messages")->as_array()[0].find("content")->as_string();
  }

  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  FakeProvider fake_;
};

TEST_F(AiAssistCommands, ProviderAndKeySettings) {
  EXPECT_EQ(ok("get_ai_provider", "{}").as_string(), "anthropic");
  for (const char* name : {"OpenAI", " openai", "gemini"}) {
    EXPECT_EQ(refused("set_ai_provider", "{\"provider\":" + q(name) + "}"),
              std::string("unknown AI provider `") + name + "`");
    EXPECT_EQ(refused("get_ai_api_key", "{\"provider\":" + q(name) + "}"),
              std::string("unknown AI provider `") + name + "`");
  }
  EXPECT_EQ(ok("get_ai_provider", "{}").as_string(), "anthropic");
  EXPECT_EQ(ok("get_ai_api_key", "{\"provider\":\"openai\"}").as_string(), "");
  ok("set_ai_api_key", "{\"provider\":\"openai\",\"apiKey\":\"  sk-open \\n\"}");
  EXPECT_EQ(ok("get_ai_api_key", "{\"provider\":\"openai\"}").as_string(), "sk-open");
  ok("set_ai_provider", "{\"provider\":\"openai\"}");
  EXPECT_EQ(ok("get_ai_provider", "{}").as_string(), "openai");
  // The key lives in the credential store, not in the registry's table.
  auto row = calvorine_lib::store::registry::get_app_setting(reg_->connection(), "openai_api_key");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, std::nullopt);
  // A blank key leaves the provider without one, which the next assist says.
  ok("set_ai_api_key", "{\"provider\":\"openai\",\"apiKey\":\"   \"}");
  EXPECT_EQ(refused("describe_tool_call", "{\"toolName\":\"Read\",\"toolInput\":{},\"cwd\":\"/w\"}"),
            "OpenAI API key not set — add it in Settings");
  EXPECT_TRUE(fake_.seen().empty());
}

TEST_F(AiAssistCommands, EmptyAndBinaryDiffsAreAnsweredWithoutAModel) {
  const std::string binary = q("diff --git a/x.png b/x.png\nBinary files a/x.png and b/x.png differ\n");
  EXPECT_EQ(ok("explain_code", "{\"repo\":\"r\",\"path\":\"x.png\",\"status\":\"M\",\"diff\":" + binary + "}").as_string(),
            "This is a binary file, so there is no source change to explain.");
  EXPECT_EQ(ok("annotate_file_diff", "{" + PT("t") +
                                         ",\"repo\":\"r\",\"path\":\"x\",\"status\":\"M\",\"diff\":\"  \","
                                         "\"commitShas\":[]}"),
            json::parse("[]").value());
  EXPECT_EQ(refused("explain_code", "{\"repo\":\"r\",\"path\":\"a\",\"status\":\"M\",\"diff\":\"+x\"}"),
            "Anthropic API key not set — add it in Settings");
  EXPECT_TRUE(fake_.seen().empty());
}

TEST_F(AiAssistCommands, EachAssistAsksWithItsModelAndReadsTheReply) {
  ok("set_ai_api_key", "{\"provider\":\"anthropic\",\"apiKey\":\"sk-ant\"}");
  ok("set_ai_api_key", "{\"provider\":\"openai\",\"apiKey\":\"sk-oa\"}");

  fake_.answer(FakeProvider::Mode::Answer, 200, FakeProvider::anthropic_reply("\n  It adds a check.  \n"));
  EXPECT_EQ(ok("explain_code", "{\"repo\":\"r\",\"path\":\"a.rs\",\"status\":\"M\",\"diff\":\"+x\",\"startLine\":30,"
                               "\"endLine\":12,\"commitSubject\":\"Guard\"}")
                .as_string(),
            "It adds a check.");
  EXPECT_EQ(last_ask(), (std::pair<std::string, std::uint64_t>{"claude-sonnet-5", 8000}));
  EXPECT_NE(last_prompt().find("The reviewer selected lines 12 to 30 of the new file.\n"), std::string::npos);
  ok("explain_code", "{\"repo\":\"r\",\"path\":\"a.rs\",\"status\":\"M\",\"diff\":\"+x\",\"startLine\":30}");
  EXPECT_EQ(last_prompt().find("selected"), std::string::npos);

  fake_.answer(FakeProvider::Mode::Answer, 200,
               FakeProvider::anthropic_reply("```json\n{\"rating\": 2, \"summary\": \"Force-pushes main.\"}\n```"));
  EXPECT_EQ(ok("describe_tool_call",
               "{\"toolName\":\"Bash\",\"toolInput\":{\"command\":\"git push -f\",\"opts\":{\"a\":1}},\"cwd\":\"/w\"}"),
            json::parse("{\"rating\":2,\"summary\":\"Force-pushes main.\"}").value());
  EXPECT_EQ(last_ask(), (std::pair<std::string, std::uint64_t>{"claude-haiku-4-5", 1024}));
  EXPECT_EQ(last_prompt(),
            "Tool: Bash\nWorking directory: /w\nInput:\n{\n  \"command\": \"git push -f\",\n  \"opts\": {\n    \"a\": "
            "1\n  }\n}");

  ok("set_ai_provider", "{\"provider\":\"openai\"}");
  fake_.answer(FakeProvider::Mode::Answer, 200,
               FakeProvider::openai_reply("{\"notes\":[{\"startLine\":4,\"endLine\":9,\"note\":\"Adds x.\","
                                          "\"risk\":false}]}"));
  // A repository the project does not have still gets notes, without the commit section.
  EXPECT_EQ(ok("annotate_file_diff", "{" + PT("t") +
                                         ",\"repo\":\"elsewhere\",\"path\":\"a.rs\",\"status\":\"A\",\"diff\":\"+x\","
                                         "\"commitShas\":[\"abc123\",\"--not-hex\"]}"),
            json::parse("[{\"startLine\":4,\"endLine\":9,\"note\":\"Adds x.\",\"risk\":false}]").value());
  EXPECT_EQ(last_ask(), (std::pair<std::string, std::uint64_t>{"gpt-5-mini", 16000}));
  EXPECT_EQ(last_prompt().find("commit"), std::string::npos);

  fake_.answer(FakeProvider::Mode::Answer, 200, FakeProvider::openai_reply("no opinion"));
  EXPECT_EQ(ok("describe_tool_call", "{\"toolName\":\"Read\",\"toolInput\":null,\"cwd\":\"/w\"}"),
            json::parse("{\"rating\":null,\"summary\":\"no opinion\"}").value());
  EXPECT_EQ(last_ask(), (std::pair<std::string, std::uint64_t>{"gpt-5-mini", 4096}));

  fake_.answer(FakeProvider::Mode::Status, 500, "{\"error\":{\"message\":\"upstream down\"}}");
  EXPECT_EQ(refused("explain_code", "{\"repo\":\"r\",\"path\":\"a\",\"status\":\"M\",\"diff\":\"+x\"}"),
            "OpenAI completion failed: HTTP status 500 Internal Server Error: upstream down");
}

TEST_F(AiAssistCommands, TaskSuggestionsAndTheServiceKey) {
  FakeJudge judge;
  auto set = calvorine_lib::store::registry::set_app_setting(reg_->connection(), "revadore_base_url", judge.base());
  ASSERT_TRUE(set);
  const std::string args = "{\"title\":\"Saving a file crashes the editor\",\"description\":\"\",\"labels\":[{\"name\":"
                           "\"bug\",\"description\":\"Defects\"}],\"initiatives\":[[\"Speed\",null]]}";
  EXPECT_FALSE(ok("has_revadore_api_key", "{}").as_bool());
  EXPECT_EQ(ok("get_revadore_api_key", "{}").as_string(), "");
  EXPECT_EQ(ok("suggest_task_meta", args),
            json::parse("{\"labels\":[],\"initiative\":null,\"initiativeConfidence\":null,\"priority\":null,"
                        "\"priorityConfidence\":null,\"diagnostics\":null}")
                .value());
  EXPECT_TRUE(judge.last().first.empty());

  ok("set_revadore_api_key", "{\"apiKey\":\"  rv-key \"}");
  EXPECT_TRUE(ok("has_revadore_api_key", "{}").as_bool());
  EXPECT_EQ(ok("get_revadore_api_key", "{}").as_string(), "rv-key");
  judge.answer(200, "{\"answers\":{\"label_0\":{\"noul\":0.9},\"initiative\":{\"choice\":\"Speed\",\"confidence\":0.8},"
                    "\"priority\":{\"choice\":\"high\",\"probabilities\":{\"high\":0.7,\"no_opinion\":0.1}}}}");
  auto got = ok("suggest_task_meta", args);
  EXPECT_EQ(judge.last().second, "Bearer rv-key");
  EXPECT_EQ(got.find("labels")->as_array().size(), 1u);
  EXPECT_EQ(got.find("initiative")->as_string(), "Speed");
  EXPECT_EQ(got.find("priority")->as_string(), "high");
  EXPECT_EQ(got.find("diagnostics")->find("questions")->as_u64(), 3u);
  EXPECT_EQ(got.find("diagnostics")->find("skipped")->is_null(), true);

  // Too little text is an answer, not a failure.
  auto skipped = ok("suggest_task_meta", "{\"title\":\"Fix\",\"description\":\"\",\"labels\":[],\"initiatives\":[]}");
  EXPECT_EQ(skipped.find("diagnostics")->find("skipped")->as_string(),
            "Too little text to judge — 3 characters of title and description, 12 needed.");

  // With a project its own initiatives stand in for the ones given.
  const std::string task = new_task();
  ok("set_initiative", "{" + PT(task) + ",\"initiative\":\"Growth\"}");
  ok("suggest_task_meta", "{" + P() + ",\"title\":\"Saving a file crashes the editor\",\"description\":\"\","
                          "\"labels\":[],\"initiatives\":[{\"name\":\"Speed\"}]}");
  const std::string sent = judge.last().first;
  EXPECT_NE(sent.find("\"Growth\":"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("\"Speed\":"), std::string::npos) << sent;

  // An empty key is kept, counts as stored, and the service's refusal is the answer.
  ok("set_revadore_api_key", "{\"apiKey\":\"\"}");
  EXPECT_TRUE(ok("has_revadore_api_key", "{}").as_bool());
  EXPECT_EQ(ok("get_revadore_api_key", "{}").as_string(), "");
  judge.answer(401, "{}");
  EXPECT_EQ(refused("suggest_task_meta", args), "RevaDore rejected the API key — check it in Settings");
}

TEST_F(AiAssistCommands, FollowUpDraftsFallBackToTheirOwn) {
  const std::string parent = new_task("Export reports");
  EXPECT_EQ(refused("draft_follow_up_task", "{" + PT(parent) + "}"), "this task has no unfinished sub-tasks");
  ok("create_task", "{" + P() + ",\"title\":\"CSV\",\"parentId\":" + q(parent) + "}");
  auto done = ok("create_task", "{" + P() + ",\"title\":\"Old\",\"parentId\":" + q(parent) + "}");
  ok("change_state", "{" + PT(done.find("id")->as_string()) + ",\"newState\":\"done\"}");
  // No key: the plain draft, without an error.
  auto plain = ok("draft_follow_up_task", "{" + PT(parent) + "}");
  EXPECT_EQ(plain.find("title")->as_string(), "Follow up on Export reports");
  EXPECT_EQ(plain.find("description")->as_string(),
            "Picks up where VOQ-1 (Export reports) left off: the 1 sub-task still open when it merged.");
  EXPECT_FALSE(plain.find("draftedByAi")->as_bool());
  EXPECT_TRUE(fake_.seen().empty());

  ok("set_ai_api_key", "{\"provider\":\"anthropic\",\"apiKey\":\"sk\"}");
  fake_.answer(FakeProvider::Mode::Answer, 200,
               FakeProvider::anthropic_reply("{\"title\":\"Finish the exports\",\"description\":\"After VOQ-1.\"}"));
  auto drafted = ok("draft_follow_up_task", "{" + PT(parent) + "}");
  EXPECT_EQ(drafted, json::parse("{\"title\":\"Finish the exports\",\"description\":\"After VOQ-1.\",\"draftedByAi\":true}").value());
  EXPECT_EQ(last_ask(), (std::pair<std::string, std::uint64_t>{"claude-haiku-4-5", 1024}));
  EXPECT_NE(last_prompt().find("- VOQ-2 — CSV\n"), std::string::npos) << last_prompt();
  EXPECT_EQ(last_prompt().find("Old"), std::string::npos);

  fake_.answer(FakeProvider::Mode::Status, 500, "{}");
  EXPECT_FALSE(ok("draft_follow_up_task", "{" + PT(parent) + "}").find("draftedByAi")->as_bool());
  EXPECT_EQ(refused("draft_follow_up_task", "{" + PT("no-such-task") + "}").find("no-such-task") != std::string::npos, true);
}

// The wait before a waiting agent's card says "needs you": the page reads the time in effect and
// sets it; the cards read the same stored minutes.
TEST_F(AiAssistCommands, AgentWaitAttentionMinutes) {
  EXPECT_EQ(ok("get_agent_wait_attention_minutes", "{}"), json::Value(10));
  ok("set_agent_wait_attention_minutes", "{\"minutes\":25}");
  EXPECT_EQ(ok("get_agent_wait_attention_minutes", "{}"), json::Value(25));
  EXPECT_EQ(calvorine_lib::commands::agent_wait_attention_ms(*state_), 25 * 60'000);
  ok("set_agent_wait_attention_minutes", "{\"minutes\":10080}");
  EXPECT_EQ(ok("get_agent_wait_attention_minutes", "{}"), json::Value(10080));
  for (const char* bad : {"0", "10081", "-3"}) {
    refused("set_agent_wait_attention_minutes", std::string("{\"minutes\":") + bad + "}");
    EXPECT_EQ(ok("get_agent_wait_attention_minutes", "{}"), json::Value(10080)) << bad;
  }
  EXPECT_EQ(refused("set_agent_wait_attention_minutes", "{\"minutes\":0}"),
            "the wait before an agent needs you is 1 to 10080 minutes (a week)");
}

TEST_F(AiAssistCommands, SuggestionEditorAndTerminalSettings) {
  EXPECT_EQ(ok("get_suggestion_cadence", "{}"), json::Value(-1));
  EXPECT_EQ(ok("get_suggestion_min_text_len", "{}"), json::Value(-1));
  EXPECT_TRUE(ok("get_auto_accept_threshold", "{" + P() + "}").is_null());
  ok("set_suggestion_cadence", "{\"ms\":0}");
  EXPECT_EQ(ok("get_suggestion_cadence", "{}"), json::Value(0));
  ok("set_suggestion_min_text_len", "{\"len\":30}");
  EXPECT_EQ(ok("get_suggestion_min_text_len", "{}"), json::Value(30));
  refused("set_suggestion_cadence", "{\"ms\":-5}");
  auto hand_edited = calvorine_lib::store::registry::set_app_setting(reg_->connection(), "suggestion_cadence_ms", "-3");
  ASSERT_TRUE(hand_edited);
  EXPECT_EQ(ok("get_suggestion_cadence", "{}"), json::Value(-1));

  ok("set_auto_accept_threshold", "{" + P() + ",\"threshold\":7}");
  EXPECT_EQ(ok("get_auto_accept_threshold", "{" + P() + "}"), json::Value(7));
  ok("set_auto_accept_threshold", "{" + P() + ",\"threshold\":200}");
  EXPECT_EQ(ok("get_auto_accept_threshold", "{" + P() + "}"), json::Value(10));
  refused("set_auto_accept_threshold", "{" + P() + ",\"threshold\":256}");
  ok("set_auto_accept_threshold", "{" + P() + ",\"threshold\":null}");
  EXPECT_TRUE(ok("get_auto_accept_threshold", "{" + P() + "}").is_null());
  // Recorded on the project's ledger, so the project's other machines get it.
  const auto types = event_types(std::string(calvorine_core::domain::kProjectStream));
  EXPECT_EQ(std::count(types.begin(), types.end(), "project_setting_changed"), 3);

  EXPECT_EQ(ok("get_editor_app", "{}").as_string(), "");
  ok("set_editor_app", "{\"app\":\"  Zed \"}");
  EXPECT_EQ(ok("get_editor_app", "{}").as_string(), "Zed");
  ok("set_editor_app", "{\"app\":\"  \"}");
  EXPECT_EQ(ok("get_editor_app", "{}").as_string(), "");

  EXPECT_EQ(ok("get_terminal_app", "{" + P() + "}").as_string(), "");
  ok("set_terminal_app", "{" + P() + ",\"app\":\" kitty \"}");
  EXPECT_EQ(ok("get_terminal_app", "{" + P() + "}").as_string(), "kitty");
  ok("set_terminal_app", "{" + P() + ",\"app\":\"\"}");
  EXPECT_EQ(ok("get_terminal_app", "{" + P() + "}").as_string(), "");
  EXPECT_EQ(refused("set_terminal_app", "{\"projectId\":\"nope\",\"app\":\"x\"}"), "project not found: nope");
}

// ---- House rules derived from the reviews and checks --------------------------------------------

namespace rules = calvorine_lib::ai::house_rules;

TEST(HouseRuleDerivation, UserTurnCarriesTheEvidenceAndTheExistingRules) {
  using calvorine_core::domain::ReviewCommentStatus;
  using calvorine_core::domain::ReviewSeverity;
  using calvorine_lib::store::house_rules::HouseRule;
  using calvorine_lib::store::house_rules::HouseRuleAudience;
  using calvorine_lib::store::house_rules::HouseRuleStatus;
  const std::vector<rules::FindingRecord> findings{
      {"  Uses unwrap on\nuser input ", std::string("src/a.rs"), ReviewSeverity::Blocker, ReviewCommentStatus::Addressed},
      {std::string(330, 'w'), std::nullopt, std::nullopt, ReviewCommentStatus::Dismissed}};
  const std::vector<rules::CheckFailureRecord> failures{{"core", "clippy", 1, "cargo clippy", "warning:\nunused"},
                                                        {"web", "lint", 3, "npm run lint", "1 error"}};
  HouseRule dismissed;
  dismissed.id = "r1";
  dismissed.text = "Never log tokens";
  dismissed.status = HouseRuleStatus::Dismissed;
  HouseRule steward;
  steward.id = "r2";
  steward.text = "Only for the steward";
  steward.audience = HouseRuleAudience::Steward;
  EXPECT_EQ(rules::build_derivation_prompt(findings, failures, {dismissed, steward}, {"core", "web"}),
            "Repos in this project (the only valid `repos` values): core, web.\n\n"
            "## Review findings (2, oldest first)\n\n"
            "- [blocker] [addressed] src/a.rs: Uses unwrap on user input\n"
            "- [unrated] [dismissed] unanchored: " + std::string(320, 'w') + "…\n"
            "\n## Checks that have failed\n\n"
            "- `clippy` (core) failed 1 time; command `cargo clippy`; last failure ended with: warning: unused\n"
            "- `lint` (web) failed 3 times; command `npm run lint`; last failure ended with: 1 error\n"
            "\n## Existing rules — do not re-propose any of these\n\n"
            "- (dismissed) Never log tokens\n"
            "\nPropose at most 8 rules. Fewer, well-supported, is better.");
  EXPECT_NE(rules::build_derivation_prompt({}, {}, {}, {"r"}).find("(none recorded yet)\n\n## Checks that have failed\n\n"
                                                                     "(none recorded)\n\n## Existing rules — do not "
                                                                     "re-propose any of these\n\n(none yet)\n"),
            std::string::npos);
  // More findings than fit: the most recent ones, and the header says how many of all.
  std::vector<rules::FindingRecord> many;
  for (int i = 0; i < 400; ++i) many.push_back({std::to_string(i) + std::string(300, 'x'), std::nullopt, std::nullopt,
                                                ReviewCommentStatus::Open});
  const std::string cut = rules::build_derivation_prompt(many, {}, {}, {"r"});
  const std::size_t shown = 60'000 / (std::string("- [unrated] [open] unanchored: ").size() + 303);
  EXPECT_NE(cut.find("## Review findings (" + std::to_string(shown) + " of 400, the most recent — older ones did not fit)"),
            std::string::npos);
  EXPECT_NE(cut.find(": 399x"), std::string::npos);
  EXPECT_EQ(cut.find(": 0x"), std::string::npos);
}

TEST(HouseRuleDerivation, RepliesAreReadLeniently) {
  const std::vector<std::string> repos{"Core", "web"};
  struct Case {
    std::string reply;
    std::size_t count;
  };
  const Case cases[] = {
      {"Here you go:\n```json\n{\"rules\": [{\"text\": \" Run migrations with --check \"}]}\n```", 1},
      {"[{\"text\":\"A\"},{\"text\":\"  \"},{\"text\":3},{\"nope\":1}]", 1},
      {"{\"other\": 1} then [{\"text\": \"B\"}]", 1},
      {"{\"rules\": []}", 0},
      {"no JSON at all", 0},
      {"{\"rules\": [{\"text\": \"unterminated\"", 0},
      {"{\"rules\": {\"text\": \"not a list\"}}", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(rules::parse_rule_candidates(c.reply, repos).size(), c.count) << c.reply;

  std::string nine = "{\"rules\":[";
  for (int i = 0; i < 9; ++i) nine += std::string(i > 0 ? "," : "") + "{\"text\":\"rule " + std::to_string(i) + "\"}";
  const auto capped = rules::parse_rule_candidates(nine + "]}", repos);
  ASSERT_EQ(capped.size(), 8u);
  EXPECT_EQ(capped.back().text, "rule 7");

  const auto read = rules::parse_rule_candidates(
      "{\"rules\":[{\"text\":\"" + std::string(520, 't') + "\",\"repos\":[\" core \",\"mobile\",\"\",4],"
      "\"paths\":[\" src/db/ \",\"\"],\"evidence\":\"" + std::string(310, 'e') + "\"}]}",
      repos);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].text, std::string(499, 't') + "…");
  EXPECT_EQ(read[0].repos, (std::vector<std::string>{"core"}));
  EXPECT_EQ(read[0].paths, (std::vector<std::string>{"src/db/"}));
  EXPECT_EQ(read[0].evidence, std::string(300, 'e') + "…");
  EXPECT_EQ(read[0].status, calvorine_lib::store::house_rules::HouseRuleStatus::Candidate);
  EXPECT_EQ(read[0].id.size(), 36u);
  EXPECT_NE(read[0].id, rules::parse_rule_candidates("[{\"text\":\"x\"}]", repos)[0].id);
}

TEST(HouseRuleDerivation, RepositoryNames) {
  EXPECT_EQ(rules::repo_names({"/work/core", "/work/web/", "/"}), (std::vector<std::string>{"core", "web", "repo"}));
}

TEST_F(AiAssistCommands, DeriveHouseRulesFromFindingsAndChecks) {
  namespace events = calvorine_core::store::events;
  namespace payload = calvorine_core::domain::payload;
  using calvorine_core::domain::Actor;
  EXPECT_EQ(refused("derive_house_rules", "{" + P() + "}"),
            "nothing to derive from yet — this project has no review comments or check runs recorded");
  EXPECT_TRUE(fake_.seen().empty());

  const std::string task = new_task("Reversible migrations");
  auto appended = state_->with_ledger(project_, [&](calvorine_lib::commands::sqlite::Connection& conn)
                                                    -> calvorine_lib::commands::CmdResult<void> {
    payload::ReviewCommentAdded first;
    first.comment_id = "c1";
    first.body = "Migrations must be reversible";
    first.file = "db/migrate.sql";
    first.severity = calvorine_core::domain::ReviewSeverity::Blocker;
    CV_TRY(events::append_event(conn, task, Actor::user(), first, 10));
    payload::ReviewCommentAdded second = first;
    second.comment_id = "c2";
    second.body = "Again not reversible";
    CV_TRY(events::append_event(conn, task, Actor::user(), second, 11));
    CV_TRY(events::append_event(
        conn, task, Actor::user(), payload::ReviewCommentStatusChanged{"c1", calvorine_core::domain::ReviewCommentStatus::Addressed},
        12));
    for (int exit : {0, 2, 1}) {
      payload::CheckRecorded check;
      check.name = "migrate-check";
      check.repo = "core";
      check.command = "make check-" + std::to_string(exit);
      check.exit_code = exit;
      check.output_tail = "  failed at step " + std::to_string(exit) + "\n";
      CV_TRY(events::append_event(conn, task, Actor::user(), check, 20 + exit));
    }
    return {};
  });
  ASSERT_TRUE(appended) << appended.error().display();

  // No key: said before anything is sent.
  EXPECT_EQ(refused("derive_house_rules", "{" + P() + "}"), "Anthropic API key not set — add it in Settings");
  EXPECT_TRUE(fake_.seen().empty());

  ok("set_ai_api_key", "{\"provider\":\"anthropic\",\"apiKey\":\"sk-ant\"}");
  calvorine_lib::store::house_rules::HouseRule refused_before;
  refused_before.id = "old";
  refused_before.text = "Keep migrations reversible";
  refused_before.status = calvorine_lib::store::house_rules::HouseRuleStatus::Dismissed;
  ASSERT_TRUE(calvorine_lib::store::house_rules::write(reg_->connection(), project_, refused_before, 5, false));
  fake_.answer(FakeProvider::Mode::Answer, 200,
               FakeProvider::anthropic_reply(
                   "Sure.\n```json\n{\"rules\":[{\"text\":\"keep MIGRATIONS reversible\"},"
                   "{\"text\":\"Write a down step for every migration in db/\",\"repos\":[\"voyager\"],\"paths\":[\"db/\"],"
                   "\"evidence\":\"Two blockers, one addressed.\"},{\"text\":\"write a down step for every migration in db/\"}]}\n```"));
  const json::Value outcome = ok("derive_house_rules", "{" + P() + "}");
  EXPECT_EQ(last_ask(), (std::pair<std::string, std::uint64_t>{"claude-sonnet-5", 8000}));
  const auto body = json::parse(fake_.seen().back().body).value();
  const std::string system = body.find("system")->as_string();
  EXPECT_EQ(system, rules::kDerivationPreamble);
  // The words the model is held to, from its first sentence to the last, which ends the text.
  EXPECT_TRUE(system.starts_with("You distill a software project's accumulated review experience into candidate house "
                                 "rules: short standing instructions for the coding agents that work in this repository."))
      << system;
  EXPECT_NE(system.find("\n\nWhat makes a rule:\n- It must be supported by REPEATED evidence — "), std::string::npos);
  EXPECT_NE(system.find("\n\nDo not re-propose anything on the list of existing rules — a DISMISSED one especially: "
                        "that is a rule a human has already refused.\n\nReply with ONLY a JSON object"),
            std::string::npos);
  EXPECT_TRUE(system.ends_with("An empty list is a valid and respectable answer — proposing nothing beats proposing "
                               "something generic."));
  EXPECT_NE(last_prompt().find("- [blocker] [addressed] db/migrate.sql: Migrations must be reversible\n"
                               "- [blocker] [open] db/migrate.sql: Again not reversible\n"),
            std::string::npos)
      << last_prompt();
  EXPECT_NE(last_prompt().find("- `migrate-check` (core) failed 2 times; command `make check-1`; last failure ended with: "
                               "failed at step 1\n"),
            std::string::npos)
      << last_prompt();
  EXPECT_NE(last_prompt().find("- (dismissed) Keep migrations reversible\n"), std::string::npos);

  EXPECT_EQ(outcome.find("findings")->as_u64(), 2u);
  EXPECT_EQ(outcome.find("checkFailures")->as_u64(), 1u);
  const auto& candidates = outcome.find("candidates")->as_array();
  ASSERT_EQ(candidates.size(), 1u) << json::to_string(outcome);
  EXPECT_EQ(candidates[0].find("text")->as_string(), "Write a down step for every migration in db/");
  EXPECT_EQ(candidates[0].find("status")->as_string(), "candidate");
  // "voyager" is no repository of this project (it has none), so the name is dropped.
  EXPECT_EQ(candidates[0].find("repos")->as_array().size(), 0u);
  EXPECT_EQ(candidates[0].find("position")->as_u64(), 1u);
  // Stored: the next derivation sees it among the existing rules.
  ok("derive_house_rules", "{" + P() + "}");
  EXPECT_NE(last_prompt().find("- (candidate) Write a down step for every migration in db/\n"), std::string::npos);

  ok("set_ai_provider", "{\"provider\":\"openai\"}");
  ok("set_ai_api_key", "{\"provider\":\"openai\",\"apiKey\":\"sk-oa\"}");
  fake_.answer(FakeProvider::Mode::Answer, 200, FakeProvider::openai_reply("{\"rules\": []}"));
  EXPECT_EQ(ok("derive_house_rules", "{" + P() + "}").find("candidates")->as_array().size(), 0u);
  EXPECT_EQ(last_ask(), (std::pair<std::string, std::uint64_t>{"gpt-5.5", 16000}));
  fake_.answer(FakeProvider::Mode::Status, 401, "{\"error\":{\"message\":\"Incorrect API key provided\"}}");
  EXPECT_EQ(refused("derive_house_rules", "{" + P() + "}"),
            "OpenAI completion failed: HTTP status 401 Unauthorized: Incorrect API key provided");
}

// What the ledger gives the derivation: one finding per comment in first-recorded order with its
// latest status and content, no questions; one record per failing check with its last failure.
TEST_F(AiAssistCommands, TheCorporaReadTheLedgerInClockOrder) {
  namespace events = calvorine_core::store::events;
  namespace payload = calvorine_core::domain::payload;
  using calvorine_core::domain::Actor;
  using calvorine_core::domain::ReviewCommentKind;
  using calvorine_core::domain::ReviewCommentStatus;
  const std::string task = new_task("Evidence");
  std::vector<rules::FindingRecord> findings;
  std::vector<rules::CheckFailureRecord> failures;
  auto read = state_->with_ledger(project_, [&](calvorine_lib::commands::sqlite::Connection& conn)
                                                -> calvorine_lib::commands::CmdResult<void> {
    std::int64_t at = 100;
    const auto comment = [&](const std::string& id, const std::string& body, ReviewCommentKind kind) {
      payload::ReviewCommentAdded c;
      c.comment_id = id;
      c.body = body;
      c.kind = kind;
      return events::append_event(conn, task, Actor::user(), c, ++at);
    };
    const auto status = [&](const std::string& id, ReviewCommentStatus s) {
      return events::append_event(conn, task, Actor::user(), payload::ReviewCommentStatusChanged{id, s}, ++at);
    };
    CV_TRY(comment("a", "first", ReviewCommentKind::Change));
    CV_TRY(comment("q", "a question", ReviewCommentKind::Question));
    CV_TRY(status("q", ReviewCommentStatus::Addressed));
    CV_TRY(status("never-added", ReviewCommentStatus::Dismissed));
    CV_TRY(comment("b", "second", ReviewCommentKind::Change));
    CV_TRY(status("a", ReviewCommentStatus::Addressed));
    CV_TRY(status("a", ReviewCommentStatus::Dismissed));
    CV_TRY(status("b", ReviewCommentStatus::Dismissed));
    // Added again: its place stays, its content and status are the new one's.
    CV_TRY(comment("b", "second, reworded", ReviewCommentKind::Change));
    const auto check = [&](const std::string& name, std::optional<std::int32_t> exit, bool timed_out, std::string tail) {
      payload::CheckRecorded c;
      c.name = name;
      c.repo = "core";
      c.command = "run " + name + " " + std::to_string(at);
      c.exit_code = exit;
      c.timed_out = timed_out;
      c.output_tail = std::move(tail);
      return events::append_event(conn, task, Actor::user(), c, ++at);
    };
    CV_TRY(check("lint", 1, false, "x"));
    CV_TRY(check("never-started", std::nullopt, false, "  could not start \n"));
    CV_TRY(check("lint", 0, false, "clean"));
    CV_TRY(check("slow", 0, true, std::string(600, 'a') + std::string(400, 'z')));
    CV_TRY(check("lint", 2, false, "y"));
    CV_TRY(check("passes", 0, false, "ok"));
    findings = CV_TRY(rules::review_corpus(conn));
    failures = CV_TRY(rules::check_failure_corpus(conn));
    return {};
  });
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(findings, (std::vector<rules::FindingRecord>{
                          {"first", std::nullopt, std::nullopt, ReviewCommentStatus::Dismissed},
                          {"second, reworded", std::nullopt, std::nullopt, ReviewCommentStatus::Open}}));
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0], (rules::CheckFailureRecord{"core", "lint", 2, "run lint 113", "y"}));
  EXPECT_EQ(failures[1], (rules::CheckFailureRecord{"core", "never-started", 1, "run never-started 110", "could not start"}));
  EXPECT_EQ(failures[2], (rules::CheckFailureRecord{"core", "slow", 1, "run slow 112", std::string(400, 'z')}));
  // Steward rules are not listed to the model; with only those, there are none.
  calvorine_lib::store::house_rules::HouseRule steward;
  steward.id = "s";
  steward.text = "Plan weekly";
  steward.audience = calvorine_lib::store::house_rules::HouseRuleAudience::Steward;
  EXPECT_NE(rules::build_derivation_prompt(findings, failures, {steward}, {"core"})
                .find("## Existing rules — do not re-propose any of these\n\n(none yet)\n"),
            std::string::npos);
}

// The whole road of a rule: derived from a scripted reply, accepted in the page, carried by the next
// task session's first prompt, then written into the repository's file, after which the prompt no
// longer carries it (it lives in the file).
TEST_F(AiAssistCommands, ADerivedRuleOnceAcceptedReachesTheNextPromptAndTheRepositoryFile) {
  namespace events = calvorine_core::store::events;
  namespace payload = calvorine_core::domain::payload;
  const std::string core = make_repo("core", {{"CLAUDE.md", "# Core\n\nBuild with make.\n"}});
  add_repos({core});
  const std::string reviewed = new_task("Migrations");
  auto appended = state_->with_ledger(project_, [&](calvorine_lib::commands::sqlite::Connection& conn)
                                                    -> calvorine_lib::commands::CmdResult<void> {
    for (const char* id : {"c1", "c2"}) {
      payload::ReviewCommentAdded finding;
      finding.comment_id = id;
      finding.body = "This migration has no down step";
      finding.file = "db/001.sql";
      finding.severity = calvorine_core::domain::ReviewSeverity::Blocker;
      CV_TRY(events::append_event(conn, reviewed, calvorine_core::domain::Actor::user(), finding, 10));
    }
    return {};
  });
  ASSERT_TRUE(appended) << appended.error().display();
  ok("set_ai_api_key", "{\"provider\":\"anthropic\",\"apiKey\":\"sk-ant\"}");
  fake_.answer(FakeProvider::Mode::Answer, 200,
               FakeProvider::anthropic_reply("{\"rules\":[{\"text\":\"Write a down step for every migration\","
                                             "\"repos\":[\"core\"],\"evidence\":\"Two blockers.\"}]}"));
  const json::Value outcome = ok("derive_house_rules", "{" + P() + "}");
  ASSERT_EQ(outcome.find("candidates")->as_array().size(), 1u) << json::to_string(outcome);
  json::Value rule = outcome.find("candidates")->as_array()[0];

  const auto prompt_of_new_task = [&] {
    const std::string id = new_task("Next task");
    auto task = state_->with_ledger(project_, [&](calvorine_lib::commands::sqlite::Connection& conn) {
      return calvorine_core::store::events::get_task(conn, id);
    });
    EXPECT_TRUE(task);
    calvorine_lib::session_commands::SessionPromptRequest request;
    request.project_id = project_;
    request.project = calvorine_lib::store::registry::get_project(reg_->connection(), project_).value();
    request.task = *task;
    auto prompt = calvorine_lib::session_commands::session_prompt(*state_, request);
    EXPECT_TRUE(prompt) << prompt.error().display();
    return prompt ? *prompt : std::string();
  };
  // A candidate reaches no agent.
  EXPECT_EQ(prompt_of_new_task().find("## House rules"), std::string::npos);

  std::string accepted = json::to_string(rule);
  accepted.replace(accepted.find("\"candidate\""), std::string("\"candidate\"").size(), "\"accepted\"");
  EXPECT_EQ(ok("upsert_house_rule", "{" + P() + ",\"rule\":" + accepted + "}").find("status")->as_string(), "accepted");
  const std::string prompt = prompt_of_new_task();
  EXPECT_NE(prompt.find("\n\n## House rules\n\nWhat this project's reviews and checks keep coming back to"), std::string::npos)
      << prompt;
  EXPECT_NE(prompt.find("- Write a down step for every migration (applies in: core)"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("## Read-only repositories"), std::string::npos) << "no repository is read-only yet";

  // A read-only repository is listed after the rules, by its own path while the task has no worktree.
  const std::string repo_args = "{" + P() + ",\"repoPath\":" + json::to_string(json::Value(core));
  ok("set_repo_read_only", repo_args + ",\"on\":true}");
  const std::string fenced = prompt_of_new_task();
  const auto rules_at = fenced.find("\n\n## House rules\n\n");
  const auto read_only_at = fenced.find("\n\n## Read-only repositories\n\nThe user has marked these repositories read-only "
                                        "for agents:\n\n- `core` \u2014 " + core + "\n\n");
  ASSERT_NE(rules_at, std::string::npos) << fenced;
  ASSERT_NE(read_only_at, std::string::npos) << fenced;
  EXPECT_LT(rules_at, read_only_at) << fenced;
  ok("set_repo_read_only", repo_args + ",\"on\":false}");
  EXPECT_EQ(prompt_of_new_task().find("## Read-only repositories"), std::string::npos);

  const json::Value path = ok("write_house_rules_to_repo", "{" + P() + ",\"repo\":\"core\",\"fileName\":\"CLAUDE.md\"}");
  std::ifstream in(path.as_string());
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file,
            "# Core\n\nBuild with make.\n<!-- calvorine:house-rules start -->\n## House rules\n\nCurated in Calvorine "
            "from this project's reviews and checks — edit or remove them there, or delete this block.\n\n- Write a down "
            "step for every migration\n<!-- calvorine:house-rules end -->\n");
  EXPECT_EQ(prompt_of_new_task().find("## House rules"), std::string::npos);
}

}  // namespace
}  // namespace calvorine_test
