/*
 * Drives the gh command-line program to read and change issues, labels, comments and pull requests
 * on GitHub. GithubClient::create finds gh on PATH and checks the repository name; the client's
 * methods then build an argument list, send it through run_gh and run_program, and parse what gh
 * prints, with issue_from_gh turning its JSON into issues. create_pr and the login lookup call
 * run_program directly. Failures travel back as texts in GhResult. The state shared between calls
 * is the cache of signed-in logins, guarded by its own mutex.
 */
#include "tracker_github/github.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "refusal_texts/texts_trackers.h"
#include "json/record.h"
#include "lib/process.h"
#include "util/text.h"

namespace calvorine_core::json {
using namespace calvorine_lib::github::types;
// These records describe the app's own JSON form of the types. gh nests an author in an object
// with a login, whereas here the author is a flat field, so gh's output is read by issue_from_gh
// and not through these records.
template <>
constexpr auto record<GithubLabel> =
    record_def("GithubLabel", field("name", &GithubLabel::name), field("color", &GithubLabel::color).or_default());
template <>
constexpr auto record<GithubUser> = record_def("GithubUser", field("login", &GithubUser::login));
template <>
constexpr auto record<GithubComment> = record_def("GithubComment", field("author", &GithubComment::author),
                                                  field("body", &GithubComment::body).or_default(),
                                                  field("id", &GithubComment::id).or_default(),
                                                  field("url", &GithubComment::url).or_default(),
                                                  field("createdAt", &GithubComment::created_at).or_default());
template <>
constexpr auto record<GithubIssue> = record_def(
    "GithubIssue", field("number", &GithubIssue::number), field("title", &GithubIssue::title),
    field("body", &GithubIssue::body).or_default(), field("url", &GithubIssue::url).or_default(),
    field("state", &GithubIssue::state).or_default(), field("labels", &GithubIssue::labels).or_default(),
    field("assignees", &GithubIssue::assignees).or_default(), field("author", &GithubIssue::author),
    field("comments", &GithubIssue::comments).or_default(), field("createdAt", &GithubIssue::created_at).or_default(),
    field("updatedAt", &GithubIssue::updated_at).or_default());
}  // namespace calvorine_core::json

namespace calvorine_lib::github {

namespace types {
CALVORINE_JSON_RECORD_IMPL(GithubLabel)
CALVORINE_JSON_RECORD_IMPL(GithubUser)
CALVORINE_JSON_RECORD_IMPL(GithubComment)
CALVORINE_JSON_RECORD_IMPL(GithubIssue)

namespace {

// A missing key and a value of another type both give the empty string, so callers cannot tell
// them from an empty text.
std::string text_of(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return (v != nullptr && v->is_string()) ? v->as_string() : std::string();
}

// Unlike text_of, keeps "nobody" apart from a name: a null author, a missing one and an empty
// login all give nullopt.
std::optional<std::string> login_of(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (v == nullptr || !v->is_object()) return std::nullopt;
  std::string login = text_of(*v, "login");
  if (login.empty()) return std::nullopt;
  return login;
}

}  // namespace

// Lenient except for two things: the value must be an object, and it must have a number. Other
// fields fall back to empty, and list entries that are not objects are skipped, so an odd label
// does not lose the issue.
GhResult<GithubIssue> issue_from_gh(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(std::string("an issue is not an object"));
  GithubIssue issue;
  const json::Value* number = v.find("number");
  // Only an unsigned whole number passes; a negative or fractional one is refused as if it were
  // missing.
  if (number == nullptr || !number->is_number() || number->kind() != json::Kind::U64) {
    return std::unexpected(std::string("an issue has no number"));
  }
  issue.number = static_cast<std::int64_t>(number->as_u64());
  issue.title = text_of(v, "title");
  issue.body = text_of(v, "body");
  issue.url = text_of(v, "url");
  issue.state = text_of(v, "state");
  issue.author = login_of(v, "author");
  issue.created_at = text_of(v, "createdAt");
  issue.updated_at = text_of(v, "updatedAt");
  if (const json::Value* labels = v.find("labels"); labels != nullptr && labels->is_array()) {
    for (const auto& l : labels->as_array()) {
      if (l.is_object()) issue.labels.push_back(GithubLabel{text_of(l, "name"), text_of(l, "color")});
    }
  }
  if (const json::Value* people = v.find("assignees"); people != nullptr && people->is_array()) {
    for (const auto& p : people->as_array()) {
      if (p.is_object()) issue.assignees.push_back(GithubUser{text_of(p, "login")});
    }
  }
  // Comments are present only when gh was asked for them, as get_issue does; for the listings this
  // block finds nothing and the vector stays empty.
  if (const json::Value* comments = v.find("comments"); comments != nullptr && comments->is_array()) {
    for (const auto& c : comments->as_array()) {
      if (!c.is_object()) continue;
      issue.comments.push_back(GithubComment{login_of(c, "author"), text_of(c, "body"), text_of(c, "id"),
                                             text_of(c, "url"), text_of(c, "createdAt")});
    }
  }
  return issue;
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the end. 1970-01-01 becomes year 1969, month index 10.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Taking 399 off a negative year makes the truncating
  // division round down, which keeps the year of the era within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Gives the day of the year with 1 March as day 0, using whole numbers only. For 1 January the
  // month index is 10, so (153 * 10 + 2) / 5 is 306, and adding 1 and taking 1 off leaves 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the distance from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and the day
  // of the era 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly `len` digits from `at`, and gives none if the text ends first or another character
// turns up. The bounds test lets callers ask past the end; the lengths used here, 2 and 4, cannot
// overflow an int.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t len) {
  if (at + len > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + len; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

// Turns an RFC 3339 time into milliseconds since 1970 in UTC. The whole text must match: a missing
// zone or anything after it gives nullopt.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view s) {
  // The shortest valid form, "2024-01-01T00:00:00Z", has 20 characters. Testing the length first
  // makes the fixed indexes below, and s[19] after them, valid to read.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  // A second of 60 is let through for leap seconds; the sum below then counts it as the first
  // second of the next minute.
  if (!y || !mo || !d || !h || !mi || !se || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 ||
      *se > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (s[at] == '.') {
    std::size_t n = 0;
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++n) {
      // Digits after the third are read but dropped, so ".123456" gives 123 with no rounding.
      if (n < 3) millis = millis * 10 + (s[at] - '0');
    }
    if (n == 0) return std::nullopt;
    // Pads a short fraction to milliseconds: ".5" is read as 5 and becomes 500. A dot with no
    // digit after it was refused just before.
    for (; n < 3; ++n) millis *= 10;
  }
  std::int64_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
    // Both digit groups are tested before s[at + 3] is read; if the minutes were found, the text
    // is long enough for that index.
    if (!oh || !om || s.size() < at + 6 || s[at + 3] != ':') return std::nullopt;
    // The offset says how far local time is ahead of UTC, so it is subtracted below:
    // "1970-01-01T02:00:00+02:00" has an offset of 7200 seconds and gives 0.
    offset = (*oh * 60 + *om) * 60 * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  const std::int64_t secs = days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)) * 86400 +
                            *h * 3600 + *mi * 60 + *se - offset;
  return secs * 1000 + millis;
}

}  // namespace types

namespace {

bool owner_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
bool name_char(char c) { return owner_char(c) || c == '_' || c == '.'; }

// The fields asked for when listing; get_issue adds the comments. A field read by issue_from_gh
// but left out here would silently come back empty.
constexpr std::string_view kIssueFields = "number,title,body,url,state,labels,assignees,author,createdAt,updatedAt";

}  // namespace

// Checks the "owner/name" form. The result goes into "--repo=" words and, in delete_comment, into
// an API path, which is why "." and ".." are refused as names and neither part may begin with "-".
bool is_repo_name(std::string_view repo) {
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view owner = repo.substr(0, slash);
  const std::string_view name = repo.substr(slash + 1);
  if (owner.empty() || name.empty() || owner.front() == '-' || name.front() == '-') return false;
  if (name == "." || name == "..") return false;
  for (char c : owner) {
    if (!owner_char(c)) return false;
  }
  // The split was at the first slash and name_char does not allow one, so "a/b/c" fails here.
  for (char c : name) {
    if (!name_char(c)) return false;
  }
  return true;
}

// Searches PATH itself, in order, and gives the first regular file named gh that this process may
// execute. It looks again on each call, so a gh installed meanwhile is found without a restart.
std::optional<std::string> gh_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry, as in "/usr/bin::/bin", is skipped; a shell would take it for the current
    // directory.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / "gh";
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

namespace client {

namespace {

// gh's own words when it says why it failed, else its exit status.
std::string failure_of(const process::Output& out) {
  // Tested first, because a call stopped at its time limit may have left partial output that would
  // hide the real reason. After that come standard error, standard output, the exit status and at
  // last the signal.
  if (out.timed_out) return "it did not answer in time";
  std::string why = calvorine_core::util::trim(out.err);
  if (why.empty()) why = calvorine_core::util::trim(out.out);
  if (!why.empty()) return why;
  if (out.exit_code) return "exit status " + std::to_string(*out.exit_code);
  return "ended by signal " + std::to_string(out.signal.value_or(0));
}

// `input`, when given, is gh's standard input: issue and pull-request bodies go there rather than into
// the argument list, where any local user could read them and one word over 128 KiB cannot pass.
GhResult<process::Output> run_program(std::vector<std::string> argv, std::string_view cwd,
                                      std::optional<std::string> input = std::nullopt) {
  // The error branch of the result covers only a failure reported by process::run. A gh that ran
  // and exited with a failure still comes back as an Output, so callers must test success() as
  // well.
  process::Command cmd;
  cmd.argv = std::move(argv);
  cmd.cwd = std::string(cwd);
  // The pipe is set up only when there is input, so a caller that passes a body must also pass
  // "--body-file=-" to make gh read it.
  if (input) {
    cmd.stdin_mode = calvorine_core::process::Stdin::pipe;
    cmd.input = std::move(*input);
  }
  // Callers block for up to this long, as the run happens on their thread.
  cmd.timeout = std::chrono::minutes(2);
  // gh must never stop to ask for something on a terminal nobody watches.
  cmd.env = {{"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}, {"NO_COLOR", "1"}};
  auto out = process::run(cmd);
  if (!out) return std::unexpected(out.error().display());
  return std::move(*out);
}

}  // namespace

// Both checks happen once, here. The methods put repo_ into their arguments without testing it
// again, so a client must not be built with an unchecked name.
GhResult<GithubClient> GithubClient::create(std::string repo) {
  auto gh = gh_path();
  if (!gh) return std::unexpected(std::string(commands::texts::kGhMissing));
  if (!is_repo_name(repo)) return std::unexpected(commands::texts::bad_github_repo(repo));
  return GithubClient(std::move(*gh), std::move(repo));
}

GhResult<std::string> GithubClient::run_gh(std::vector<std::string> args, std::optional<std::string> input) const {
  // A failure names the whole call, every word as gh was given it, so a person can run it again.
  std::string words;
  // Built before the program's path is put in front and before `args` is moved away. The text sent
  // on standard input is not part of the message.
  for (const auto& a : args) words += (words.empty() ? "" : " ") + a;
  args.insert(args.begin(), gh_);
  auto out = run_program(std::move(args), "", std::move(input));
  if (!out) return std::unexpected(commands::texts::gh_not_started(out.error()));
  if (!out->success()) return std::unexpected(commands::texts::gh_failed(words, failure_of(*out)));
  return std::move(out->out);
}

// Shared by the listing and searching methods. It is all or nothing: one entry without a number
// fails the whole call instead of giving a shorter list.
GhResult<std::vector<GithubIssue>> GithubClient::list(std::vector<std::string> args) const {
  auto text = run_gh(std::move(args));
  if (!text) return std::unexpected(std::move(text).error());
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) {
    return std::unexpected(commands::texts::gh_unparsed("issues", parsed ? "not a list of issues" : parsed.error().display()));
  }
  std::vector<GithubIssue> issues;
  for (const auto& v : parsed->as_array()) {
    auto issue = types::issue_from_gh(v);
    if (!issue) return std::unexpected(commands::texts::gh_unparsed("issues", issue.error()));
    issues.push_back(std::move(*issue));
  }
  return issues;
}

// The one read that also asks for comments; create_issue uses it to return the finished issue.
GhResult<GithubIssue> GithubClient::get_issue(std::int64_t number) const {
  auto text = run_gh({"issue", "view", std::to_string(number), "--repo=" + repo_,
                      "--json=" + std::string(kIssueFields) + ",comments"});
  if (!text) return std::unexpected(std::move(text).error());
  auto parsed = json::parse(*text);
  if (!parsed) return std::unexpected(commands::texts::gh_unparsed("issue", parsed.error().display()));
  auto issue = types::issue_from_gh(*parsed);
  if (!issue) return std::unexpected(commands::texts::gh_unparsed("issue", issue.error()));
  return issue;
}

GhResult<json::Value> GithubClient::view_pull_request(std::int64_t number) const {
  // Refused before gh is started; a negative number would also begin with "-" and could be read as
  // an option.
  if (number <= 0) return std::unexpected("no pull request has the number " + std::to_string(number));
  auto text = run_gh({"pr", "view", std::to_string(number), "--repo=" + repo_,
                      "--json=state,reviewDecision,statusCheckRollup"});
  if (!text) return std::unexpected(std::move(text).error());
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) {
    return std::unexpected(commands::texts::gh_unparsed("pr", parsed ? "not a pull request" : parsed.error().display()));
  }
  // Handed on as the raw JSON object. Only its being an object is checked, so the caller must
  // allow for missing fields.
  return std::move(*parsed);
}

GhResult<std::vector<GithubIssue>> GithubClient::list_all_issues() const {
  // States the limit outright, because gh otherwise lists only a few issues. At most 1000 come
  // back, open and closed together.
  return list({"issue", "list", "--repo=" + repo_, "--state=all", "--limit=1000", "--json=" + std::string(kIssueFields)});
}

GhResult<std::vector<GithubIssue>> GithubClient::search_all_issues(std::string_view query, std::uint32_t limit) const {
  // "--search=…" keeps a query that begins with "-" a value, never an option.
  return list({"issue", "list", "--repo=" + repo_, "--state=all", "--limit=" + std::to_string(limit),
               "--search=" + std::string(query), "--json=" + std::string(kIssueFields)});
}

GhResult<std::vector<GithubIssue>> GithubClient::search_open_issues(std::string_view query, std::uint32_t limit) const {
  std::vector<std::string> args{"issue", "list", "--repo=" + repo_, "--state=open", "--limit=" + std::to_string(limit)};
  // Without a query the flag is left out altogether, which gives a plain listing of the open
  // issues.
  if (!query.empty()) args.push_back("--search=" + std::string(query));
  args.push_back("--json=" + std::string(kIssueFields));
  return list(std::move(args));
}

namespace {

std::string trimmed(std::string_view text) { return calvorine_core::util::trim(text); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The first line of gh's output that begins with "https://", trimmed.
std::optional<std::string> url_line(std::string_view out) {
  // Each round cuts off one line; a last line without a line break is still looked at before the
  // loop ends. gh may print other text around the address, so lines that do not match are passed
  // over.
  while (!out.empty()) {
    const auto nl = out.find('\n');
    std::string line = trimmed(out.substr(0, nl));
    if (line.starts_with("https://")) return line;
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

// The number at the end of an issue URL (".../issues/42/" included).
std::optional<std::int64_t> trailing_number(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // With no slash at all, rfind gives npos and adding 1 wraps to 0, so the whole text is taken as
  // the tail.
  std::string_view tail = url.substr(url.rfind('/') + 1);
  if (!tail.empty() && tail.front() == '+') tail.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), n);
  // The number must fill the whole tail: "42" passes, while "42#x", an empty tail and a value too
  // large for 64 bits give nullopt.
  if (tail.empty() || ec != std::errc() || end != tail.data() + tail.size()) return std::nullopt;
  return n;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// gh wants six hex digits without "#"; anything else gets the neutral grey.
std::string label_color(const std::optional<std::string>& color) {
  constexpr std::string_view kGrey = "6b7280";
  if (!color) return std::string(kGrey);
  std::string_view c = *color;
  std::string t = trimmed(c);
  // `c` is a view into `t`, so `t` has to stay alive and unchanged until the return.
  c = t;
  while (!c.empty() && c.front() == '#') c.remove_prefix(1);
  // The three-digit short form is not expanded: "#FF00AA" becomes "ff00aa", but "#fff" becomes
  // grey.
  if (c.size() != 6) return std::string(kGrey);
  for (char ch : c) {
    if (!hex_digit(ch)) return std::string(kGrey);
  }
  return ascii_lower(c);
}

}  // namespace

// Takes two runs of gh: the first creates the issue and prints its address, the second reads it
// back by the number in that address. Once the first has succeeded the issue exists, so an error
// from a later step does not mean that nothing was created.
GhResult<GithubIssue> GithubClient::create_issue(std::string_view title, std::string_view body,
                                                 const std::vector<std::string>& labels,
                                                 const std::vector<std::string>& assignees) const {
  // Every user text is an "--opt=value" word, so none can read as an option of its own.
  std::vector<std::string> args{"issue", "create", "--repo=" + repo_, "--title=" + std::string(title),
                                "--body-file=-"};
  for (const auto& l : labels) args.push_back("--label=" + l);
  for (const auto& a : assignees) args.push_back("--assignee=" + a);
  auto text = run_gh(std::move(args), std::string(body));
  if (!text) return std::unexpected(std::move(text).error());
  auto url = url_line(*text);
  if (!url) return std::unexpected(commands::texts::gh_no_issue_url(trimmed(*text)));
  auto number = trailing_number(*url);
  if (!number) return std::unexpected(commands::texts::gh_no_issue_number(*url));
  return get_issue(*number);
}

GhResult<std::vector<std::string>> GithubClient::list_labels() const {
  auto text = run_gh({"label", "list", "--repo=" + repo_, "--limit=500", "--json=name"});
  if (!text) return std::unexpected(std::move(text).error());
  const std::string out = trimmed(*text);
  // Blank output is taken as "no labels"; the JSON parser would report it as an error.
  if (out.empty()) return std::vector<std::string>{};
  auto parsed = json::parse(out);
  if (!parsed) return std::unexpected(commands::texts::gh_labels_unreadable(parsed.error().display()));
  if (!parsed->is_array()) return std::unexpected(commands::texts::gh_labels_unreadable("not a list of labels"));
  std::vector<std::string> names;
  for (const auto& l : parsed->as_array()) {
    // A single entry without a text name fails the call, so that missing_labels never works from a
    // list with gaps.
    const json::Value* name = l.is_object() ? l.find("name") : nullptr;
    if (name == nullptr || !name->is_string()) {
      return std::unexpected(commands::texts::gh_labels_unreadable("a label has no name"));
    }
    names.push_back(name->as_string());
  }
  return names;
}

GhResult<void> GithubClient::create_label(std::string_view name, const std::optional<std::string>& color) const {
  // The name comes after "--": a label called "-x" stays a name.
  auto text = run_gh({"label", "create", "--repo=" + repo_, "--color=" + label_color(color), "--force", "--",
                      std::string(name)});
  if (!text) return std::unexpected(std::move(text).error());
  return {};
}

// The caller supplies the remaining words, such as the query's fields, and gets gh's output back
// unparsed.
GhResult<std::string> GithubClient::graphql(std::vector<std::string> words) const {
  words.insert(words.begin(), {"api", "graphql"});
  return run_gh(std::move(words));
}

// Stands apart from the client, so it looks up gh and checks the repository name itself. gh runs
// in `cwd`, unlike the client's calls, which pass an empty directory. On success the result is the
// new pull request's address.
GhResult<std::string> create_pr(std::string_view repo, std::string_view base, std::string_view head,
                                std::string_view title, std::string_view body, std::string_view cwd) {
  auto gh = gh_path();
  if (!gh) return std::unexpected(std::string(commands::texts::kGhMissing));
  if (!is_repo_name(repo)) return std::unexpected(commands::texts::bad_github_repo(repo));
  auto out = run_program({*gh, "pr", "create", "--repo=" + std::string(repo), "--base=" + std::string(base),
                          "--head=" + std::string(head), "--title=" + std::string(title), "--body-file=-"},
                         cwd, std::string(body));
  if (!out) return std::unexpected(commands::texts::gh_pr_failed(out.error()));
  if (!out->success()) return std::unexpected(commands::texts::gh_pr_failed(failure_of(*out)));
  std::string_view rest(out->out);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.starts_with("https://") || line.starts_with("http://")) return std::string(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // gh reported success but printed no address, so its output is put into the error for the reader
  // to judge.
  std::string shown = out->out;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
  return std::unexpected(commands::texts::gh_no_pr_url(shown));
}

}  // namespace client

GhResult<std::vector<std::string>> missing_labels(const GithubClient& client, const std::vector<std::string>& names) {
  std::vector<std::string> wanted;
  for (const auto& n : names) {
    std::string t = client::trimmed(n);
    if (!t.empty()) wanted.push_back(std::move(t));
  }
  // With nothing left after trimming, gh is not run at all.
  if (wanted.empty()) return wanted;
  auto existing = client.list_labels();
  if (!existing) return std::unexpected(std::move(existing).error());
  std::set<std::string> seen;
  // Names are compared trimmed and in lower case, since GitHub treats labels that differ only in
  // case as the same. With "Bug" on GitHub, asking for " bug ", "New" and "new" gives just "New",
  // in the spelling that came first.
  for (const auto& e : *existing) seen.insert(client::ascii_lower(client::trimmed(e)));
  std::vector<std::string> out;
  for (auto& w : wanted) {
    // One set for both: a name present on GitHub or answered already is left out alike.
    if (!seen.insert(client::ascii_lower(w)).second) continue;
    out.push_back(std::move(w));
  }
  return out;
}

// Builds the search term for issues_updated_since from milliseconds since 1970, in UTC.
std::string updated_since_query(std::int64_t millis) {
  using namespace std::chrono;
  // Rounds down to a whole second, so the search may bring back an issue from slightly before the
  // moment but never skips one after it: 1500 gives "updated:>=1970-01-01T00:00:01Z". floor also
  // rounds down before 1970, where a plain cast would round up.
  const sys_seconds secs = floor<seconds>(sys_time<milliseconds>(milliseconds(millis)));
  const sys_days day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss hms(secs - day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "updated:>=%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// Accepts a bare number or an issue address with a comment fragment: "123", "+123" and
// "…/issues/7#issuecomment-123" all give 123. Anything else gives nullopt, as does a number too
// large for 64 bits.
std::optional<std::uint64_t> comment_id_of(std::string_view ref) {
  auto digits = [](std::string_view text) -> std::optional<std::uint64_t> {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Also catches an empty text, which happens when the marker is the last thing in the
    // reference.
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return n;
  };
  std::string t = calvorine_core::util::trim(ref);
  std::string_view whole = t;
  if (whole.starts_with('+')) whole.remove_prefix(1);
  if (!whole.empty() && whole.find_first_not_of("0123456789") == std::string_view::npos) return digits(whole);
  constexpr std::string_view kMarker = "#issuecomment-";
  // Takes the last marker in the text. Digits are read up to the first other character, and what
  // follows them is ignored.
  const auto at = ref.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = ref.substr(at + kMarker.size());
  return digits(rest.substr(0, rest.find_first_not_of("0123456789")));
}

// gh reads these flags as comma-separated lists in CSV form. Quoting keeps a comma inside one
// name, and a quote inside it is doubled: the name a,"b" becomes "a,""b""".
std::string list_flag_value(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace client {

// The search includes closed issues, so that a closing is seen as a change too. At most 1000
// issues come back.
GhResult<std::vector<GithubIssue>> GithubClient::issues_updated_since(std::int64_t millis) const {
  return list({"issue", "list", "--repo=" + repo_, "--search=" + updated_since_query(millis), "--state=all",
               "--limit=1000", "--json=" + std::string(kIssueFields)});
}

GhResult<void> GithubClient::edit_issue(std::int64_t number, const std::optional<std::string>& title,
                                        const std::optional<std::string>& body,
                                        const std::vector<std::string>& add_labels,
                                        const std::vector<std::string>& remove_labels,
                                        const std::vector<std::string>& add_assignees,
                                        const std::vector<std::string>& remove_assignees) const {
  // With nothing to change gh is not started. A title or body that is present but empty still
  // counts as a change.
  if (!title && !body && add_labels.empty() && remove_labels.empty() && add_assignees.empty() &&
      remove_assignees.empty()) {
    return {};
  }
  std::vector<std::string> args{"issue", "edit", std::to_string(number), "--repo=" + repo_};
  // "--flag=value" keeps a value that begins with "-" a value.
  if (title) args.push_back("--title=" + *title);
  // Goes together with passing `body` to run_gh below: the flag and the input are both there or
  // both absent.
  if (body) args.push_back("--body-file=-");
  for (const auto& l : add_labels) args.push_back("--add-label=" + list_flag_value(l));
  for (const auto& l : remove_labels) args.push_back("--remove-label=" + list_flag_value(l));
  for (const auto& a : add_assignees) args.push_back("--add-assignee=" + list_flag_value(a));
  for (const auto& a : remove_assignees) args.push_back("--remove-assignee=" + list_flag_value(a));
  auto out = run_gh(std::move(args), body);
  if (!out) return std::unexpected(std::move(out).error());
  return {};
}

GhResult<void> GithubClient::set_issue_open(std::int64_t number, bool open) const {
  auto out = run_gh({"issue", open ? "reopen" : "close", std::to_string(number), "--repo=" + repo_});
  if (!out) return std::unexpected(std::move(out).error());
  return {};
}

GhResult<std::string> GithubClient::comment_on_issue(std::int64_t number, std::string_view body) const {
  auto out = run_gh({"issue", "comment", std::to_string(number), "--repo=" + repo_, "--body-file=-"}, std::string(body));
  if (!out) return std::unexpected(std::move(out).error());
  // The comment has been posted by now, so output without an address gives an empty string and not
  // an error.
  return url_line(*out).value_or(std::string());
}

namespace {

// The logins read, by gh program (another program may be signed in as someone else), with when
// each was read; guarded by `mu`, which is never held while gh runs.
struct ViewerLogins {
  std::mutex mu;
  // How long a login counts as fresh. It is read and changed under `mu`, like the map.
  std::chrono::milliseconds ttl{std::chrono::seconds(300)};
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::string>> by_program;
};

ViewerLogins& viewer_logins() {
  // A function-local static is built on first use, and C++ makes that safe when several threads
  // arrive at once.
  static ViewerLogins logins;
  return logins;
}

bool is_login(std::string_view text) {
  if (text.empty() || text.size() > 39 || text.front() == '-' || text.back() == '-') return false;
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-') return false;
  }
  return true;
}

// Looks in the cache, then asks gh, then stores the answer. The lock is released in between, so
// two threads that both miss may both run gh; the later one simply overwrites the entry. Failures
// are not stored, so the next call tries again.
GhResult<std::string> viewer_login_of(const std::string& gh) {
  ViewerLogins& cache = viewer_logins();
  {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.by_program.find(gh); it != cache.by_program.end()) {
      // The steady clock keeps ages right when the system time is changed. The age must be below
      // the limit, so a limit of zero turns the cache off.
      if (std::chrono::steady_clock::now() - it->second.first < cache.ttl) return it->second.second;
    }
  }
  // The second argument is an empty working directory; this call belongs to the account and not to
  // a repository.
  auto out = run_program({gh, "api", "user", "--jq=.login"}, "");
  if (!out) return std::unexpected(commands::texts::gh_failed("api user", out.error()));
  if (!out->success()) return std::unexpected(commands::texts::gh_failed("api user", failure_of(*out)));
  // gh ends its output with a line break, which is_login would refuse.
  std::string login = trimmed(out->out);
  if (login.empty()) return std::unexpected("gh is not signed in \u2014 run `gh auth login`");
  // Shown and compared as it is: only what a GitHub login can be (letters, digits and single
  // hyphens inside, 39 at most), never escape codes, markup or further lines.
  if (!is_login(login)) return std::unexpected(std::string(commands::texts::kGhNotALogin));
  std::lock_guard lock(cache.mu);
  cache.by_program[gh] = {std::chrono::steady_clock::now(), login};
  return login;
}

}  // namespace

GhResult<std::string> GithubClient::viewer_login() const { return viewer_login_of(gh_); }

GhResult<std::string> viewer_login() {
  auto gh = gh_path();
  if (!gh) return std::unexpected(std::string(commands::texts::kGhMissing));
  return viewer_login_of(*gh);
}

std::chrono::milliseconds set_viewer_login_ttl(std::chrono::milliseconds ttl) {
  ViewerLogins& cache = viewer_logins();
  std::lock_guard lock(cache.mu);
  // After the swap `ttl` holds the earlier length, which is returned so that a caller can put it
  // back.
  std::swap(cache.ttl, ttl);
  // A shorter length must not leave older reads standing.
  cache.by_program.clear();
  return ttl;
}

GhResult<void> GithubClient::delete_comment(std::string_view ref) const {
  const auto id = comment_id_of(ref);
  if (!id) return std::unexpected("`" + std::string(ref) + "` does not name a GitHub issue comment");
  // The path is built from the parsed number and not from the reference text, so nothing but
  // digits follows the last slash.
  auto out = run_gh({"api", "--method=DELETE", "repos/" + repo_ + "/issues/comments/" + std::to_string(*id)});
  if (out) return {};
  const std::string why = ascii_lower(out.error());
  // Deleted already, by someone or by an earlier pass.
  if (why.find("404") != std::string::npos || why.find("not found") != std::string::npos) return {};
  return std::unexpected(std::move(out).error());
}

}  // namespace client

}  // namespace calvorine_lib::github
