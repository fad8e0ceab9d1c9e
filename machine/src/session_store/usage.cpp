/*
 * Turns the transcripts of a task's sessions into token counts and dollars. Both entry points go
 * from a task's events to its session ids, pick the harness driver for each session and have
 * transcript_usage count the tokens. task_usage then takes each session's figures from
 * session_usage, adds them up per model and prices the sums through cost_usd, while record_all
 * hands the raw counts to record_usage for storing. Prices are found by searching the model name
 * for the fragments of a fixed table, with a default per provider.
 */
#include "session_store/usage.h"

#include <array>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/event.h"
#include "domain/payloads/sessions_runs.h"
#include "harness/harness.h"
#include "json/record.h"
#include "session_store/transcript_archive.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_machine::session_store::usage::ModelUsage;
using calvorine_machine::session_store::usage::TaskUsage;
// The strings are the JSON keys and are separate from the member names, so renaming a member
// leaves the JSON alone, while changing a string changes it for every reader. C++ wants a
// specialization declared before its first use, hence the place ahead of the macros below.
template <>
constexpr auto record<ModelUsage> =
    record_def("ModelUsage", field("model", &ModelUsage::model), field("inputTokens", &ModelUsage::input_tokens),
               field("outputTokens", &ModelUsage::output_tokens),
               field("cacheCreationTokens", &ModelUsage::cache_creation_tokens),
               field("cacheReadTokens", &ModelUsage::cache_read_tokens), field("costUsd", &ModelUsage::cost_usd));
// byModel nests rows described by the ModelUsage record above.
template <>
constexpr auto record<TaskUsage> =
    record_def("TaskUsage", field("inputTokens", &TaskUsage::input_tokens),
               field("outputTokens", &TaskUsage::output_tokens),
               field("cacheCreationTokens", &TaskUsage::cache_creation_tokens),
               field("cacheReadTokens", &TaskUsage::cache_read_tokens),
               field("totalCostUsd", &TaskUsage::total_cost_usd), field("byModel", &TaskUsage::by_model));
}  // namespace calvorine_core::json

namespace calvorine_machine::session_store::usage {

CALVORINE_JSON_RECORD_IMPL(ModelUsage)
CALVORINE_JSON_RECORD_IMPL(TaskUsage)

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Event;

namespace {

// Dollars per million tokens. The cache prices are the input price times a multiplier, computed
// in floating point (3.0 × 0.1 is slightly above 0.3), as the vendors' published rates are.
struct Prices {
  double input;
  double output;
  double cache_write;
  double cache_read;
};

// For example, priced(3.0, 15.0, 1.25, 0.1) gives 3.75 for cache writes and about 0.3 for cache
// reads. A write multiplier of 0.0 makes cache writes cost nothing.
constexpr Prices priced(double input, double output, double write_multiplier, double read_multiplier) {
  return Prices{input, output, input * write_multiplier, input * read_multiplier};
}

struct PriceRow {
  // Looked for anywhere in the lower-cased model name, so it must itself be lower case or it will
  // never match.
  std::string_view fragment;
  Prices prices;
};

// Searched in order: "sonnet-5" must come before "sonnet", "codex" before "mini", "gpt-5.5"
// before "gpt-5".
constexpr std::array<PriceRow, 15> kPriceTable{{
    {"fable", priced(10.0, 50.0, 1.25, 0.1)},
    {"mythos", priced(10.0, 50.0, 1.25, 0.1)},
    {"sonnet-5", priced(2.0, 10.0, 1.25, 0.1)},
    {"opus", priced(5.0, 25.0, 1.25, 0.1)},
    {"haiku", priced(1.0, 5.0, 1.25, 0.1)},
    {"sonnet", priced(3.0, 15.0, 1.25, 0.1)},
    {"codex", priced(1.75, 14.0, 0.0, 0.1)},
    {"nano", priced(0.05, 0.4, 0.0, 0.1)},
    {"mini", priced(0.25, 2.0, 0.0, 0.1)},
    {"-luna", priced(0.2, 1.2, 0.0, 0.1)},
    {"-terra", priced(2.0, 12.0, 0.0, 0.1)},
    {"-sol", priced(4.0, 20.0, 0.0, 0.1)},
    {"gpt-5.5", priced(5.0, 30.0, 0.0, 0.1)},
    {"gpt-5", priced(1.25, 10.0, 0.0, 0.1)},
    {"gpt5", priced(1.25, 10.0, 0.0, 0.1)},
}};

// The defaults apply only when no fragment matches; they equal the "sonnet" row here and the
// "gpt-5.5" row below.
constexpr Prices kAnthropicDefault = priced(3.0, 15.0, 1.25, 0.1);
constexpr Prices kOpenAiDefault = priced(5.0, 30.0, 0.0, 0.1);


// The session id an event carries, for the five session event kinds; none for other events.
std::optional<std::string_view> session_id_of(const Event& e) {
  // The result is a view of the id held by the event, so it must not outlive the event;
  // sessions_of copies it into a string of its own.
  if (const auto* p = e.payload.get_if<payload::SessionStarted>()) return p->session_id;
  if (const auto* p = e.payload.get_if<payload::SessionIdAssigned>()) return p->session_id;
  if (const auto* p = e.payload.get_if<payload::SessionStopped>()) return p->session_id;
  if (const auto* p = e.payload.get_if<payload::SessionPaused>()) return p->session_id;
  if (const auto* p = e.payload.get_if<payload::SessionResumed>()) return p->session_id;
  return std::nullopt;
}

// Distinct non-empty ids, ascending by bytes.
std::set<std::string> sessions_of(const std::vector<Event>& events) {
  std::set<std::string> ids;
  for (const auto& e : events) {
    auto id = session_id_of(e);
    // A session that was started, paused and resumed appears in several events, yet its transcript
    // must be counted once; the set sees to that.
    if (id && !id->empty()) ids.emplace(*id);
  }
  return ids;
}

// The prices of the driver that ran the session.
Provider provider_of(const harness::Harness& driver) {
  // Every driver other than Claude gets OpenAI's defaults, whereas Provider::of falls back to
  // Anthropic for a name it does not know.
  return driver.id() == harness::HarnessId::Claude ? Provider::Anthropic : Provider::OpenAI;
}

void add_counts(TokenUsage& into, const TokenUsage& u) {
  // Totals stop at the largest count rather than wrapping when a damaged record holds huge values.
  auto add = [](std::uint64_t& a, std::uint64_t b) {
    // Comparing with max - b avoids computing a sum that would wrap: with a = max - 5 and b = 10,
    // a is above max - 10, so the result is max.
    a = a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
  };
  add(into.input_tokens, u.input_tokens);
  add(into.output_tokens, u.output_tokens);
  add(into.cache_creation_tokens, u.cache_creation_tokens);
  add(into.cache_read_tokens, u.cache_read_tokens);
}

}  // namespace

Provider Provider::of(std::optional<std::string_view> harness_name) {
  if (!harness_name) return Anthropic;
  const std::string name = calvorine_core::util::trim(*harness_name);
  // The comparison is case-sensitive after trimming: " codex " gives OpenAI, "Codex" gives
  // Anthropic.
  return name == "codex" || name == "pi" ? OpenAI : Anthropic;
}

// The four counts are billed separately and added, so a token must appear in only one of them. For
// "claude-sonnet-4" with 1,000,000 input, 200,000 output and 400,000 cache-read tokens, the
// "sonnet" row gives 3.00 + 3.00 + 0.12 = 6.12 dollars.
double cost_usd(std::string_view model, const TokenUsage& usage, Provider provider) {
  const std::string name = calvorine_core::util::ascii_lower(model);
  const Prices* prices = provider == Provider::Anthropic ? &kAnthropicDefault : &kOpenAiDefault;
  for (const auto& row : kPriceTable) {
    // The first hit ends the search: "gpt-5-codex-mini" contains three fragments but takes the
    // "codex" prices, as that row comes before "mini" and "gpt-5".
    if (name.find(row.fragment) == std::string::npos) continue;
    prices = &row.prices;
    break;
  }
  constexpr double kMillion = 1'000'000.0;
  // Converting to double before multiplying keeps fractions of a dollar.
  double cost = static_cast<double>(usage.output_tokens) * prices->output / kMillion;
  cost += static_cast<double>(usage.input_tokens) * prices->input / kMillion;
  cost += static_cast<double>(usage.cache_creation_tokens) * prices->cache_write / kMillion;
  cost += static_cast<double>(usage.cache_read_tokens) * prices->cache_read / kMillion;
  return cost;
}

Result<TaskUsage> task_usage(sqlite::Connection& conn, const DataDir& data_dir, std::string_view project_id,
                             std::string_view task_id) {
  const std::vector<Event> events = CV_TRY(events::list_events(conn, task_id));

  struct Running {
    std::string model;
    Provider provider;
    TokenUsage counts;
  };
  std::vector<Running> models;  // first-met order; a task has a handful of models at most
  for (const std::string& session : sessions_of(events)) {
    const harness::Harness& driver = harness::for_session(events, session);
    const Provider provider = provider_of(driver);
    const auto count = transcripts::transcript_usage(driver, data_dir, project_id, session);
    for (const auto& [model, counts] : store::transcripts::session_usage(data_dir, project_id, session, count)) {
      // Names are matched exactly here, although cost_usd ignores case, so two spellings of a
      // model make two rows.
      auto it = models.begin();
      while (it != models.end() && it->model != model) ++it;
      // A model keeps the provider of the session where it was first met.
      if (it == models.end()) it = models.insert(models.end(), Running{model, provider, {}});
      add_counts(it->counts, counts);
    }
  }

  TaskUsage out;
  TokenUsage totals;
  for (const auto& m : models) {
    // Each model is priced once, from its counts over all sessions, and the total is the sum of
    // these row costs, so the rows and the total agree.
    const double cost = cost_usd(m.model, m.counts, m.provider);
    out.by_model.push_back(ModelUsage{m.model, m.counts.input_tokens, m.counts.output_tokens,
                                      m.counts.cache_creation_tokens, m.counts.cache_read_tokens, cost});
    add_counts(totals, m.counts);
    out.total_cost_usd += cost;
  }
  out.input_tokens = totals.input_tokens;
  out.output_tokens = totals.output_tokens;
  out.cache_creation_tokens = totals.cache_creation_tokens;
  out.cache_read_tokens = totals.cache_read_tokens;
  return out;
}

Result<void> record_all(sqlite::Connection& conn, const DataDir& data_dir, std::string_view project_id) {
  const auto tasks = CV_TRY(events::list_tasks(conn));
  for (const auto& task : tasks) {
    // The new variable hides the namespace alias of the same name, but a name before :: is looked
    // up only among namespaces and types, so the call in its own initializer still resolves.
    auto events = events::list_events(conn, task.id);
    if (!events) continue;
    for (const std::string& session : sessions_of(*events)) {
      // A record that cannot be written is passed over; the next recording repairs it.
      const auto count = transcripts::transcript_usage(harness::for_session(*events, session), data_dir, project_id,
                                                       session);
      (void)store::transcripts::record_usage(data_dir, project_id, session, count);
    }
  }
  // Success means the task list could be read; skipped tasks and unwritten records are not
  // reported.
  return {};
}

}  // namespace calvorine_machine::session_store::usage
