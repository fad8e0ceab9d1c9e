// The reader's actions in a Review Session: the action record and its JSON form, the prompt each
// action becomes, and running one into a live session (a bracketed paste, then Enter 300 ms later
// from a short thread of its own). Any worker thread; the registry and the review-session manager
// each lock themselves inside their calls, nothing here holds a lock across another.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "mcp/review_binding.h"
#include "mcp/review_context.h"
#include "state/state.h"
#include "harness/harness_id.h"
#include "json/codec.h"
#include "lib/app.h"
#include "review_session/prompts.h"
#include "review_session/sessions.h"

namespace calvorine_lib::review_session {

using calvorine_machine::mcp::review::ContextClaim;
using calvorine_machine::mcp::review::ContextProbe;

inline constexpr std::string_view kAskMapBlank = "ask the Review Session something about the map";
inline constexpr std::string_view kAskProbeBlank = "ask the Review Session something about the Probe";
// Between the new session's brief and the prompt of the action it was started for.
inline constexpr std::string_view kStartedForAction =
    "\n\nThe reader started you to run one of your actions now \u2014 do it before you wait:\n\n";

struct ReviewAction {
  struct CheckCase {};
  struct FindEvidence {};
  struct CheckFixReport {};
  struct RecordTour {};
  struct FullReview {
    prompts::FullReview options;  // normalised when read
  };
  struct VerifyProbe {
    ContextProbe probe;
  };
  struct ExplainProbe {
    ContextProbe probe;
  };
  struct AskProbe {
    ContextProbe probe;
    std::string question;
  };
  struct AskMap {
    std::string about;
    std::string context;
    std::string question;
    std::optional<ContextProbe> probe;
  };
  std::variant<CheckCase, FindEvidence, CheckFixReport, RecordTour, FullReview, VerifyProbe, ExplainProbe, AskProbe,
               AskMap>
      v;

  // The probe the action is about, if any.
  std::optional<ContextProbe> probe() const;
};
CALVORINE_JSON_CODEC(ReviewAction)

// The aspect tags in the fixed order without repeats (correctness alone when none), the
// instructions trimmed, cut to 4000 characters and absent when blank.
prompts::FullReview normalized(prompts::FullReview options);

// `impact` is the Impact section so far, or empty.
std::string action_prompt(commands::AppState& state, const calvorine_machine::mcp::review::ReviewBinding& binding,
                          const ReviewAction& action, const std::optional<ContextClaim>& claim,
                          calvorine_machine::harness::HarnessId harness, const std::string& impact = "");
// Checks the question, remembers the probe, pastes the prompt and submits it 300 ms later.
Result<void> run_action(App& app, commands::AppState& state, const std::string& id, const ReviewAction& action,
                        const std::optional<ContextClaim>& claim);
Result<void> review_session_action(App& app, const std::string& id, const ReviewAction& action,
                                   const std::optional<ContextClaim>& claim);

}  // namespace calvorine_lib::review_session
