// The texts a Review Session's agent receives: its opening brief, the prompt of each of the
// reader's actions, the full review with its reporting protocol, and a probe in words. Pure text
// builders over copies; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcp/review_binding.h"
#include "mcp/review_context.h"

namespace calvorine_lib::review_session::prompts {

using calvorine_machine::mcp::review::ContextClaim;
using calvorine_machine::mcp::review::ContextProbe;
using calvorine_machine::mcp::review::ReviewBinding;
using Labeller = std::function<std::string(const std::string&)>;

// The options of a full review after normalising: aspect tags in the fixed order, each once.
struct FullReview {
  std::vector<std::string> aspects;
  std::string depth = "standard";  // "quick", "standard" or "deep"
  bool nits = false;
  std::optional<std::string> instructions;
};

// "The {name} Probe", what it found, and its numbered places.
std::string probe_in_words(const ContextProbe& probe);
// "", "a", "a and b", "a, b and c".
std::string english_list(const std::vector<std::string>& words);

// `impact` is the Impact section, or empty while it is not known.
std::string review_session_briefing(const ReviewBinding& binding, const Labeller& label, bool page_context_hook,
                                    const std::string& impact);
std::string check_the_case_prompt(const std::vector<std::string>& case_tasks, bool slices, const std::string& impact);
std::string find_evidence_prompt(const std::optional<ContextClaim>& claim, const Labeller& label);
std::string check_fix_report_prompt();
std::string record_tour_prompt(const std::string& impact);
std::string verify_probe_prompt(const ContextProbe& probe);
std::string explain_probe_prompt(const ContextProbe& probe);
std::string ask_probe_prompt(const ContextProbe& probe, const std::string& question);
std::string ask_map_prompt(const std::string& about, const std::string& context, const std::string& question,
                           const std::optional<std::string>& probe_key);
std::string reporting_protocol();
// `options` already normalised.
std::string full_review_prompt(const FullReview& options, const std::vector<std::string>& case_tasks, bool slices,
                               bool subagents, const std::string& impact);

}  // namespace calvorine_lib::review_session::prompts
