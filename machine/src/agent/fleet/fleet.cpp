/*
 * Keeps a table of running agent rows, keyed by subject and kind, and a queue of ended ones. Hook
 * posts and index calls create or update rows; reconcile binds rows to the processes it is given
 * and retires those whose process is gone. A stop travels indirectly: stop_sub_agent leaves a
 * reason on the sub-agent, and refusal returns it at that sub-agent's next PreToolUse post.
 * note_end has to come before the reconcile that finds the process gone, otherwise the kind of
 * ending is inferred. Public methods take the mutex once, and row_for and the row helpers rely on
 * it being held.
 */
#include "agent/fleet/fleet.h"

#include <algorithm>
#include <limits>

#include "json/record.h"
#include "util/lists.h"
#include "util/text.h"

namespace fl = calvorine_machine::agent::fleet;

namespace calvorine_core::json {
// The quoted names are the JSON keys, so renaming a member here leaves the JSON form as it was.
template <>
constexpr auto record<fl::SubAgent> = record_def(
    "SubAgent", field("agentId", &fl::SubAgent::agent_id), field("agentType", &fl::SubAgent::agent_type),
    field("description", &fl::SubAgent::description), field("tool", &fl::SubAgent::tool),
    field("toolInFlight", &fl::SubAgent::tool_in_flight), field("startedAt", &fl::SubAgent::started_at),
    field("endedAt", &fl::SubAgent::ended_at), field("lastSignalAt", &fl::SubAgent::last_signal_at),
    field("background", &fl::SubAgent::background), field("stopReason", &fl::SubAgent::stop_reason));

template <>
constexpr auto record<fl::BackgroundWork> = record_def(
    "BackgroundWork", field("id", &fl::BackgroundWork::id), field("kind", &fl::BackgroundWork::kind),
    field("description", &fl::BackgroundWork::description), field("command", &fl::BackgroundWork::command),
    field("stoppable", &fl::BackgroundWork::stoppable));
}  // namespace calvorine_core::json

namespace calvorine_machine::agent::fleet {

CALVORINE_JSON_RECORD_IMPL(SubAgent)
CALVORINE_JSON_RECORD_IMPL(BackgroundWork)

namespace json = calvorine_core::json;

WorkKind work_kind_of(std::string_view type) {
  if (type == "bash" || type == "shell" || type == "local_bash") return WorkKind::Shell;
  if (type == "monitor" || type == "mcp_monitor") return WorkKind::Monitor;
  if (type == "workflow") return WorkKind::Workflow;
  // An unknown type is still tracked, as Other, which stoppable() answers with false.
  return WorkKind::Other;
}

std::optional<RowKind> row_kind_of(mcp::SessionKind kind) {
  switch (kind) {
    case mcp::SessionKind::Coding: return RowKind::Session;
    case mcp::SessionKind::Chat: return RowKind::Chat;
    // Both evaluation kinds map to Review, so for the same task id they share one row.
    case mcp::SessionKind::Eval:
    case mcp::SessionKind::ReviewEval: return RowKind::Review;
    case mcp::SessionKind::Full: return RowKind::Ask;
    default: return std::nullopt;
  }
}

std::optional<std::string> str_field(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto* f = value.find(key);
  if (!f || !f->is_string()) return std::nullopt;
  return f->as_string();
}

namespace {

// Null both for a missing key and for a value that is not an object, so callers need no check of
// their own.
const json::Value* member(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  return value.find(key);
}

std::optional<std::string> non_empty(const json::Value& value, std::string_view key) {
  auto s = str_field(value, key);
  if (s && s->empty()) return std::nullopt;
  return s;
}

// The kind is tested before as_bool, so a missing key or the text "true" reads as false.
bool flag(const json::Value& value, std::string_view key) {
  const auto* f = member(value, key);
  return f && f->kind() == json::Kind::Bool && f->as_bool();
}

bool non_empty_array(const json::Value& value, std::string_view key) {
  const auto* f = member(value, key);
  return f && f->is_array() && !f->as_array().empty();
}

// Stands in for a missing member where read_tool_result binds references, so it has to outlive the
// call.
const json::Value kNull;

// Stays at 4294967295 instead of wrapping to 0.
void add_saturating(std::uint32_t& counter) {
  if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
}

bool stoppable(WorkKind k) { return k == WorkKind::Shell || k == WorkKind::Monitor; }

// The launch of a sub-agent seen in a main-agent "Task"/"Agent" call.
void queue_launch(LiveRow& row, const json::Value& post) {
  Launch launch;
  if (const auto* input = member(post, "tool_input")) {
    launch.description = str_field(*input, "description");
    launch.subagent_type = str_field(*input, "subagent_type");
    launch.background = flag(*input, "run_in_background");
  }
  // The queue is bounded because a launch may never be matched by a SubagentStart: a 17th launch
  // pushes out the oldest.
  row.launches.push_back(std::move(launch));
  while (row.launches.size() > kMaxLaunches) row.launches.pop_front();
}

// Looks for two separate things in a finished main-agent call: a sub-agent named by "agentId" and
// work left running under "backgroundTaskId". The second is looked for whatever the tool was.
void read_tool_result(LiveRow& row, const std::string& tool, const json::Value& post, std::uint64_t now) {
  const json::Value& response = member(post, "tool_response") ? *member(post, "tool_response") : kNull;
  const json::Value& input = member(post, "tool_input") ? *member(post, "tool_input") : kNull;
  if (tool == "Task" || tool == "Agent") {
    if (auto agent_id = str_field(response, "agentId")) {
      SubAgent& sub = row.sub_agent(*agent_id, now);
      if (auto d = str_field(input, "description")) sub.description = d;
      if (!sub.agent_type) {
        if (auto t = str_field(input, "subagent_type")) sub.agent_type = t;
      }
      // An async launch returns while its sub-agent still runs. Any other result means the
      // sub-agent is done, and an end time already set by SubagentStop is kept.
      if (flag(response, "isAsync")) sub.background = true;
      else if (!sub.ended_at) sub.ended_at = now;
    }
  }
  auto work_id = str_field(response, "backgroundTaskId");
  if (!work_id) return;
  for (const auto& w : row.background) {
    if (w.id == *work_id) return;
  }
  // Work dropped by forget_background must not come back through a later post that still names it.
  if (calvorine_core::util::contains(row.forgotten, *work_id)) return;
  BackgroundWork work;
  work.id = *work_id;
  // work_kind_of compares exact lower-case texts, so a tool called "Monitor" is lowered to
  // "monitor" before it can match.
  work.kind = tool == "Bash" ? WorkKind::Shell : work_kind_of(calvorine_core::util::ascii_lower(tool));
  work.command = str_field(input, "command");
  if (auto d = str_field(input, "description")) work.description = *d;
  else if (work.command) work.description = *work.command;
  else work.description = tool;
  work.stoppable = stoppable(work.kind);
  row.background.push_back(std::move(work));
}

// Treats the lists in a Stop post as the whole truth: the row's background list is replaced, not
// merged, and sub-agents the post does not list as running are ended. A post without these lists
// therefore empties the background list.
void rebuild_background(LiveRow& row, const json::Value& post, std::uint64_t now) {
  std::vector<BackgroundWork> list;
  std::vector<std::string> running;
  if (const auto* tasks = member(post, "background_tasks"); tasks && tasks->is_array()) {
    for (const auto& entry : tasks->as_array()) {
      if (!entry.is_object()) continue;
      auto id = str_field(entry, "id");
      if (!id) continue;
      // An entry without a status counts as alive; one with a status must be "running" or
      // "pending".
      if (auto status = str_field(entry, "status"); status && *status != "running" && *status != "pending") continue;
      std::string type = str_field(entry, "type").value_or("");
      auto description = str_field(entry, "description");
      if (type == "agent" || type == "subagent") {
        // Agents belong in sub_agents, not in the background list. The id is noted so that the
        // sweep at the end does not end this one.
        running.push_back(*id);
        SubAgent& sub = row.sub_agent(*id, now);
        sub.background = true;
        if (!sub.description) sub.description = description;
        if (!sub.agent_type) sub.agent_type = str_field(entry, "agent_type");
        continue;
      }
      if (calvorine_core::util::contains(row.forgotten, *id)) continue;
      BackgroundWork work;
      work.id = *id;
      work.kind = work_kind_of(type);
      work.command = str_field(entry, "command");
      work.description = description ? *description : work.command ? *work.command : type;
      work.stoppable = stoppable(work.kind);
      list.push_back(std::move(work));
    }
  }
  if (const auto* crons = member(post, "session_crons"); crons && crons->is_array()) {
    for (const auto& entry : crons->as_array()) {
      if (!entry.is_object()) continue;
      BackgroundWork wake;
      wake.id = str_field(entry, "id").value_or("wakeup");
      wake.kind = WorkKind::Wakeup;
      auto prompt = str_field(entry, "prompt");
      auto schedule = str_field(entry, "schedule");
      // A prompt "check build" with the schedule "hourly" gives "check build (hourly)".
      if (prompt && schedule) wake.description = *prompt + " (" + *schedule + ")";
      else if (prompt) wake.description = *prompt;
      else if (schedule) wake.description = *schedule;
      else wake.description = "Scheduled wakeup";
      list.push_back(std::move(wake));
    }
  }
  // Closes sub-agents for which no SubagentStop was seen; without this they would look busy after
  // the main agent has stopped.
  for (auto& sub : row.sub_agents) {
    if (sub.ended_at || calvorine_core::util::contains(running, sub.agent_id)) continue;
    sub.ended_at = now;
    sub.tool_in_flight = false;
  }
  row.background = std::move(list);
}

// Handles posts that carry an agent id. They change only the sub-agent here, so its tool calls
// never alter the row's own turn or tool label.
void observe_sub_agent(LiveRow& row, const std::string& agent_id, const std::string& event, const std::string& tool,
                       const json::Value& post, std::uint64_t now) {
  // An unknown id creates the sub-agent, so one whose start post was not seen still shows up.
  SubAgent& sub = row.sub_agent(agent_id, now);
  auto type = str_field(post, "agent_type");
  if (event == "PreToolUse") {
    if (!sub.agent_type) sub.agent_type = type;
    sub.tool = tool_label(tool, member(post, "tool_input"));
    sub.tool_in_flight = true;
    sub.last_signal_at = now;
  } else if (event == "PostToolUse" || event == "PostToolUseFailure") {
    sub.tool_in_flight = false;
    sub.last_signal_at = now;
  } else if (event == "SubagentStart") {
    // The type in the post helps choose the launch and wins over the launch's own type. The launch
    // fills in the description and can turn the background flag on but never off.
    auto launch = take_launch(row.launches, type);
    if (type) sub.agent_type = type;
    if (launch) {
      if (!sub.description) sub.description = launch->description;
      sub.background = sub.background || launch->background;
      if (!sub.agent_type) sub.agent_type = launch->subagent_type;
    }
  } else if (event == "SubagentStop") {
    // The first end time stands: the result of the launching call may already have set it.
    if (!sub.ended_at) sub.ended_at = now;
    sub.tool_in_flight = false;
  } else {
    sub.last_signal_at = now;
  }
}

}  // namespace

// The reference points into the vector and is good only until the next call for this row, which
// may erase an element or reallocate.
SubAgent& LiveRow::sub_agent(const std::string& agent_id, std::uint64_t now) {
  for (auto& s : sub_agents) {
    if (s.agent_id == agent_id) return s;
  }
  if (sub_agents.size() >= kSubAgentsKept) {
    // New sub-agents are appended, so the first ended one found is the longest known. When all 200
    // still run, none is dropped and the list grows past the limit.
    auto ended = std::find_if(sub_agents.begin(), sub_agents.end(), [](const SubAgent& s) { return s.ended_at.has_value(); });
    if (ended != sub_agents.end()) sub_agents.erase(ended);
  }
  SubAgent sub;
  sub.agent_id = agent_id;
  sub.started_at = now;
  sub.last_signal_at = now;
  sub_agents.push_back(std::move(sub));
  return sub_agents.back();
}

namespace {

// The label written into `shown`, whose storage is reused: a row's label is rewritten on every
// tool call.
void label_into(std::string& shown, std::string_view name, const json::Value* input) {
  shown.clear();
  // "mcp__files__read" becomes "read (files)"; with no second separator, "mcp__files" becomes just
  // "files".
  if (name.substr(0, 5) == "mcp__") {
    auto rest = name.substr(5);
    auto sep = rest.find("__");
    if (sep == std::string_view::npos) {
      shown.append(rest);
    } else {
      shown.append(rest.substr(sep + 2)).append(" (").append(rest.substr(0, sep)).append(")");
    }
  } else {
    shown.append(name);
  }
  if (!input) return;
  // The order is a priority: the first key that holds a text wins, so a call with both a command
  // and a description shows the command.
  static constexpr std::string_view keys[] = {"command", "file_path",   "path",  "pattern", "url",
                                              "query",   "description", "skill", "prompt"};
  const std::string* detail = nullptr;
  if (input->is_object()) {
    for (auto key : keys) {
      const auto* f = input->find(key);
      if (f != nullptr && f->is_string()) {
        detail = &f->as_string();
        break;
      }
    }
  }
  if (detail == nullptr) return;
  std::string_view first(*detail);
  if (auto nl = first.find('\n'); nl != std::string_view::npos) {
    first = first.substr(0, nl);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  }
  // Hook posts arrive for every tool call: plain ASCII ends and short texts skip the Unicode work.
  auto plain_end = [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' &&
           c != '\f';
  };
  shown.append(": ");
  // size() counts bytes, and a text of at most 80 bytes has at most 80 characters, so it needs no
  // cut. Blank or non-ASCII ends take the slower path, since they may need trimming.
  if ((first.empty() || (plain_end(first.front()) && plain_end(first.back()))) && first.size() <= 80) {
    shown.append(first);
    return;
  }
  std::string text = calvorine_core::util::trim(first);
  // The two cuts differ in length only when an 81st character exists, which finds long texts
  // without counting them to the end. 79 characters plus the ellipsis make 80.
  if (calvorine_core::util::cut_chars(text, 81).size() > calvorine_core::util::cut_chars(text, 80).size()) {
    text = calvorine_core::util::cut_chars(text, 79) + "\u2026";
  }
  shown.append(text);
}

}  // namespace

std::string tool_label(std::string_view name, const json::Value* input) {
  std::string shown;
  label_into(shown, name, input);
  return shown;
}

std::optional<Launch> take_launch(std::deque<Launch>& launches, const std::optional<std::string>& type) {
  if (launches.empty()) return std::nullopt;
  auto it = launches.begin();
  if (type) {
    // With launches of types A and B queued, a start of type B takes B and leaves A waiting. When
    // nothing matches, the oldest goes, even if its type differs.
    auto match = std::find_if(launches.begin(), launches.end(), [&](const Launch& l) { return l.subagent_type == type; });
    if (match != launches.end()) it = match;
  }
  Launch taken = std::move(*it);
  launches.erase(it);
  return taken;
}

// Takes the row by value so its texts can be moved out; of the sub-agents only the ids are kept.
// Appending keeps the queue in closing order, which the expiry in reconcile relies on.
void close(std::deque<EndedRow>& ended, LiveRow row, EndHow how, std::uint64_t now) {
  EndedRow out;
  out.key = std::move(row.key);
  out.project = std::move(row.project);
  for (auto& s : row.sub_agents) out.sub_agents.push_back(std::move(s.agent_id));
  out.session_id = std::move(row.session_id);
  out.started_at = row.started_at;
  out.ended_at = now;
  out.how = how;
  out.harness = std::move(row.harness);
  ended.push_back(std::move(out));
}

// The caller must hold mutex_. A new row starts unbound, with the time of its first sighting as
// its start, until reconcile matches it to a process.
LiveRow& Fleet::row_for(const RowKey& key, const std::string& project, std::uint64_t now) {
  auto it = live_.find(key);
  if (it != live_.end()) return it->second;
  LiveRow row;
  row.key = key;
  row.project = project;
  row.started_at = now;
  row.last_signal_at = now;
  return live_.emplace(key, std::move(row)).first->second;
}

void Fleet::observe(const mcp::TaskScope& scope, const json::Value& post, std::uint64_t now) {
  auto kind = row_kind_of(scope.kind);
  if (!kind) return;
  std::lock_guard lock(mutex_);
  LiveRow& row = row_for(RowKey{scope.task_id, *kind}, scope.project_id, now);
  // One pass over the post picks the members every post is read for.
  static const std::string kNone;
  // Slots follow the positions in kNames, so the indexes used below must change with that list. A
  // member the post lacks stays null.
  const json::Value* fields[6] = {};
  static constexpr std::string_view kNames[6] = {"hook_event_name", "tool_name", "session_id",
                                                 "transcript_path", "agent_id",  "tool_input"};
  if (post.is_object()) {
    for (const auto& [name, value] : post.as_object()) {
      for (std::size_t i = 0; i < 6; ++i) {
        if (name.size() == kNames[i].size() && name == kNames[i]) {
          fields[i] = &value;
          break;
        }
      }
    }
  }
  auto text_at = [&](std::size_t i) -> const std::string& {
    // Returns a reference, which is why the empty fallback is a static and not a temporary.
    return fields[i] != nullptr && fields[i]->is_string() ? fields[i]->as_string() : kNone;
  };
  const std::string& event = text_at(0);
  const std::string& tool = text_at(1);
  // Most posts repeat the id and path already held: compared, not copied again.
  auto keep = [&](std::optional<std::string>& into, std::size_t i) {
    const std::string& text = text_at(i);
    // A post without the member leaves the held value alone instead of clearing it.
    if (text.empty()) return;
    if (!into || *into != text) into = text;
  };
  keep(row.session_id, 2);
  keep(row.transcript, 3);
  row.last_signal_at = now;
  // The session id, transcript and last signal above are updated for sub-agent posts too; the turn
  // below belongs to the main agent alone.
  if (const std::string& agent = text_at(4); !agent.empty()) {
    observe_sub_agent(row, agent, event, tool, post, now);
    return;
  }
  if (event == "UserPromptSubmit") {
    row.turn = Turn::Working;
    row.tool.reset();
    row.tool_in_flight = false;
  } else if (event == "PreToolUse") {
    row.turn = Turn::Working;
    if (!row.tool) row.tool.emplace();
    label_into(*row.tool, tool, fields[5]);
    row.tool_in_flight = true;
    if (tool == "Task" || tool == "Agent") queue_launch(row, post);
  } else if (event == "PostToolUse" || event == "PostToolUseFailure") {
    row.turn = Turn::Working;
    // The label stays after the call, so the row still shows its last tool until the next prompt,
    // tool call or Stop.
    row.tool_in_flight = false;
    read_tool_result(row, tool, post, now);
  } else if (event == "Stop") {
    // A stopped agent with listed tasks or wakeups is Background, not Idle, so is_idle stays false
    // for it.
    const bool pending = non_empty_array(post, "background_tasks") || non_empty_array(post, "session_crons");
    row.turn = pending ? Turn::Background : Turn::Idle;
    row.tool.reset();
    row.tool_in_flight = false;
    rebuild_background(row, post, now);
  }
}

// Answers only for a sub-agent's PreToolUse post. It looks the row up without creating one, so
// asking changes nothing.
std::optional<std::string> Fleet::refusal(const mcp::TaskScope& scope, const json::Value& post) const {
  auto kind = row_kind_of(scope.kind);
  if (!kind) return std::nullopt;
  if (str_field(post, "hook_event_name") != "PreToolUse") return std::nullopt;
  auto agent = non_empty(post, "agent_id");
  if (!agent) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = live_.find(RowKey{scope.task_id, *kind});
  if (it == live_.end()) return std::nullopt;
  for (const auto& s : it->second.sub_agents) {
    // The reason is not cleared, so later PreToolUse posts of this sub-agent get it as well.
    if (s.agent_id == *agent) return s.stop_reason;
  }
  return std::nullopt;
}

// May create the row, since an index call can come before the first hook post. A tool name not
// listed here counts nowhere.
void Fleet::count_index_call(const mcp::TaskScope& scope, std::string_view tool, std::uint64_t now) {
  auto kind = row_kind_of(scope.kind);
  if (!kind) return;
  std::lock_guard lock(mutex_);
  LiveRow& row = row_for(RowKey{scope.task_id, *kind}, scope.project_id, now);
  if (tool == "repo_map") add_saturating(row.index_calls.repo_map);
  else if (tool == "find_symbol") add_saturating(row.index_calls.find_symbol);
  else if (tool == "references") add_saturating(row.index_calls.references);
  else if (tool == "impact") add_saturating(row.index_calls.impact);
}

// Copies the rows under the lock, so the caller can read them while posts go on changing the
// originals. The order is that of the hash map, hence unspecified.
std::vector<LiveRow> Fleet::rows() const {
  std::lock_guard lock(mutex_);
  std::vector<LiveRow> out;
  out.reserve(live_.size());
  for (const auto& [key, row] : live_) out.push_back(row);
  return out;
}

bool Fleet::is_idle(const RowKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = live_.find(key);
  return it != live_.end() && it->second.turn == Turn::Idle;
}

// A row with no turn yet, known only from its process or an index call, counts as working here and
// as not idle in is_idle. An unknown key is neither.
bool Fleet::was_working(const RowKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = live_.find(key);
  return it != live_.end() && (!it->second.turn || *it->second.turn == Turn::Working);
}

// True means the reason was stored, not that the sub-agent has ended. Asking again before it ends
// replaces the reason.
bool Fleet::stop_sub_agent(const RowKey& key, const std::string& agent_id, const std::string& reason) {
  std::lock_guard lock(mutex_);
  auto it = live_.find(key);
  if (it == live_.end()) return false;
  for (auto& s : it->second.sub_agents) {
    if (s.agent_id != agent_id) continue;
    if (s.ended_at) return false;
    s.stop_reason = reason;
    return true;
  }
  return false;
}

// Gives a copy together with the row's process id, because the row may change once the lock is
// released. The pid is empty until reconcile has been given one.
std::optional<std::pair<BackgroundWork, std::optional<std::uint32_t>>> Fleet::background_work(const RowKey& key,
                                                                                                const std::string& work_id) const {
  std::lock_guard lock(mutex_);
  auto it = live_.find(key);
  if (it == live_.end()) return std::nullopt;
  for (const auto& w : it->second.background) {
    if (w.id == work_id) return std::pair(w, it->second.pid);
  }
  return std::nullopt;
}

void Fleet::forget_background(const RowKey& key, const std::string& work_id) {
  std::lock_guard lock(mutex_);
  auto it = live_.find(key);
  if (it == live_.end()) return;
  auto& list = it->second.background;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const BackgroundWork& w) { return w.id == work_id; }), list.end());
  // Remembered even when the id was not in the list, because read_tool_result and
  // rebuild_background check it before adding work.
  it->second.forgotten.push_back(work_id);
}

// `processes` must be the complete list of what runs: each row whose key is missing from it is
// removed. Restarts and new processes are handled first, then vanished ones, then old ended rows
// expire.
void Fleet::reconcile(const std::vector<LiveProcess>& processes, std::uint64_t now) {
  std::lock_guard lock(mutex_);
  for (const auto& p : processes) {
    // Only a bound row can show a restart, since an unbound one holds the time of its first post.
    // A row bound at 1000 that meets a process started at 5000 is closed and replaced.
    if (auto it = live_.find(p.key); it != live_.end() && it->second.bound && it->second.started_at != p.started_at) {
      // An earlier process of the same key: its row ends before a fresh one starts.
      EndHow how = EndHow::Paused;
      // A note is erased once used, so it cannot label the end of a later run under the same key.
      if (auto n = noted_.find(p.key); n != noted_.end()) {
        how = n->second;
        noted_.erase(n);
      }
      LiveRow old = std::move(it->second);
      live_.erase(it);
      close(ended_, std::move(old), how, now);
    }
    LiveRow& row = row_for(p.key, p.project.value_or(""), now);
    // Swaps the first-sighting time for the process's own start, the value later rounds compare to
    // notice a restart.
    if (!row.bound) {
      row.started_at = p.started_at;
      row.bound = true;
    }
    // Project and session id are only filled when the row lacks them, so what the hooks reported
    // stays; pid and harness follow the process.
    if (row.project.empty() && p.project) row.project = *p.project;
    if (p.pid) row.pid = p.pid;
    if (!row.session_id && p.session_id && !p.session_id->empty()) row.session_id = p.session_id;
    if (p.harness) row.harness = p.harness;
  }
  for (auto it = live_.begin(); it != live_.end();) {
    const bool alive = std::any_of(processes.begin(), processes.end(), [&](const LiveProcess& p) { return p.key == it->first; });
    if (alive) {
      ++it;
      continue;
    }
    std::optional<EndHow> noted;
    // The note is taken before the row is judged, so it is used up even when the row leaves no
    // ended record.
    if (auto n = noted_.find(it->first); n != noted_.end()) {
      noted = n->second;
      noted_.erase(n);
    }
    LiveRow row = std::move(it->second);
    // Erasing invalidates the iterator, so the row is moved out first and the loop goes on from
    // the one returned.
    it = live_.erase(it);
    // Chats, and rows never matched to a process, vanish without an ended record.
    if (!row.bound || row.key.kind == RowKind::Chat) continue;
    EndHow how;
    // A note wins. Without one, a review or ask counts as finished, and a session only if its turn
    // was Idle; a session that was working, in Background or without a turn is Crashed.
    if (noted) how = *noted;
    else if (row.key.kind != RowKind::Session) how = EndHow::Finished;
    else how = row.turn == Turn::Idle ? EndHow::Finished : EndHow::Crashed;
    close(ended_, std::move(row), how, now);
  }
  while (!ended_.empty()) {
    const auto& front = ended_.front();
    // The times are unsigned: with an end at 5000 and now at 4000, a plain subtraction would give
    // a huge age and drop the row at once.
    const std::uint64_t ago = now > front.ended_at ? now - front.ended_at : 0;
    // Entries are in closing order, so the sweep stops at the first one young enough. An age of
    // exactly 3,600,000 ms is still kept.
    if (ago <= kEndedKeptMs) break;
    ended_.pop_front();
  }
}

void Fleet::note_end(RowKey key, EndHow how) {
  std::lock_guard lock(mutex_);
  // The last note before the end wins. It waits here until reconcile closes or drops the row with
  // this key.
  noted_.insert_or_assign(std::move(key), how);
}

std::vector<EndedRow> Fleet::recently_ended(std::uint64_t now) const {
  std::lock_guard lock(mutex_);
  std::vector<EndedRow> out;
  // Walks backwards to give the newest first, and checks the age again because expired rows stay
  // queued until the next reconcile.
  for (auto it = ended_.rbegin(); it != ended_.rend(); ++it) {
    const std::uint64_t ago = now > it->ended_at ? now - it->ended_at : 0;
    if (ago <= kEndedKeptMs) out.push_back(*it);
  }
  return out;
}

}  // namespace calvorine_machine::agent::fleet
