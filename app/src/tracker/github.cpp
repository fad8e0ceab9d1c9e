/*
 * Reads issues and opens pull requests by running the gh command-line program and parsing what it
 * prints. The factory hands out a client only after gh is found on PATH and the repository name
 * has passed its check; the client's calls then share one runner that turns a failed start, a
 * timeout or a bad exit into an error text. Listings and single issues go through the same JSON
 * converter. Opening a pull request stands apart from the client and makes both checks itself.
 */
#include "tracker/github.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "commands/texts_trackers.h"
#include "json/record.h"
#include "process/run.h"

namespace calvorine_core::json {
using namespace calvorine_lib::github::types;
template <>
constexpr auto record<GithubLabel> =
    record_def("GithubLabel", field("name", &GithubLabel::name), field("color", &GithubLabel::color).or_default());
template <>
constexpr auto record<GithubUser> = record_def("GithubUser", field("login", &GithubUser::login));
template <>
constexpr auto record<GithubComment> = record_def("GithubComment", field("author", &GithubComment::author),
                                                  field("body", &GithubComment::body).or_default());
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

// A missing key and a value of another type both read as empty text, so a null body is no error.
std::string text_of(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return (v != nullptr && v->is_string()) ? v->as_string() : std::string();
}

// None covers a missing author, a null one and one with an empty login, so callers have a single
// case for an unknown author.
std::optional<std::string> login_of(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (v == nullptr || !v->is_object()) return std::nullopt;
  std::string login = text_of(*v, "login");
  if (login.empty()) return std::nullopt;
  return login;
}

}  // namespace

// Only the number is required, since without it an issue cannot be fetched or told from another.
// Text fields fall back to empty, and list entries that are not objects are skipped. A missing
// comments list simply leaves none, which is the normal case for listings, where that field is not
// asked for.
GhResult<GithubIssue> issue_from_gh(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(commands::texts::gh_unreadable("an issue is not an object"));
  GithubIssue issue;
  const json::Value* number = v.find("number");
  if (number == nullptr || !number->is_number() || number->kind() != json::Kind::U64) {
    return std::unexpected(commands::texts::gh_unreadable("an issue has no number"));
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
  if (const json::Value* comments = v.find("comments"); comments != nullptr && comments->is_array()) {
    for (const auto& c : comments->as_array()) {
      if (c.is_object()) issue.comments.push_back(GithubComment{login_of(c, "author"), text_of(c, "body")});
    }
  }
  return issue;
}

}  // namespace types

namespace {

bool owner_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
bool name_char(char c) { return owner_char(c) || c == '_' || c == '.'; }

// Shared by the listings and the single view, so both fill the same fields; a name added here has
// an effect only once issue_from_gh reads it. Comments are left out and asked for by get_issue
// alone.
constexpr std::string_view kIssueFields = "number,title,body,url,state,labels,assignees,author,createdAt,updatedAt";

}  // namespace

// Accepts just the owner/name form: "acme/app" passes, "acme" has no slash, and "acme/app/x" fails
// because the second slash falls in the name, where it is not an allowed character. A leading "-"
// is refused on either side, and so are the folder names "." and "..".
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
  for (char c : name) {
    if (!name_char(c)) return false;
  }
  return true;
}

// Walks PATH from the left and gives the first executable regular file called gh, so an earlier
// folder wins over a later one. Nothing is remembered between calls, so a gh installed while the
// app runs is found by the next one.
std::optional<std::string> gh_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    // With no colon left, find gives npos and substr takes the whole rest, so the last entry is
    // still tried before the loop ends.
    const std::string_view dir = rest.substr(0, colon);
    // A shell reads an empty PATH entry as the current folder; here it is skipped, so the result
    // does not depend on where the app was started.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / "gh";
      std::error_code ec;
      // The error code keeps a missing or unreadable folder from throwing; the search goes on with
      // the next entry.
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
  // A timeout is reported ahead of the printed text, which would not explain why the run ended.
  if (out.timed_out) return "it did not answer in time";
  std::string why = out.err.empty() ? out.out : out.err;
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ')) why.pop_back();
  if (!why.empty()) return why;
  if (out.exit_code) return "exit status " + std::to_string(*out.exit_code);
  return "ended by signal " + std::to_string(out.signal.value_or(0));
}

// An error from here means the program gave no outcome at all. A bad exit comes back as an
// ordinary Output, so callers must check success() as well.
GhResult<process::Output> run_program(std::vector<std::string> argv, std::string_view cwd) {
  process::Command cmd;
  cmd.argv = std::move(argv);
  cmd.cwd = std::string(cwd);
  cmd.timeout = std::chrono::minutes(2);
  // gh must never stop to ask for something on a terminal nobody watches.
  cmd.env = {{"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}, {"NO_COLOR", "1"}};
  auto out = process::run(cmd);
  if (!out) return std::unexpected(out.error().display());
  return std::move(*out);
}

}  // namespace

GhResult<GithubClient> GithubClient::create(std::string repo) {
  auto gh = gh_path();
  if (!gh) return std::unexpected(std::string(commands::texts::kGhMissing));
  if (!is_repo_name(repo)) return std::unexpected(commands::texts::bad_github_repo(repo));
  return GithubClient(std::move(*gh), std::move(repo));
}

GhResult<std::string> GithubClient::run_gh(std::vector<std::string> args, std::string_view what) const {
  args.insert(args.begin(), gh_);
  auto out = run_program(std::move(args), "");
  if (!out) return std::unexpected(commands::texts::gh_failed(what, out.error()));
  if (!out->success()) return std::unexpected(commands::texts::gh_failed(what, failure_of(*out)));
  return std::move(out->out);
}

// One unreadable issue fails the whole listing instead of being dropped, so the caller is told
// rather than handed a shorter list.
GhResult<std::vector<GithubIssue>> GithubClient::list(std::vector<std::string> args) const {
  auto text = run_gh(std::move(args), "issue list");
  if (!text) return std::unexpected(std::move(text).error());
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) {
    return std::unexpected(commands::texts::gh_unreadable(parsed ? "not a list of issues" : parsed.error().display()));
  }
  std::vector<GithubIssue> issues;
  for (const auto& v : parsed->as_array()) {
    auto issue = types::issue_from_gh(v);
    if (!issue) return std::unexpected(std::move(issue).error());
    issues.push_back(std::move(*issue));
  }
  return issues;
}

GhResult<GithubIssue> GithubClient::get_issue(std::int64_t number) const {
  auto text = run_gh({"issue", "view", std::to_string(number), "--repo=" + repo_,
                      "--json=" + std::string(kIssueFields) + ",comments"},
                     "issue view");
  if (!text) return std::unexpected(std::move(text).error());
  auto parsed = json::parse(*text);
  if (!parsed) return std::unexpected(commands::texts::gh_unreadable(parsed.error().display()));
  return types::issue_from_gh(*parsed);
}

GhResult<std::vector<GithubIssue>> GithubClient::list_all_issues() const {
  // gh lists 30 open issues unless told otherwise, so state and limit are both spelled out. In a
  // repository with more than 1000 issues, the rest are not returned.
  return list({"issue", "list", "--repo=" + repo_, "--state=all", "--limit=1000", "--json=" + std::string(kIssueFields)});
}

GhResult<std::vector<GithubIssue>> GithubClient::search_all_issues(std::string_view query, std::uint32_t limit) const {
  // "--search=…" keeps a query that begins with "-" a value, never an option.
  return list({"issue", "list", "--repo=" + repo_, "--state=all", "--limit=" + std::to_string(limit),
               "--search=" + std::string(query), "--json=" + std::string(kIssueFields)});
}

GhResult<std::vector<GithubIssue>> GithubClient::search_open_issues(std::string_view query, std::uint32_t limit) const {
  std::vector<std::string> args{"issue", "list", "--repo=" + repo_, "--state=open", "--limit=" + std::to_string(limit)};
  if (!query.empty()) args.push_back("--search=" + std::string(query));
  args.push_back("--json=" + std::string(kIssueFields));
  return list(std::move(args));
}

GhResult<std::string> create_pr(std::string_view repo, std::string_view base, std::string_view head,
                                std::string_view title, std::string_view body, std::string_view cwd) {
  auto gh = gh_path();
  if (!gh) return std::unexpected(std::string(commands::texts::kGhMissing));
  if (!is_repo_name(repo)) return std::unexpected(commands::texts::bad_github_repo(repo));
  auto out = run_program({*gh, "pr", "create", "--repo=" + std::string(repo), "--base=" + std::string(base),
                          "--head=" + std::string(head), "--title=" + std::string(title), "--body=" + std::string(body)},
                         cwd);
  if (!out) return std::unexpected(commands::texts::gh_pr_failed(out.error()));
  if (!out->success()) return std::unexpected(commands::texts::gh_pr_failed(failure_of(*out)));
  // Other lines may surround the address, so the first line that begins with a web scheme is
  // taken: a progress line followed by the address gives the second line. A trailing carriage
  // return or space is cut off, as it would otherwise become part of the address.
  std::string_view rest(out->out);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.starts_with("https://") || line.starts_with("http://")) return std::string(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // The command succeeded but printed no address; the error carries its output so the user can see
  // what was said.
  std::string shown = out->out;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
  return std::unexpected(commands::texts::gh_no_pr_url(shown));
}

}  // namespace client

}  // namespace calvorine_lib::github
