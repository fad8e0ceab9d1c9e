// How tasks and comments are shown to agents.
#include <algorithm>

#include "domain/project_config.h"
#include "json/codec.h"
#include "store/labels.h"
#include "task_tools/task_tools.h"
#include "util/text.h"

namespace calvorine_machine::mcp::tools {

using calvorine_core::domain::Comment;

// Shapes what an agent reads of a task. The JSON path starts from a copy of the stored task with
// deleted comments and seen marks removed, and author names and label definitions are then set on
// the resulting value. The flag path works on the stored comments instead, because it needs the
// seen marks that the JSON no longer has: unseen flagged comments are picked out and rendered as a
// markdown notice with their ages.
std::expected<json::Value, StoreError> agent_json(const Task& task) {
  Task copy = task;
  std::erase_if(copy.comments, [](const Comment& c) { return c.deleted_at.has_value(); });
  for (Comment& c : copy.comments) c.seen_at.reset();
  copy.description_seen_at.reset();
  return to_value(copy);  // the record codec, found by argument lookup
}

// Accepts one task or an array of tasks and gathers the author ids first, so the host is asked
// once for the whole batch. The pointers kept in between stay valid because no array grows before
// the names are set.
void name_comment_authors(ToolHost& host, const TaskScope& scope, json::Value& value) {
  std::vector<json::Value*> tasks;
  if (value.is_array()) {
    for (json::Value& v : value.as_array()) tasks.push_back(&v);
  } else {
    tasks.push_back(&value);
  }
  std::vector<json::Value*> comments;
  std::vector<std::string> ids;
  for (json::Value* t : tasks) {
    if (!t->is_object()) continue;
    for (auto& [key, member] : t->as_object()) {
      if (key != "comments" || !member.is_array()) continue;
      for (json::Value& c : member.as_array()) {
        if (!c.is_object()) continue;
        const json::Value* user = c.find("authorUserId");
        // Comments without a string id are left out here, which is what lets the last loop
        // dereference the find result unchecked.
        if (user == nullptr || !user->is_string()) continue;
        comments.push_back(&c);
        ids.push_back(user->as_string());
      }
    }
  }
  if (ids.empty()) return;
  const auto names = host.author_names(scope.project_id, ids);
  for (json::Value* c : comments) {
    auto it = names.find(c->find("authorUserId")->as_string());
    if (it != names.end()) c->set("authorName", json::Value(it->second));
  }
}

// Definitions are an extra: if the project's labels cannot be listed, the task is left as it was
// and the read goes on.
void define_labels(Connection& conn, json::Value& task) {
  const json::Value* labels = task.find("labels");
  if (labels == nullptr || !labels->is_array()) return;
  std::vector<std::string> names;
  for (const json::Value& l : labels->as_array()) {
    if (l.is_string()) names.push_back(l.as_string());
  }
  if (names.empty()) return;
  auto project_labels = calvorine_core::store::events::list_labels(conn);
  if (!project_labels) return;
  json::Array defs;
  for (const std::string& name : names) {
    const std::string key = calvorine_core::domain::label_key(name);
    auto it = std::ranges::find_if(*project_labels, [&](const auto& l) {
      return calvorine_core::domain::label_key(l.name) == key;
    });
    if (it == project_labels->end()) continue;
    auto guidance = it->agent_guidance();
    // A label with neither text is skipped; one with a single text gets null for the other.
    if (!it->description && !guidance) continue;
    json::Value def = json::Value(json::Object{});
    def.set("name", json::Value(it->name));
    def.set("description", it->description ? json::Value(*it->description) : json::Value(nullptr));
    def.set("agentBriefing", guidance ? json::Value(*guidance) : json::Value(nullptr));
    defs.push_back(std::move(def));
  }
  if (!defs.empty() && task.is_object()) task.set("labelDefinitions", json::Value(std::move(defs)));
}

// Example: body "Done.\n" and caption "Login [new]" with attachment id a1 give "Done.", a blank
// line, then "![Login  new](attachment:a1)". A body of whitespace alone yields just the
// references.
std::string with_image_refs(const std::string& body,
                            const std::vector<calvorine_core::domain::CaseScreenshot>& shots) {
  std::string refs;
  for (const auto& shot : shots) {
    std::string label = calvorine_core::util::trim(shot.caption);
    if (label.empty()) label = shot.filename;
    // Brackets and line breaks could end the image's alt text early, so they become spaces; the
    // second trim removes those left at the ends.
    for (char& c : label) {
      if (c == '\n' || c == '\r' || c == '[' || c == ']') c = ' ';
    }
    label = calvorine_core::util::trim(label);
    if (!refs.empty()) refs += "\n\n";
    refs += "![" + label + "](attachment:" + shot.attachment_id + ")";
  }
  std::string kept = body;
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\n' || kept.back() == '\t' || kept.back() == '\r')) {
    kept.pop_back();
  }
  if (kept.empty()) return refs;
  return kept + "\n\n" + refs;
}

// Both times are in milliseconds and units round down: a difference of 7,500,000 is 2 hours 5
// minutes and reads "2 hours ago". A time in the future counts as "just now".
std::string relative_age(std::int64_t at, std::int64_t now) {
  const std::int64_t d = std::max<std::int64_t>(now - at, 0);
  constexpr std::int64_t kMinute = 60'000;
  constexpr std::int64_t kHour = 60 * kMinute;
  constexpr std::int64_t kDay = 24 * kHour;
  if (d < kMinute) return "just now";
  if (d < 2 * kMinute) return "1 minute ago";
  if (d < kHour) return std::to_string(d / kMinute) + " minutes ago";
  if (d < 2 * kHour) return "1 hour ago";
  if (d < kDay) return std::to_string(d / kHour) + " hours ago";
  if (d < 2 * kDay) return "1 day ago";
  return std::to_string(d / kDay) + " days ago";
}

std::optional<std::string> flag_notice(const std::vector<Comment>& flagged, std::int64_t now) {
  if (flagged.empty()) return std::nullopt;
  std::string out = "\n\n---\n\n";
  out += flagged.size() == 1
             ? "**The user flagged a comment on this task for you.** They asked for it to reach you specifically, "
               "so read it now:\n"
             : "**The user flagged comments on this task for you.** They asked for these to reach you "
               "specifically, so read them now:\n";
  for (const Comment& c : flagged) {
    out += "\n> _(written " + relative_age(c.created_at, now) + ")_\n";
    std::string_view rest = c.body;
    // Each line gets its own "> " so a comment of several lines stays inside the quote. A final
    // newline adds no empty quoted line, since nothing is left after it.
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out += "> ";
      out += line;
      out += "\n";
      // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
      // not end.
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  out +=
      "\nThis is the user's current instruction on the task; take it into account from here on. It is not an "
      "interrupt — finish what you are part-way through if stopping would leave something broken — but if it "
      "changes what you should be doing, say so with `add_comment` rather than changing course silently. The user "
      "can see that you have now been given this, so there is no need to confirm receipt.";
  return out;
}

std::vector<Comment> pending_flags(const Task& task) {
  std::vector<Comment> out;
  for (const Comment& c : task.comments) {
    if (!c.deleted_at && c.flagged_at && !c.seen_at) out.push_back(c);
  }
  return out;
}

}  // namespace calvorine_machine::mcp::tools
