/*
 * Builds the text an agent session on a task opens or resumes with, by filling the {} marks of
 * fixed templates with values the caller has already resolved. initial_prompt is the main path: it
 * passes one growing string through the append helpers and closes it with either the plan tail or
 * start_instructions. Both of those endings take their tool wording from tool_notes. The section
 * helpers write their heading without looking whether there is anything to list, so initial_prompt
 * tests each part first. Nothing is kept between calls.
 */
#include "session/prompts.h"

#include <initializer_list>

#include "session/prompt_texts.h"
#include "util/text.h"

namespace calvorine_machine::session {

namespace t = prompt_texts;
using calvorine_machine::harness::PlanTool;

namespace {

// Puts the values into the template's {} marks in order; values are not searched again.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  // The values are views, often of temporaries such as num(...). Those live until the end of the
  // statement that calls fill, and the result is an owned string, so nothing dangles.
  std::string out;
  out.reserve(tmpl.size() + 64);
  auto value = values.begin();
  std::size_t from = 0;
  for (;;) {
    const auto mark = tmpl.find("{}", from);
    // Stops at whichever runs out first. Marks beyond the last value stay in the text as written,
    // and surplus values are dropped: "{}-{}" with only "A" gives "A-{}".
    if (mark == std::string_view::npos || value == values.end()) break;
    out.append(tmpl.substr(from, mark - from));
    out.append(*value++);
    // Skips the two characters of the mark. The search goes on in the template, never in the
    // output, so a title that itself contains {} is left alone.
    from = mark + 2;
  }
  out.append(tmpl.substr(from));
  return out;
}

std::string num(std::int64_t n) { return std::to_string(n); }

std::string state_name(TaskState s) { return std::string(calvorine_core::domain::to_string(s)); }

// Canceled counts as finished here, so a canceled dependency is not listed as open and a canceled
// upstream task does not make this one wait.
bool finished(TaskState s) { return s == TaskState::Done || s == TaskState::Canceled; }

// Joins key and number with a hyphen: "AB" and 7 give "AB-7".
std::string ident(std::string_view key, std::int64_t number) { return std::string(key) + "-" + num(number); }

bool blank_text(std::string_view s) { return calvorine_core::util::trim(s).empty(); }

std::string upstream_list(const std::vector<UpstreamProject>& upstream) {
  std::string out;
  for (const auto& p : upstream) {
    if (!out.empty()) out += ", ";
    out += fill(t::kUpstreamProject, {p.key, p.name});
  }
  return out;
}

void append_requester(std::string& out, const Requester& r) {
  out += t::kRequesterHead;
  out += fill(t::kRequesterLine, {r.key, num(r.number), r.title, r.project_name});
  if (r.state) out += fill(t::kRequesterState, {state_name(*r.state)});
  // Three cases are kept apart: no description known, one with real text, and one that is present
  // but blank. The last two also name the task id.
  if (!r.description) {
    out += t::kRequesterUnknown;
  } else if (!blank_text(*r.description)) {
    out += fill(t::kRequesterNeeds, {r.task_id, *r.description});
  } else {
    out += fill(t::kRequesterBlank, {r.task_id});
  }
  if (!r.code_paths.empty()) {
    std::string paths;
    for (const auto& p : r.code_paths) {
      if (!paths.empty()) paths += "\n";
      paths += fill(t::kRequesterPath, {p});
    }
    out += fill(t::kRequesterCode, {paths});
  }
  out += t::kRequesterSolve;
}

void append_ancestors(std::string& out, const std::string& key, const std::vector<Task>& ancestors) {
  out += t::kAncestorsHead;
  for (std::size_t i = 0; i < ancestors.size(); ++i) {
    const auto& a = ancestors[i];
    // The first mark takes the indent, two spaces for each step up. The nearest ancestor starts at
    // the margin and the third, at index 2, gets four spaces.
    out += fill(t::kAncestorLine, {std::string(i * 2, ' '), key, num(a.number), a.title, a.id});
  }
  // front() needs at least one ancestor, which initial_prompt checks before calling. Only this
  // nearest one has its description quoted.
  const auto& parent = ancestors.front();
  if (!parent.description.empty()) out += fill(t::kParentDescription, {key, num(parent.number), parent.description});
  out += t::kAncestorsTail;
}

void append_dependencies(std::string& out, const std::string& key, const std::vector<Task>& deps) {
  out += t::kDepsHead;
  out += t::kDepsIntro;
  std::vector<std::string> open;
  for (const auto& d : deps) {
    const bool done = finished(d.state);
    // A finished dependency passes an empty view, so the last mark vanishes from its line instead
    // of staying as {}.
    out += fill(t::kDepLine, {key, num(d.number), d.title, state_name(d.state), d.id,
                              done ? std::string_view() : t::kDepNotFinished});
    if (!done) open.push_back(ident(key, d.number));
  }
  if (open.empty()) {
    out += t::kDepsAllLanded;
    return;
  }
  std::string names;
  for (const auto& n : open) names += (names.empty() ? "" : ", ") + n;
  const bool one = open.size() == 1;
  // Verb and pronoun follow the number of open tasks: one gives "has" and "it", two or more give
  // "have" and "them".
  out += fill(t::kDepsNotLanded, {names, one ? "has" : "have", one ? "it" : "them"});
}

void append_upstream(std::string& out, const std::vector<UpstreamTask>& upstream) {
  out += t::kUpstreamHead;
  out += t::kUpstreamIntro;
  bool waits = false;
  for (const auto& u : upstream) {
    std::string suffix;
    if (!u.state) {
      suffix = t::kUpstreamUnknown;
    } else if (finished(*u.state)) {
      suffix = fill(t::kUpstreamFinished, {state_name(*u.state)});
    } else {
      suffix = fill(t::kUpstreamNotLanded, {state_name(*u.state)});
      // One task known to be unfinished is enough to choose the waiting close for the whole list.
      waits = true;
    }
    out += fill(t::kUpstreamLine, {u.project_key, num(u.number), u.title, u.project_name, u.task_id, suffix});
  }
  out += waits ? t::kUpstreamWaits : t::kUpstreamDelivered;
}

void append_unblocked(std::string& out, const std::string& key, const std::vector<UnblockedTask>& unblocked) {
  out += t::kUnblockedHead;
  out += t::kUnblockedIntro;
  for (const auto& u : unblocked) {
    out += fill(t::kUnblockedLine, {key, num(u.task.number), u.task.title, state_name(u.task.state), u.task.id});
    if (u.is_parent) out += t::kUnblockedParent;
    if (u.waiting_on.empty()) {
      out += t::kUnblockedLast;
      continue;
    }
    std::string names;
    for (const auto& w : u.waiting_on) names += (names.empty() ? "" : ", ") + ident(key, w.number);
    // The first value is the punctuation that joins this text to what precedes it: a semicolon
    // after the parent remark, a dash when the line had no such remark.
    out += fill(t::kUnblockedStillWaiting, {u.is_parent ? ";" : " \xE2\x80\x94", names});
  }
}

void append_labels(std::string& out, const std::vector<calvorine_core::domain::Label>& labels) {
  out += t::kLabelsHead;
  std::string names;
  for (const auto& l : labels) names += (names.empty() ? "" : ", ") + fill(t::kLabelName, {l.name});
  out += fill(t::kLabelsIntro, {names});
  bool any_guidance = false;
  for (const auto& l : labels) {
    // Trimming makes a description of spaces count as none, and lets sentence() see the real last
    // character.
    const std::string description = l.description ? calvorine_core::util::trim(*l.description) : std::string();
    const auto guidance = l.agent_guidance();
    any_guidance = any_guidance || guidance.has_value();
    if (!description.empty()) {
      out += fill(t::kLabelDescribed, {l.name, sentence(description)});
    } else if (guidance) {
      // A label with guidance but no description still needs a line of its own, because the
      // guidance text is added after it. With neither, the loop moves on to the next label.
      out += fill(t::kLabelBare, {l.name});
    } else {
      out += fill(t::kLabelUnwritten, {l.name});
      continue;
    }
    if (guidance) out += fill(t::kLabelGuidance, {l.name, sentence(*guidance)});
  }
  // The closing policy is written once, and only if at least one label carried guidance.
  if (any_guidance) out += t::kLabelsPolicy;
}

void append_attachments(std::string& out, const Task& task) {
  out += t::kAttachmentsHead;
  out += t::kAttachmentsIntro;
  for (const auto& a : task.attachments) {
    out += fill(t::kAttachmentLine, {a.filename, a.id, a.content_type, std::to_string(a.size)});
  }
}

void append_plan_tail(std::string& out, const PromptInputs& in, PlanTool tool) {
  // Any value other than SubmitPlan takes the ExitPlanMode wording. The read-only text goes in for
  // submit_plan alone; otherwise its mark is filled with nothing.
  const bool submit = tool == PlanTool::SubmitPlan;
  const std::string_view name = submit ? "submit_plan" : "ExitPlanMode";
  out += fill(t::kPlanTail, {submit ? t::kPlanReadOnly : std::string_view(), submit ? t::kPlanBySubmit : t::kPlanByExit,
                             name});
  const auto notes = tool_notes(in.project_key, in.cross.upstream_projects);
  out += fill(t::kPlanTools, {notes.read, name, notes.upstream});
  if (!in.task.attachments.empty()) out += t::kCopyAttachment;
  out += fill(t::kPlanClosing, {name});
  if (!in.unblocked.empty()) out += t::kPlanUnblocks;
}

}  // namespace

// Only the last character is examined, and back() is not allowed on an empty view, hence the outer
// test. "Fix it" becomes "Fix it.", "Fix it!" stays, and empty text becomes a lone full stop.
std::string sentence(std::string_view text) {
  if (!text.empty()) {
    switch (text.back()) {
      case '!':
      case ')':
      case '.':
      case ':':
      case '?':
        return std::string(text);
      default:
        break;
    }
  }
  return std::string(text) + ".";
}

// With no upstream projects the upstream note stays empty and the read note has its second mark
// filled with nothing. Callers can therefore put both notes into their templates without testing
// them.
ToolNotes tool_notes(std::string_view project_key, const std::vector<UpstreamProject>& upstream) {
  ToolNotes notes;
  const std::string list = upstream_list(upstream);
  if (!upstream.empty()) notes.upstream = fill(t::kUpstreamNote, {list});
  notes.read = fill(t::kReadNote, {project_key, upstream.empty() ? std::string() : fill(t::kReadNoteUpstream, {list})});
  return notes;
}

// The order of the statements is the order of the sections in the prompt. Each guard keeps a
// heading from appearing over an empty list.
std::string initial_prompt(const PromptInputs& in) {
  std::string out = fill(t::kHead, {in.project_key, num(in.task.number), in.task.title});
  if (in.cross.requester) append_requester(out, *in.cross.requester);
  if (!in.ancestors.empty()) append_ancestors(out, in.project_key, in.ancestors);
  if (!in.dependencies.empty()) append_dependencies(out, in.project_key, in.dependencies);
  if (!in.cross.upstream.empty()) append_upstream(out, in.cross.upstream);
  if (!in.unblocked.empty()) append_unblocked(out, in.project_key, in.unblocked);
  if (!in.task.description.empty()) out += fill(t::kDescription, {in.task.description});
  if (!in.labels.empty()) append_labels(out, in.labels);
  if (!in.task.attachments.empty()) append_attachments(out, in.task);
  // The policy and handover sections are set off by a blank line added here, while the template
  // sections are appended directly and must bring their own spacing.
  if (in.policy_section) out += "\n\n" + *in.policy_section;
  if (in.handover_section) out += "\n\n" + *in.handover_section;
  if (in.plan_tool) {
    append_plan_tail(out, in, *in.plan_tool);
  } else {
    out += start_instructions(in.project_key, in.task.attachments.size(), in.unblocked.size(),
                              in.cross.upstream_projects);
  }
  return out;
}

// The two counts are only compared with zero. With 0 attachments and 2 unblocked tasks, the copy
// hint is left out and the finishing text is the one about unblocked tasks.
std::string start_instructions(std::string_view project_key, std::size_t attachments, std::size_t unblocked,
                               const std::vector<UpstreamProject>& upstream) {
  const auto notes = tool_notes(project_key, upstream);
  std::string out(t::kWorkTail);
  out += fill(t::kWorkTools, {notes.read, notes.upstream});
  if (attachments > 0) out += t::kCopyAttachment;
  out += t::kProgress;
  out += t::kFinishing;
  out += unblocked > 0 ? t::kFinishUnblocks : t::kFinishPlain;
  out += t::kNotDone;
  return out;
}

std::string standalone_preamble(std::string_view project_key, const Task& task) {
  return fill(t::kStandalone, {project_key, num(task.number), task.title});
}

std::string resumed_turn(const std::optional<std::string>& prompt, const std::optional<std::string>& instructions) {
  // A prompt of nothing but whitespace counts as absent, whereas instructions count as soon as
  // they are set, even if empty.
  const bool has_prompt = prompt && !blank_text(*prompt);
  if (!has_prompt && !instructions) return {};
  std::string out(t::kMcpBack);
  if (has_prompt) out += "\n\n" + *prompt;
  // Instructions are joined on with no separator, so any break before them has to be in their own
  // text.
  if (instructions) out += *instructions;
  return out;
}

}  // namespace calvorine_machine::session
