/*
 * Asks the judgement service which labels, initiative and priority fit a task, and keeps the
 * answers that are strong enough. suggest runs the whole path: build_request makes the questions,
 * ask sends them in one request, and read_answers weighs the reply. The two halves share the
 * question ids "label_N", "initiative" and "priority", and label_names carries the order that
 * gives N its meaning. Beside the suggestions goes a diagnostics record of what was asked and
 * answered, including answers too weak to offer. The JSON field names of these types are set at
 * the top.
 */
#include "ai/suggestions.h"

#include <algorithm>
#include <chrono>

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
using namespace calvorine_lib::ai::revadore;
template <>
constexpr auto record<Candidate> =
    record_def("Candidate", field("name", &Candidate::name), field("description", &Candidate::description));
template <>
constexpr auto record<LabelSuggestion> = record_def("LabelSuggestion", field("name", &LabelSuggestion::name),
                                                    field("probability", &LabelSuggestion::probability));
// The strings are the JSON names, in camel case where the members use underscores. Renaming a
// member leaves the JSON as it is; changing a string changes what readers of the JSON must look
// for.
template <>
constexpr auto record<SuggestionDiagnostics> = record_def(
    "SuggestionDiagnostics", field("labels", &SuggestionDiagnostics::labels),
    field("labelThreshold", &SuggestionDiagnostics::label_threshold),
    field("initiatives", &SuggestionDiagnostics::initiatives),
    field("initiativeChoice", &SuggestionDiagnostics::initiative_choice),
    field("initiativeThreshold", &SuggestionDiagnostics::initiative_threshold),
    field("priorities", &SuggestionDiagnostics::priorities),
    field("priorityChoice", &SuggestionDiagnostics::priority_choice),
    field("priorityOpinion", &SuggestionDiagnostics::priority_opinion),
    field("priorityLevelShare", &SuggestionDiagnostics::priority_level_share),
    field("labelCandidates", &SuggestionDiagnostics::label_candidates),
    field("initiativeCandidates", &SuggestionDiagnostics::initiative_candidates),
    field("questions", &SuggestionDiagnostics::questions), field("skipped", &SuggestionDiagnostics::skipped),
    field("ms", &SuggestionDiagnostics::ms), field("model", &SuggestionDiagnostics::model));
template <>
constexpr auto record<TaskSuggestions> = record_def(
    "TaskSuggestions", field("labels", &TaskSuggestions::labels), field("initiative", &TaskSuggestions::initiative),
    field("initiativeConfidence", &TaskSuggestions::initiative_confidence),
    field("priority", &TaskSuggestions::priority), field("priorityConfidence", &TaskSuggestions::priority_confidence),
    field("diagnostics", &TaskSuggestions::diagnostics));
}  // namespace calvorine_core::json

namespace calvorine_lib::ai::revadore {

CALVORINE_JSON_RECORD_IMPL(Candidate)
CALVORINE_JSON_RECORD_IMPL(LabelSuggestion)
CALVORINE_JSON_RECORD_IMPL(SuggestionDiagnostics)
CALVORINE_JSON_RECORD_IMPL(TaskSuggestions)

namespace util = calvorine_core::util;

namespace {

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // next_code_point moves i itself, so the loop header counts characters and must not step i as
  // well.
  for (std::size_t i = 0; i < text.size(); ++n) util::next_code_point(text, i);
  return n;
}

// The priority is open when none is set, it is blank, or it is "none" in any ASCII case.
bool priority_open(const std::optional<std::string>& current) {
  if (!current) return true;
  const std::string trimmed = util::trim(*current);
  return trimmed.empty() || util::ascii_equal_ignore_case(trimmed, "none");
}

std::string quoted_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

// " {lead}{text}" with the trimmed text, or nothing when there is none.
std::string clause(std::string_view lead, const std::optional<std::string>& text) {
  if (!text) return {};
  const std::string trimmed = util::trim(*text);
  if (trimmed.empty()) return {};
  return " " + std::string(lead) + trimmed;
}

// The description, when there is one, is repeated in the instructions and in both criteria. clause
// supplies its own leading space and gives nothing for a blank text, so the sentences join cleanly
// either way.
Question label_question(const Candidate& label) {
  const std::string described = clause("The project describes it as: ", label.description);
  Question q;
  q.type = "noul";
  q.instructions = "Would this task be filed under " + quoted_name(label.name) + "?" + described +
                   " The rest of the project's labels are listed in `project.labels`, for a sense of what else the "
                   "task could be filed under. A task carries as many labels as fit it, so a good fit is a yes even "
                   "when another label fits too. Judge what the task is about rather than which words it happens to "
                   "contain.";
  q.criteria["true"] = "Filing the task described in `task.title` and `task.description`, somebody would reach for " +
                       quoted_name(label.name) + ". It is the kind of work that label is for, whether " +
                       quoted_name(label.name) +
                       " names a kind of work (a defect, a new capability, a chore) or a part of the product a task "
                       "touches." + described;
  q.criteria["false"] = quoted_name(label.name) +
                        " is not a label this task should carry: the task is about something else, or it mentions the "
                        "subject in passing without being that kind of work." + described;
  return q;
}

// The criteria are keyed by the initiative's name, so the choice that comes back is the name
// itself and read_answers can offer it without a lookup. Two initiatives with the same name share
// one entry, and the later one's text stands.
Question initiative_question(const std::vector<Candidate>& initiatives) {
  Question q;
  q.type = "choice";
  q.instructions =
      "Which goal does this task work toward? An initiative is an end goal that a set of tasks is reached by. Choose "
      "one only if the task plainly advances it.";
  for (const auto& i : initiatives) {
    q.criteria[i.name] = "This task is part of the " + quoted_name(i.name) + " initiative — it advances that goal." +
                         clause("Its goal: ", i.description);
  }
  // Gives the service a way to decline, which read_answers recognises by this key. It is set after
  // the loop, so the key keeps this meaning even if an initiative bears the same name.
  q.criteria["none_of_these"] =
      "This task does not clearly belong to any of the listed initiatives — it is standalone work, or it would fit an "
      "initiative that is not listed.";
  return q;
}

// The keys must match those in read_answers: the four levels can be offered, while "no_opinion"
// never is and its share counts against offering a level.
Question priority_question() {
  Question q;
  q.type = "choice";
  q.instructions =
      "How urgent is this task? Judge the pressure the task itself describes — what happens if it waits, and who is "
      "waiting — rather than how forcefully it is worded. Someone writing quickly is not someone in a hurry. Any real "
      "piece of work sits at one of the four levels, and most sit at `medium`; the way out is for text that is not "
      "yet a task, not for a task that is simply calm.";
  q.criteria["low"] =
      "Worth doing eventually and safe to keep putting off for months: a polish, a tidy-up, a nice-to-have, an idea "
      "written down so it is not lost. Nobody is waiting on it and nothing is worse for the wait.";
  q.criteria["medium"] =
      "Ordinary planned work that matters and should happen, with nothing pressing about it. Most tasks belong here, "
      "including one that says nothing either way: having no breakage, no deadline and nobody waiting is what medium "
      "is, not a reason to withhold a level.";
  q.criteria["high"] =
      "A real problem, or a commitment with a date, that should be the next thing somebody takes on, though the day "
      "need not be rearranged for it. Work other people are blocked on belongs here.";
  q.criteria["urgent"] =
      "Something broken, blocked or losing value right now, so that whoever picks it up should put down what they are "
      "doing: an outage, data being lost, a release that cannot ship, a customer stopped in their tracks.";
  q.criteria["no_opinion"] =
      "There is not enough here to be a piece of work yet: a fragment, a placeholder, a note to self, a title somebody "
      "is halfway through typing. This is *not* the answer for a calm task: ordinary work with nothing pressing about "
      "it is `medium`.";
  return q;
}

// Highest first, with equal probabilities left in candidate order by the stable sort. Comparing
// through total_order_key matters because std::stable_sort needs a consistent ordering, which
// plain > on floats does not give once a NaN is among them.
void sort_by_probability(auto& list) {
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return total_order_key(a.probability) > total_order_key(b.probability);
  });
}

// Records the limits beside the answers, so that someone reading the diagnostics can see why a
// probability was or was not enough.
SuggestionDiagnostics base_diagnostics() {
  SuggestionDiagnostics d;
  d.label_threshold = kLabelThreshold;
  d.initiative_threshold = kInitiativeThreshold;
  d.priority_opinion = kPriorityOpinion;
  d.priority_level_share = kPriorityLevelShare;
  return d;
}

}  // namespace

// The error here is a reason for not asking, and suggest reports it as a skipped run and not as a
// failure. Its text ends up in the diagnostics, so it is written for a person to read.
std::expected<BuiltRequest, std::string> build_request(const SuggestionRequest& in) {
  const std::string title = util::trim(in.title);
  const std::string description = util::trim(in.description);
  // Title and description count together, after trimming and in characters. With a minimum of 12,
  // "Fix login" alone has 9 and is refused; with the description "on web" it has 15 and passes.
  // Exactly 12 is enough.
  const std::size_t length = char_count(title) + char_count(description);
  if (length < in.min_text_len) {
    return std::unexpected("Too little text to judge — " + std::to_string(length) +
                           " characters of title and description, " + std::to_string(in.min_text_len) + " needed.");
  }
  // At most kCandidatesPerKind labels are asked about, and below it the same for initiatives. The
  // first ones win, so the order the caller gives decides which are considered in a long list.
  const std::vector<Candidate> labels(in.labels.begin(),
                                      in.labels.begin() + std::min(in.labels.size(), kCandidatesPerKind));
  const std::vector<Candidate> initiatives(
      in.initiatives.begin(), in.initiatives.begin() + std::min(in.initiatives.size(), kCandidatesPerKind));
  // A priority the user has already set is not questioned. read_answers applies the same test, so
  // both must be given the same current priority.
  const bool ask_priority = priority_open(in.current_priority);
  BuiltRequest out;
  for (std::size_t n = 0; n < labels.size(); ++n) {
    // Ids go by position, so labels need not have names that suit an id, and label_names must grow
    // in step with the questions: entry N is the name behind "label_N".
    out.request.questions["label_" + std::to_string(n)] = label_question(labels[n]);
    out.label_names.push_back(labels[n].name);
  }
  // Without this check a request with no questions at all could be sent.
  if (labels.empty() && initiatives.empty() && !ask_priority) {
    return std::unexpected(
        "Nothing to suggest from — no label or initiative candidates, and this task's urgency is already decided.");
  }
  // Left out when there are no initiatives, as "none_of_these" would then be the sole choice.
  if (!initiatives.empty()) out.request.questions["initiative"] = initiative_question(initiatives);
  if (ask_priority) out.request.questions["priority"] = priority_question();
  calvorine_core::json::Array names;
  // The state lists the labels left after the cap, so what the questions call `project.labels`
  // holds exactly the labels being asked about.
  for (const auto& name : out.label_names) names.emplace_back(name);
  out.request.state = calvorine_core::json::Value::object(
      {{"project", calvorine_core::json::Value::object({{"labels", calvorine_core::json::Value(std::move(names))}})},
       {"task", calvorine_core::json::Value::object({{"description", description}, {"title", title}})}});
  return out;
}

// Works from the reply alone and makes no call. An answer that is missing simply yields no
// suggestion, so a partial reply still gives what it can. The diagnostics are always filled in,
// which suggest relies on.
TaskSuggestions read_answers(const std::map<std::string, Answer>& answers, const std::vector<std::string>& label_names,
                             const std::optional<std::string>& current_initiative,
                             const std::optional<std::string>& current_priority) {
  TaskSuggestions out;
  SuggestionDiagnostics d = base_diagnostics();
  for (std::size_t n = 0; n < label_names.size(); ++n) {
    const auto it = answers.find("label_" + std::to_string(n));
    // Without a number the label is left out of the diagnostics too, so it can't be mistaken for
    // one judged at 0.
    if (it == answers.end() || !it->second.noul) continue;
    const float p = *it->second.noul;
    const bool offered = p >= kLabelThreshold;
    // The diagnostics take every label that was answered, with a flag saying whether it was
    // offered, while the result takes those that reach the threshold. The limit itself counts as
    // reached.
    d.labels.push_back({label_names[n], p, offered});
    if (offered) out.labels.push_back({label_names[n], p});
  }
  sort_by_probability(d.labels);
  sort_by_probability(out.labels);

  if (const auto it = answers.find("initiative"); it != answers.end()) {
    const Answer& a = it->second;
    std::optional<std::string> offered;
    if (a.choice && !a.choice->empty() && *a.choice != "none_of_these") {
      std::optional<float> p;
      if (a.probabilities) {
        // When probabilities are given they alone decide. A choice missing from them leaves p
        // empty and is not offered, even if the answer also carries a confidence; that serves when
        // there are no probabilities.
        if (const auto at = a.probabilities->find(*a.choice); at != a.probabilities->end()) p = at->second;
      } else {
        p = a.confidence;
      }
      // Suggesting the initiative the task already has would be noise, so it is held back however
      // strong the answer. Names differing just in ASCII case count as the same.
      const bool current = current_initiative && util::ascii_equal_ignore_case(*current_initiative, *a.choice);
      if (p && *p >= kInitiativeThreshold && !current) {
        offered = *a.choice;
        out.initiative = *a.choice;
        out.initiative_confidence = *p;
      }
    }
    // The raw choice is kept even when nothing is offered, for instance "none_of_these" or a weak
    // pick. offered is set just when a suggestion was made, which lets distribution tell the two
    // apart.
    d.initiative_choice = a.choice;
    d.initiatives = distribution(a, offered);
  }

  // A reply that carries a priority is ignored when the task already has one, so a set priority is
  // never overridden.
  if (priority_open(current_priority)) {
    if (const auto it = answers.find("priority"); it != answers.end()) {
      const Answer& a = it->second;
      std::optional<std::string> offered;
      // Lets through the four real levels. "no_opinion" or an unexpected word gives no suggestion,
      // though it is still recorded below.
      const bool level = a.choice && (*a.choice == "low" || *a.choice == "medium" || *a.choice == "high" ||
                                      *a.choice == "urgent");
      if (level) {
        std::optional<float> confidence;
        if (a.probabilities) {
          // An empty set of probabilities offers nothing and does not fall back on the confidence.
          if (!a.probabilities->empty()) {
            const auto at = a.probabilities->find(*a.choice);
            const auto none = a.probabilities->find("no_opinion");
            const float x = at != a.probabilities->end() ? at->second : 0.0f;
            const float y = none != a.probabilities->end() ? none->second : 0.0f;
            // Two tests must both pass: the level's own share, and the share left once
            // "no_opinion" is taken away. With "medium" at 0.5 and "no_opinion" at 0.2, x is 0.5
            // and the second figure is 1 - 0.2 = 0.8. A level can thus be offered while the rest
            // is spread over the other levels. The confidence reported is x, not the second
            // figure.
            if (x >= kPriorityLevelShare && 1.0f - y >= kPriorityOpinion) confidence = x;
          }
        } else if (a.confidence && *a.confidence >= kPriorityConfidence) {
          confidence = a.confidence;
        }
        if (confidence) {
          offered = *a.choice;
          out.priority = *a.choice;
          out.priority_confidence = *confidence;
        }
      }
      d.priority_choice = a.choice;
      d.priorities = distribution(a, offered);
    }
  }
  out.diagnostics = std::move(d);
  return out;
}

// An error is returned just when the call itself fails. A task with too little text, or nothing to
// ask, comes back as a success without suggestions and with the reason in the diagnostics.
std::expected<TaskSuggestions, std::string> suggest(std::string_view key, const SuggestionRequest& in,
                                                    const std::string& base_url) {
  const auto started = std::chrono::steady_clock::now();
  auto built = build_request(in);
  if (!built) {
    SuggestionDiagnostics d;
    d.label_candidates = in.labels.size();
    d.initiative_candidates = in.initiatives.size();
    d.skipped = built.error();
    TaskSuggestions out;
    out.diagnostics = std::move(d);
    return out;
  }
  auto response = ask(key, built->request, base_url);
  if (!response) return std::unexpected(std::move(response).error());
  // The names come from the built request and not from in.labels, because they must line up with
  // the numbered questions and may be fewer after the cap.
  TaskSuggestions out = read_answers(response->answers, built->label_names, in.current_initiative, in.current_priority);
  // Counts what the caller offered, before the cap, so a figure above the number of label
  // questions shows that some were never asked about.
  out.diagnostics->label_candidates = in.labels.size();
  out.diagnostics->initiative_candidates = in.initiatives.size();
  out.diagnostics->questions = built->request.questions.size();
  // Measured from the entry to suggest, so it covers building and reading as well as the wait. The
  // steady clock keeps a change of the system time from distorting it.
  out.diagnostics->ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return out;
}

}  // namespace calvorine_lib::ai::revadore
