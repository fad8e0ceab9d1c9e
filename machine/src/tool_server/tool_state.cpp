#include "tool_server/tool_state.h"

#include "task_tools/dispatch.h"

#include <utility>

#include "case_tools/reviewer_tools.h"
#include "tool_server/review_reader.h"
#include "domain/actor.h"
#include "domain/event_payload.h"
#include "index_tools/index_tools.h"
#include "json/source.h"
#include "tool_server/approval.h"
#include "tool_server/call_route.h"
#include "mcp/hooks.h"
#include "tool_server/notices.h"
#include "tool_server/review_sessions.h"
#include "mcp/tools.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/clock.h"
#include "util/log.h"

namespace calvorine_machine::mcp {

namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;

namespace {

template <class Map, class Key>
void erase_key(Map& map, const Key& key) {
  if (auto it = map.find(key); it != map.end()) map.erase(it);
}

// Where an outside connection's project and task stand. Only what the records say ends it; a read
// that fails refuses the one call. Without the registry there is nothing to hold it to.
enum class Standing { Stands, Unknown, Gone, TaskEnded, ProjectArchived };

Standing outside_standing(ToolRecords* records, McpState& state, const TaskScope& scope) {
  if (records == nullptr) return Standing::Stands;
  auto project = records->project(scope.project_id);
  if (!project) return project.error().kind() == StoreError::Kind::ProjectNotFound ? Standing::Gone : Standing::Unknown;
  if (project->archived) return Standing::ProjectArchived;
  // A project-wide connection names no task.
  if (scope.kind != SessionKind::Full) return Standing::Stands;
  auto ledger = state.open_ledger(scope.project_id);
  if (!ledger) return Standing::Unknown;
  auto task = calvorine_core::store::events::get_task(*ledger, scope.task_id);
  if (!task) return task.error().kind() == StoreError::Kind::TaskNotFound ? Standing::Gone : Standing::Unknown;
  using calvorine_core::domain::TaskState;
  return task->state == TaskState::Done || task->state == TaskState::Canceled ? Standing::TaskEnded : Standing::Stands;
}

// The names the extension of `McpState::call` answers itself, for a kind's list; keep the two together.
bool is_index_tool(std::string_view name) {
  return name == "find_symbol" || name == "references" || name == "impact" || name == "repo_map";
}

bool answered_by_extension(SessionKind kind, std::string_view name) {
  if (name == "run_command") return true;
  return kind == SessionKind::Review && (review::is_reader_tool(name) || name == "draw_overlay" || is_index_tool(name));
}

}  // namespace

// ---- tokens ----

void McpState::register_token(std::string_view token, TaskScope scope) {
  std::lock_guard lock(tokens_mu_);
  tokens_.insert_or_assign(std::string(token), std::move(scope));
  token_changes_.fetch_add(1, std::memory_order_release);
}

void McpState::revoke_token(std::string_view token) {
  std::lock_guard lock(tokens_mu_);
  erase_key(tokens_, token);
  token_changes_.fetch_add(1, std::memory_order_release);
}

std::optional<std::string> McpState::project_of(SessionKind kind, std::string_view task_id) {
  std::shared_lock lock(tokens_mu_);
  for (const auto& [token, scope] : tokens_) {
    if (scope.kind == kind && scope.task_id == task_id) return scope.project_id;
  }
  return std::nullopt;
}

std::optional<std::string> McpState::project_of_task(std::string_view task_id) {
  std::shared_lock lock(tokens_mu_);
  for (const auto& [token, scope] : tokens_) {
    if (scope.task_id == task_id) return scope.project_id;
  }
  return std::nullopt;
}

void McpState::revoke_task(std::string_view task_id) {
  {
    // Outside connections stay valid until disconnected; their lock comes first.
    std::lock_guard connections(connections_mu_);
    std::lock_guard lock(tokens_mu_);
    std::erase_if(tokens_, [&](const auto& entry) {
      const TaskScope& scope = entry.second;
      const bool outlives_task = scope.kind == SessionKind::ReviewEval || scope.kind == SessionKind::Helper;
      return scope.task_id == task_id && !outlives_task && !connections_.contains(entry.first);
    });
    token_changes_.fetch_add(1, std::memory_order_release);
  }
  {
    std::lock_guard lock(waiting_mu_);
    erase_key(waiting_, task_id);
    erase_key(screen_waits_, task_id);
  }
  cancel_pending(task_id);
  {
    std::lock_guard lock(grants_mu_);
    erase_key(grants_, task_id);
  }
  {
    std::lock_guard lock(cross_task_mu_);
    erase_key(cross_task_, task_id);
  }
  {
    std::lock_guard lock(ai_rebases_mu_);
    erase_key(ai_rebases_, task_id);
  }
  {
    std::lock_guard lock(harnesses_mu_);
    erase_key(harnesses_, task_id);
  }
  {
    std::lock_guard lock(unnamed_mu_);
    erase_key(unnamed_, task_id);
  }
  pulse_.forget(task_id);
}

// ---- waiting marks and pending questions ----

void McpState::set_waiting(std::string_view task_id, bool waiting, std::string_view reason) {
  std::lock_guard lock(waiting_mu_);
  auto it = waiting_.find(task_id);
  if (!waiting) {
    if (it != waiting_.end()) waiting_.erase(it);
    return;
  }
  // A wait already on keeps its start whatever it is now said to wait for.
  if (it != waiting_.end()) {
    it->second.reason = std::string(reason);
    return;
  }
  waiting_.insert_or_assign(std::string(task_id), WaitingMark{std::string(reason), std::nullopt,
                                                              calvorine_core::util::now_ms()});
}

bool McpState::set_screen_wait(std::string_view task_id, std::optional<WaitingMark> wait) {
  std::lock_guard lock(waiting_mu_);
  auto it = screen_waits_.find(task_id);
  if (!wait) {
    if (it == screen_waits_.end()) return false;
    screen_waits_.erase(it);
    return true;
  }
  if (it != screen_waits_.end()) {
    // The same wait drawn again (the program redraws its screen) is no news; one read more fully
    // or replaced before anyone answered goes on from the same start.
    if (it->second.reason == wait->reason && it->second.detail == wait->detail) return false;
    wait->since_ms = it->second.since_ms;
  }
  if (wait->since_ms == 0) wait->since_ms = calvorine_core::util::now_ms();
  screen_waits_.insert_or_assign(std::string(task_id), std::move(*wait));
  return true;
}

std::optional<WaitingMark> McpState::waiting_mark(std::string_view task_id) {
  std::lock_guard lock(waiting_mu_);
  const auto hook = waiting_.find(task_id);
  const auto screen = screen_waits_.find(task_id);
  if (screen == screen_waits_.end()) return hook == waiting_.end() ? std::nullopt : std::optional(hook->second);
  WaitingMark shown = screen->second;
  // One wait, told by both: it began with whichever came first.
  if (hook != waiting_.end()) shown.since_ms = std::min(shown.since_ms, hook->second.since_ms);
  return shown;
}

bool McpState::is_waiting(std::string_view task_id) { return waiting_mark(task_id).has_value(); }

std::pair<std::string, DecisionReceiver> McpState::register_pending(std::string_view task_id,
                                                                    DecisionOptions accepts) {
  const std::uint64_t n = request_counter_.fetch_add(1);
  std::string id = std::string(task_id) + ":" + std::to_string(n);
  auto [sender, receiver] = decision_channel();
  {
    std::lock_guard lock(pending_mu_);
    pending_.insert_or_assign(id, PendingApproval{std::move(sender), accepts});
  }
  return {std::move(id), std::move(receiver)};
}

bool McpState::resolve_pending(std::string_view request_id, ApprovalDecision decision) {
  std::optional<PendingApproval> taken;
  {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return false;
    const DecisionOptions accepts = it->second.accepts;
    // A request only a person may answer stays pending, so the interface can ask again.
    if (decision.allowed() && decision.auto_accept && accepts != DecisionOptions::RuleAndAuto) return false;
    if (decision.allowed() && accepts == DecisionOptions::Neither) decision.rule = false;
    taken.emplace(std::move(it->second));
    pending_.erase(it);
    return taken->sender.send(decision);
  }
}

void McpState::remove_pending(std::string_view request_id) {
  std::optional<PendingApproval> gone;
  std::lock_guard lock(pending_mu_);
  if (auto it = pending_.find(request_id); it != pending_.end()) {
    gone.emplace(std::move(it->second));
    pending_.erase(it);
  }
}

void McpState::cancel_pending(std::string_view task_id) {
  const std::string prefix = std::string(task_id) + ":";
  std::vector<PendingApproval> dropped;
  {
    std::lock_guard lock(pending_mu_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->first.starts_with(prefix)) {
        dropped.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The senders close as `dropped` goes: every waiter wakes as closed.
}

std::size_t McpState::pending_count() {
  std::lock_guard lock(pending_mu_);
  return pending_.size();
}

// ---- remembered rules and cross-task allowances ----

void McpState::grant(std::string_view task_id, std::string rule_text) {
  std::lock_guard lock(grants_mu_);
  grants_[std::string(task_id)].insert(std::move(rule_text));
}

bool McpState::is_granted(std::string_view task_id, std::string_view tool_name, const json::Value& tool_input) {
  const std::vector<PermissionRule> rules = permission_rules(tool_name, tool_input);
  if (rules.empty()) return false;
  std::lock_guard lock(grants_mu_);
  auto it = grants_.find(task_id);
  if (it == grants_.end()) return false;
  for (const PermissionRule& rule : rules) {
    if (it->second.contains(rule.text())) return true;
  }
  return false;
}

void McpState::allow_cross_task(std::string_view task_id) {
  std::lock_guard lock(cross_task_mu_);
  cross_task_.insert(std::string(task_id));
}

bool McpState::cross_task_allowed(std::string_view task_id) {
  std::lock_guard lock(cross_task_mu_);
  return cross_task_.find(task_id) != cross_task_.end();
}

// ---- AI rebase, drafts, harness ----

void McpState::mark_ai_rebasing(std::string_view task_id, std::string base) {
  std::lock_guard lock(ai_rebases_mu_);
  ai_rebases_.insert_or_assign(std::string(task_id), std::move(base));
}

bool McpState::is_ai_rebasing(std::string_view task_id) {
  std::lock_guard lock(ai_rebases_mu_);
  return ai_rebases_.find(task_id) != ai_rebases_.end();
}

std::optional<std::string> McpState::take_ai_rebase(const std::string& task_id) {
  std::lock_guard lock(ai_rebases_mu_);
  auto it = ai_rebases_.find(task_id);
  if (it == ai_rebases_.end()) return std::nullopt;
  std::string base = std::move(it->second);
  ai_rebases_.erase(it);
  return base;
}

void McpState::set_circuit_draft(std::string_view key, calvorine_core::circuit::Circuit draft) {
  std::lock_guard lock(drafts_mu_);
  circuit_drafts_.insert_or_assign(std::string(key), std::move(draft));
}

std::optional<calvorine_core::circuit::Circuit> McpState::circuit_draft(std::string_view key) {
  std::lock_guard lock(drafts_mu_);
  auto it = circuit_drafts_.find(key);
  if (it == circuit_drafts_.end()) return std::nullopt;
  return it->second;
}

void McpState::mark_review_draft(std::string_view key) {
  std::lock_guard lock(review_drafts_mu_);
  review_drafts_.insert(std::string(key));
}

bool McpState::is_review_draft(std::string_view key) {
  std::lock_guard lock(review_drafts_mu_);
  return review_drafts_.find(key) != review_drafts_.end();
}

void McpState::forget_circuit_draft(std::string_view key) {
  {
    std::lock_guard lock(drafts_mu_);
    erase_key(circuit_drafts_, key);
  }
  std::lock_guard lock(review_drafts_mu_);
  erase_key(review_drafts_, key);
}

void McpState::set_session_harness(std::string_view task_id, HarnessId harness) {
  {
    std::lock_guard lock(harnesses_mu_);
    harnesses_.insert_or_assign(std::string(task_id), harness);
  }
  std::lock_guard lock(read_only_mu_);
  erase_key(read_only_baselines_, task_id);
}

HarnessId McpState::session_harness_id(std::string_view task_id) {
  std::lock_guard lock(harnesses_mu_);
  auto it = harnesses_.find(task_id);
  return it == harnesses_.end() ? HarnessId::Claude : it->second;
}

const calvorine_machine::harness::Harness& McpState::session_harness(std::string_view task_id) {
  return calvorine_machine::harness::driver(session_harness_id(task_id));
}

// ---- session names ----

void McpState::await_session_name(std::string_view task_id, UnnamedSession session) {
  std::lock_guard lock(unnamed_mu_);
  unnamed_.insert_or_assign(std::string(task_id), std::move(session));
}

bool McpState::session_unnamed(std::string_view task_id) {
  std::lock_guard lock(unnamed_mu_);
  return unnamed_.find(task_id) != unnamed_.end();
}

bool McpState::name_session(std::string_view task_id, const std::string& session_id) {
  if (session_id.empty()) return false;
  // The id later names the session's transcript files: a hostile one never gets that far.
  if (!calvorine_machine::mcp::hooks::safe_session_id(session_id)) {
    calvorine_core::util::log_line("mcp: ignored a session id for " + std::string(task_id) +
                                   " that is not a plain file name");
    return false;
  }
  std::optional<UnnamedSession> record;
  {
    std::lock_guard lock(unnamed_mu_);
    auto it = unnamed_.find(task_id);
    if (it == unnamed_.end()) return false;
    record.emplace(std::move(it->second));
    unnamed_.erase(it);
  }
  const std::string task(task_id);
  if (app()) {
    if (auto assign = services().assign_session_id) assign(task, session_id);
  }
  auto report = [&](const StoreError& e) {
    calvorine_core::util::log_line("mcp: could not record " + task + "'s session id: " + e.display());
    return false;
  };
  auto ledger = open_ledger(record->project_id);
  if (!ledger) return report(ledger.error());
  auto appended = calvorine_core::store::events::append_event(
      *ledger, task, calvorine_core::domain::Actor::system(),
      calvorine_core::domain::EventPayload(payload::SessionIdAssigned{session_id}), calvorine_core::util::now_ms());
  if (!appended) return report(appended.error());
  notify_task_id_updated(*this, record->project_id, task);
  return true;
}

// ---- read-only baseline ----

std::optional<std::vector<std::string>> McpState::swap_read_only_baseline(std::string_view task_id,
                                                                          std::vector<std::string> now) {
  std::lock_guard lock(read_only_mu_);
  auto it = read_only_baselines_.find(task_id);
  if (it == read_only_baselines_.end()) {
    read_only_baselines_.emplace(std::string(task_id), std::move(now));
    return std::nullopt;
  }
  std::vector<std::string> previous = std::exchange(it->second, std::move(now));
  return previous;
}

bool McpState::has_read_only_baseline(std::string_view task_id) {
  std::lock_guard lock(read_only_mu_);
  return read_only_baselines_.find(task_id) != read_only_baselines_.end();
}

// ---- the rest ----

void McpState::set_port(std::uint16_t port) {
  std::lock_guard lock(port_mu_);
  port_ = port;
}

std::optional<std::uint16_t> McpState::port() {
  std::lock_guard lock(port_mu_);
  return port_;
}

void McpState::set_app(std::shared_ptr<ToolApp> app) {
  std::lock_guard lock(app_mu_);
  app_ = std::move(app);
}

std::shared_ptr<ToolApp> McpState::app() {
  std::lock_guard lock(app_mu_);
  return app_;
}

std::optional<std::string> McpState::url() {
  const auto p = port();
  if (!p) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(*p) + "/mcp";
}

void McpState::set_services(SessionServices services) {
  std::lock_guard lock(services_mu_);
  services_ = std::move(services);
}

SessionServices McpState::services() {
  std::lock_guard lock(services_mu_);
  return services_;
}

void McpState::set_clock(std::shared_ptr<WaitClock> clock) {
  std::lock_guard lock(services_mu_);
  clock_ = clock ? std::move(clock) : steady_clock();
}

std::shared_ptr<WaitClock> McpState::clock() {
  std::lock_guard lock(services_mu_);
  return clock_;
}

void McpState::emit(std::string_view event, const json::Value& payload) {
  if (auto a = app()) a->emit(event, payload);
}

// ---- the transport's Handler ----

std::optional<TaskScope> McpState::scope_for(const std::string& token) {
  // A request thread serves one agent's connection at a time, which sends the same token each time.
  struct Looked {
    std::uint64_t instance = 0;
    std::uint64_t changes = 0;
    std::string token;
    std::optional<TaskScope> scope;
    bool outside = false;
  };
  thread_local Looked last;
  // Read before the tables: a change after this read moves the count on, so what is kept never
  // stands for longer than the tables it was read from.
  const std::uint64_t changes = token_changes_.load(std::memory_order_acquire);
  if (last.instance != instance_ || last.changes != changes || last.token != token) {
    Looked now{instance_, changes, token, std::nullopt, false};
    {
      std::shared_lock lock(tokens_mu_);
      if (auto it = tokens_.find(token); it != tokens_.end()) now.scope = it->second;
    }
    if (now.scope) {
      std::shared_lock lock(connections_mu_);
      now.outside = connections_.contains(token);
    }
    last = std::move(now);
  }
  if (!last.scope || !last.outside) return last.scope;
  std::optional<TaskScope> scope = last.scope;
  // A task can end, or its project be archived, where no command here sees it (a merge, another
  // machine): an outside connection is held to them each time it is used.
  switch (outside_standing(records_.get(), *this, *scope)) {
    case Standing::Stands:
      return scope;
    case Standing::Unknown:
      return std::nullopt;
    case Standing::Gone:
      disconnect_external(token);
      return std::nullopt;
    case Standing::TaskEnded:
      for (const auto& c : external_connections_for(scope->task_id)) disconnect_external(c.id);
      return std::nullopt;
    case Standing::ProjectArchived: {
      std::vector<std::string> ended;
      {
        std::shared_lock lock(connections_mu_);
        for (const auto& [t, c] : connections_) {
          if (c.project_id == scope->project_id) ended.push_back(t);
        }
      }
      for (const auto& t : ended) disconnect_external(t);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

json::Value McpState::tools(const TaskScope& scope) {
  // The listing and the dispatcher's gate read the one per-kind table of the catalogue.
  json::Value list = calvorine_machine::mcp::tools::list_for(scope.kind, session_harness(scope.task_id));
  const std::shared_ptr<ToolApp> application = app();
  // A session is offered only what some handler answers: a tool whose subsystem is not built yet
  // stays out of the list rather than answering "unknown tool".
  std::erase_if(list.as_array(), [&](const json::Value& def) {
    const json::Value* name = def.find("name");
    if (name == nullptr || !name->is_string()) return true;
    if (calvorine_machine::mcp::tools::answered_here(scope.kind, name->as_string())) return false;
    if (answered_by_extension(scope.kind, name->as_string())) return false;
    return !(application && application->answers(scope.kind, name->as_string()));
  });
  std::optional<std::string> key;
  if (auto project_key = services().project_key) {
    key = project_key(scope);
  } else if (auto p = project(scope.project_id)) {
    key = p->key;
  }
  if (key && !key->empty()) calvorine_machine::mcp::tools::localize_examples(list, *key);
  return list;
}

namespace {

// The shared dispatcher alone, with the application's extension behind it.
std::expected<json::Value, StoreError> shared_call(McpState& self, const TaskScope& scope, const json::Value& params) {
  namespace review = calvorine_machine::mcp::review;
  return calvorine_machine::mcp::tools::call(
      self, scope, params, [&self, &scope](const std::string& name, const json::Value& arguments) -> review::Refusable<std::string> {
        // The gate lets only chat sessions reach it.
        if (name == "run_command") {
          auto a = self.app();
          if (!a) return std::unexpected(StoreError::other("the app is not ready"));
          return a->run_command(self, scope, arguments);
        }
        if (auto a = self.app(); a && a->answers(scope.kind, name)) return a->answer(self, scope, name, arguments);
        // A Review session's code-index tools read its own worktrees.
        if (scope.kind == SessionKind::Review && is_index_tool(name)) {
          auto sessions = self.services().review_sessions;
          if (!sessions) return std::unexpected(StoreError::other(std::string(review::kSessionEnded)));
          auto entry = review::bound(*sessions, scope);
          if (!entry) return std::unexpected(std::move(entry).error());
          return calvorine_machine::mcp::index_tools::call_for_review(self, scope, *entry->binding, name, arguments);
        }
        const bool reviewer_tool = review::is_reader_tool(name) || name == "draw_overlay";
        if (scope.kind != SessionKind::Review || !reviewer_tool) return calvorine_machine::mcp::tools::no_other_tools(name);
        auto sessions = self.services().review_sessions;
        if (!sessions) return std::unexpected(StoreError::other("this review session is not bound to any Changes"));
        // The Overlay is the session's own, stored beside its entry rather than read through a copy.
        if (name == "draw_overlay") return review::draw_overlay(self, *sessions, scope, arguments);
        auto entry = review::bound(*sessions, scope);
        if (!entry) return std::unexpected(std::move(entry).error());
        // The entry is this call's own copy; the binding inside it is shared and never written.
        auto answer = review::call(self, scope, *entry->binding, *entry, name, arguments);
        if (!answer) return calvorine_machine::mcp::tools::no_other_tools(name);
        return std::move(*answer);
      });
}

}  // namespace

// Every kind's calls go through the task tools' dispatch; of the application's own tools the
// extension answers the chat's run_command through the attached application and the reviewer's
// tools (`answered_by_extension`), and every other name is unknown.
std::expected<json::Value, StoreError> McpState::call(const TaskScope& scope, const json::Value& params) {
  const CallRoute::SharedCall shared = [this, &scope](const json::Value& p) { return shared_call(*this, scope, p); };
  // An application that routes calls takes them first (the Steward's dispatcher); held for the
  // whole call, so that one attached in its place cannot free it under the route.
  const std::shared_ptr<ToolApp> application = app();
  if (auto* routing = dynamic_cast<CallRoute*>(application.get())) {
    if (auto routed = routing->route(*this, scope, params, shared)) return std::move(*routed);
  }
  return shared(params);
}

std::string McpState::server_version() { return std::string(kServerVersion); }

}  // namespace calvorine_machine::mcp
