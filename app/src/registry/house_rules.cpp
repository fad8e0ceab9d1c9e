/*
 * Stores each house rule as a JSON definition beside a few columns used for filtering and order.
 * write normalises the rule, refuses a text the project already has, settles position and times,
 * and only then serialises, so the definition and the columns agree. Reading goes through
 * row_to_rule, where the columns win over the copies in the JSON. The rule passed to write is
 * changed in place, even when a later step fails.
 */
#include "registry/house_rules.h"

#include <algorithm>

#include "json/record.h"
#include "registry/projects.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::store::house_rules::HouseRule;

// Only "id" and "text" must be present; a definition lacking any other field still reads, with a
// default in its place.
template <>
constexpr auto record<HouseRule> = record_def(
    "HouseRule", field("id", &HouseRule::id), field("text", &HouseRule::text),
    field("repos", &HouseRule::repos).or_default(), field("paths", &HouseRule::paths).or_default(),
    field("status", &HouseRule::status).or_default(), field("home", &HouseRule::home).or_default(),
    field("audience", &HouseRule::audience).or_default(), field("evidence", &HouseRule::evidence).or_default(),
    field("position", &HouseRule::position).or_default(), field("createdAt", &HouseRule::created_at).or_default(),
    field("updatedAt", &HouseRule::updated_at).or_default());
}  // namespace calvorine_core::json

namespace calvorine_lib::store::house_rules {

CALVORINE_JSON_RECORD_IMPL(HouseRule)

using calvorine_core::util::trim;

namespace {

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 turns into 0x80. "é" is the
  // bytes C3 A9: C3 counts, A9 does not, so the result is 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string clean_path(const std::string& path) {
  // Brings the spellings of one path to a single form: " ./src/ui/ " becomes "src/ui". A lone "/"
  // becomes empty, which normalize_scope_list later drops. The view points into `trimmed`, so the
  // result is copied out before that string goes away.
  std::string_view p;
  const std::string trimmed = trim(path);
  p = trimmed;
  while (p.starts_with("./")) p.remove_prefix(2);
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

HouseRuleStatus status_from_column(std::string_view text) {
  if (text == "accepted") return HouseRuleStatus::Accepted;
  if (text == "dismissed") return HouseRuleStatus::Dismissed;
  // Any other text, an unknown one included, reads as a candidate and never as accepted.
  return HouseRuleStatus::Candidate;
}

}  // namespace

void normalize_scope_list(std::vector<std::string>& list) {
  std::vector<std::string> kept;
  for (const auto& entry : list) {
    std::string t = trim(entry);
    if (t.empty() || std::find(kept.begin(), kept.end(), t) != kept.end()) continue;
    kept.push_back(std::move(t));
  }
  list = std::move(kept);
}

Result<void> normalize_house_rule(HouseRule& rule) {
  rule.text = trim(rule.text);
  if (rule.text.empty()) return std::unexpected(StoreError::other("a house rule needs its text"));
  // Counted after trimming, so surrounding blanks do not use up the limit; exactly kMaxRuleChars
  // characters still pass.
  const std::size_t count = char_count(rule.text);
  if (count > kMaxRuleChars) {
    return std::unexpected(StoreError::other("a house rule is one or two sentences (" + std::to_string(kMaxRuleChars) +
                                             " characters at most) — this one is " + std::to_string(count) +
                                             ". Shorten it: it rides in every matching prompt."));
  }
  rule.evidence = trim(rule.evidence);
  // A steward rule has no repository or path scope and always lives in the prompt, so whatever the
  // caller set for these is discarded.
  if (rule.audience == HouseRuleAudience::Steward) {
    rule.repos.clear();
    rule.paths.clear();
    rule.home = HouseRuleHome::Prompt;
    return {};
  }
  normalize_scope_list(rule.repos);
  // Paths are cleaned before repeats are removed, so "./src" and "src/" end up as one entry.
  for (auto& path : rule.paths) path = clean_path(path);
  normalize_scope_list(rule.paths);
  return {};
}

Result<RowResult> row_to_rule(const sqlite::Statement& row) {
  std::string id = CV_TRY(row.column_text(0));
  const std::string status = CV_TRY(row.column_text(1));
  const std::int64_t position = CV_TRY(row.column_i64(2));
  const std::string definition = CV_TRY(row.column_text(3));
  const std::int64_t created_at = CV_TRY(row.column_i64(4));
  const std::int64_t updated_at = CV_TRY(row.column_i64(5));
  auto rule = json::from_text<HouseRule>(definition);
  if (!rule) return RowResult(std::move(rule).error());
  // The JSON carries these fields too, but the columns are what the queries sort by, so their
  // values replace the parsed ones.
  rule->id = std::move(id);
  rule->status = status_from_column(status);
  rule->position = position;
  rule->created_at = created_at;
  rule->updated_at = updated_at;
  return RowResult(std::move(*rule));
}

Result<std::vector<HouseRule>> list(sqlite::Connection& db, const std::string& project_id) {
  const std::string key = CV_TRY(registry::shared_scope_key(db, project_id));
  auto stmt = CV_TRY(db.prepare(
      "SELECT id, status, position, definition, created_at, updated_at FROM house_rules WHERE project_id = ?1 "
      "ORDER BY position, created_at"));
  CV_TRY_VOID(stmt.bind(1, key));
  std::vector<HouseRule> out;
  while (CV_TRY(stmt.step())) {
    RowResult row = CV_TRY(row_to_rule(stmt));
    if (auto* bad = std::get_if<json::Error>(&row)) {
      calvorine_core::util::log_line("skipping unreadable house rule: " + bad->display());
      continue;
    }
    out.push_back(std::move(std::get<HouseRule>(row)));
  }
  return out;
}

Result<void> write(sqlite::Connection& db, const std::string& project_id, HouseRule& rule, std::int64_t now,
                   bool restoring) {
  CV_TRY_VOID(normalize_house_rule(rule));
  const std::string key = CV_TRY(registry::shared_scope_key(db, project_id));
  {
    // Leaving out the rule's own id lets it be saved again with its text unchanged. NOCASE folds
    // ASCII letters only, so "Use tabs" and "use TABS" collide. The text was trimmed above, as
    // stored ones were, so outer blanks make no difference.
    auto stmt = CV_TRY(db.prepare(
        "SELECT id FROM house_rules WHERE project_id = ?1 AND id != ?2 "
        "AND json_extract(definition, '$.text') = ?3 COLLATE NOCASE LIMIT 1"));
    CV_TRY_VOID(stmt.bind_all(key, rule.id, rule.text));
    if (CV_TRY(stmt.step())) {
      return std::unexpected(StoreError::other("a house rule with exactly this text already exists in this project"));
    }
  }
  bool existing = false;
  {
    auto stmt = CV_TRY(db.prepare("SELECT position, created_at FROM house_rules WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind(1, rule.id));
    if (CV_TRY(stmt.step())) {
      existing = true;
      // A stored rule keeps its place and creation time whatever the caller passed, even when
      // restoring.
      rule.position = CV_TRY(stmt.column_i64(0));
      rule.created_at = CV_TRY(stmt.column_i64(1));
    }
  }
  if (!existing && !restoring) {
    // A new rule goes to the end: with a highest position of 4 it gets 5. In a project without
    // rules MAX is NULL, COALESCE gives -1, and the first rule gets 0.
    auto stmt = CV_TRY(db.prepare("SELECT COALESCE(MAX(position), -1) FROM house_rules WHERE project_id = ?1"));
    CV_TRY_VOID(stmt.bind(1, key));
    CV_TRY(stmt.step());
    rule.position = CV_TRY(stmt.column_i64(0)) + 1;
    rule.created_at = now;
  }
  rule.updated_at = now;
  // Must follow the settling of position and times above, because the text includes them.
  const std::string definition = json::to_text(rule);
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO house_rules (id, project_id, status, position, definition, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET status = excluded.status, "
      "definition = excluded.definition, updated_at = excluded.updated_at"));
  CV_TRY_VOID(
      stmt.bind_all(rule.id, key, to_string(rule.status), rule.position, definition, rule.created_at, rule.updated_at));
  CV_TRY(stmt.step());
  return {};
}

Result<void> remove(sqlite::Connection& db, const std::string& id) {
  auto stmt = CV_TRY(db.prepare("DELETE FROM house_rules WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, id));
  CV_TRY(stmt.step());
  return {};
}

}  // namespace calvorine_lib::store::house_rules
