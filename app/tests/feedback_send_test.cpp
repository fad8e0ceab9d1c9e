// Feedback reports: the report document, refusal texts, the OS label, the endpoint, the multipart
// upload against a fake feedback server on 127.0.0.1 (signed out, and signed in with one renewal on
// a 401), the dialog's context, attached files and the page's capture, through the command table.
#include <httplib.h>
#include <stdlib.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "attachments/attachments.h"
#include "feedback/pictures.h"
#include "feedback/sending.h"
#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "session_commands/cloud.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fbk = calvorine_lib::feedback;
using calvorine_lib::commands::base64_encode;

// The cases compare the whole JSON text, so key order counts too. Title and description are
// trimmed, while the kind goes out as given. A blank description is dropped, but a blank title
// stays as "". The screen is left out only when it is absent: an empty one is still written.
TEST(FeedbackReport, DocumentTrimsAndLeavesOutWhatIsBlank) {
  const std::pair<fbk::FeedbackDraft, std::string> cases[] = {
      {{" bug ", "  Crash on save \n", std::string(" It \n"), std::string("board")},
       R"j({"kind":" bug ","title":"Crash on save","description":"It","installId":"i1","diagnostics":)j"
       R"j({"appVersion":"1.2.3","os":"Debian GNU/Linux 12 (bookworm)","screen":"board"}})j"},
      {{"idea", "T", std::string(" \t\n"), std::nullopt},
       R"j({"kind":"idea","title":"T","installId":"i1","diagnostics":{"appVersion":"1.2.3","os":"Debian GNU/Linux 12 (bookworm)"}})j"},
      {{"idea", "   ", std::nullopt, std::string("")},
       R"j({"kind":"idea","title":"","installId":"i1","diagnostics":{"appVersion":"1.2.3","os":"Debian GNU/Linux 12 (bookworm)","screen":""}})j"},
  };
  for (const auto& [draft, want] : cases) {
    EXPECT_EQ(fbk::report_json(draft, "i1", "1.2.3", "Debian GNU/Linux 12 (bookworm)"), want) << draft.title;
  }
}

// A message that is not blank wins, trimmed, over the text for the status. A blank or null
// message, a body that is not JSON, or JSON with something after it falls back to the status text,
// and a status without a text of its own is named by number.
TEST(FeedbackReport, RefusalsPreferTheServersOwnMessage) {
  const std::tuple<int, std::string, std::string> cases[] = {
      {413, R"j({"message":"  Images over 10 MB are refused  "})j", "Images over 10 MB are refused"},
      {413, R"j({"message":"   "})j", "A screenshot is too large to send."},
      {413, R"j({"message":null})j", "A screenshot is too large to send."},
      {413, "<html>too big</html>", "A screenshot is too large to send."},
      {413, R"j({"message":"x"} trailing)j", "A screenshot is too large to send."},
      {401, "", "Your session has expired. Sign in again, or sign out to send anonymously."},
      {404, "", "Feedback is not available on this server."},
      {429, "{}", "Too many reports for now. Try again later."},
      {500, "<html>oops</html>", "The server refused the report (500)."},
      {400, R"j({"message":"title is required"})j", "title is required"},
  };
  for (const auto& [status, body, want] : cases) {
    EXPECT_EQ(fbk::refusal_message(static_cast<std::uint16_t>(status), body), want) << status << " " << body;
  }
}

// PRETTY_NAME is used alone when present. Otherwise the label is NAME, then VERSION_ID if there is
// one, then the architecture in brackets, with "Linux" standing in for a missing name. Values may
// be in double quotes, single quotes or none.
TEST(FeedbackReport, OsLabelFromOsRelease) {
  const std::pair<std::string, std::string> cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
       "VERSION=\"12 (bookworm)\"\nVERSION_CODENAME=bookworm\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME='Fedora Linux'\nVERSION_ID=40\n# VERSION_CODENAME=x\n", "Fedora Linux 40 (x86_64)"},
      {"NAME=\"Arch Linux\"\nID=arch\n", "Arch Linux (x86_64)"},
      {"", "Linux (x86_64)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(fbk::os_label_from(text, "x86_64"), want) << text;
  // Reads the machine the test runs on, so only its presence can be checked.
  EXPECT_FALSE(fbk::os_label().empty());
}

TEST(FeedbackReport, SignedOutEndpoint) {
  const char* before = std::getenv("CALVORINE_FEEDBACK_URL");
  // Copied at once, because the pointer from `getenv` may no longer be valid after the variable is
  // changed below.
  const std::string saved = before != nullptr ? before : "";
  ::unsetenv("CALVORINE_FEEDBACK_URL");
  // Taken while the variable is unset, so this is the default that the blank value further down
  // must fall back to.
  const std::string builtin = fbk::signed_out_server();
  EXPECT_TRUE(builtin.starts_with("https://"));
  EXPECT_FALSE(builtin.ends_with("/"));
  ::setenv("CALVORINE_FEEDBACK_URL", "  \t ", 1);
  EXPECT_EQ(fbk::signed_out_server(), builtin);
  ::setenv("CALVORINE_FEEDBACK_URL", " http://127.0.0.1:9/base// ", 1);
  // Blanks around the address and both trailing slashes are gone, so a path can be appended with a
  // single slash.
  EXPECT_EQ(fbk::signed_out_server(), "http://127.0.0.1:9/base");
  // The variable belongs to the whole process, so later tests would see a value left behind.
  if (before != nullptr) ::setenv("CALVORINE_FEEDBACK_URL", saved.c_str(), 1);
  else ::unsetenv("CALVORINE_FEEDBACK_URL");
}

// ---- A fake feedback server ----------------------------------------------------------------------

struct Upload {
  std::string path;
  // Empty when the request had no such header.
  std::string authorization;
  std::string report;
  // In the order the parts were sent, since a multimap keeps equal keys in insertion order.
  std::vector<httplib::MultipartFormData> images;
};

// Runs the commands against a real HTTP server on a thread of its own. The signed-out address ends
// in /anon/ and the account's in /acct, so the path of an upload tells which one was chosen. `mu_`
// guards the answers and uploads, which both threads use.
class FeedbackSending : public TaskCommandsTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, as `sign_in` needs the registry it provides.
    TaskCommandsTest::SetUp();
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets_);
    // Accepts a POST to any path, so a wrong address shows up as a wrong `path` in the upload and
    // not as a 404.
    server_.Post(R"j(/.*)j", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      Upload u{req.path, req.get_header_value("Authorization"), {}, {}};
      if (req.has_file("report")) {
        const auto report = req.get_file_value("report");
        EXPECT_EQ(report.content_type, "application/json");
        // The report has to arrive as a plain form field, so its part carries no file name.
        EXPECT_TRUE(report.filename.empty());
        u.report = report.content;
      }
      auto [from, to] = req.files.equal_range("image");
      for (auto it = from; it != to; ++it) u.images.push_back(it->second);
      uploads_.push_back(std::move(u));
      // `status` and `body` refer into `answers_`, so the used entry is erased only after the
      // response has been filled. The list must never be empty, since the last entry is read
      // without a check.
      const auto& [status, body] = answers_.size() > 1 ? answers_.front() : answers_.back();
      res.status = status;
      res.set_content(body, "application/json");
      if (answers_.size() > 1) answers_.erase(answers_.begin());
    });
    // Bound before the thread starts, so the port is known when the addresses are built, and the
    // wait below ensures the server is running before a test sends anything.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::setenv("CALVORINE_FEEDBACK_URL", (url() + "/anon/").c_str(), 1);
    fbk::set_app_version("9.8.7");
  }
  void TearDown() override {
    server_.stop();
    // Joined before the rest is taken down, so no handler is still using the members.
    thread_.join();
    ::unsetenv("CALVORINE_FEEDBACK_URL");
    // Tests install renewers that capture their local variables by reference, so none may stay
    // behind once the test body has ended.
    calvorine_lib::session_commands::install_token_renewer(nullptr);
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The answers in turn; the last one stays.
  void answers(std::vector<std::pair<int, std::string>> list) {
    std::lock_guard lock(mu_);
    answers_ = std::move(list);
  }
  std::vector<Upload> uploads() {
    std::lock_guard lock(mu_);
    return uploads_;
  }
  void sign_in(const std::string& token) {
    // Stores the account in the registry and the token through `secrets_`, the same store that was
    // made the default in `SetUp`. Calling it again replaces the token, which is how the renewal
    // test plays a renewer.
    ASSERT_TRUE(calvorine_lib::store::registry::set_cloud_account(
        reg_->connection(), *secrets_,
        "{\"email\":\"ann@example.com\",\"serverUrl\":" + q(url() + "/acct") + ",\"token\":" + q(token) + "}"));
  }
  // `images` is the text of a JSON array, such as "[]". The title has blanks around it on purpose,
  // so that trimming is seen through the whole command.
  std::string send(const std::string& images) {
    return "{\"report\":{\"kind\":\"bug\",\"title\":\" Broken \",\"description\":\"d\",\"screen\":\"board\"},\"images\":" +
           images + "}";
  }

  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> answers_{{201, "{\"id\":\"fb-1\",\"status\":\"new\"}"}};
  // Grows for the whole test and is never cleared, so the expected counts below are running
  // totals.
  std::vector<Upload> uploads_;
};

TEST_F(FeedbackSending, SignedOutUploadsTheReportAndEachPicture) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jfif";
  // Two bytes that match neither picture signature; the expected list shows that such content is
  // sent as PNG.
  const std::string tiny = "GI";
  Answer a = call("send_feedback", send("[" + q(base64_encode(png)) + "," + q(base64_encode(jpeg)) + "," +
                                        q(base64_encode(tiny)) + "]"));
  ASSERT_TRUE(a.ok) << a.json;
  // The command passes on the id alone, although the server's answer also has a status.
  EXPECT_EQ(a.json, "{\"id\":\"fb-1\"}");
  const auto got = uploads();
  ASSERT_EQ(got.size(), 1u);
  // The configured address ends in a slash, and the path still has just one before "feedback".
  EXPECT_EQ(got[0].path, "/anon/feedback");
  EXPECT_EQ(got[0].authorization, "") << "no Authorization when signed out";
  auto report = json::parse(got[0].report);
  ASSERT_TRUE(report) << got[0].report;
  EXPECT_EQ(report->find("title")->as_string(), "Broken");
  EXPECT_EQ(report->find("diagnostics")->find("appVersion")->as_string(), "9.8.7");
  EXPECT_EQ(report->find("installId")->as_string().size(), 32u);
  ASSERT_EQ(got[0].images.size(), 3u);
  // Names count from 1 in the order given, and both extension and type follow the leading bytes.
  // The content must come through Base64 and the upload byte for byte.
  const std::tuple<std::string, std::string, std::string> want[] = {
      {"screenshot-1.png", "image/png", png}, {"screenshot-2.jpg", "image/jpeg", jpeg}, {"screenshot-3.png", "image/png", tiny}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[0].images[i].filename, std::get<0>(want[i]));
    EXPECT_EQ(got[0].images[i].content_type, std::get<1>(want[i]));
    EXPECT_EQ(got[0].images[i].content, std::get<2>(want[i]));
  }
}

TEST_F(FeedbackSending, RefusalsAndUnusableAnswersBecomeTexts) {
  const std::tuple<int, std::string, std::string> cases[] = {
      {413, "{\"message\":\" Too big for us \"}", "Too big for us"},
      {413, "<html></html>", "A screenshot is too large to send."},
      {500, "<html>oops</html>", "The server refused the report (500)."},
      // Signed out, a 401 is final.
      {401, "", "Your session has expired. Sign in again, or sign out to send anonymously."},
  };
  for (const auto& [status, body, want] : cases) {
    answers({{status, body}});
    EXPECT_EQ(refused("send_feedback", send("[]")), want) << status;
  }
  answers({{200, ""}});
  // A success status is not enough: without a usable body the report does not count as delivered,
  // and the user gets the same kind of text as for a failed connection.
  EXPECT_TRUE(refused("send_feedback", send("[]")).starts_with("Could not reach the server: ")) << "an empty success";
  // Four cases and the empty success, one upload each, so none of them was retried.
  EXPECT_EQ(uploads().size(), 5u);

  // A picture that is no Base64 stops the report before anything is sent.
  EXPECT_TRUE(refused("send_feedback", send("[\"data:image/png;base64,iVBO\"]")).starts_with("A screenshot could not be read: "));
  // Still five: the pictures are decoded before the request is made. The data URL prefix is what
  // makes the text invalid, as a colon and a comma are not Base64 characters.
  EXPECT_EQ(uploads().size(), 5u);
  ::setenv("CALVORINE_FEEDBACK_URL", "http://127.0.0.1:1", 1);
  // Relies on nothing listening on port 1, so the connection itself fails.
  EXPECT_TRUE(refused("send_feedback", send("[]")).starts_with("Could not reach the server: "));
}

TEST_F(FeedbackSending, SignedInSendsTheTokenAndRenewsItOnceOnA401) {
  sign_in("old");
  int renewals = 0;
  calvorine_lib::session_commands::install_token_renewer([&] {
    ++renewals;
    // The new token must be stored before returning true, because the resend reads it from the
    // account.
    sign_in("new");
    return true;
  });
  answers({{401, ""}, {201, "{\"id\":\"fb-2\"}"}});
  EXPECT_EQ(ok("send_feedback", send("[]")).find("id")->as_string(), "fb-2");
  auto got = uploads();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/acct/feedback");
  EXPECT_EQ(got[0].authorization, "Bearer old");
  EXPECT_EQ(got[1].authorization, "Bearer new");
  // The retry carries the same document and differs only in its token.
  EXPECT_EQ(got[0].report, got[1].report);
  EXPECT_EQ(renewals, 1);

  // Nothing to renew: the first refusal, with the server's message, is the answer.
  calvorine_lib::session_commands::install_token_renewer([&] {
    ++renewals;
    // False means there is no new token, so the report is not sent again: the total rises by one,
    // from 2 to 3.
    return false;
  });
  answers({{401, "{\"message\":\"Token revoked\"}"}});
  EXPECT_EQ(refused("send_feedback", send("[]")), "Token revoked");
  EXPECT_EQ(uploads().size(), 3u);
  // Any other refusal is final at once.
  answers({{429, ""}});
  EXPECT_EQ(refused("send_feedback", send("[]")), "Too many reports for now. Try again later.");
  // One call from the successful renewal and one from the failed one; the 429 added none.
  EXPECT_EQ(renewals, 2);
}

TEST_F(FeedbackSending, ContextNamesTheSenderAndTheMachine) {
  json::Value out = ok("feedback_context", "{}");
  // Signed out, the key is still present with a null value. The check comes first because the next
  // line dereferences the pointer.
  ASSERT_NE(out.find("email"), nullptr);
  EXPECT_TRUE(out.find("email")->is_null());
  EXPECT_EQ(out.find("appVersion")->as_string(), "9.8.7");
  EXPECT_EQ(out.find("os")->as_string(), fbk::os_label());
  // Kept from before signing in, to show that the id belongs to the installation and does not
  // change with the account.
  const std::string id = out.find("installId")->as_string();
  sign_in("t");
  out = ok("feedback_context", "{}");
  EXPECT_EQ(out.find("email")->as_string(), "ann@example.com");
  EXPECT_EQ(out.find("installId")->as_string(), id) << "made once per installation";
}

TEST_F(FeedbackSending, AttachedFilesAreReadWithinTheLimit) {
  // HOME points into the test's own folder, so the "~" paths below resolve there.
  const auto home = dir_ / "home";
  std::filesystem::create_directories(home);
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home != nullptr ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  {
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before they are read. The sizes are the limit itself and one byte more.
    std::ofstream(home / "exact.bin", std::ios::binary) << std::string(fbk::kMaxImageBytes, 'x');
    std::ofstream(home / "over.bin", std::ios::binary) << std::string(fbk::kMaxImageBytes + 1, 'x');
    std::ofstream(home / "notes.txt") << "not a picture";
  }
  auto exact = fbk::read_feedback_image("~/exact.bin");
  ASSERT_TRUE(exact) << exact.error();
  // Base64 turns every started group of 3 bytes into 4 characters, and the integer division rounds
  // up: 4 bytes give (4 + 2) / 3 * 4 = 8.
  EXPECT_EQ(exact->size(), (fbk::kMaxImageBytes + 2) / 3 * 4);
  EXPECT_EQ(fbk::read_feedback_image("~/over.bin").error(), "That image is too large to attach.");
  // Reading does not look at the content, so a text file comes back encoded like any other.
  EXPECT_EQ(ok("read_feedback_image", "{\"path\":\"~/notes.txt\"}").as_string(), base64_encode("not a picture"));
  // The message names the expanded path, not the "~" that was typed.
  EXPECT_EQ(refused("read_feedback_image", "{\"path\":\"~/missing.png\"}"),
            "Could not read " + (home / "missing.png").string() + ": No such file or directory");
  // Opening a folder can succeed where reading it does not, so this case is checked apart from the
  // missing file.
  EXPECT_EQ(fbk::read_feedback_image(home.string()).error(), "Could not read " + home.string() + ": Is a directory");
  if (old_home != nullptr) ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(FeedbackSending, ThePagesCaptureIsCheckedAsAPng) {
  // The signature and a few more bytes are enough here, so the check does not need a complete
  // picture. A capture that passes is returned unchanged.
  const std::string png = base64_encode(std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR");
  EXPECT_EQ(ok("capture_window", "{\"png\":" + q(png) + "}").as_string(), png);
  // One case for each stage: no text at all, text that is not Base64, and valid Base64 whose bytes
  // do not start like a PNG.
  const std::pair<std::string, std::string> bad[] = {
      {"", "The screenshot had no bitmap."},
      {"data:image/png;base64,iVBORw0KGgo=", "The screenshot's bitmap could not be read."},
      {base64_encode("GIF89a"), "The screenshot could not be encoded as PNG."},
  };
  for (const auto& [text, want] : bad) EXPECT_EQ(refused("capture_window", "{\"png\":" + q(text) + "}"), want) << text;
  // Leaving the argument out is an error as well, but its wording is not fixed here.
  EXPECT_FALSE(call("capture_window", "{}").ok);
}

}  // namespace
}  // namespace calvorine_test
