/*
 * Drafts a title and description for the task that takes over a merged task's unfinished
 * sub-tasks. draft_follow_up_task reads the project key and the tasks, keeps the open sub-tasks,
 * sends them to the model as a prompt and reads the JSON that comes back. Store errors and a task
 * with nothing left over are returned as errors; a missing client, a failed call or an unreadable
 * reply gives the plain draft instead. The open sub-tasks are passed along as pointers into the
 * loaded list, which has to stay in place until the draft is made.
 */
#include "ai/follow_up.h"

#include <cstdio>

#include "ai/assists.h"
#include "ai/types.h"
#include "json/write.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "util/text.h"

namespace calvorine_lib::ai::follow_up {

namespace util = calvorine_core::util;
namespace events = calvorine_core::store::events;
using calvorine_core::domain::TaskState;
using client::AiProvider;

// The member names in the last line are the ones parse_draft looks up, so both must change
// together. The length asked for here is under 80 characters; parse_draft tolerates up to 120.
const char* const kPreamble =
    "You file follow-up tasks in a software project's task tracker. A task has just been merged while some of its "
    "sub-tasks were still unfinished; those sub-tasks are being moved under one new task, which picks up where the "
    "merged one left off. You write that new task's title and description.\n\n"
    "The title is short (under 80 characters) and imperative, and names what the leftover work achieves together. "
    "It is neither \"Follow-up\" nor \"Leftovers\", and not a list of the sub-tasks.\n\n"
    "The description is Markdown: open with one or two sentences saying what this task is for, as the natural next "
    "step after the merged one (refer to it by its label, e.g. VOQ-12). Then a short paragraph on the common thread "
    "of the leftover work and what done looks like. Do not list the sub-tasks one by one — they are filed under the "
    "task and shown there. No headings. At most about 120 words.\n\n"
    "Use only what you are given; do not invent requirements.\n\n"
    "Answer with only a JSON object: {\"title\": \"...\", \"description\": \"...\"}";

void write_json(std::string& out, const FollowUpDraft& d) {
  out += "{\"title\":";
  calvorine_core::json::write_string(out, d.title);
  out += ",\"description\":";
  calvorine_core::json::write_string(out, d.description);
  out += d.drafted_by_ai ? ",\"draftedByAi\":true}" : ",\"draftedByAi\":false}";
}

std::string clip(std::string_view text, std::size_t n) {
  const std::string trimmed = util::trim(text);
  const std::string cut = util::cut_chars(trimmed, n);
  // The sizes are in bytes, but the cut is a prefix of the trimmed text, so a smaller size means
  // characters were dropped. The mark comes on top of the limit: a cut at 600 gives 601
  // characters.
  return cut.size() < trimmed.size() ? cut + "…" : trimmed;
}

std::vector<const Task*> leftovers(const std::vector<Task>& subtasks) {
  std::vector<const Task*> out;
  for (const auto& t : subtasks) {
    // Points into the caller's vector, which must neither go away nor reallocate while the result
    // is in use.
    if (t.state != TaskState::Done && t.state != TaskState::Canceled) out.push_back(&t);
  }
  return out;
}

std::string label(std::string_view project_key, const Task& task) {
  if (project_key.empty()) return "#" + std::to_string(task.number);
  return std::string(project_key) + "-" + std::to_string(task.number);
}

std::string build_prompt(std::string_view project_key, const Task& merged, const std::vector<const Task*>& left) {
  std::string out = "The merged task: " + label(project_key, merged) + " — " + util::trim(merged.title) + "\n";
  const std::string description = clip(merged.description, 2000);
  if (!description.empty()) out += "Its description:\n" + description + "\n";
  out += "\nThe " + std::to_string(left.size()) + " unfinished sub-task(s) being moved:\n";
  for (const Task* t : left) {
    out += "\n- " + label(project_key, *t) + " — " + util::trim(t->title) + "\n";
    // Each sub-task gets a smaller allowance than the merged task's 2000 characters, since there
    // may be many of them; one without a description is left as its bullet line.
    const std::string text = clip(t->description, 600);
    if (text.empty()) continue;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = text.find('\n', start);
      // Indents every line so that a description of several lines stays under its own bullet:
      // "a\nb" becomes "  a" and "  b", each with a line feed. The last piece has no line feed
      // after it, which is what ends the loop.
      out += "  " + text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return out;
}

std::optional<FollowUpDraft> parse_draft(std::string_view reply) {
  const auto object = types::extract_json_object(reply);
  if (!object) return std::nullopt;
  const auto* title = object->find("title");
  const auto* description = object->find("description");
  // Both members must be strings, and below also non-blank; a half-usable reply is turned down
  // whole, so a draft never mixes the model's words with the plain ones.
  if (title == nullptr || description == nullptr || !title->is_string() || !description->is_string()) {
    return std::nullopt;
  }
  const std::string whole_title = util::trim(title->as_string());
  std::string text = util::trim(description->as_string());
  if (whole_title.empty() || text.empty()) return std::nullopt;
  // A title has to be one line. "Fix cache\r\nand more" is cut at the line feed and then loses its
  // carriage return, leaving "Fix cache". Without a line feed, find gives npos and substr keeps
  // the whole title.
  std::string first = whole_title.substr(0, whole_title.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  return FollowUpDraft{util::cut_chars(util::trim(first), 120), std::move(text), true};
}

// Needs nothing but the tasks themselves, so it cannot fail for want of a model; its false flag
// lets the receiver tell it from a model's draft.
FollowUpDraft fallback_draft(std::string_view project_key, const Task& merged, const std::vector<const Task*>& left) {
  const std::string title = util::trim(merged.title);
  return FollowUpDraft{"Follow up on " + title,
                       "Picks up where " + label(project_key, merged) + " (" + title + ") left off: the " +
                           std::to_string(left.size()) + (left.size() == 1 ? " sub-task" : " sub-tasks") +
                           " still open when it merged.",
                       false};
}

CmdResult<FollowUpDraft> draft_follow_up_task(AppState& state, const std::string& project_id,
                                              const std::string& task_id) {
  const std::string key = CV_TRY(state.with_registry([&](store::Registry& reg) -> CmdResult<std::string> {
    return CV_TRY(store::registry::get_project(reg, project_id)).key;
  }));
  Task merged;
  std::vector<Task> subtasks;
  // The tasks are copied out to locals so that the model call, which can take up to the client's
  // time limit, runs after both the registry and the ledger callbacks have returned.
  CV_TRY_VOID(state.with_ledger(project_id, [&](commands::sqlite::Connection& conn) -> CmdResult<void> {
    merged = CV_TRY(events::get_task(conn, task_id));
    subtasks = CV_TRY(events::list_subtasks(conn, task_id));
    return {};
  }));
  const std::vector<const Task*> left = leftovers(subtasks);
  // Checked before a client is made, so a task with nothing left over costs no request.
  if (left.empty()) return std::unexpected(commands::StoreError::other("this task has no unfinished sub-tasks"));
  auto client = assists::ai_client(state);
  if (!client) return fallback_draft(key, merged, left);
  const bool openai = client->provider() == AiProvider::OpenAI;
  // Reasoning tokens count towards OpenAI's output limit, so its allowance is larger than the
  // short JSON answer alone would need.
  auto reply = client->complete_with_limit(openai ? "gpt-5-mini" : "claude-haiku-4-5", kPreamble,
                                           build_prompt(key, merged, left), openai ? 4096 : 1024);
  if (!reply) {
    // The reason goes to standard error alone; the caller sees a normal draft with drafted_by_ai
    // false.
    std::fprintf(stderr, "follow-up draft: %s\n", reply.error().c_str());
    return fallback_draft(key, merged, left);
  }
  if (auto draft = parse_draft(*reply)) return std::move(*draft);
  return fallback_draft(key, merged, left);
}

}  // namespace calvorine_lib::ai::follow_up
