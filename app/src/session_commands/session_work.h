// The machine's agent-session work (machine/src/session) under the names the session commands and
// their callers use, the circuit runner's run-driver seam among them; the application state is the
// session host they run against (included here, as their callers pass it). Any thread.
//
// The room `app/src/session_commands` as a whole owns what the application keeps of agent
// sessions: resolving the first prompt's parts from the ledgers and the registry (the desktop's
// `Replica::session_prompt`), keeping transcripts, cloud sessions through the control-plane client
// and the credential store, installing the session services of the commands, the application
// state's side of the session host, and the names of the machine's session work
// (`session_work.h`).
#pragma once

#include "state/state.h"
#include "session/agent_launch.h"
#include "session/controls.h"
#include "session/decisions.h"
#include "session/environment.h"
#include "session/handoff.h"
#include "session/interrupted.h"
#include "session/launch.h"
#include "session/plan_decisions.h"
#include "session/plans.h"
#include "session/run_driver.h"
#include "session/session_requests.h"
#include "session/session_end.h"
#include "session/spans.h"
#include "session/start.h"
#include "session/start_requests.h"
#include "session/start_worktrees.h"
#include "session/stops.h"
#include "session/task_reads.h"
#include "session/trail_ledger.h"
#include "session/typing.h"

namespace calvorine_lib::session_commands {

namespace trail_ledger = calvorine_machine::session::trail_ledger;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;

using calvorine_machine::session::advance_after_session;
using calvorine_machine::session::AgentAsk;
using calvorine_machine::session::AgentChoice;
using calvorine_machine::session::agents_stop_session;
using calvorine_machine::session::answer_instructions;
using calvorine_machine::session::append_all;
using calvorine_machine::session::ask_about_plan;
using calvorine_machine::session::askable_suggestions;
using calvorine_machine::session::await_worktrees_ahead;
using calvorine_machine::session::begin_run;
using calvorine_machine::session::begin_unattended_run;
using calvorine_machine::session::bracketed_paste;
using calvorine_machine::session::cancel_session_request;
using calvorine_machine::session::cancel_start_request;
using calvorine_machine::session::cancel_task;
using calvorine_machine::session::check_environment;
using calvorine_machine::session::check_path_id;
using calvorine_machine::session::choose_agent;
using calvorine_machine::session::claim_refusal;
using calvorine_machine::session::continue_opts;
using calvorine_machine::session::continue_task;
using calvorine_machine::session::continue_with_prompt;
using calvorine_machine::session::cut_worktrees_ahead;
using calvorine_machine::session::cuts_worktrees_ahead;
using calvorine_machine::session::decidable;
using calvorine_machine::session::decide_plan;
using calvorine_machine::session::decide_plan_locked;
using calvorine_machine::session::decision_turn;
using calvorine_machine::session::DecisionTurn;
using calvorine_machine::session::ensure_run_driver;
using calvorine_machine::session::ensure_run_driver_by_id;
using calvorine_machine::session::ensure_session_local;
using calvorine_machine::session::ensure_session_local_by_id;
using calvorine_machine::session::EnvStatus;
using calvorine_machine::session::finalize_span;
using calvorine_machine::session::finish_session;
using calvorine_machine::session::handoff_list;
using calvorine_machine::session::handoff_prompt;
using calvorine_machine::session::honor_plan_decision_request;
using calvorine_machine::session::honor_session_request;
using calvorine_machine::session::honor_start_request;
using calvorine_machine::session::implement_plan;
using calvorine_machine::session::install_run_driver;
using calvorine_machine::session::interrupted_agent;
using calvorine_machine::session::InterruptedAgent;
using calvorine_machine::session::kWorkSubtasksCircuitId;
using calvorine_machine::session::leave_plan_mode;
using calvorine_machine::session::Note;
using calvorine_machine::session::open_working_span;
using calvorine_machine::session::overlay_live_session;
using calvorine_machine::session::park_task;
using calvorine_machine::session::paste_safe;
using calvorine_machine::session::pause_local_session;
using calvorine_machine::session::pause_session_inner;
using calvorine_machine::session::pending_start_suggestions;
using calvorine_machine::session::plan_run;
using calvorine_machine::session::plan_split_offers;
using calvorine_machine::session::PlanDecision;
using calvorine_machine::session::proposed_plan;
using calvorine_machine::session::read_task;
using calvorine_machine::session::record_handoff;
using calvorine_machine::session::record_handoff_in;
using calvorine_machine::session::record_new_commits;
using calvorine_machine::session::refine_plan;
using calvorine_machine::session::replica_id;
using calvorine_machine::session::ReplicaHandle;
using calvorine_machine::session::require_run_driver;
using calvorine_machine::session::resolve_start_request;
using calvorine_machine::session::resolve_start_suggestion;
using calvorine_machine::session::resolve_tool_approval;
using calvorine_machine::session::Result;
using calvorine_machine::session::resume_session_with_prompt;
using calvorine_machine::session::resume_task;
using calvorine_machine::session::resume_writes;
using calvorine_machine::session::ResumeOptions;
using calvorine_machine::session::revise_plan;
using calvorine_machine::session::run_driver;
using calvorine_machine::session::RunDriver;
using calvorine_machine::session::session_close_standby;
using calvorine_machine::session::session_exited;
using calvorine_machine::session::session_resize;
using calvorine_machine::session::sessions_needing_restart;
using calvorine_machine::session::span_harness;
using calvorine_machine::session::SpanEnd;
using calvorine_machine::session::spawn_with_token;
using calvorine_machine::session::split_plan;
using calvorine_machine::session::SplitOffers;
using calvorine_machine::session::SplitPaths;
using calvorine_machine::session::start_fresh_session;
using calvorine_machine::session::start_task;
using calvorine_machine::session::StartPrompt;
using calvorine_machine::session::stop_ai_review;
using calvorine_machine::session::stop_chat_turn;
using calvorine_machine::session::stop_session;
using calvorine_machine::session::stop_span;
using calvorine_machine::session::StoreError;
using calvorine_machine::session::submit_prompt;
using calvorine_machine::session::submit_prompt_confirmed;
using calvorine_machine::session::take_over_inner;
using calvorine_machine::session::type_into_session;
}  // namespace calvorine_lib::session_commands
