/*
 * Computes a project's statistics from two sources: the current tasks in task_state and the
 * history in the events table. Scan reads the events as one ordered stream and keeps a History for
 * each task, along with counters for the whole project. project_stats then joins the two by task
 * id and reduces the collected durations and tallies with percentiles and top_n. The stream has to
 * be grouped by task and in clock order, since Scan holds an open span and a pending review for
 * one task at a time.
 */
#include "store/stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "domain/event_payload.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "domain/task.h"
#include "json/record.h"

namespace calvorine_core::json {
namespace st = calvorine_core::store::stats;
template <>
constexpr auto record<st::StateCount> =
    record_def("StateCount", field("state", &st::StateCount::state), field("count", &st::StateCount::count));
template <>
constexpr auto record<st::Percentiles> =
    record_def("Percentiles", field("count", &st::Percentiles::count), field("p50", &st::Percentiles::p50),
               field("p90", &st::Percentiles::p90));
template <>
constexpr auto record<st::Tally> = record_def("Tally", field("key", &st::Tally::key), field("count", &st::Tally::count));
// Members are listed one by one, so a new member of ProjectStats reaches the JSON only once it has
// a field here.
template <>
constexpr auto record<st::ProjectStats> = record_def(
    "ProjectStats", field("totalTasks", &st::ProjectStats::total_tasks),
    field("openTasks", &st::ProjectStats::open_tasks), field("byState", &st::ProjectStats::by_state),
    field("createdAt", &st::ProjectStats::created_at), field("doneAt", &st::ProjectStats::done_at),
    field("timeToDone", &st::ProjectStats::time_to_done), field("timeInReview", &st::ProjectStats::time_in_review),
    field("agentTime", &st::ProjectStats::agent_time), field("workingSpans", &st::ProjectStats::working_spans),
    field("commits", &st::ProjectStats::commits), field("filesTouched", &st::ProjectStats::files_touched),
    field("merges", &st::ProjectStats::merges), field("toolCalls", &st::ProjectStats::tool_calls),
    field("topLabels", &st::ProjectStats::top_labels), field("topCodeAreas", &st::ProjectStats::top_code_areas),
    field("followUps", &st::ProjectStats::follow_ups), field("since", &st::ProjectStats::since),
    field("generatedAt", &st::ProjectStats::generated_at));
}  // namespace calvorine_core::json

namespace calvorine_core::store::stats {

CALVORINE_JSON_RECORD_IMPL(StateCount)
CALVORINE_JSON_RECORD_IMPL(Percentiles)
CALVORINE_JSON_RECORD_IMPL(Tally)
CALVORINE_JSON_RECORD_IMPL(ProjectStats)

namespace {

namespace payload = domain::payload;
using domain::TaskState;

// Rows of one task arrive together and in clock order, so the open span and the pending review
// entry are needed for the current task only.
constexpr std::string_view kEventsQuery =
    "SELECT task_id, timestamp, type, payload\n"
    "         FROM events\n"
    "         WHERE task_id <> ?1\n"
    "         ORDER BY task_id, hlc_wall, hlc_counter, replica_id, id";

// Must name each kind that Scan::apply handles: an event of another kind is dropped before its
// payload is parsed, so a new branch there has no effect until its kind is added here.
constexpr std::string_view kParsedKinds[] = {"state_changed",   "session_started",  "session_resumed",
                                             "session_stopped", "session_paused",   "commit_recorded",
                                             "merged",          "subtask_merged",   "tool_call_resolved"};

// Covers the task's whole life, whatever `since` is; the window is applied later, when
// project_stats uses the values.
struct History {
  std::optional<std::int64_t> last_state_change;
  std::optional<std::int64_t> done_at;  // the first time it became done
  std::optional<std::int64_t> review_start;  // the in_review entry that led to that done
  std::optional<std::int64_t> last_event;
  std::int64_t agent_time = 0;
};

// The counters take in only what falls in the window, while the histories take in everything. The
// caller sets `current` and clears `pending_review` when the task changes, after closing the old
// task's span.
struct Scan {
  std::optional<std::int64_t> since;
  std::unordered_map<std::string, History> histories;
  std::set<std::string> touched;
  std::int64_t working_spans = 0;
  std::int64_t commits = 0;
  std::int64_t merges = 0;
  domain::ToolCallStats tool_calls;
  std::optional<std::int64_t> open_span;
  std::string current;
  std::optional<std::int64_t> pending_review;

  // The limit itself is inside the window, and without a limit every time is.
  bool in_window(std::int64_t t) const { return !since || t >= *since; }

  // A span counts in the window by its start, but its length goes to agent_time in full. With
  // since = 100, a span from 90 to 130 adds 40 to agent_time and nothing to working_spans. An end
  // before the start adds 0, and a stop with no open span is ignored.
  void end_span(History& h, std::int64_t end) {
    if (!open_span) return;
    h.agent_time += std::max<std::int64_t>(end - *open_span, 0);
    if (in_window(*open_span)) ++working_spans;
    open_span.reset();
  }

  // A span left open ends at the task's own last event, never past it.
  void close_span() {
    // Example: a session started at 100 and never stopped, on a task whose last event is at 160,
    // adds 60.
    if (!open_span) return;
    auto& h = histories[current];
    end_span(h, h.last_event.value_or(*open_span));
  }

  void apply(const domain::EventPayload& p, std::int64_t t) {
    auto& h = histories[current];
    if (const auto* s = p.get_if<payload::StateChanged>()) {
      h.last_state_change = t;
      // Only the first time counts, so a task reopened and finished again keeps its first done
      // time and the review that led to it.
      if (s->state == TaskState::Done && !h.done_at) {
        h.done_at = t;
        h.review_start = pending_review;
      }
      // A later entry replaces an earlier one: in review at 10 and again at 40, then done at 70,
      // makes review_start 40.
      if (s->state == TaskState::InReview) pending_review = t;
    } else if (p.get_if<payload::SessionStarted>() || p.get_if<payload::SessionResumed>()) {
      // A start or resume within an open span does not restart it: started at 10, resumed at 20
      // and stopped at 50 is one span of 40.
      if (!open_span) open_span = t;
    } else if (p.get_if<payload::SessionStopped>() || p.get_if<payload::SessionPaused>()) {
      end_span(h, t);
    } else if (const auto* c = p.get_if<payload::CommitRecorded>()) {
      if (!in_window(t)) return;
      ++commits;
      // A set, so a path changed by several commits counts once.
      touched.insert(c->files.begin(), c->files.end());
    } else if (p.get_if<payload::Merged>() || p.get_if<payload::SubtaskMerged>()) {
      if (in_window(t)) ++merges;
    } else if (const auto* call = p.get_if<payload::ToolCallResolved>()) {
      if (in_window(t)) tool_calls.record(call->decision);
    }
  }
};

bool parsed_kind(std::string_view type) {
  return std::find(std::begin(kParsedKinds), std::end(kParsedKinds), type) != std::end(kParsedKinds);
}

}  // namespace

// Percentiles by nearest rank, so the result is one of the values and not an average. Four values
// give ranks ceil(2.0) = 2 for p50 and ceil(3.6) = 4 for p90. With no values only the count is
// set.
Percentiles percentiles(std::vector<std::int64_t> values) {
  Percentiles out;
  out.count = static_cast<std::int64_t>(values.size());
  if (values.empty()) return out;
  std::sort(values.begin(), values.end());
  const auto at = [&](double p) {
    const auto n = values.size();
    auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(n)));
    // Needs n of at least 1, which the early return ensures; the index below then stays within the
    // vector.
    rank = std::clamp<std::size_t>(rank, 1, n);
    return values[rank - 1];
  };
  out.p50 = at(0.5);
  out.p90 = at(0.9);
  return out;
}

// The six largest counts, ties in key order: a = 2, b = 5, c = 2 gives b, a, c.
std::vector<Tally> top_n(const std::map<std::string, std::int64_t>& tally) {
  std::vector<Tally> out;
  out.reserve(tally.size());
  for (const auto& [key, count] : tally) out.push_back({key, count});
  // The map is in key order already, so a stable sort by count keeps equal counts by key.
  std::stable_sort(out.begin(), out.end(), [](const Tally& a, const Tally& b) { return a.count > b.count; });
  if (out.size() > 6) out.resize(6);
  return out;
}

// The repo plus the file's directory: src/a/b.cpp in repo app gives app/src/a. A file at the top
// of the repo, with no slash or only a leading one, gives the repo alone.
std::string code_area(const domain::CodeRef& ref) {
  const auto slash = ref.path.rfind('/');
  if (slash == std::string::npos || slash == 0) return ref.repo;
  return ref.repo + "/" + ref.path.substr(0, slash);
}

// `since` limits creations, completions and the event counters, but not the totals, states,
// labels, areas or follow-ups, which describe the present. A failed query ends the call; a row
// that does not parse is reported on stderr and left out, from total_tasks too.
Result<ProjectStats> project_stats(sqlite::Connection& conn, std::optional<std::int64_t> since, std::int64_t now) {
  std::vector<domain::Task> tasks;
  {
    auto rows = CV_TRY(conn.prepare("SELECT data FROM task_state"));
    while (CV_TRY(rows.step())) {
      auto task = json::from_text<domain::Task>(CV_TRY(rows.column_text(0)));
      if (!task) {
        std::fprintf(stderr, "stats: skipping unreadable task_state row: %s\n", task.error().display().c_str());
        continue;
      }
      tasks.push_back(std::move(*task));
    }
  }

  Scan scan;
  scan.since = since;
  {
    auto rows = CV_TRY(conn.prepare(std::string(kEventsQuery)));
    CV_TRY_VOID(rows.bind_all(std::string_view("__project__")));
    while (CV_TRY(rows.step())) {
      std::string task_id = CV_TRY(rows.column_text(0));
      if (task_id != scan.current) {
        // Must run before `current` changes, because it books the open span to the task named
        // there.
        scan.close_span();
        scan.current = std::move(task_id);
        scan.pending_review.reset();
      }
      const std::int64_t t = CV_TRY(rows.column_i64(1));
      // Set before the kind is checked, so an event that is not parsed still counts as activity
      // and can end an open span.
      scan.histories[scan.current].last_event = t;
      if (!parsed_kind(CV_TRY(rows.column_text(2)))) continue;
      auto parsed = domain::read_payload(CV_TRY(rows.column_text(3)));
      if (!parsed) {
        std::fprintf(stderr, "stats: skipping unreadable event on task %s: %s\n", scan.current.c_str(),
                     parsed.error().display().c_str());
        continue;
      }
      scan.apply(*parsed, t);
    }
    // No further row follows the last task to close its span, so it is done here.
    scan.close_span();
  }

  ProjectStats out;
  constexpr std::size_t kStates = std::size(domain::TaskState_json_names);
  std::vector<std::int64_t> by_state(kStates, 0);
  std::map<std::string, std::int64_t> labels;
  std::map<std::string, std::int64_t> areas;
  std::vector<std::int64_t> to_done;
  std::vector<std::int64_t> in_review;
  std::vector<std::int64_t> agent;
  for (const auto& task : tasks) {
    // Uses the state's numeric value as index; the states must run from 0 without gaps and match
    // the name table in length. The loop that fills out.by_state relies on the same and lists
    // states with no tasks as 0.
    ++by_state[static_cast<std::size_t>(task.state)];
    const auto found = scan.histories.find(task.id);
    // Null for a task without events, which then has no completion or durations to add.
    const History* h = found != scan.histories.end() ? &found->second : nullptr;
    if (task.is_open()) {
      for (const auto& label : task.labels) ++labels[label];
      // Collected in a set first, so a task with several references into one area counts once for
      // it.
      std::set<std::string> task_areas;
      for (const auto& ref : task.code_refs) task_areas.insert(code_area(ref));
      for (const auto& area : task_areas) ++areas[area];
      inbox::TaskHistory history;
      if (h) history = {h->last_state_change, h->last_event};
      if (auto follow_up = inbox::classify(task, history)) out.follow_ups.push_back(std::move(*follow_up));
      ++out.open_tasks;
    }
    if (scan.in_window(task.created_at)) out.created_at.push_back(task.created_at);
    // Looks at the first completion, not the present state, so a task reopened since then still
    // counts.
    if (h && h->done_at && scan.in_window(*h->done_at)) {
      const std::int64_t done = *h->done_at;
      out.done_at.push_back(done);
      to_done.push_back(std::max<std::int64_t>(done - task.created_at, 0));
      if (h->review_start) in_review.push_back(std::max<std::int64_t>(done - *h->review_start, 0));
      // Tasks with no agent time are left out, so they do not pull the percentiles towards zero.
      if (h->agent_time > 0) agent.push_back(h->agent_time);
    }
  }

  out.total_tasks = static_cast<std::int64_t>(tasks.size());
  for (std::size_t i = 0; i < kStates; ++i) out.by_state.push_back({static_cast<TaskState>(i), by_state[i]});
  out.time_to_done = percentiles(std::move(to_done));
  out.time_in_review = percentiles(std::move(in_review));
  out.agent_time = percentiles(std::move(agent));
  out.working_spans = scan.working_spans;
  out.commits = scan.commits;
  out.files_touched = static_cast<std::int64_t>(scan.touched.size());
  out.merges = scan.merges;
  out.tool_calls = scan.tool_calls;
  out.top_labels = top_n(labels);
  out.top_code_areas = top_n(areas);
  // Grouped by reason, the longest waiting first within each; equal entries keep the order in
  // which their tasks were read.
  std::stable_sort(out.follow_ups.begin(), out.follow_ups.end(), [](const auto& a, const auto& b) {
    if (a.reason != b.reason) return a.reason < b.reason;
    return a.since < b.since;
  });
  out.since = since;
  out.generated_at = now;
  return out;
}

}  // namespace calvorine_core::store::stats
