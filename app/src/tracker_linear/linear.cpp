/*
 * Talks to Linear's GraphQL API: it builds a query, posts it with the API key, and turns the
 * answer into issue records, which can also be written back out as JSON. Single reads, the full
 * listing and the search go through one post function, which sorts out transport, HTTP and GraphQL
 * errors and returns the `data` object as text for the caller to parse. Missing fields are mostly
 * tolerated, but an issue without an identifier fails the whole call. The key is checked when the
 * client is created, and posting relies on that check.
 */
#include "tracker_linear/linear.h"

#include "refusal_texts/texts_trackers.h"
#include "json/codec.h"
#include "json/value.h"
#include "json/write.h"
#include "http_client/http.h"
#include "util/secrets.h"
#include "util/text.h"

#include <charconv>

namespace calvorine_lib::linear {

namespace json = calvorine_core::json;

namespace {

// These names must match the keys `issue_from` looks up: apart from the identifier, a field
// dropped here would read as empty or absent without an error. Labels and comments stop at 100 per
// issue, as no further pages of them are requested.
constexpr std::string_view kIssueFields =
    "id identifier title description createdAt updatedAt state { name type } project { id name } "
    "labels(first: 100) { nodes { id name color } } "
    "comments(first: 100) { nodes { id body createdAt user { name } } }";
// A search asks for no comments.
constexpr std::string_view kSearchFields =
    "id identifier title description createdAt updatedAt state { name type } project { id name } "
    "labels(first: 100) { nodes { id name color } }";

// Missing, null and non-text values all give an empty string; where the difference matters,
// `optional_text` is used.
std::string text_of(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.is_object() ? obj.find(key) : nullptr;
  return (v != nullptr && v->is_string()) ? v->as_string() : std::string();
}

// Keeps an empty text apart from none: "" stays "", while null or a missing key gives nullopt.
std::optional<std::string> optional_text(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.is_object() ? obj.find(key) : nullptr;
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// The result points into `obj` and is good for as long as that value lives. Null covers both a
// missing connection and a malformed one: `issue_from` then skips the list, while the listing and
// the search report an error.
const json::Value* nodes_of(const json::Value& obj, std::string_view key) {
  const json::Value* conn = obj.is_object() ? obj.find(key) : nullptr;
  if (conn == nullptr || !conn->is_object()) return nullptr;
  const json::Value* nodes = conn->find("nodes");
  return (nodes != nullptr && nodes->is_array()) ? nodes : nullptr;
}

LinearResult<LinearIssue> issue_from(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(std::string("Failed to parse response: an issue in the answer is not an object"));
  LinearIssue issue;
  issue.id = text_of(v, "id");
  issue.identifier = text_of(v, "identifier");
  // The identifier is the one field an issue cannot do without; the others fall back to empty or
  // absent.
  if (issue.identifier.empty()) return std::unexpected(std::string("Failed to parse response: an issue in the answer has no identifier"));
  issue.title = text_of(v, "title");
  issue.description = optional_text(v, "description");
  issue.created_at = text_of(v, "createdAt");
  issue.updated_at = text_of(v, "updatedAt");
  if (const json::Value* s = v.find("state"); s != nullptr && s->is_object()) {
    issue.state = LinearState{text_of(*s, "name"), text_of(*s, "type")};
  }
  if (const json::Value* p = v.find("project"); p != nullptr && p->is_object()) {
    // A project without a name leaves `project` unset even though its id is kept, and
    // `issues_json` then writes the project as null.
    issue.project = optional_text(*p, "name");
    issue.project_id = text_of(*p, "id");
  }
  if (const json::Value* labels = nodes_of(v, "labels")) {
    for (const auto& l : labels->as_array()) {
      // An entry that is no object gives a label with empty texts, since the readers check for
      // that themselves.
      issue.labels.push_back(types::LinearLabel{text_of(l, "id"), text_of(l, "name"), optional_text(l, "color")});
    }
  }
  if (const json::Value* comments = nodes_of(v, "comments")) {
    for (const auto& c : comments->as_array()) {
      std::optional<std::string> author;
      // `find` is called directly here, so the object check that the text readers make has to be
      // repeated.
      if (const json::Value* u = c.is_object() ? c.find("user") : nullptr; u != nullptr && u->is_object()) {
        author = optional_text(*u, "name");
      }
      // The values are positional: author, body, id, creation time. Three of them are plain
      // strings, so swapping two would still compile.
      issue.comments.push_back(
          types::LinearComment{std::move(author), text_of(c, "body"), text_of(c, "id"), text_of(c, "createdAt")});
    }
  }
  return issue;
}

// The query is written as a JSON string, which escapes its quotes. Values that come from a caller
// travel in the variables and are not spliced into the query text.
std::string request_body(std::string_view query, const json::Value& variables) {
  std::string out = "{\"query\":";
  json::write_string(out, query);
  out += ",\"variables\":";
  json::write_json(out, variables);
  out += "}";
  return out;
}

void text_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) json::write_string(out, *text);
  else out += "null";
}

}  // namespace

namespace types {

// Writes the nesting the API uses, with labels and comments under "nodes", so an element of this
// array has the shape `issue_from` reads. An absent description, colour, author, project or state
// is written as null, not left out.
tracker::JsonText issues_json(const std::vector<LinearIssue>& issues) {
  std::string out = "[";
  // `comma` tells whether the key follows another in the same object. The first key passes false;
  // moving keys around means moving that flag too, or the JSON breaks.
  auto text = [&](std::string_view key, std::string_view value, bool comma) {
    json::write_key(out, key, comma);
    json::write_string(out, value);
  };
  for (std::size_t n = 0; n < issues.size(); ++n) {
    const LinearIssue& i = issues[n];
    if (n > 0) out += ",";
    out += "{";
    text("id", i.id, false);
    text("identifier", i.identifier, true);
    text("title", i.title, true);
    json::write_key(out, "description", true);
    text_or_null(out, i.description);
    text("createdAt", i.created_at, true);
    text("updatedAt", i.updated_at, true);
    json::write_key(out, "comments", true);
    out += "{\"nodes\":[";
    for (std::size_t k = 0; k < i.comments.size(); ++k) {
      const auto& c = i.comments[k];
      if (k > 0) out += ",";
      out += "{";
      text("id", c.id, false);
      text("body", c.body, true);
      text("createdAt", c.created_at, true);
      json::write_key(out, "user", true);
      if (c.author) {
        out += "{";
        text("name", *c.author, false);
        out += "}";
      } else {
        out += "null";
      }
      out += "}";
    }
    out += "]}";
    json::write_key(out, "labels", true);
    out += "{\"nodes\":[";
    for (std::size_t k = 0; k < i.labels.size(); ++k) {
      const auto& l = i.labels[k];
      if (k > 0) out += ",";
      out += "{";
      text("id", l.id, false);
      text("name", l.name, true);
      json::write_key(out, "color", true);
      text_or_null(out, l.color);
      out += "}";
    }
    out += "]}";
    json::write_key(out, "project", true);
    if (i.project) {
      out += "{";
      text("id", i.project_id, false);
      text("name", *i.project, true);
      out += "}";
    } else {
      out += "null";
    }
    json::write_key(out, "state", true);
    if (i.state) {
      out += "{";
      text("name", i.state->name, false);
      text("type", i.state->type, true);
      out += "}";
    } else {
      out += "null";
    }
    out += "}";
  }
  out += "]";
  return tracker::JsonText{std::move(out)};
}

}  // namespace types

namespace client {

// Splits a text such as " ENG-42 " into team "ENG" and number 42. The team keeps its letter case,
// and none means that the text has another shape, as "login-page" does.
std::optional<Identifier> parse_identifier(std::string_view text) {
  const std::string trimmed = calvorine_core::util::trim(text);
  // Splits at the first dash, so "a-b-3" leaves "b-3" as the number and is refused. A leading dash
  // would mean an empty team.
  const std::size_t dash = trimmed.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  const std::string_view team = std::string_view(trimmed).substr(0, dash);
  for (char c : team) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return std::nullopt;
  }
  std::string_view digits = std::string_view(trimmed).substr(dash + 1);
  // The sign is taken off by hand because from_chars accepts no "+": "ENG-+7" gives 7, "ENG--5"
  // gives none.
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Refuses trailing characters, as in "ENG-42b", and numbers that do not fit 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // "-0" is no negative number.
  if (negative && n != 0) return std::nullopt;
  return Identifier{std::string(team), n};
}

LinearResult<LinearClient> LinearClient::create(std::string api_key, std::string endpoint) {
  // Trimming serves this test alone; the key is stored and sent exactly as given.
  if (calvorine_core::util::trim(api_key).empty()) return std::unexpected(std::string(commands::texts::kLinearKeyEmpty));
  // The key goes into a header as it is: a control byte there (a line break above all) could end
  // the header and start another. Tabs and non-ASCII bytes may stand in a header value.
  for (const char c : api_key) {
    // Plain char may be signed, and a non-ASCII byte would then be negative and fall below 0x20.
    // As unsigned, 0xC3 is 195 and passes.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) {
      return std::unexpected(commands::texts::linear_key_format("a header value cannot hold a control character"));
    }
  }
  return LinearClient(std::move(api_key), std::move(endpoint));
}

// Checks in order the transport, the HTTP status, the JSON and the `data` object, and returns that
// object as text without its wrapper.
LinearResult<std::string> LinearClient::post(const std::string& body) const {
  net::HttpRequest request;
  request.url = endpoint_;
  request.headers = {"Content-Type: application/json", "Authorization: " + key_};
  request.post_body = body;
  request.connect_timeout_seconds = 15;
  const net::HttpExchange sent = net::exchange(request);
  if (sent.fault) return std::unexpected("Network error: " + *sent.fault);
  const long status = sent.status;
  const std::string& answer = sent.body;
  // The refusal shows the body, and is logged: a server that echoes the key has it cut out.
  if (status < 200 || status >= 300) {
    return std::unexpected(
        commands::texts::linear_refused(net::status_text(status), calvorine_core::util::server_error_text(answer, {key_})));
  }
  auto parsed = json::parse(answer);
  if (!parsed) return std::unexpected("Failed to parse response: " + parsed.error().display());
  // Usable data is used whatever errors stand beside it: a field the key may not read is reported
  // there while the rest of the answer holds.
  const json::Value* data = parsed->is_object() ? parsed->find("data") : nullptr;
  if (data == nullptr || !data->is_object()) {
    // An answer of GraphQL errors alone says why in its first message.
    const json::Value* errors = parsed->is_object() ? parsed->find("errors") : nullptr;
    // `front` on an empty array is undefined, hence the emptiness test. A first error without a
    // readable message gives the general text below.
    if (errors != nullptr && errors->is_array() && !errors->as_array().empty()) {
      // Shown and logged: a server that echoes the key it was sent has it cut out here.
      std::string message = calvorine_core::util::server_error_text(text_of(errors->as_array().front(), "message"), {key_});
      return std::unexpected(message.empty() ? std::string("the API answered an error") : message);
    }
    return std::unexpected(std::string("Failed to parse response: the answer holds no data"));
  }
  // `data` points into the answer parsed in this call and dies with it, so it leaves as text.
  // Callers parse it again and find "issue" or "issues" at the top level.
  std::string out;
  json::write_json(out, *data);
  return out;
}

LinearResult<LinearIssue> LinearClient::get_issue(std::string_view issue_id) const {
  const std::string query = "query GetIssue($id: String!) { issue(id: $id) { " + std::string(kIssueFields) + " } }";
  auto data = post(request_body(query, json::Value::object({{"id", json::Value(issue_id)}})));
  if (!data) return std::unexpected(std::move(data).error());
  auto v = json::parse(*data);
  const json::Value* issue = v ? v->find("issue") : nullptr;
  // A null issue lands here as well, so an unknown id is reported as not found and not as a parse
  // failure.
  if (issue == nullptr || !issue->is_object()) return std::unexpected("issue " + std::string(issue_id) + " was not found");
  return issue_from(*issue);
}

// Follows the cursor from page to page, 250 issues at a time. An error on a later page discards
// what was gathered before it, so a success does not hide a failed request.
LinearResult<std::vector<LinearIssue>> LinearClient::list_all_issues() const {
  // Creation time does not change, so an issue edited during the walk keeps its place in the
  // order; sorting by update time could move it between pages.
  const std::string query = "query ListAllIssues($after: String) { issues(first: 250, after: $after, orderBy: createdAt) { nodes { " +
                            std::string(kIssueFields) + " } pageInfo { hasNextPage endCursor } } }";
  std::vector<LinearIssue> all;
  json::Value after;  // null: the first page
  // A server that keeps answering "more" with the same cursor must not loop forever.
  for (int page = 0; page < 10000; ++page) {
    // `after` is copied into the variables because the check at the end of the loop still compares
    // it with the new cursor.
    auto data = post(request_body(query, json::Value::object({{"after", after}})));
    if (!data) return std::unexpected(std::move(data).error());
    auto v = json::parse(*data);
    const json::Value* issues = v ? v->find("issues") : nullptr;
    const json::Value* nodes = issues != nullptr ? nodes_of(*v, "issues") : nullptr;
    if (nodes == nullptr) return std::unexpected(std::string("Failed to parse response: the answer holds no issues"));
    for (const auto& n : nodes->as_array()) {
      auto issue = issue_from(n);
      if (!issue) return std::unexpected(std::move(issue).error());
      all.push_back(std::move(*issue));
    }
    const json::Value* info = issues->find("pageInfo");
    const json::Value* more = info != nullptr && info->is_object() ? info->find("hasNextPage") : nullptr;
    // A missing or non-boolean flag counts as the last page.
    if (more == nullptr || more->kind() != json::Kind::Bool || !more->as_bool()) return all;
    std::string cursor = text_of(*info, "endCursor");
    // An empty cursor would give no place to go on from, and the one just sent would fetch the
    // same page again. Cursors that alternate get past this check and are stopped by the page
    // bound.
    if (cursor.empty() || (after.is_string() && after.as_string() == cursor)) return all;
    after = json::Value(cursor);
  }
  return all;
}

// Asks for one page of 50, most recently updated by the query's order. The issues found have empty
// comment lists because the query leaves comments out, which does not mean that they have none.
LinearResult<std::vector<LinearIssue>> LinearClient::search_issues(std::string_view query) const {
  const std::string document = "query SearchIssues($filter: IssueFilter) { issues(first: 50, filter: $filter, "
                               "orderBy: updatedAt) { nodes { " + std::string(kSearchFields) + " } } }";
  json::Value filter;
  // The shape of the text picks the filter. "ENG-42" asks for team key ENG, in any letter case,
  // and number 42; "login page" is looked for in the content. "utf-8" has the shape of an
  // identifier too and is looked up as number 8 of team utf.
  if (auto id = parse_identifier(query)) {
    filter = json::Value::object(
        {{"team", json::Value::object({{"key", json::Value::object({{"eqIgnoreCase", json::Value(id->team)}})}})},
         {"number", json::Value::object({{"eq", json::Value(id->number)}})}});
  } else {
    filter = json::Value::object({{"searchableContent", json::Value::object({{"contains", json::Value(query)}})}});
  }
  auto data = post(request_body(document, json::Value::object({{"filter", std::move(filter)}})));
  if (!data) return std::unexpected(std::move(data).error());
  auto v = json::parse(*data);
  const json::Value* nodes = v && v->find("issues") != nullptr ? nodes_of(*v, "issues") : nullptr;
  if (nodes == nullptr) return std::unexpected(std::string("Failed to parse response: the answer holds no issues"));
  std::vector<LinearIssue> found;
  for (const auto& n : nodes->as_array()) {
    // Holds the limit even if the server sends more than the 50 asked for.
    if (found.size() == 50) break;
    auto issue = issue_from(n);
    // One unreadable issue fails the whole search; the matches read before it are dropped.
    if (!issue) return std::unexpected(std::move(issue).error());
    found.push_back(std::move(*issue));
  }
  return found;
}

}  // namespace client

}  // namespace calvorine_lib::linear
