/*
 * Reads and writes the single-select and date fields of a repository's issues through GraphQL
 * calls run by gh. The field catalogue, which supplies the ids that writes need, is shared between
 * callers in a mutex-guarded cache per repository, while an issue's values are fetched anew each
 * time. A read binds the mapping's priority and due-date names to catalogue entries, fetches the
 * issue's values and converts the matching ones. A write binds the same way, prepares one set or
 * clear per changed field, then reads the issue for its node id before sending the mutations one
 * by one.
 */
#include "tracker_github/github_fields.h"

#include <iostream>
#include <map>
#include <mutex>

#include "util/text.h"

namespace calvorine_lib::github::fields {

namespace {

using calvorine_core::util::trim;
using Clock = std::chrono::steady_clock;

// At most this many fields and values are read; there is no paging.
constexpr std::string_view kPage = "50";

// The inline fragments limit the useful nodes to two types; a node of another type comes back with
// only its __typename, which field_from_node rejects.
constexpr std::string_view kCatalogQuery =
    "\nquery($owner:String!,$name:String!){\n  repository(owner:$owner,name:$name){\n    viewerCanSeeIssueFields\n"
    "    issueFields(first:$PAGE){\n      nodes{\n        __typename\n"
    "        ... on IssueFieldSingleSelect { id name options { id name } }\n"
    "        ... on IssueFieldDate { id name }\n      }\n    }\n  }\n}";
// Asks for the issue's node id beside its values because the mutations address an issue by that
// id, not by its number.
constexpr std::string_view kValuesQuery =
    "\nquery($owner:String!,$name:String!,$number:Int!){\n  repository(owner:$owner,name:$name){\n"
    "    issue(number:$number){\n      id\n      viewerCanSetFields\n      issueFieldValues(first:$PAGE){\n"
    "        nodes{\n          __typename\n          ... on IssueFieldSingleSelectValue {\n            value\n"
    "            field { ... on IssueFieldSingleSelect { name } }\n          }\n"
    "          ... on IssueFieldDateValue {\n            value\n            field { ... on IssueFieldDate { name } }\n"
    "          }\n        }\n      }\n    }\n  }\n}";
// The variable names here must match the "issueId=", "fieldId=" and "optionId=" words that set
// builds. A single-select value is written by option id, whereas the values query reads it back as
// the option's text.
constexpr std::string_view kSetOption =
    "\nmutation($issueId:ID!,$fieldId:ID!,$optionId:ID!){\n  setIssueFieldValue(input:{\n"
    "    issueId:$issueId, issueFields:[{fieldId:$fieldId, singleSelectOptionId:$optionId}]\n"
    "  }){ clientMutationId }\n}";
constexpr std::string_view kSetDate =
    "\nmutation($issueId:ID!,$fieldId:ID!,$dateValue:String!){\n  setIssueFieldValue(input:{\n"
    "    issueId:$issueId, issueFields:[{fieldId:$fieldId, dateValue:$dateValue}]\n  }){ clientMutationId }\n}";
// Takes no value variable: delete:true removes whatever the field holds, whichever kind it is, so
// one text serves both kinds.
constexpr std::string_view kClear =
    "\nmutation($issueId:ID!,$fieldId:ID!){\n  setIssueFieldValue(input:{\n"
    "    issueId:$issueId, issueFields:[{fieldId:$fieldId, delete:true}]\n  }){ clientMutationId }\n}";

// Builds the "query=" word for gh. "$PAGE" is filled in here because no query declares it as a
// GraphQL variable: "issueFields(first:$PAGE)" becomes "issueFields(first:50)", while "$owner" and
// the others stay for gh to bind.
std::string query_word(std::string_view query) {
  std::string q(query);
  // Searching again from the same position is enough, and the loop ends, because the inserted text
  // contains no "$PAGE".
  for (auto at = q.find("$PAGE"); at != std::string::npos; at = q.find("$PAGE", at)) q.replace(at, 5, kPage);
  return "query=" + q;
}

// Catalogues by the client's repository text, byte for byte; entries are replaced, never removed.
struct Cache {
  // Guards entries; hold it for lookups and stores only, not while gh runs.
  std::mutex mutex;
  // Each entry pairs the time its fetch was asked for with the fields that came back, which may be
  // an empty list.
  std::map<std::string, std::pair<Clock::time_point, std::vector<IssueField>>> entries;
};
Cache& cache() {
  // Built on first use; the language makes that initialisation happen once even when several
  // threads arrive together.
  static Cache c;
  return c;
}

// Follows the keys one level at a time and gives null at the first missing one. The result points
// into root, so root must outlive it. A key that is present with a JSON null yields a pointer to
// that null, not a null pointer.
const json::Value* path(const json::Value& root, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &root;
  for (auto k : keys) {
    at = at->find(k);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// Missing and non-text members both read as empty, so callers need only one check for either case.
std::string text_at(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return (v != nullptr && v->is_string()) ? v->as_string() : std::string();
}

// Accepts null so that the result of a find can be passed straight in.
bool is_text(const json::Value* v) { return v != nullptr && v->is_string(); }

GhResult<json::Value> parse_answer(const std::string& out) {
  auto parsed = json::parse(out);
  if (!parsed) return std::unexpected("failed to parse gh graphql: " + parsed.error().display());
  return std::move(*parsed);
}

// Fails for a malformed repository name, a failed gh run or unparsable output. An answer that
// lacks the expected members gives an empty list instead.
GhResult<std::vector<IssueField>> fetch_catalog(const GithubClient& client) {
  auto repo = split_repo(client.repo());
  if (!repo) return std::unexpected(std::move(repo).error());
  auto out = client.graphql({"-f", query_word(kCatalogQuery), "-f", "owner=" + repo->first, "-f", "name=" + repo->second});
  if (!out) return std::unexpected(std::move(out).error());
  auto answer = parse_answer(*out);
  if (!answer) return std::unexpected(std::move(answer).error());
  std::vector<IssueField> fields;
  const json::Value* repository = path(*answer, {"data", "repository"});
  if (repository == nullptr) return fields;
  // Only an explicit false hides the fields; a missing or null flag lets them be read.
  if (const json::Value* see = repository->find("viewerCanSeeIssueFields");
      see != nullptr && see->kind() == json::Kind::Bool && !see->as_bool()) {
    return fields;
  }
  const json::Value* nodes = path(*repository, {"issueFields", "nodes"});
  if (nodes == nullptr || !nodes->is_array()) return fields;
  for (const auto& node : nodes->as_array()) {
    if (auto f = field_from_node(node)) fields.push_back(std::move(*f));
  }
  return fields;
}

// The first value of the field's kind whose name is the field's, ignoring ASCII case.
const FieldValue* value_of(const IssueFieldValues& read, const IssueField& field) {
  // Only the catalogue's name needs trimming: value_from_node has already trimmed the field name
  // held in each value.
  const std::string name = trim(field.name);
  for (const auto& v : read.values) {
    if (v.kind == field.kind && calvorine_core::util::ascii_equal_ignore_case(v.field, name)) return &v;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> IssueField::option_names() const {
  std::vector<std::string> out;
  out.reserve(options.size());
  for (const auto& o : options) out.push_back(o.name);
  return out;
}

// Splits at the first slash after trimming: " acme/tool " gives "acme" and "tool". No slash, a
// leading one or a trailing one is an error, which quotes the text untrimmed.
GhResult<std::pair<std::string, std::string>> split_repo(std::string_view repo) {
  const std::string t = trim(repo);
  const auto slash = t.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == t.size()) {
    return std::unexpected("`" + std::string(repo) + "` is not an owner/repo");
  }
  return std::pair{t.substr(0, slash), t.substr(slash + 1)};
}

std::optional<IssueField> field_from_node(const json::Value& node) {
  if (!node.is_object()) return std::nullopt;
  IssueField f;
  const std::string type = text_at(node, "__typename");
  if (type == "IssueFieldSingleSelect") f.kind = IssueFieldKind::SingleSelect;
  else if (type == "IssueFieldDate") f.kind = IssueFieldKind::Date;
  else return std::nullopt;
  const json::Value* id = node.find("id");
  const json::Value* name = node.find("name");
  // The id becomes the fieldId of later mutations, so a field without one could never be written
  // and is dropped.
  if (!is_text(id) || id->as_string().empty()) return std::nullopt;
  if (!is_text(name) || trim(name->as_string()).empty()) return std::nullopt;
  f.id = id->as_string();
  f.name = name->as_string();
  if (const json::Value* options = node.find("options"); options != nullptr && options->is_array()) {
    for (const auto& o : options->as_array()) {
      // A malformed option is skipped alone; the field and its other options are kept.
      if (!o.is_object() || !is_text(o.find("id")) || !is_text(o.find("name"))) continue;
      f.options.push_back(FieldOption{o.find("id")->as_string(), o.find("name")->as_string()});
    }
  }
  return f;
}

std::optional<FieldValue> value_from_node(const json::Value& node) {
  if (!node.is_object()) return std::nullopt;
  FieldValue v;
  const std::string type = text_at(node, "__typename");
  if (type == "IssueFieldSingleSelectValue") v.kind = IssueFieldKind::SingleSelect;
  else if (type == "IssueFieldDateValue") v.kind = IssueFieldKind::Date;
  else return std::nullopt;
  const json::Value* field = node.find("field");
  const json::Value* name = field != nullptr ? field->find("name") : nullptr;
  const json::Value* value = node.find("value");
  if (!is_text(name) || !is_text(value)) return std::nullopt;
  v.field = trim(name->as_string());
  v.value = trim(value->as_string());
  // A blank value is dropped here, so read_fields sees it just as it sees a field with no value.
  if (v.field.empty() || v.value.empty()) return std::nullopt;
  return v;
}

// Uses the present time; the overload below takes the time as an argument, so the age of an entry
// can be judged against a chosen moment.
std::vector<IssueField> catalog(const GithubClient& client) { return catalog(client, Clock::now()); }

std::vector<IssueField> catalog(const GithubClient& client, Clock::time_point now) {
  const std::string& repo = client.repo();
  {
    std::lock_guard lock(cache().mutex);
    // The cast drops fractions of a second, so an entry aged 599.9 seconds counts as 599 and is
    // served, while one aged 600 is fetched again.
    auto hit = cache().entries.find(repo);
    if (hit != cache().entries.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - hit->second.first).count() <= 599) {
      // The list is copied while the lock is still held, so a later replacement of the entry
      // cannot touch what the caller got.
      return hit->second.second;
    }
  }
  // gh runs without the lock: two callers that miss together both fetch, and the later store wins.
  auto fetched = fetch_catalog(client);
  // A failure is stored below as an empty catalogue, so for that entry's lifetime callers see no
  // fields and gh is not asked again.
  if (!fetched) std::cerr << "tracker: could not read the issue fields of " << repo << ": " << fetched.error() << std::endl;
  std::vector<IssueField> fields = fetched ? std::move(*fetched) : std::vector<IssueField>{};
  std::lock_guard lock(cache().mutex);
  cache().entries.insert_or_assign(repo, std::pair{now, fields});
  return fields;
}

// An answer without the issue object is a success with an empty issue_id and no values, so callers
// must check the id before using it.
GhResult<IssueFieldValues> values(const GithubClient& client, std::int64_t number) {
  auto repo = split_repo(client.repo());
  if (!repo) return std::unexpected(std::move(repo).error());
  // The number goes with "-F", which makes gh send it as a number to suit "$number:Int!"; "-f"
  // would send it as text.
  auto out = client.graphql({"-f", query_word(kValuesQuery), "-f", "owner=" + repo->first, "-f", "name=" + repo->second,
                             "-F", "number=" + std::to_string(number)});
  if (!out) return std::unexpected(std::move(out).error());
  auto answer = parse_answer(*out);
  if (!answer) return std::unexpected(std::move(answer).error());
  IssueFieldValues read;
  const json::Value* issue = path(*answer, {"data", "repository", "issue"});
  if (issue == nullptr || !issue->is_object()) return read;
  read.issue_id = text_at(*issue, "id");
  const json::Value* nodes = path(*issue, {"issueFieldValues", "nodes"});
  if (nodes == nullptr || !nodes->is_array()) return read;
  for (const auto& node : nodes->as_array()) {
    if (auto v = value_from_node(node)) read.values.push_back(std::move(*v));
  }
  return read;
}

// Sends one mutation per write, in order, and stops at the first failure; writes sent before it
// stay in effect.
GhResult<void> set(const GithubClient& client, std::string_view issue_id, const std::vector<FieldWrite>& writes) {
  if (issue_id.empty()) return std::unexpected(std::string("the issue has no node id to set fields on"));
  for (const auto& w : writes) {
    // The empty second word holds the place of the query, which is filled in below once the kind
    // of action is known.
    std::vector<std::string> words{"-f", "", "-f", "issueId=" + std::string(issue_id), "-f", "fieldId=" + w.field_id};
    if (const auto* option = std::get_if<FieldWrite::SetOption>(&w.action)) {
      words[1] = query_word(kSetOption);
      words.insert(words.end(), {"-f", "optionId=" + option->option_id});
    } else if (const auto* date = std::get_if<FieldWrite::SetDate>(&w.action)) {
      words[1] = query_word(kSetDate);
      words.insert(words.end(), {"-f", "dateValue=" + date->date});
    } else {
      words[1] = query_word(kClear);
    }
    auto out = client.graphql(std::move(words));
    if (!out) return std::unexpected(std::move(out).error());
  }
  return {};
}

BoundFields bound(const GithubClient& client, const tf::FieldMapping& mapping) {
  BoundFields b;
  // With both names blank nothing can be bound, so the catalogue is not even looked up.
  if (trim(mapping.priority_field).empty() && trim(mapping.due_date_field).empty()) return b;
  for (auto& f : catalog(client)) {
    if (!b.priority && f.kind == IssueFieldKind::SingleSelect && tf::same_field(mapping.priority_field, f.name)) {
      // Copied because the catalogue list is a temporary that ends with the loop. The first
      // matching field wins, since a bound one is not replaced.
      b.priority = f;
    } else if (!b.due_date && f.kind == IssueFieldKind::Date && tf::same_field(mapping.due_date_field, f.name)) {
      b.due_date = f;
    }
  }
  return b;
}

IssueFields read_fields(const GithubClient& client, const tf::FieldMapping& mapping, std::int64_t number) {
  IssueFields out;
  const BoundFields b = bound(client, mapping);
  if (!b.priority && !b.due_date) return out;
  auto read = values(client, number);
  if (!read) {
    std::cerr << "tracker: could not read the fields of issue " << number << ": " << read.error() << std::endl;
    return out;
  }
  out.issue_id = read->issue_id;
  if (b.priority) {
    const FieldValue* v = value_of(*read, *b.priority);
    const std::string text = v != nullptr ? trim(v->value) : std::string();
    // No value gives a carried empty. A text that the mapping turns into no priority assigns
    // nothing, leaving the member as it was constructed.
    if (text.empty()) {
      out.fields.priority = tf::Carried<tf::Priority>::of_empty();
    } else if (auto p = mapping.priority_from_option(text)) {
      out.fields.priority = tf::Carried<tf::Priority>::of(*p);
    }
  }
  if (b.due_date) {
    const FieldValue* v = value_of(*read, *b.due_date);
    const std::string text = v != nullptr ? trim(v->value) : std::string();
    out.fields.due_date = text.empty() ? tf::Carried<std::string>::of_empty() : tf::Carried<std::string>::of(text);
  }
  return out;
}

GhResult<void> write_fields(const GithubClient& client, const tf::FieldMapping& mapping, std::int64_t number,
                            const FieldChanges& changes) {
  const BoundFields b = bound(client, mapping);
  std::vector<FieldWrite> writes;
  if (changes.priority && b.priority) {
    // Starts as a clear and turns into a set only when the mapped name matches an option, ignoring
    // ASCII case and outer blanks: "high" picks the id of "High ".
    FieldWrite w{b.priority->id, FieldWrite::Clear{}};
    if (auto name = mapping.option_for_priority(*changes.priority, b.priority->option_names())) {
      const std::string want = trim(*name);
      for (const auto& o : b.priority->options) {
        if (!calvorine_core::util::ascii_equal_ignore_case(trim(o.name), want)) continue;
        w.action = FieldWrite::SetOption{o.id};
        break;
      }
    }
    writes.push_back(std::move(w));
  }
  if (changes.due_date && b.due_date) {
    // Two levels of optional: an absent outer one leaves the date alone, while an absent or blank
    // inner one clears it.
    const std::string date = changes.due_date->has_value() ? trim(**changes.due_date) : std::string();
    if (date.empty()) writes.push_back(FieldWrite{b.due_date->id, FieldWrite::Clear{}});
    else writes.push_back(FieldWrite{b.due_date->id, FieldWrite::SetDate{date}});
  }
  // Changes to fields that are not bound count as success and cost no read of the issue.
  if (writes.empty()) return {};
  // Only the node id is wanted; values that cannot be read leave it empty and set refuses.
  const IssueFields current = read_fields(client, mapping, number);
  return set(client, current.issue_id, writes);
}

}  // namespace calvorine_lib::github::fields
