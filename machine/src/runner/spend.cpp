/*
 * Works out what a step run cost by subtracting a saved baseline from each session's current token
 * usage and pricing the rest. Events go through from_ledger, which credits sessions to step runs;
 * step_run_spend adds missing credits to the step run's JSON file and sums cost_of over the list;
 * meter totals those sums per budget and readout reshapes them for output. recorded follows a
 * similar route without writing. The files are the shared state: attribute and step_run_spend hold
 * one process-wide lock from read to write, while read and write take none themselves.
 */
#include "runner/spend.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "domain/payloads/sessions_runs.h"
#include "harness/harness.h"
#include "json/record.h"
#include "session_store/transcript_archive.h"
#include "session_store/usage.h"
#include "data_dir/data_paths.h"
#include "store/paths.h"
#include "util/replace_file.h"


namespace calvorine_machine::circuit::spend {

namespace json = calvorine_core::json;
namespace transcripts = calvorine_machine::store::transcripts;

namespace {

// The mutex is not recursive, so a function holding it must not call another that takes it:
// step_run_spend appends its own entries instead of calling attribute. As a local static it is
// built once, on first use, even when threads arrive together.
std::mutex& spend_lock() {
  static std::mutex lock;  // around every read-modify-write of an attribution file
  return lock;
}

// What the session has used so far: its transcript's count merged with its stored record, so a
// session still working is priced before its record is next written.
transcripts::UsageList current_usage(const std::string& project_id, harness::HarnessId harness,
                                     const std::string& session_id) {
  auto dir = calvorine_machine::store::paths::core_data_dir();
  // With no data directory the usage is an empty list, which cost_of prices at zero. attribute,
  // step_run_spend and recorded read the attribution file first, and that read fails on the same
  // missing directory, so they do not get this far.
  if (!dir) return {};
  const auto counted =
      calvorine_machine::session_store::transcripts::transcript_usage(harness::driver(harness), *dir, project_id,
                                                                      session_id);
  return transcripts::session_usage(*dir, project_id, session_id, counted);
}

// The file's form: [{"harness":…,"sessionId":…,"baseline":[[model,{counts}],…]},…].
std::string to_file_text(const std::vector<Attribution>& list) {
  json::Array items;
  for (const auto& a : list) {
    json::Object o;
    o.emplace_back("harness", json::Value(std::string(harness::to_string(a.harness))));
    o.emplace_back("sessionId", json::Value(a.session_id));
    // usage_list_text gives text, so it is parsed back into a value; storing the text itself would
    // put a quoted string where from_file_text expects the list.
    auto baseline = json::from_text<json::Value>(transcripts::usage_list_text(a.baseline));
    o.emplace_back("baseline", baseline ? std::move(*baseline) : json::Value(json::Array{}));
    items.push_back(json::Value::object(std::move(o)));
  }
  return json::to_text(json::Value(std::move(items)));
}

// One malformed entry fails the whole list instead of being skipped: a dropped entry would lower
// the spend unnoticed, or make its session look unrecorded and get a new baseline.
json::Result<std::vector<Attribution>> from_file_text(const std::string& text) {
  auto value = json::from_text<json::Value>(text);
  if (!value) return std::unexpected(std::move(value).error());
  if (!value->is_array()) return std::unexpected(json::Error("the attribution file is not a list"));
  std::vector<Attribution> out;
  for (const auto& item : value->as_array()) {
    const auto* h = item.is_object() ? item.find("harness") : nullptr;
    const auto* id = item.is_object() ? item.find("sessionId") : nullptr;
    if (h == nullptr || id == nullptr || !id->is_string()) {
      return std::unexpected(json::Error("an attribution needs `harness` and `sessionId`"));
    }
    Attribution a;
    auto which = json::from_value<harness::HarnessId>(*h);
    if (!which) return std::unexpected(std::move(which).error());
    a.harness = *which;
    a.session_id = id->as_string();
    // The baseline is optional. An entry without one keeps an empty list, and cost_of then counts
    // the session's whole usage.
    if (const auto* b = item.find("baseline")) {
      auto list = transcripts::parse_usage_list(json::to_text(*b));
      if (!list) return std::unexpected(std::move(list).error());
      a.baseline = std::move(*list);
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Subtraction that stops at zero. The counts are unsigned, so a baseline above the present count
// would otherwise wrap to a huge number: less(800, 500) is 300, less(500, 800) is 0.
std::uint64_t less(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

Result<std::filesystem::path> step_spend_path(const std::string& project_id, const std::string& step_run_id) {
  auto dir = calvorine_machine::store::paths::core_data_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  return calvorine_machine::store::paths::step_spend_path(dir->root(), project_id, step_run_id);
}

Result<std::vector<Attribution>> read(const std::string& project_id, const std::string& step_run_id) {
  auto path = step_spend_path(project_id, step_run_id);
  if (!path) return std::unexpected(std::move(path).error());
  std::error_code ec;
  // A step run with nothing recorded yet has no file. The empty list lets attribute and
  // step_run_spend start from it, and lets recorded tell "nothing known" from an error.
  if (!std::filesystem::exists(*path, ec)) return std::vector<Attribution>{};
  std::ifstream in(*path);
  if (!in) return std::unexpected(StoreError::io(std::make_error_code(std::errc::io_error)));
  std::stringstream text;
  text << in.rdbuf();
  auto list = from_file_text(text.str());
  if (!list) return std::unexpected(StoreError(list.error()));
  return std::move(*list);
}

// Puts the given list in place of the file's whole content, so an entry left out of it is lost.
// Both callers here have held the spend lock since their read; otherwise an entry added by another
// thread in between would be overwritten.
Result<void> write(const std::string& project_id, const std::string& step_run_id, const std::vector<Attribution>& list) {
  auto path = step_spend_path(project_id, step_run_id);
  if (!path) return std::unexpected(std::move(path).error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  auto replaced = calvorine_core::util::replace_file(*path, to_file_text(list), 0644);
  if (!replaced) return std::unexpected(StoreError::io(replaced.error()));
  return {};
}

Result<void> attribute(const std::string& project_id, const std::string& step_run_id, harness::HarnessId harness,
                       const std::string& session_id) {
  std::lock_guard lock(spend_lock());
  auto list = read(project_id, step_run_id);
  if (!list) return std::unexpected(std::move(list).error());
  // A session already listed keeps its first baseline. With a baseline of 1,000 input tokens and
  // 1,500 used by now, recording it again would move the baseline to 1,500 and lose 500 tokens of
  // spend.
  for (const auto& a : *list) {
    if (a.session_id == session_id) return {};
  }
  list->push_back(Attribution{harness, session_id, current_usage(project_id, harness, session_id)});
  return write(project_id, step_run_id, *list);
}

// Prices the usage since the baseline, model by model: 1,500 input tokens now against a baseline
// of 1,000 leaves 500 to price. The usage is looked up afresh, so the result grows while the
// session works.
double cost_of(const std::string& project_id, const Attribution& attribution) {
  double usd = 0.0;
  const auto provider =
      calvorine_machine::session_store::usage::Provider::of(std::string_view(harness::to_string(attribution.harness)));
  for (const auto& [model, usage] : current_usage(project_id, attribution.harness, attribution.session_id)) {
    // Starts as the full usage, so a model the baseline does not name, such as one first used
    // after the takeover, counts whole.
    transcripts::TokenUsage counted = usage;
    for (const auto& [base_model, base] : attribution.baseline) {
      if (base_model != model) continue;
      counted.input_tokens = less(usage.input_tokens, base.input_tokens);
      counted.output_tokens = less(usage.output_tokens, base.output_tokens);
      counted.cache_creation_tokens = less(usage.cache_creation_tokens, base.cache_creation_tokens);
      counted.cache_read_tokens = less(usage.cache_read_tokens, base.cache_read_tokens);
      break;
    }
    usd += calvorine_machine::session_store::usage::cost_usd(model, counted, provider);
  }
  return usd;
}

// Walks the events once, in the order given, which must be the order they happened. `current` is
// the agent session step run now open, and session events are credited to it. With s1 seen before
// the start, a later resume of s1 is credited as carried in, while a new s2 is credited as not
// carried in.
std::map<std::string, std::vector<Credited>> from_ledger(const std::vector<calvorine_core::domain::Event>& events,
                                                         const calvorine_core::circuit::RunState& run) {
  namespace payload = calvorine_core::domain::payload;
  std::map<std::string, std::vector<Credited>> out;
  std::optional<std::string> current;
  std::vector<std::string> seen;
  std::size_t seen_before = 0;
  for (const auto& e : events) {
    if (const auto* started = e.payload.get_if<payload::StepStarted>()) {
      // Starts from other runs do not open a step run, but their session events still reach
      // `seen`, so a session used by an earlier run counts as carried in.
      if (started->run_id != run.run_id) continue;
      const auto* step = run.circuit.step(started->step_id);
      if (step == nullptr || !step->kind.is<calvorine_core::circuit::StepKind::AgentSession>()) continue;
      current = started->step_run_id;
      // `seen` only grows, so its first seen_before entries stay the sessions known when this step
      // run began. Repeats in it do no harm, as it is only searched for membership.
      seen_before = seen.size();
      continue;
    }
    if (const auto* finished = e.payload.get_if<payload::StepFinished>()) {
      if (current && finished->step_run_id == *current) current.reset();
      continue;
    }
    std::string session;
    if (const auto* p = e.payload.get_if<payload::SessionStarted>()) session = p->session_id;
    else if (const auto* p = e.payload.get_if<payload::SessionIdAssigned>()) session = p->session_id;
    else if (const auto* p = e.payload.get_if<payload::SessionResumed>()) session = p->session_id;
    else continue;
    if (session.empty()) continue;
    if (current) {
      const calvorine_core::circuit::StepRun* listed = nullptr;
      for (const auto& s : run.steps) {
        if (s.id == *current) listed = &s;
      }
      // The run state can show the step run as ended although no StepFinished for it has come up
      // in the events. A session event later than finished_at then closes it and is credited to
      // nobody; one with an equal timestamp is still credited.
      if (listed != nullptr && listed->status != calvorine_core::circuit::StepStatus::Running && listed->finished_at &&
          *listed->finished_at < e.timestamp) {
        current.reset();
      } else {
        auto& list = out[*current];
        bool already = false;
        for (const auto& c : list) already = already || c.session_id == session;
        if (!already) {
          const bool carried =
              std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seen_before), session) !=
              seen.begin() + static_cast<std::ptrdiff_t>(seen_before);
          list.push_back({session, carried, harness::for_session(events, session).id()});
        }
      }
    }
    seen.push_back(session);
  }
  return out;
}

// Holds the lock through the pricing too. A session that already has an entry keeps it, so a
// baseline saved earlier by attribute wins over one taken here.
Result<double> step_run_spend(const std::string& project_id, const std::string& step_run_id,
                              const std::vector<Credited>& credited) {
  std::lock_guard lock(spend_lock());
  auto list = read(project_id, step_run_id);
  if (!list) return std::unexpected(std::move(list).error());
  bool added = false;
  for (const auto& c : credited) {
    bool known = false;
    for (const auto& a : *list) known = known || a.session_id == c.session_id;
    if (known) continue;
    list->push_back(Attribution{c.harness, c.session_id,
                                c.carried_in ? current_usage(project_id, c.harness, c.session_id) : transcripts::UsageList{}});
    added = true;
  }
  if (added) {
    auto written = write(project_id, step_run_id, *list);
    // A failed write is logged and not returned, since the list in memory is complete and can
    // still be priced.
    if (!written) {
      std::cerr << "circuit: could not record what step run " << step_run_id
                << " spends through: " << written.error().display() << "\n";
    }
  }
  double usd = 0.0;
  for (const auto& a : *list) usd += cost_of(project_id, a);
  return usd;
}

std::map<std::string, double> recorded(const std::string& project_id,
                                       const std::vector<calvorine_core::domain::Event>& events,
                                       const calvorine_core::circuit::RunState& run) {
  std::map<std::string, double> out;
  const auto credited = from_ledger(events, run);
  for (const auto& step_run : run.steps) {
    auto list = read(project_id, step_run.id);
    if (!list) continue;
    bool told = true;
    if (const auto c = credited.find(step_run.id); c != credited.end()) {
      for (const auto& session : c->second) {
        const bool known = std::any_of(list->begin(), list->end(),
                                       [&](const Attribution& a) { return a.session_id == session.session_id; });
        if (known) continue;
        // Without a baseline, the earlier spend of a carried-in session cannot be separated from
        // this step run's, so the step run is left out altogether instead of being given a wrong
        // sum.
        if (session.carried_in) {
          told = false;
          break;
        }
        // A session that began in the step run needs no saved baseline. The entry goes into the
        // local copy only; the file stays as it was.
        list->push_back(Attribution{session.harness, session.session_id, {}});
      }
    }
    if (!told || list->empty()) continue;
    double usd = 0.0;
    for (const auto& a : *list) usd += cost_of(project_id, a);
    out[step_run.id] = usd;
  }
  return out;
}

std::vector<PricedWatch> meter(Replica& /*replica*/, const std::string& project_id,
                               const std::vector<calvorine_core::domain::Event>& events,
                               const calvorine_core::circuit::RunState& run) {
  std::vector<PricedWatch> out;
  // Without budgets it returns before any attribution file is read or written.
  if (run.budgets.empty()) return out;
  const auto credited = from_ledger(events, run);
  std::map<std::string, Result<double>> priced_runs;  // each step run priced once per call
  for (const auto& watch : run.budgets) {
    PricedWatch priced{watch, 0.0, true, {}};
    for (const auto& step_run : watch.step_runs) {
      auto it = priced_runs.find(step_run);
      // Watches may share a step run; the stored result, error included, serves them all. A step
      // run without credited sessions is priced from its file alone.
      if (it == priced_runs.end()) {
        const auto c = credited.find(step_run);
        it = priced_runs
                 .emplace(step_run, step_run_spend(project_id, step_run,
                                                   c == credited.end() ? std::vector<Credited>{} : c->second))
                 .first;
      }
      // The first failure ends this watch, leaving `spent` as a partial sum: after 0.50 and then
      // an unreadable step run it stays 0.50 with readable false, so check `readable` before
      // comparing it with the budget.
      if (!it->second) {
        priced.readable = false;
        priced.trouble = it->second.error().display();
        std::cerr << "circuit: the spend of step run " << step_run << " could not be read (" << priced.trouble
                  << "); the budget of " << watch.node_id << " is not checked\n";
        break;
      }
      priced.spent += *it->second;
    }
    out.push_back(std::move(priced));
  }
  return out;
}

// Goes through meter, so asking for a readout can also add entries to attribution files.
std::vector<BudgetSpend> readout(Replica& replica, const std::string& project_id,
                                 const std::vector<calvorine_core::domain::Event>& events,
                                 const calvorine_core::circuit::RunState& run) {
  std::vector<BudgetSpend> out;
  for (auto& w : meter(replica, project_id, events, run)) {
    out.push_back({w.watch.node_id, w.watch.usd, w.spent,
                   w.readable ? std::nullopt : std::optional<std::string>(w.trouble)});
  }
  return out;
}

json::Value BudgetSpend::to_json() const {
  json::Object o;
  o.emplace_back("nodeId", json::Value(node_id));
  o.emplace_back("usd", json::Value(usd));
  o.emplace_back("spent", json::Value(spent));
  // The key is written only when there is a reason to give, so its absence tells a reader that
  // `spent` is a complete sum.
  if (unreadable) o.emplace_back("unreadable", json::Value(*unreadable));
  return json::Value::object(std::move(o));
}

}  // namespace calvorine_machine::circuit::spend
