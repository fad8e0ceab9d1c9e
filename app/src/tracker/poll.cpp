#include "tracker/poll.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "tracker/tracker_offers.h"
#include "desktop_host/host.h"
#include "json/value.h"
#include "json/write.h"
#include "lib/jobs.h"
#include "registry/projects.h"
#include "registry/tracker.h"

namespace calvorine_lib::commands {

namespace json = calvorine_core::json;
namespace service = tracker::service;
using store::tracker::TrackerSettings;

namespace {

CmdResult<std::vector<TrackerSettings>> connections_of(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) { return store::tracker::list_settings(reg, project_id); });
}

// The connections are read again here: "autoSync" may have changed since the pass chose the project.
CmdResult<service::SyncReport> sweep_auto_synced(AppState& state, const std::string& project_id) {
  auto connections = CV_TRY(connections_of(state, project_id));
  std::erase_if(connections, [](const TrackerSettings& c) { return !c.auto_sync; });
  return service::sweep(state, project_id, connections);
}

// Where a pool job leaves its answer. `finished` is set when the job's function is destroyed, so a
// job the pool drops unrun (at shutdown) also ends the wait, without an answer.
struct JobSlot {
  std::mutex mu;
  std::condition_variable_any done;
  bool finished = false;
  std::optional<ProjectPoll> answer;
};

class Finisher {
 public:
  explicit Finisher(std::shared_ptr<JobSlot> slot) : slot_(std::move(slot)) {}
  ~Finisher() {
    {
      std::lock_guard lock(slot_->mu);
      slot_->finished = true;
    }
    slot_->done.notify_all();
  }
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;
  JobSlot& slot() { return *slot_; }

 private:
  std::shared_ptr<JobSlot> slot_;
};

// Runs the project's job on the pool and waits for it; none when the job failed, was dropped or a
// stop was asked while it ran (the job then finishes on the pool on its own).
std::optional<ProjectPoll> run_project_job(App& app, const std::string& project_id,
                                           std::vector<std::string> references, const std::stop_token& stop) {
  auto slot = std::make_shared<JobSlot>();
  auto finisher = std::make_shared<Finisher>(slot);
  App* handle = &app;
  const bool queued = app.jobs().submit([handle, project_id, references = std::move(references), finisher] {
    try {
      ProjectPoll answer = poll_project(handle->state(), project_id, references);
      std::lock_guard lock(finisher->slot().mu);
      finisher->slot().answer.emplace(std::move(answer));
    } catch (...) {
      // A job that blew up only costs this project its pass; the next pass tries again.
    }
  });
  finisher.reset();
  if (!queued) return std::nullopt;
  std::unique_lock lock(slot->mu);
  if (!slot->done.wait(lock, stop, [&] { return slot->finished; })) return std::nullopt;
  return std::move(slot->answer);
}

json::Value task_updated_payload(const std::string& project_id, const std::string& task_id) {
  json::Object o;
  o.emplace_back("projectId", json::Value(project_id));
  o.emplace_back("taskId", json::Value(task_id));
  return json::Value::object(std::move(o));
}

// Written as text: the page reads the members in this order, each offer's as the offers list answers
// them, and a value would sort them by name.
std::string offers_payload(const std::string& project_id, const std::string& tracker_ref,
                           const std::vector<service::TrackerOffer>& offers) {
  std::string out = "{";
  json::write_key(out, "projectId", false);
  json::write_string(out, project_id);
  json::write_key(out, "tracker", true);
  json::write_string(out, tracker_ref);
  json::write_key(out, "offers", true);
  json::write_json(out, offers);
  out += '}';
  return out;
}

void announce(host::Desktop& desktop, const std::string& project_id, ProjectPoll& polled,
              OffersMemory& memory) {
  if (polled.sweep) {
    const auto& updated = polled.sweep->updated;
    for (const auto& task_id : updated) desktop.emit("task://updated", task_updated_payload(project_id, task_id));
    if (!updated.empty()) notify_local_change(project_id);
  }
  for (const auto& [ref, offers] : polled.offers) {
    if (!offers) continue;
    const std::uint64_t fingerprint = offers_fingerprint(*offers);
    auto [it, fresh] = memory.try_emplace(offers_memory_key(project_id, ref), fingerprint);
    if (!fresh) {
      if (it->second == fingerprint) continue;
      it->second = fingerprint;
    }
    desktop.emit_text("tracker://offers", offers_payload(project_id, ref, *offers));
  }
}

}  // namespace

std::string offers_memory_key(std::string_view project_id, std::string_view tracker_ref) {
  std::string key(project_id);
  key.push_back('\0');
  key.append(tracker_ref);
  return key;
}

ProjectPoll poll_project(AppState& state, const std::string& project_id, const std::vector<std::string>& references) {
  auto swept = sweep_auto_synced(state, project_id);
  return ProjectPoll{std::move(swept), collect_offers(state, project_id, references)};
}

void poll_once(App& app, OffersMemory& memory, std::stop_token stop) {
  AppState& state = app.state();
  auto projects = state.with_registry([](store::Registry& reg) { return store::registry::list_projects(reg); });
  if (!projects) return;
  const auto desktop = host::of(app);
  for (const auto& project : *projects) {
    if (stop.stop_requested()) return;
    if (project.archived) continue;
    auto connections = connections_of(state, project.id);
    if (!connections) continue;
    auto references = swept_references(*connections);
    if (references.empty()) continue;
    auto polled = run_project_job(app, project.id, std::move(references), stop);
    if (!polled) continue;
    announce(*desktop, project.id, *polled, memory);
  }
}

TrackerPollLoop::TrackerPollLoop(App& app, std::chrono::milliseconds period)
    : thread_([&app, period](std::stop_token stop) {
        OffersMemory memory;
        std::mutex mu;
        std::condition_variable_any wake;
        while (!stop.stop_requested()) {
          {
            // Nothing notifies `wake`; only the period or a stop request ends the wait.
            std::unique_lock lock(mu);
            wake.wait_for(lock, stop, period, [] { return false; });
          }
          if (stop.stop_requested()) return;
          poll_once(app, memory, stop);
        }
      }) {}

TrackerPollLoop::~TrackerPollLoop() { stop(); }

void TrackerPollLoop::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

namespace {

std::mutex g_loop_mu;
// Destroyed with the process at the latest, which stops and joins the thread.
std::unique_ptr<TrackerPollLoop> g_loop;

}  // namespace

void spawn_tracker_poll_loop(App& app) {
  std::lock_guard lock(g_loop_mu);
  if (g_loop) return;
  g_loop = std::make_unique<TrackerPollLoop>(app);
}

void stop_tracker_poll_loop() {
  std::unique_ptr<TrackerPollLoop> loop;
  {
    std::lock_guard lock(g_loop_mu);
    loop = std::move(g_loop);
  }
  // Joined outside the lock, so a concurrent spawn or stop never waits on the thread.
  loop.reset();
}

}  // namespace calvorine_lib::commands
