// The machine's agent-session work (machine/src/session) under the names the session commands and
// their callers use; the application state is the session host they run against. Any thread.
#pragma once

#include "session/agent_launch.h"
#include "session/environment.h"
#include "session/handoff.h"
#include "session/interrupted.h"
#include "session/session_end.h"
#include "session/spans.h"
#include "session/stops.h"
#include "session/task_reads.h"
#include "session/trail_ledger.h"
#include "session/typing.h"

namespace calvorine_lib::session_commands {

namespace trail_ledger = calvorine_machine::session::trail_ledger;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::TaskState;

using calvorine_machine::session::advance_after_session;
using calvorine_machine::session::AgentAsk;
using calvorine_machine::session::AgentChoice;
using calvorine_machine::session::answer_instructions;
using calvorine_machine::session::append_all;
using calvorine_machine::session::bracketed_paste;
using calvorine_machine::session::check_environment;
using calvorine_machine::session::check_path_id;
using calvorine_machine::session::choose_agent;
using calvorine_machine::session::claim_refusal;
using calvorine_machine::session::ensure_run_driver;
using calvorine_machine::session::ensure_run_driver_by_id;
using calvorine_machine::session::ensure_session_local;
using calvorine_machine::session::ensure_session_local_by_id;
using calvorine_machine::session::EnvStatus;
using calvorine_machine::session::finalize_span;
using calvorine_machine::session::handoff_list;
using calvorine_machine::session::handoff_prompt;
using calvorine_machine::session::interrupted_agent;
using calvorine_machine::session::InterruptedAgent;
using calvorine_machine::session::Note;
using calvorine_machine::session::open_working_span;
using calvorine_machine::session::paste_safe;
using calvorine_machine::session::pause_local_session;
using calvorine_machine::session::pause_session_inner;
using calvorine_machine::session::read_task;
using calvorine_machine::session::record_handoff;
using calvorine_machine::session::record_handoff_in;
using calvorine_machine::session::record_new_commits;
using calvorine_machine::session::replica_id;
using calvorine_machine::session::resume_writes;
using calvorine_machine::session::sessions_needing_restart;
using calvorine_machine::session::span_harness;
using calvorine_machine::session::spawn_with_token;
using calvorine_machine::session::SpanEnd;
using calvorine_machine::session::stop_ai_review;
using calvorine_machine::session::stop_chat_turn;
using calvorine_machine::session::stop_span;
using calvorine_machine::session::submit_prompt;
using calvorine_machine::session::submit_prompt_confirmed;
using calvorine_machine::session::type_into_session;

}  // namespace calvorine_lib::session_commands
