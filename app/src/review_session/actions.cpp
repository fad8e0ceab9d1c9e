/*
 * Carries a reader's action from JSON to a prompt typed into a live session. read_json accepts a
 * bare name or an object with one key and yields a ReviewAction; to_value writes the same two
 * shapes back. run_action looks the session up, refuses blank questions, records the probe, has
 * action_prompt word the prompt, then pastes it and leaves Enter to a thread the session owns. The
 * name table, the variant's order and the check on the first four alternatives depend on each
 * other and must change together.
 */
#include "review_session/actions.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "harness/harness.h"
#include "json/record.h"
#include "tool_server/review_sessions.h"
#include "tool_server/tool_state.h"
#include "review_session/background.h"
#include "review_session/hook.h"
#include "review_session/ledger_ops.h"
#include "runner/review_brief.h"
#include "session_commands/session_work.h"
#include "util/text.h"

namespace calvorine_lib::review_session::action_json {

// The objects the carrying variants hold, as they are read.
struct FullReviewIn {
  // Tags as the caller wrote them, in any order and with repeats; full_review_of checks them and
  // normalized puts them in order.
  std::vector<std::string> aspects;
  std::string depth = "standard";
  bool nits = false;
  std::optional<std::string> instructions;
};
CALVORINE_JSON_RECORD_CODEC(FullReviewIn)
struct AskProbeIn {
  ContextProbe probe;
  std::string question;
};
CALVORINE_JSON_RECORD_CODEC(AskProbeIn)
struct AskMapIn {
  std::string about;
  std::string context;
  std::string question;
  // Absent when the question is about the map as a whole rather than one probe.
  std::optional<ContextProbe> probe;
};
CALVORINE_JSON_RECORD_CODEC(AskMapIn)

std::string standard() { return "standard"; }

}  // namespace calvorine_lib::review_session::action_json

namespace calvorine_core::json {

namespace aj = calvorine_lib::review_session::action_json;

// A variable template can only be specialised from a namespace enclosing it, hence the step out
// into the json namespace. The specialisations must also be declared before anything instantiates
// these records.
template <>
constexpr auto record<aj::FullReviewIn> =
    record_def("FullReviewOptions", field("aspects", &aj::FullReviewIn::aspects).or_default(),
               field("depth", &aj::FullReviewIn::depth).or_default(&aj::standard),
               field("nits", &aj::FullReviewIn::nits).or_default(),
               field("instructions", &aj::FullReviewIn::instructions));
template <>
constexpr auto record<aj::AskProbeIn> = record_def("AskProbe", field("probe", &aj::AskProbeIn::probe),
                                                   field("question", &aj::AskProbeIn::question));
template <>
constexpr auto record<aj::AskMapIn> =
    record_def("AskMap", field("about", &aj::AskMapIn::about), field("context", &aj::AskMapIn::context).or_default(),
               field("question", &aj::AskMapIn::question), field("probe", &aj::AskMapIn::probe));

}  // namespace calvorine_core::json

namespace calvorine_lib::review_session {

namespace action_json {
CALVORINE_JSON_RECORD_IMPL(FullReviewIn)
CALVORINE_JSON_RECORD_IMPL(AskProbeIn)
CALVORINE_JSON_RECORD_IMPL(AskMapIn)
}  // namespace action_json

namespace json = calvorine_core::json;
namespace brief = calvorine_machine::circuit::review_lane::brief;
using calvorine_core::util::trim;

namespace {

// Indexed by the variant's index in name_of, so the order here must be that of the alternatives in
// ReviewAction: index 4 is FullReview and gives "full_review", index 8 is AskMap and gives
// "ask_map". The four names without content come first, which to_value relies on.
constexpr std::string_view kNames[] = {"check_case",    "find_evidence", "check_fix_report",
                                       "record_tour",   "full_review",   "verify_probe",
                                       "explain_probe", "ask_probe",     "ask_map"};
constexpr std::string_view kDepths[] = {"quick", "standard", "deep"};

// Gives the action for a name that needs no content. None covers two cases, an unknown name and a
// known one that needs content, so read_json asks known() to tell them apart.
std::optional<ReviewAction> unit(std::string_view name) {
  if (name == "check_case") return ReviewAction{ReviewAction::CheckCase{}};
  if (name == "find_evidence") return ReviewAction{ReviewAction::FindEvidence{}};
  if (name == "check_fix_report") return ReviewAction{ReviewAction::CheckFixReport{}};
  if (name == "record_tour") return ReviewAction{ReviewAction::RecordTour{}};
  return std::nullopt;
}

bool known(std::string_view name) { return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames); }

// Reads a T out of a value already held in memory, through a second source over that value. An
// error raised there knows only the inner source, so it is passed through the outer one's locate
// before it is returned.
template <class T>
json::Result<T> inner_of(json::Source& src, json::Value inner) {
  auto held = json::content_source(inner);
  T v{};
  auto r = read_json(*held, v);
  if (!r) {
    src.locate(r.error());
    return std::unexpected(std::move(r).error());
  }
  return v;
}

// Strict where normalized is lenient: an unknown aspect or depth is an error here, before
// normalized is called.
json::Result<prompts::FullReview> full_review_of(json::Source& src, json::Value inner) {
  auto in = CV_TRY(inner_of<action_json::FullReviewIn>(src, inner));
  std::vector<std::string_view> tags;
  for (const auto a : brief::all_aspects()) tags.push_back(brief::tag(a));
  for (const auto& a : in.aspects) {
    // Must come before normalized, which drops a tag it does not know without a word; a misspelt
    // aspect would otherwise vanish, or turn into a review of correctness alone.
    if (std::find(tags.begin(), tags.end(), a) == tags.end()) return std::unexpected(json::unknown_variant(src, a, tags));
  }
  // normalized passes the depth through untouched, so this is the one check of it on the way in.
  if (std::find(std::begin(kDepths), std::end(kDepths), in.depth) == std::end(kDepths)) {
    return std::unexpected(json::unknown_variant(src, in.depth, kDepths));
  }
  return normalized({std::move(in.aspects), std::move(in.depth), in.nits, std::move(in.instructions)});
}

std::string_view name_of(const ReviewAction& a) { return kNames[a.v.index()]; }

// The value under the action's name, with the member names the input records read, so what is
// written here can be read back by read_json.
json::Value content_of(const ReviewAction& a) {
  using calvorine_core::json::to_value;
  return std::visit(
      [](const auto& x) -> json::Value {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, ReviewAction::FullReview>) {
          return json::Value::object({{"aspects", json::to_value(x.options.aspects)},
                                      {"depth", json::Value(x.options.depth)},
                                      {"nits", json::Value(x.options.nits)},
                                      {"instructions", json::to_value(x.options.instructions)}});
        } else if constexpr (std::is_same_v<X, ReviewAction::VerifyProbe> ||
                             std::is_same_v<X, ReviewAction::ExplainProbe>) {
          return to_value(x.probe);
        } else if constexpr (std::is_same_v<X, ReviewAction::AskProbe>) {
          return json::Value::object({{"probe", to_value(x.probe)}, {"question", json::Value(x.question)}});
        } else if constexpr (std::is_same_v<X, ReviewAction::AskMap>) {
          return json::Value::object({{"about", json::Value(x.about)},
                                      {"context", json::Value(x.context)},
                                      {"question", json::Value(x.question)},
                                      {"probe", to_value(x.probe)}});
        } else {
          // The four actions without content. to_value writes those as bare names and does not
          // come here for them.
          return json::Value();
        }
      },
      a.v);
}

}  // namespace

// Answers a copy, so run_action can move it into the registry while the action keeps its own for
// the prompt. An AskMap may itself hold none.
std::optional<ContextProbe> ReviewAction::probe() const {
  if (const auto* p = std::get_if<VerifyProbe>(&v)) return p->probe;
  if (const auto* p = std::get_if<ExplainProbe>(&v)) return p->probe;
  if (const auto* p = std::get_if<AskProbe>(&v)) return p->probe;
  if (const auto* p = std::get_if<AskMap>(&v)) return p->probe;
  return std::nullopt;
}

json::Value to_value(const ReviewAction& a) {
  // The first four alternatives carry nothing and become a plain string: RecordTour, index 3, is
  // "record_tour". VerifyProbe, index 5, becomes an object whose single key "verify_probe" holds
  // the probe. A new alternative without content has to go among the first ones, and this bound
  // has to move with it.
  if (a.v.index() < 4) return json::Value(std::string(name_of(a)));
  return json::Value::object({{std::string(name_of(a)), content_of(a)}});
}

void write_json(std::string& out, const ReviewAction& a) { json::write_json(out, to_value(a)); }

// `out` is assigned only after the whole action has been read and checked, so a failed read leaves
// it as it was.
json::Result<void> read_json(json::Source& src, ReviewAction& out) {
  const json::Next next = CV_TRY(src.peek());
  if (next == json::Next::String) {
    const std::string name = CV_TRY(src.string());
    if (auto u = unit(name)) {
      out = std::move(*u);
      return {};
    }
    // The name is right but its content is missing, as with the bare string "ask_map", so the
    // error differs from the one for an unknown name.
    if (known(name)) return std::unexpected(src.error("invalid type: unit variant, expected newtype variant"));
    return std::unexpected(json::unknown_variant(src, name, kNames));
  }
  if (next != json::Next::Object) return std::unexpected(json::invalid_type(src, next, "string or map"));
  // The key decides which type the content is read as, so the object is held whole first and its
  // content read from memory afterwards.
  json::Value whole = CV_TRY(src.hold());
  auto& members = whole.as_object();
  // An empty object is refused as well as one with several keys, which also makes front() below
  // valid.
  if (members.size() != 1) return std::unexpected(src.error("invalid value: map, expected map with a single key"));
  auto& [name, inner] = members.front();
  if (!known(name)) return std::unexpected(json::unknown_variant(src, name, kNames));
  if (auto u = unit(name)) {
    // An action without content may also come as an object holding null: {"check_case": null}
    // reads the same as "check_case". Any other content is refused.
    if (!inner.is_null()) {
      auto held = json::content_source(inner);
      return std::unexpected(src.error(json::invalid_type(*held, "unit variant").message()));
    }
    out = std::move(*u);
    return {};
  }
  if (name == "full_review") {
    out = ReviewAction{ReviewAction::FullReview{CV_TRY(full_review_of(src, inner))}};
  } else if (name == "verify_probe") {
    out = ReviewAction{ReviewAction::VerifyProbe{CV_TRY(inner_of<ContextProbe>(src, inner))}};
  } else if (name == "explain_probe") {
    out = ReviewAction{ReviewAction::ExplainProbe{CV_TRY(inner_of<ContextProbe>(src, inner))}};
  } else if (name == "ask_probe") {
    auto in = CV_TRY(inner_of<action_json::AskProbeIn>(src, inner));
    out = ReviewAction{ReviewAction::AskProbe{std::move(in.probe), std::move(in.question)}};
  } else {
    // Only ask_map is left here: known() has turned away foreign names and unit() has taken the
    // four without content. A name added to kNames without a branch of its own would be read as a
    // map question.
    auto in = CV_TRY(inner_of<action_json::AskMapIn>(src, inner));
    out = ReviewAction{ReviewAction::AskMap{std::move(in.about), std::move(in.context), std::move(in.question),
                                            std::move(in.probe)}};
  }
  return {};
}

prompts::FullReview normalized(prompts::FullReview options) {
  std::vector<std::string> aspects;
  // Walking the full list and keeping what was asked for, rather than walking the request, is what
  // fixes the order and removes repeats.
  for (const auto a : brief::all_aspects()) {
    const std::string tag(brief::tag(a));
    if (std::find(options.aspects.begin(), options.aspects.end(), tag) != options.aspects.end()) aspects.push_back(tag);
  }
  if (aspects.empty()) aspects.emplace_back(brief::tag(brief::Aspect::Correctness));
  options.aspects = std::move(aspects);
  if (options.instructions) {
    // Trimmed before the cut, so leading blanks do not use up the 4000 characters; text of blanks
    // alone becomes empty and is reset below.
    auto cut = calvorine_core::util::cut_chars(trim(*options.instructions), 4000);
    if (cut.empty()) options.instructions.reset();
    else options.instructions = std::move(cut);
  }
  return options;
}

std::string action_prompt(commands::AppState& state, const calvorine_machine::mcp::review::ReviewBinding& binding,
                          const ReviewAction& action, const std::optional<ContextClaim>& claim,
                          calvorine_machine::harness::HarnessId harness, const std::string& impact) {
  // Opens the project's registry and ledger once; the case list and the evidence prompt share the
  // result.
  const auto label = mcp::review::task_labels(binding.project);
  const auto* task = std::get_if<calvorine_core::domain::ChangesSubject::Task>(&binding.subject.v);
  // True when the subject is anything other than a single task.
  const bool slices = task == nullptr;
  // A lambda, so the tasks' cases are gathered only for the two actions whose prompts use them,
  // CheckCase and FullReview.
  const auto cases = [&] {
    std::optional<std::string> subject_task;
    if (task != nullptr) subject_task = task->id;
    return case_tasks(state, binding.project, case_candidates(subject_task, binding.slice_tasks()), label);
  };
  return std::visit(
      [&](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, ReviewAction::CheckCase>) {
          return prompts::check_the_case_prompt(cases(), slices, impact);
        } else if constexpr (std::is_same_v<X, ReviewAction::FindEvidence>) {
          return prompts::find_evidence_prompt(claim, label);
        } else if constexpr (std::is_same_v<X, ReviewAction::CheckFixReport>) {
          return prompts::check_fix_report_prompt();
        } else if constexpr (std::is_same_v<X, ReviewAction::RecordTour>) {
          return prompts::record_tour_prompt(impact);
        } else if constexpr (std::is_same_v<X, ReviewAction::FullReview>) {
          // Whether the prompt may count on subagents depends on the agent program the session
          // runs, so its driver is asked.
          const bool subagents = calvorine_machine::harness::driver(harness).capabilities().subagents;
          return prompts::full_review_prompt(x.options, cases(), slices, subagents, impact);
        } else if constexpr (std::is_same_v<X, ReviewAction::VerifyProbe>) {
          return prompts::verify_probe_prompt(x.probe);
        } else if constexpr (std::is_same_v<X, ReviewAction::ExplainProbe>) {
          return prompts::explain_probe_prompt(x.probe);
        } else if constexpr (std::is_same_v<X, ReviewAction::AskProbe>) {
          return prompts::ask_probe_prompt(x.probe, x.question);
        } else {
          std::optional<std::string> key;
          // The map prompt takes just the probe's key, unlike the probe prompts, which take the
          // whole probe.
          if (x.probe) key = x.probe->key;
          return prompts::ask_map_prompt(x.about, x.context, x.question, key);
        }
      },
      action.v);
}

Result<void> run_action(App& app, commands::AppState& state, const std::string& id, const ReviewAction& action,
                        const std::optional<ContextClaim>& claim) {
  auto registry = mcp::review::sessions_of(state.mcp());
  auto entry = registry->get(id);
  // An entry without a binding is answered like a missing one; the binding is dereferenced below
  // for the prompt.
  if (!entry || !entry->binding) return std::unexpected(StoreError::other(std::string(kEnded)));
  // Both blank checks stand before the probe is recorded, so a refused question changes nothing in
  // the registry.
  if (const auto* ask = std::get_if<ReviewAction::AskProbe>(&action.v); ask && trim(ask->question).empty()) {
    return std::unexpected(StoreError::other(std::string(kAskProbeBlank)));
  }
  if (const auto* ask = std::get_if<ReviewAction::AskMap>(&action.v); ask && trim(ask->question).empty()) {
    return std::unexpected(StoreError::other(std::string(kAskMapBlank)));
  }
  // Recorded before the prompt goes out, so the registry already holds the probe when the agent
  // starts on the question.
  if (auto probe = action.probe()) registry->ask(id, std::move(*probe));
  // The impact argument is left at its default, so prompts built here carry an empty Impact
  // section.
  const auto prompt = action_prompt(state, *entry->binding, action, claim, entry->harness);
  // The reader's own words are in it: controls are taken out so nothing can end the paste early.
  CV_TRY_VOID(state.review_sessions().send_input(id, session_commands::bracketed_paste(prompt)));
  // Enter a moment after the paste, so the program has taken the paste as one before it submits.
  // The thread is the session's, so ending the session (or the program) waits for it.
  const bool started = run_for_session(id, [&app, id] {
    // This runs after run_action may have returned: `id` is captured by copy, while `app` is a
    // reference and has to outlive the thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A carriage return is what a terminal sends for Enter. The caller has its answer by now, so a
    // failure can only be logged.
    auto typed = app.state().review_sessions().send_input(id, "\r");
    if (!typed) std::cerr << "[review-session] could not submit the prompt to " << id << ": " << typed.error().display() << "\n";
  });
  // The paste has already gone in at this point, but without the thread no Enter follows, so the
  // caller gets an error.
  if (!started) return std::unexpected(StoreError::other("could not submit the prompt to the Review Session"));
  return {};
}

Result<void> review_session_action(App& app, const std::string& id, const ReviewAction& action,
                                   const std::optional<ContextClaim>& claim) {
  // The thread in run_action takes its state from the app, so the state handed over here is the
  // same one.
  return run_action(app, app.state(), id, action, claim);
}

}  // namespace calvorine_lib::review_session
