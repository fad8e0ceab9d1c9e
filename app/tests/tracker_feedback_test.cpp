// The Feedback tracker: its report records, the key's form, the backend against a fake reports server
// on 127.0.0.1, and the tracker commands (connect, offers, accept, dismiss) through the command table
// with real ledgers and registry in a temporary data directory and keys in an in-memory store.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "attachments/attachments.h"
#include "refusal_texts/texts_trackers.h"
#include "json/codec.h"
#include "secrets/secret_store.h"
#include "registry/tracker.h"
#include "task_commands_fixture.h"
#include "tracker_feedback/feedback.h"
#include "util/text.h"

namespace calvorine_test {
namespace {

namespace fb = calvorine_lib::tracker::feedback;
namespace texts = calvorine_lib::commands::texts;
using calvorine_lib::tracker::RemoteAttachment;
using calvorine_lib::tracker::TrackerRef;

// 64 hex digits in mixed case, the length and alphabet a key's last part must have. The tests also
// search answers, standard error and the registry file for this text to detect a leaked key.
const std::string kSecret = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

// A text that does not parse is recorded as a test failure and an empty report is returned, so the
// caller never dereferences a failed result. The error is only read when the check fails, since
// gtest evaluates streamed text on failure alone.
fb::Report report_of(const std::string& text) {
  auto r = json::from_text<fb::Report>(text);
  EXPECT_TRUE(r) << text << " -> " << r.error().display();
  return r ? *r : fb::Report{};
}

// Labels show just the first six characters of the install id, here "3f9c2a".
const std::string kAnonymous = R"({"kind":"anonymous","installId":"3f9c2a1e-7b4d-4c0e-9a51-2d8e6f0b1c47"})";

// The extra text is pasted in after the reporter object, so it must begin with its own comma. The
// reporter argument replaces the whole object.
std::string report_json(const std::string& id, const std::string& extra = "",
                        const std::string& reporter = kAnonymous) {
  return R"({"id":")" + id + R"(","kind":"bug","title":"Title )" + id + R"(","createdAt":1000,"status":"pending",)" +
         R"("reporter":)" + reporter + extra + "}";
}

// ---- Records ------------------------------------------------------------------------------------

TEST(FeedbackRecords, WorkedExampleBecomesIssue) {
  // The unknown members "future" and "extra" are there to show that they do not stop the report
  // from being read.
  const auto report = report_of(
      R"({"id":"r-17","kind":"crash","title":"Save","description":" It crashes on save\n","createdAt":5,)"
      R"("status":"pending","reporter":)" + kAnonymous +
      R"(,"diagnostics":{"appVersion":"1.4.0","os":"macOS 14.5","email":"   ","future":[1,{"x":2}]},"extra":{"a":1}})");
  const auto issue = report.into_remote("https://fb.example:8443");
  // The description is trimmed and a rule sets it off from the diagnostics. The blank email yields
  // no line at all, whereas version and system each get one.
  EXPECT_EQ(issue.body,
            "It crashes on save\n\n---\n\n**Diagnostics**\n\n- Reporter: Anonymous \u00b7 install 3f9c2a\n"
            "- App version: 1.4.0\n- OS: macOS 14.5\n- Report: r-17");
  EXPECT_EQ(issue.author, "Anonymous \u00b7 install 3f9c2a");
  EXPECT_EQ(issue.reporter, std::optional<std::string>("Anonymous \u00b7 install 3f9c2a"));
  EXPECT_EQ(issue.url, "https://fb.example:8443/admin/feedback#report-r-17");
  EXPECT_EQ(issue.key, "r-17");
  EXPECT_EQ(issue.labels, std::vector<std::string>{"crash"});
  EXPECT_TRUE(issue.open);
  EXPECT_TRUE(issue.assignees.empty());
  EXPECT_EQ(issue.created_at, std::optional<std::int64_t>(5));
  // Without a closedAt the update time falls back to createdAt, so both are 5.
  EXPECT_EQ(issue.updated_at, std::optional<std::int64_t>(5));
}

TEST(FeedbackRecords, BodyWithoutDescriptionStartsWithDiagnostics) {
  // A description that is absent, null or only whitespace is treated alike.
  for (const std::string extra : {"", R"(,"description":null)", R"(,"description":" \n\t")"}) {
    const auto issue = report_of(report_json("a", extra)).into_remote("https://h");
    EXPECT_TRUE(issue.body.starts_with("**Diagnostics**\n\n- Reporter: ")) << extra << issue.body;
    // The rule exists only to separate a description from the diagnostics, so without a
    // description it must not appear.
    EXPECT_EQ(issue.body.find("---"), std::string::npos) << extra;
  }
}

TEST(FeedbackRecords, ReporterLabels) {
  // An account is shown by its trimmed name, then by its trimmed email, then by a fixed phrase: a
  // name of three spaces with " a@x " gives "a@x". An anonymous id is cut to six characters, not
  // bytes, so eight two-byte letters become six whole ones. Any other kind is "Unknown", and its
  // installId may even be a number.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"kind":"account","name":"  Ann  ","email":"a@x"})", "Ann"},
      {R"({"kind":"account","name":"   ","email":" a@x "})", "a@x"},
      {R"({"kind":"account","name":null})", "a signed-in user"},
      {R"({"kind":"account","email":"  "})", "a signed-in user"},
      {R"({"kind":"anonymous","installId":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})",
       "Anonymous \u00b7 install \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
      {R"({"kind":"anonymous","installId":"abc"})", "Anonymous \u00b7 install abc"},
      {R"({"kind":"anonymous","installId":""})", "Anonymous \u00b7 install "},
      {R"({"name":"x","kind":"robot","installId":5})", "Unknown"},
  };
  for (const auto& [reporter, label] : cases) {
    auto r = json::from_text<fb::Reporter>(reporter);
    ASSERT_TRUE(r) << reporter << " -> " << r.error().display();
    EXPECT_EQ(r->display(), label) << reporter;
  }
  // The line's value is trimmed, so an empty install id leaves "install" at the end of the line.
  const auto issue = report_of(report_json("a", "", R"({"kind":"anonymous","installId":""})")).into_remote("h");
  EXPECT_NE(issue.body.find("- Reporter: Anonymous \u00b7 install\n"), std::string::npos) << issue.body;
}

TEST(FeedbackRecords, UnreadableAnswers) {
  // Reading is strict about the members it knows. Null is refused for diagnostics and images,
  // although a null description is accepted above. A repeated key, a fraction or an integer too
  // large for createdAt, and a missing required member each make the report unreadable.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {report_json("a", R"(,"diagnostics":null)"), "diagnostics null"},
      {report_json("a", R"(,"images":null)"), "images null"},
      {report_json("a", R"(,"diagnostics":[])"), "diagnostics an array"},
      {report_json("a", "", R"({"installId":"x"})"), "reporter without kind"},
      {report_json("a", "", R"({"kind":"anonymous"})"), "anonymous without installId"},
      {report_json("a", "", R"(["anonymous","x"])"), "reporter not an object"},
      {report_json("a", "", R"({"kind":"account","kind":"account"})"), "reporter kind twice"},
      {report_json("a", R"(,"images":[{"id":"i"}])"), "image without contentType"},
      {report_json("a", R"(,"closedAt":"soon")"), "closedAt a text"},
      {R"({"id":"a","kind":"bug","title":"t","createdAt":1.5,"status":"pending","reporter":)" + kAnonymous + "}",
       "createdAt a fraction"},
      {R"({"id":"a","kind":"bug","title":"t","createdAt":99999999999999999999,"status":"pending","reporter":)" +
           kAnonymous + "}",
       "createdAt out of range"},
      {R"({"id":"a","id":"b","kind":"bug","title":"t","createdAt":1,"status":"pending","reporter":)" + kAnonymous + "}",
       "id twice"},
      {R"({"id":"a","kind":"bug","title":"t","createdAt":1,"status":"pending"})", "no reporter"},
      {R"(["a","bug","t",null,1,"pending",null,)" + kAnonymous + "]", "array form"},
      {report_json("a") + " x", "trailing text"},
  };
  for (const auto& [text, what] : cases) {
    EXPECT_FALSE(json::from_text<fb::Report>(text)) << what;
  }
  // One unreadable report spoils the list.
  EXPECT_FALSE(json::from_text<fb::ReportList>(
      "{\"reports\":[" + report_json("a") + "," + report_json("b", R"(,"images":null)") + "]}"));
  // The reports member is required, so an empty object is not taken for an empty list.
  EXPECT_FALSE(json::from_text<fb::ReportList>("{}"));
  // The unknown member "n" beside the list is ignored.
  auto list = json::from_text<fb::ReportList>("{\"reports\":[" + report_json("a") + "," + report_json("b") + "],\"n\":2}");
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(list->reports.size(), 2u);
}

TEST(FeedbackRecords, StatusTimesAndScreenshots) {
  // Only the exact text "pending" means open. A capital letter, an empty status or any other word
  // counts as closed.
  for (const auto& [status, open] : std::vector<std::pair<std::string, bool>>{
           {"pending", true}, {"Pending", false}, {"resolved", false}, {"", false}}) {
    auto issue = report_of(R"({"id":"a","kind":"","title":"t","createdAt":7,"status":")" + status +
                           R"(","reporter":{"kind":"x"}})")
                     .into_remote("h");
    EXPECT_EQ(issue.open, open) << status;
    // The kind becomes the only label without being checked, so an empty kind still gives one
    // label, an empty one.
    EXPECT_EQ(issue.labels, std::vector<std::string>{""});
    EXPECT_TRUE(issue.attachments.empty());
  }
  const auto issue = report_of(report_json(
      "a", R"(,"closedAt":9,"images":[{"id":"i1","contentType":"image/jpeg"},{"id":"i2","contentType":"image/png"},)"
           R"({"id":"i3","contentType":"image/webp"},{"id":"i4","contentType":"IMAGE/JPEG"}])"))
                         .into_remote("h");
  // report_json() sets createdAt to 1000, yet the update time is 9. A closedAt is used whenever it
  // is present, not the later of the two.
  EXPECT_EQ(issue.updated_at, std::optional<std::int64_t>(9));
  // File names are numbered from 1 by position. Only the exact type "image/jpeg" gives .jpg, so
  // both "image/webp" and "IMAGE/JPEG" end in .png, while the content type itself is passed on
  // unchanged.
  const std::vector<RemoteAttachment> want = {{"i1", "screenshot-1.jpg", "image/jpeg"},
                                              {"i2", "screenshot-2.png", "image/png"},
                                              {"i3", "screenshot-3.png", "image/webp"},
                                              {"i4", "screenshot-4.png", "IMAGE/JPEG"}};
  EXPECT_EQ(issue.attachments, want);
}

// ---- Keys, ids, addresses -----------------------------------------------------------------------

TEST(FeedbackKeys, HostOfKey) {
  // The server is what stands between "vrz_" and the last underscore, which is why "my_host_name"
  // comes out whole. Surrounding whitespace is dropped, the host keeps its case, and a port or a
  // bracketed IPv6 address is allowed.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"vrz_fb.example.com_" + kSecret, "fb.example.com"},
      {"  \n vrz_Fb.Example:8443_" + kSecret + "\r\n ", "Fb.Example:8443"},
      {"vrz_my_host_name_" + kSecret, "my_host_name"},
      {"vrz_[::1]:9000_" + kSecret, "[::1]:9000"},
  };
  for (const auto& [key, server] : good) {
    auto r = fb::host_of(key);
    ASSERT_TRUE(r) << key;
    EXPECT_EQ(*r, server);
  }
  // Each entry breaks one rule: a prefix in capitals, a secret of 63 or 65 characters, the non-hex
  // "g", an empty server, a slash in the server, or a part that is missing altogether.
  const std::vector<std::string> bad = {
      "VRZ_fb.example.com_" + kSecret,           "Vrz_fb.example.com_" + kSecret,
      "vrz_fb.example.com_" + kSecret.substr(1), "vrz_fb.example.com_" + kSecret + "a",
      "vrz_fb.example.com_" + kSecret.substr(1) + "g", "vrz__" + kSecret,
      "vrz_fb.example.com/x_" + kSecret,         "vrz_" + kSecret,
      "vrz",                                     "",
  };
  // One fixed text serves every bad key. It never repeats the input, which could contain most of a
  // real secret.
  const std::string refusal = "that is not a Vevaraza Razadez key \u2014 it looks like vrz_<server>_<secret>, from the "
                              "server's admin panel";
  for (const auto& key : bad) {
    auto r = fb::host_of(key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), refusal);
  }
}

TEST(FeedbackKeys, ReportIds) {
  // The id is trimmed first. Letters, digits, hyphens and underscores are accepted.
  auto ok = fb::report_id("  a1-B_2 \n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "a1-B_2");
  // The id becomes part of the request path, so a slash or dots could point the request at another
  // address. The message quotes the trimmed text, which leaves nothing between the backticks for
  // both "" and "  ".
  for (const std::string bad : {"12 34", "a.b", "\u00fc", "", "  ", "../x", "a/b"}) {
    auto r = fb::report_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "`" + calvorine_core::util::trim(bad) + "` is not a feedback report id");
  }
}

TEST(FeedbackKeys, SchemeFollowsLoopbackHost) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"localhost:8080", "http://localhost:8080"}, {"127.0.0.1:3000", "http://127.0.0.1:3000"},
      {"[::1]:9000", "http://[::1]:9000"},         {"localhost", "http://localhost"},
      {"LOCALHOST", "https://LOCALHOST"},          {"127.0.0.2", "https://127.0.0.2"},
      {"fb.example.com", "https://fb.example.com"},
  };
  for (const auto& [server, base] : cases) {
    // with_key() is handed the key directly, so no credential store has to be installed here.
    auto t = fb::FeedbackTracker::with_key(TrackerRef{TrackerRef::Kind::Feedback, server}, " k ");
    EXPECT_EQ(t.base_url(), base) << server;
    EXPECT_EQ(t.tracker_ref().text(), "feedback:" + server);
  }
}

// ---- A fake reports server ----------------------------------------------------------------------

struct Request {
  std::string method;
  std::string path;
  // The whole Authorization header, which httplib gives as an empty text when the request had
  // none.
  std::string auth;
};

// A scripted HTTP server on its own thread. Tests register an answer per method and path with
// on(), and each request is recorded before it is answered. The handlers run on the server's
// threads while the test calls on() and seen(), so both containers are only touched under the
// mutex.
class FakeReports {
 public:
  FakeReports() {
    auto record = [this](const httplib::Request& req) {
      // record and answer each take the lock for themselves, one after the other. The mutex is not
      // recursive, so neither may be called with it already held.
      std::lock_guard lock(mu);
      requests.push_back({req.method, req.path, req.get_header_value("Authorization")});
    };
    auto answer = [this](const std::string& path, httplib::Response& res) {
      std::lock_guard lock(mu);
      auto it = answers.find(path);
      // A path no test has set up answers 404, which the backend reports as a missing report. A
      // mistyped path in a test therefore looks like a discarded report.
      if (it == answers.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    };
    auto handler = [record, answer](const httplib::Request& req, httplib::Response& res) {
      // Recording comes first, so once the client has its response, seen() already contains the
      // request.
      record(req);
      answer(req.method + " " + req.path, res);
    };
    server.Get(R"(/feedback/.*)", handler);
    server.Post(R"(/feedback/.*)", handler);
    // The system picks a free port, so parallel runs do not collide. The port is known before the
    // thread starts and does not change afterwards, so it can be read without the lock.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // A stop() that came before the listening started would be lost, and the join would hang.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeReports() {
    // stop() makes the listening call return, which lets the join finish. The join has to happen
    // here, since destroying a thread that is still joinable ends the process.
    server.stop();
    thread.join();
  }
  // A second call for the same method and path replaces the first answer, which is how a test
  // makes the server change its mind midway.
  void on(const std::string& method_path, int status, std::string body = "") {
    std::lock_guard lock(mu);
    answers[method_path] = {status, std::move(body)};
  }
  // Returns a copy made under the lock, so the caller can walk through it while the server goes on
  // recording.
  std::vector<Request> seen() {
    std::lock_guard lock(mu);
    return requests;
  }
  std::vector<std::string> seen_paths() {
    std::vector<std::string> out;
    // seen() takes the lock itself, so this method must not hold it.
    for (const auto& r : seen()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // The loopback address matters: it makes the backend choose plain http, the only protocol this
  // server speaks.
  std::string server_text() const { return "127.0.0.1:" + std::to_string(port); }
  std::string key() const { return "vrz_" + server_text() + "_" + kSecret; }

  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mu;
  // Keyed by method and path with a space between, as in "GET /feedback/reports". The value is the
  // status and the body.
  std::map<std::string, std::pair<int, std::string>> answers;
  std::vector<Request> requests;
};

class FeedbackBackend : public ::testing::Test {
 protected:
  // Each call builds a new tracker, so no state in a tracker object carries over from one check to
  // the next.
  fb::FeedbackTracker tracker() const {
    return fb::FeedbackTracker::with_key(TrackerRef{TrackerRef::Kind::Feedback, fake.server_text()}, fake.key());
  }
  // Joins ready-made report texts into the server's list answer. No reports give {"reports":[]},
  // which is a valid empty list.
  void list(const std::vector<std::string>& reports) {
    std::string body = "{\"reports\":[";
    for (std::size_t i = 0; i < reports.size(); ++i) body += (i ? "," : "") + reports[i];
    fake.on("GET /feedback/reports", 200, body + "]}");
  }
  static std::vector<std::string> keys_of(const std::vector<calvorine_lib::tracker::RemoteIssue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.key);
    return out;
  }
  FakeReports fake;
};

TEST_F(FeedbackBackend, RequestsCarryTheKeyAsBearer) {
  list({report_json("a")});
  ASSERT_TRUE(tracker().check());
  auto seen = fake.seen();
  // check() proves the key with a single request for the report list.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].auth, "Bearer " + fake.key());
  EXPECT_EQ(seen[0].path, "/feedback/reports");
}

TEST_F(FeedbackBackend, SearchOpenByLabel) {
  // Kinds are compared without regard to case, so "Idea" and "IDEA" both match. Report b is no
  // longer pending and is still expected: the list is taken as the server sends it.
  list({report_json("a"), R"({"id":"b","kind":"Idea","title":"t","createdAt":1,"status":"done","reporter":{"kind":"x"}})",
        R"({"id":"c","kind":"IDEA","title":"t","createdAt":1,"status":"pending","reporter":{"kind":"x"}})"});
  // The filter applies only when the trimmed query starts with a lowercase "label:", and quotes
  // around the label are dropped. "Label:idea" and plain "idea" are not filters and return
  // everything, while "label:" with nothing after it matches no report.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"label: \"Idea\"", {"b", "c"}}, {"  label:idea ", {"b", "c"}}, {"Label:idea", {"a", "b", "c"}},
      {"idea", {"a", "b", "c"}},       {"", {"a", "b", "c"}},         {"label:nothing", {}},
      {"label:", {}},
  };
  for (const auto& [query, want] : cases) {
    auto r = tracker().search_open(query, 100);
    ASSERT_TRUE(r) << query << ": " << r.error();
    EXPECT_EQ(keys_of(*r), want) << query;
  }
  // The limit keeps the first matches in the server's order.
  auto limited = tracker().search_open("", 2);
  ASSERT_TRUE(limited);
  EXPECT_EQ(keys_of(*limited), (std::vector<std::string>{"a", "b"}));
}

TEST_F(FeedbackBackend, SearchByEveryWord) {
  // The reports are built so that words fall in different places: "login" in a title, "CRASH" in a
  // description, and "crashed" to show that part of a word is enough.
  list({R"({"id":"a","kind":"bug","title":"Login broken","description":"CRASH here","createdAt":1,"status":"pending","reporter":{"kind":"x"}})",
        R"({"id":"b","kind":"bug","title":"Login slow","createdAt":1,"status":"pending","reporter":{"kind":"x"}})",
        R"({"id":"c","kind":"bug","title":"x","description":"the app crashed on start","createdAt":1,"status":"pending","reporter":{"kind":"x"}})"});
  // Every word must occur in the title or the description, in any order and case. "crash Login"
  // fits only a, because b lacks the crash and c the login. The no-break space separates words
  // just as the double space does, and an empty query matches everything.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"crash Login", {"a"}}, {"Crash  ON\u00a0start", {"c"}}, {"", {"a", "b", "c"}}, {"nothing", {}}};
  for (const auto& [query, want] : cases) {
    auto r = tracker().search(query, 100);
    ASSERT_TRUE(r) << query << ": " << r.error();
    EXPECT_EQ(keys_of(*r), want) << query;
  }
  const std::size_t before = fake.seen().size();
  auto none = tracker().search("", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // A limit of 0 still asks the server, so its failures are not hidden by an empty result.
  EXPECT_EQ(fake.seen().size(), before + 1);
}

TEST_F(FeedbackBackend, StatusesBecomeTexts) {
  const std::string s = fake.server_text();
  // 401 and 404 have texts of their own that tell the user what happened. The other statuses tried
  // give the number and its standard reason.
  const std::vector<std::pair<int, std::string>> cases = {
      {401, s + " refused this Vevaraza Razadez key \u2014 it may have been revoked. Connect again with a new key "
                "from the admin panel"},
      {404, s + " has no such feedback report (an operator may have discarded it)"},
      {403, s + " answered 403 Forbidden"},
      {500, s + " answered 500 Internal Server Error"},
  };
  for (const auto& [status, text] : cases) {
    // The bodies for reading are perfectly readable, so the errors below must come from the status
    // alone and be decided before any parsing.
    fake.on("GET /feedback/reports", status, "{\"reports\":[]}");
    fake.on("GET /feedback/reports/r1", status, report_json("r1"));
    fake.on("POST /feedback/reports/r1/dismiss", status);
    auto checked = tracker().check();
    ASSERT_FALSE(checked) << status;
    EXPECT_EQ(checked.error(), text);
    auto fetched = tracker().fetch("r1");
    ASSERT_FALSE(fetched) << status;
    EXPECT_EQ(fetched.error(), text);
    auto dismissed = tracker().dismiss("r1");
    ASSERT_FALSE(dismissed) << status;
    EXPECT_EQ(dismissed.error(), text);
  }
}

// A success with an empty body is an error for the calls that need JSON and fine for the ones that
// only act.
TEST_F(FeedbackBackend, EmptyBodyIsUnreadableOnlyWhereJsonIsRead) {
  for (const std::string path : {"GET /feedback/reports", "GET /feedback/reports/r1", "POST /feedback/reports/r1/dismiss",
                                 "POST /feedback/reports/r1/resolve"}) {
    fake.on(path, 200, "");
  }
  const std::string prefix = fake.server_text() + " sent something unreadable: ";
  auto fetched = tracker().fetch("r1");
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().starts_with(prefix)) << fetched.error();
  // Both searches read the same list, so both have to report it as unreadable and not as empty.
  for (auto r : {tracker().search("", 5), tracker().search_open("", 5)}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  }
  auto checked = tracker().check();
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with(prefix)) << checked.error();
  // The spaces around the id are trimmed before the path is built. If they were kept, the request
  // would miss the registered answer and end in a 404.
  EXPECT_TRUE(tracker().dismiss(" r1 "));
  EXPECT_TRUE(tracker().apply("r1", false));
}

TEST_F(FeedbackBackend, ApplyActsOnTheOpenStateOnly) {
  fake.on("POST /feedback/reports/r1/resolve", 204);
  fake.on("POST /feedback/reports/r1/reopen", 204);
  // With no open state to apply there is nothing to send, and the call returns before it looks at
  // the id. That is why an invalid id succeeds here but is refused further down.
  EXPECT_TRUE(tracker().apply("not a valid id!", std::nullopt));
  EXPECT_TRUE(fake.seen().empty());
  // false means closed and goes to resolve, true goes to reopen. A 204 without a body counts as
  // success.
  ASSERT_TRUE(tracker().apply("r1", false));
  ASSERT_TRUE(tracker().apply("r1", true));
  EXPECT_EQ(fake.seen_paths(),
            (std::vector<std::string>{"POST /feedback/reports/r1/resolve", "POST /feedback/reports/r1/reopen"}));
  auto bad = tracker().apply("a.b", true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "`a.b` is not a feedback report id");
  // Still the two requests from above, so the bad id was refused before anything was sent.
  EXPECT_EQ(fake.seen().size(), 2u);
}

// Every operation a feedback report does not support is answered locally. Some are refused with a
// text, others succeed with an empty result, and the last line shows that none of them reached the
// server.
TEST_F(FeedbackBackend, WhatABoardCannotDoSendsNothing) {
  auto t = tracker();
  auto created = t.create(calvorine_lib::tracker::IssueDraft{"t", "b", {"x"}, {}, std::nullopt, {}});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "feedback reports are sent from the app \u2014 a board cannot open one");
  auto commented = t.comment("r1", "hi");
  ASSERT_FALSE(commented);
  EXPECT_EQ(commented.error(), "a feedback report carries no comments");
  // No label is ever missing here, not even the made-up "nope", so a caller has none to create.
  auto missing = t.missing_labels({"bug", "nope"});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  EXPECT_TRUE(t.create_labels({{"x", std::nullopt}}));
  // The viewer is an empty name and not an error, since a key does not stand for a person.
  EXPECT_EQ(t.viewer(), fb::FeedbackResult<std::string>(""));
  auto changed = t.changed_since(0);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->empty());
  const auto caps = t.capabilities();
  EXPECT_TRUE(caps.labels);
  // Labels are the one capability reported. A new capability should be added to this list of
  // denials as well.
  EXPECT_FALSE(caps.assignees || caps.bulk_changes_since || caps.issue_fields || caps.create || caps.comments ||
               caps.push_fields);
  EXPECT_TRUE(fake.seen().empty());
}

TEST_F(FeedbackBackend, AttachmentIdsAreCheckedAndBytesReturned) {
  // The length is given because the data holds a zero byte, where a plain literal would stop. The
  // comparison below then shows that the bytes pass through uncut.
  fake.on("GET /feedback/reports/r1/images/i1", 200, std::string("\x89PNG\0\x01", 6));
  auto bytes = tracker().attachment("r1", RemoteAttachment{"i1", "screenshot-1.png", "image/png"});
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, std::string("\x89PNG\0\x01", 6));
  // The image id comes from the server's report and ends up in a path, so it is held to the same
  // rule as a report id and refused before a request is made.
  auto bad = tracker().attachment("r1", RemoteAttachment{"../x", "screenshot-2.png", "image/png"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "`../x` is not a feedback report id");
  EXPECT_EQ(fake.seen().size(), 1u);
}

TEST_F(FeedbackBackend, ServerTextThatIsNoPlainHostIsNeverReached) {
  // The host before the first ":" reads as loopback, but the URL would name another host.
  for (const std::string& server :
       std::vector<std::string>{"localhost:1@" + fake.server_text(), "127.0.0.1:1?x", "localhost:80 x"}) {
    // In "localhost:1@" followed by the fake's address, a URL parser would take "localhost:1" for
    // user info and the fake server for the host.
    auto t = fb::FeedbackTracker::with_key(TrackerRef{TrackerRef::Kind::Feedback, server}, fake.key());
    auto r = t.check();
    ASSERT_FALSE(r) << server;
    EXPECT_TRUE(r.error().starts_with("could not reach " + server + ": ")) << r.error();
  }
  // The first text names the fake server after the "@", so a request sent there, key included,
  // would show up here.
  EXPECT_TRUE(fake.seen().empty());
}

TEST_F(FeedbackBackend, UnreachableServer) {
  // Nothing is expected to listen on port 1, so the connection fails at once on the local machine.
  auto t = fb::FeedbackTracker::with_key(TrackerRef{TrackerRef::Kind::Feedback, "127.0.0.1:1"}, fake.key());
  auto r = t.check();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not reach 127.0.0.1:1: ")) << r.error();
  // The error text ends up in front of the user and in logs, so the key used for the attempt must
  // not be part of it.
  EXPECT_EQ(r.error().find(kSecret), std::string::npos);
}

TEST(FeedbackKeyStore, LoadSaveForgetAndTrackerWithoutKey) {
  auto store = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
  calvorine_lib::secrets::set_default_store(store);
  // Forgetting a key that was never saved is a success, so callers need not look it up first.
  EXPECT_TRUE(fb::keys::forget("nowhere:1"));
  // Unlike with_key(), create() fetches the key from the credential store and fails when there is
  // none.
  auto none = fb::FeedbackTracker::create(TrackerRef{TrackerRef::Kind::Feedback, "127.0.0.1:1"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "this machine has no key for the Vevaraza Razadez on 127.0.0.1:1 \u2014 use \"Connect Vevaraza "
            "Razadez\u2026\" again");
  ASSERT_TRUE(fb::keys::save("127.0.0.1:1", "k1"));
  // A second save for the same server replaces the first key.
  ASSERT_TRUE(fb::keys::save("127.0.0.1:1", "k2"));
  // Reads the store directly to pin the service name and the use of the server text as the
  // account. Keys saved earlier could not be found again if either changed.
  EXPECT_EQ(*store->get("Calvorine Vevaraza Razadez", "127.0.0.1:1"), std::optional<std::string>("k2"));
  EXPECT_EQ(fb::keys::load("127.0.0.1:1"), fb::FeedbackResult<std::optional<std::string>>(std::string("k2")));
  ASSERT_TRUE(fb::keys::forget("127.0.0.1:1"));
  // A missing key is a successful load without a value, which callers can tell apart from a store
  // that failed.
  EXPECT_EQ(fb::keys::load("127.0.0.1:1"), fb::FeedbackResult<std::optional<std::string>>(std::nullopt));
  calvorine_lib::secrets::set_default_store(nullptr);
}

// ---- The commands -------------------------------------------------------------------------------

class TrackerCommandsFeedback : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets_);
    // gtest allows one capture of standard error at a time, so TearDown() must always collect this
    // one or the next test could not start its own.
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    // The key never reaches standard error, whatever the test did.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(kSecret), std::string::npos) << err;
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }

  // Every answer is checked for the key as it passes.
  Answer call_checked(const std::string& command, const std::string& args) {
    Answer a = call(command, args);
    EXPECT_EQ(a.json.find(kSecret), std::string::npos) << command << " -> " << a.json;
    return a;
  }
  json::Value ok_checked(const std::string& command, const std::string& args) {
    Answer a = call_checked(command, args);
    EXPECT_TRUE(a.ok) << command << " " << args << " -> " << a.json;
    // A refused command fails the test but still returns null instead of a value. That is why the
    // helpers below check is_array() before they walk through an answer.
    return a.ok ? a.value() : json::Value();
  }
  std::string refused_checked(const std::string& command, const std::string& args) {
    Answer a = call_checked(command, args);
    EXPECT_FALSE(a.ok) << command << " " << args << " -> " << a.json;
    return a.error();
  }

  void list(const std::vector<std::string>& reports) {
    std::string body = "{\"reports\":[";
    for (std::size_t i = 0; i < reports.size(); ++i) body += (i ? "," : "") + reports[i];
    fake.on("GET /feedback/reports", 200, body + "]}");
  }
  std::string ref() const { return "feedback:" + fake.server_text(); }
  // The connect command tries the key on the server, so a list answer has to be in place first. It
  // is an empty one and replaces whatever was set, so tests set up their reports after calling
  // this. The key is padded with whitespace, as pasted text often is.
  void connect() {
    list({});
    ok_checked("connect_feedback_tracker", "{" + P() + ",\"key\":" + q(" " + fake.key() + "\n") + "}");
  }
  // Reads the registry itself and not the list command, so the tests see what was stored.
  std::vector<calvorine_lib::store::tracker::TrackerSettings> connections() {
    auto c = calvorine_lib::store::tracker::list_settings(reg_->connection(), project_);
    EXPECT_TRUE(c);
    return c ? *c : std::vector<calvorine_lib::store::tracker::TrackerSettings>{};
  }
  std::vector<std::string> offer_keys() {
    std::vector<std::string> out;
    auto v = ok_checked("list_tracker_offers", "{" + P() + "}");
    if (!v.is_array()) return out;
    for (const auto& o : v.as_array()) out.push_back(o.find("key")->as_string());
    return out;
  }
  std::size_t task_count() {
    auto v = ok_checked("list_tasks", "{" + P() + "}");
    return v.is_array() ? v.as_array().size() : 0;
  }
  // Counts the dismissals stored for this server, which shows whether a dismissal was kept locally
  // whatever the offer list says.
  std::size_t dismissal_rows() {
    auto d = calvorine_lib::store::tracker::dismissed(reg_->connection(), project_, ref());
    EXPECT_TRUE(d);
    return d ? d->size() : 0;
  }
  // Counts the regular files under the data directory that have "attachments" in their path.
  // Errors go into ec instead of being thrown, and end the loop, so a directory that does not
  // exist counts as 0.
  std::size_t stored_files() {
    std::size_t n = 0;
    std::error_code ec;
    const auto root = dir_ / "data";
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && it->path().string().find("attachments") != std::string::npos) ++n;
    }
    return n;
  }

  // A report with one PNG and one JPEG screenshot, which become screenshot-1.png and
  // screenshot-2.jpg. It serves both as a list entry and as the answer to a single fetch.
  static std::string with_images() {
    return report_json("r-1", R"(,"description":"It broke","diagnostics":{"appVersion":"2.0"},)"
                              R"("images":[{"id":"img1","contentType":"image/png"},{"id":"img2","contentType":"image/jpeg"}])",
                       R"({"kind":"account","name":"Ann Reporter","email":"ann@x"})");
  }

  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  FakeReports fake;
};

TEST_F(TrackerCommandsFeedback, ConnectStoresTheKeyOnlyInTheCredentialStore) {
  list({report_json("a")});
  auto v = ok_checked("connect_feedback_tracker", "{" + P() + ",\"key\":" + q("  " + fake.key() + "\r\n") + "}");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.find("trackerRef")->as_string(), ref());
  EXPECT_EQ(v.find("offerFilter")->as_string(), "all");
  EXPECT_EQ(v.find("autoSync")->as_bool(), true);
  EXPECT_EQ(v.find("pushAgentComments")->as_bool(), false);
  EXPECT_EQ(v.find("capabilities")->find("labels")->as_bool(), true);
  EXPECT_EQ(v.find("capabilities")->find("create")->as_bool(), false);
  // The stored key equals the plain one, so the whitespace around the input was removed before
  // saving.
  EXPECT_EQ(*secrets_->get("Calvorine Vevaraza Razadez", fake.server_text()), std::optional<std::string>(fake.key()));
  // One request, carrying the key: the server was asked before the connection was accepted.
  ASSERT_EQ(fake.seen().size(), 1u);
  EXPECT_EQ(fake.seen()[0].auth, "Bearer " + fake.key());
  ASSERT_EQ(connections().size(), 1u);
  // Nothing of the key sits in the registry file.
  std::ifstream registry(dir_ / "data" / "registry.db", std::ios::binary);
  // Searching the raw bytes finds the secret in whatever table or column it might have been
  // written to.
  const std::string raw((std::istreambuf_iterator<char>(registry)), std::istreambuf_iterator<char>());
  EXPECT_EQ(raw.find(kSecret), std::string::npos);
  // Connecting again answers the same connection and adds none.
  ok_checked("connect_feedback_tracker", "{" + P() + ",\"key\":" + q(fake.key()) + "}");
  EXPECT_EQ(connections().size(), 1u);
}

TEST_F(TrackerCommandsFeedback, MalformedOrRejectedKeysAreNeverStored) {
  // Dropping two characters leaves a secret of 62, so the key is refused by its form and the
  // server is never asked.
  const std::string malformed = "vrz_" + fake.server_text() + "_" + kSecret.substr(2);
  EXPECT_EQ(refused_checked("connect_feedback_tracker", "{" + P() + ",\"key\":" + q(malformed) + "}"),
            texts::not_a_feedback_key("vrz_"));
  EXPECT_TRUE(fake.seen().empty());

  // Now the key is well formed and the server turns it down. The one request shows it was asked,
  // and the empty store and connection list show that nothing is saved until it agrees.
  fake.on("GET /feedback/reports", 401);
  EXPECT_EQ(refused_checked("connect_feedback_tracker", "{" + P() + ",\"key\":" + q(fake.key()) + "}"),
            texts::key_refused(fake.server_text()));
  EXPECT_EQ(fake.seen().size(), 1u);
  EXPECT_EQ(*secrets_->get("Calvorine Vevaraza Razadez", fake.server_text()), std::nullopt);
  EXPECT_TRUE(connections().empty());

  EXPECT_EQ(refused_checked("connect_feedback_tracker", "{" + P() + "}"),
            "invalid args `key` for command `connect_feedback_tracker`: command connect_feedback_tracker missing required "
            "key key");
}

TEST_F(TrackerCommandsFeedback, OffersComeFromTheServer) {
  connect();
  // Set after connect(), which had put an empty list in place. The blank first line and the indent
  // are there to show that a summary starts with the first real text.
  list({report_json("a", R"(,"description":"\n  First line  \nsecond")"), report_json("b")});
  auto v = ok_checked("list_tracker_offers", "{" + P() + "}");
  ASSERT_TRUE(v.is_array());
  ASSERT_EQ(v.as_array().size(), 2u);
  const auto& first = v.as_array()[0];
  EXPECT_EQ(first.find("tracker")->as_string(), ref());
  EXPECT_EQ(first.find("key")->as_string(), "a");
  EXPECT_EQ(first.find("title")->as_string(), "Title a");
  // http because the fake server is on a loopback address. The fragment leads to the report on the
  // server's admin page.
  EXPECT_EQ(first.find("url")->as_string(), "http://" + fake.server_text() + "/admin/feedback#report-a");
  EXPECT_EQ(first.find("author")->as_string(), "Anonymous \u00b7 install 3f9c2a");
  EXPECT_EQ(first.find("labels")->as_array().size(), 1u);
  EXPECT_EQ(first.find("createdAt")->as_u64(), 1000u);
  EXPECT_TRUE(first.find("summary")->as_string().starts_with("First line")) << first.find("summary")->as_string();
  EXPECT_FALSE(first.find("viewerAssigned")->as_bool());

  // A server that stops answering is logged and its error answered, without the key.
  fake.on("GET /feedback/reports", 500);
  EXPECT_EQ(refused_checked("list_tracker_offers", "{" + P() + "}"),
            fake.server_text() + " answered 500 Internal Server Error");
}

TEST_F(TrackerCommandsFeedback, AcceptCopiesTheReportAndBothScreenshots) {
  connect();
  // The list is only needed for the offers at the very end. Accepting fetches the report by its
  // id, hence the separate answer below.
  list({with_images(), report_json("b")});
  fake.on("GET /feedback/reports/r-1", 200, with_images());
  fake.on("GET /feedback/reports/r-1/images/img1", 200, "png-bytes");
  // The zero byte in the middle would cut the data short if it were treated as a C string. The
  // length is 3 + 1 + 5 = 9.
  fake.on("GET /feedback/reports/r-1/images/img2", 200, std::string("jpg\0bytes", 9));

  // A blank tracker counts as not given, and the project's only connection is used. The key is
  // trimmed as well.
  auto task = ok_checked("accept_tracker_offer", "{" + P() + ",\"tracker\":\"  \",\"key\":\" r-1 \"}");
  ASSERT_TRUE(task.is_object());
  EXPECT_EQ(task.find("title")->as_string(), "Title r-1");
  EXPECT_TRUE(task.find("description")->as_string().starts_with("It broke\n\n---\n\n**Diagnostics**\n\n- Reporter: Ann "
                                                                "Reporter\n- App version: 2.0\n- Report: r-1"))
      << task.find("description")->as_string();
  EXPECT_EQ(task.find("reportedBy")->as_string(), "Ann Reporter");
  ASSERT_EQ(task.find("labels")->as_array().size(), 1u);
  // The label is the report's kind.
  EXPECT_EQ(task.find("labels")->as_array()[0].as_string(), "bug");
  const json::Value* link = task.find("tracker");
  ASSERT_TRUE(link != nullptr && link->is_object());
  EXPECT_EQ(link->find("tracker")->as_string(), ref());
  EXPECT_EQ(link->find("key")->as_string(), "r-1");
  EXPECT_TRUE(link->find("adopted")->as_bool());

  const auto& files = task.find("attachments")->as_array();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].find("filename")->as_string(), "screenshot-1.png");
  EXPECT_EQ(files[1].find("filename")->as_string(), "screenshot-2.jpg");
  const std::string task_id = task.find("id")->as_string();
  for (const auto& [at, bytes] : std::vector<std::pair<std::size_t, std::string>>{
           {0, "png-bytes"}, {1, std::string("jpg\0bytes", 9)}}) {
    // The command answers the file as base64, so the expected bytes are encoded before they are
    // compared.
    auto read = calvorine_lib::commands::read_attachment(*state_, project_, task_id, files[at].find("id")->as_string());
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, calvorine_lib::commands::base64_encode(bytes));
  }
  auto snapshot = calvorine_lib::store::tracker::get_snapshot(reg_->connection(), project_, task_id);
  // The first test is whether the read worked, the second whether there is a snapshot at all.
  ASSERT_TRUE(snapshot && *snapshot);
  // The imported report is no longer offered.
  EXPECT_EQ(offer_keys(), std::vector<std::string>{"b"});
}

TEST_F(TrackerCommandsFeedback, SyncFollowsAResolvedReport) {
  connect();
  fake.on("GET /feedback/reports/r-1", 200, report_json("r-1"));
  auto task = ok_checked("accept_tracker_offer", "{" + P() + ",\"key\":\"r-1\"}");
  ASSERT_TRUE(task.is_object());
  const std::string id = task.find("id")->as_string();
  // Ensures that the "done" at the end comes from the sync and was not the task's state from the
  // start.
  EXPECT_NE(task.find("state")->as_string(), "done");
  // Replaces the earlier answer with a closed report. A status other than "pending" means not
  // open, and the sync turns that into the state "done".
  fake.on("GET /feedback/reports/r-1", 200,
          R"({"id":"r-1","kind":"bug","title":"Title r-1","createdAt":1000,"closedAt":2000,"status":"resolved",)"
          R"("reporter":{"kind":"x"}})");
  auto synced = ok_checked("sync_tracked_task", "{" + PT(id) + "}");
  ASSERT_TRUE(synced.is_object());
  EXPECT_EQ(synced.find("state")->as_string(), "done");
}

TEST_F(TrackerCommandsFeedback, FailingDownloadWritesNothing) {
  connect();
  fake.on("GET /feedback/reports/r-1", 200, with_images());
  fake.on("GET /feedback/reports/r-1/images/img1", 200, "png-bytes");
  // The first screenshot downloads and the second fails, so the command stops with part of its
  // data already fetched. Neither the task nor the first file may remain.
  fake.on("GET /feedback/reports/r-1/images/img2", 500);
  EXPECT_EQ(refused_checked("accept_tracker_offer", "{" + P() + ",\"key\":\"r-1\"}"),
            fake.server_text() + " answered 500 Internal Server Error");
  EXPECT_EQ(task_count(), 0u);
  EXPECT_EQ(stored_files(), 0u);

  // A report the operator discarded.
  EXPECT_EQ(refused_checked("accept_tracker_offer", "{" + P() + ",\"key\":\"gone\"}"),
            texts::no_such_report(fake.server_text()));
  // An id of the wrong form gets its own text and is not reported as a missing report.
  EXPECT_EQ(refused_checked("accept_tracker_offer", "{" + P() + ",\"key\":\"a.b\"}"),
            "`a.b` is not a feedback report id");
  EXPECT_EQ(task_count(), 0u);
}

TEST_F(TrackerCommandsFeedback, DismissAsksTheServerFirst) {
  connect();
  list({report_json("a"), report_json("b")});
  // The server refuses the dismissal, so none may be stored here either. Otherwise the report
  // would vanish from the offers while still waiting on the server.
  fake.on("POST /feedback/reports/a/dismiss", 500);
  EXPECT_EQ(refused_checked("dismiss_tracker_offer", "{" + P() + ",\"key\":\"a\"}"),
            fake.server_text() + " answered 500 Internal Server Error");
  EXPECT_EQ(dismissal_rows(), 0u);

  fake.on("POST /feedback/reports/a/dismiss", 200);
  EXPECT_TRUE(ok_checked("dismiss_tracker_offer", "{" + P() + ",\"tracker\":" + q(ref()) + ",\"key\":\"a\"}").is_null());
  EXPECT_EQ(dismissal_rows(), 1u);
  // The fake server still lists a, so it is the stored dismissal that hides it.
  EXPECT_EQ(offer_keys(), std::vector<std::string>{"b"});
  const auto paths = fake.seen_paths();
  // Both attempts reached the server, the failed one included, so the failure left nothing behind
  // that blocks a retry.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "POST /feedback/reports/a/dismiss"), 2);
}

TEST_F(TrackerCommandsFeedback, TrackerWithoutItsKeyIsRefused) {
  connect();
  // Takes the key away behind the application's back, so the project is still connected but has
  // nothing to sign in with.
  ASSERT_TRUE(secrets_->erase("Calvorine Vevaraza Razadez", fake.server_text()));
  // Connecting has already made a request, so the check below compares with this count and not
  // with zero.
  const std::size_t before = fake.seen().size();
  EXPECT_EQ(refused_checked("dismiss_tracker_offer", "{" + P() + ",\"key\":\"a\"}"),
            texts::no_feedback_key(fake.server_text()));
  EXPECT_EQ(fake.seen().size(), before);
  // Without a key the server cannot be told, and so the dismissal is not stored locally either.
  EXPECT_EQ(dismissal_rows(), 0u);
}

}  // namespace
}  // namespace calvorine_test
