#include "tool_server/trail_worker.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "agent/trail.h"
#include "agent/trail_mapper.h"
#include "mcp/hooks.h"
#include "tool_server/notices.h"
#include "tool_server/trail_index.h"
#include "util/log.h"

namespace calvorine_machine::mcp::trail_worker {

namespace json = calvorine_core::json;
namespace trail = calvorine_machine::agent::trail;
namespace fs = std::filesystem;

namespace {

// Mappers keep read files between calls; this many tasks' mappers are kept at once.
constexpr std::size_t kMaxMappers = 32;

struct Job {
  std::string task_id;
  json::Value post;
  std::int64_t at = 0;
};

class Worker {
 public:
  static Worker& get() {
    static Worker* worker = new Worker();  // lives as long as the process; its thread never ends
    return *worker;
  }

  bool push(Job job) {
    std::lock_guard lock(mutex_);
    if (!started_ && !start()) return false;
    if (queue_.size() >= kMaxQueued) return false;
    queue_.push_back(std::move(job));
    ++queued_;
    wake_.notify_all();
    return true;
  }

  void listen(StepListener listener) {
    std::shared_ptr<const StepListener> replaced;
    {
      std::lock_guard lock(mutex_);
      replaced = std::exchange(listener_, std::make_shared<const StepListener>(std::move(listener)));
    }
    // A call of the replaced listener that is under way ends before this returns: whoever it
    // tells (an application being torn down) may go once the listener is replaced.
    std::lock_guard telling(telling_);
  }

  void drain() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    done_cv_.wait(lock, [&] { return done_ >= target; });
  }

 private:
  bool start() {
    try {
      std::thread([this] {
        // Named so a stack dump or `top -H` tells the trail's worker apart.
        ::pthread_setname_np(::pthread_self(), "agent-trail");
        run();
      }).detach();
    } catch (const std::system_error& e) {
      calvorine_core::util::warn(std::string("could not start the activity trail's worker: ") + e.what());
      return false;
    }
    started_ = true;
    return true;
  }

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      place(job);
      std::lock_guard lock(mutex_);
      ++done_;
      done_cv_.notify_all();
    }
  }

  void place(const Job& job) {
    const std::string tool = calvorine_machine::mcp::hooks::string_member(job.post, "tool_name").value_or("");
    const json::Value* input = job.post.find("tool_input");
    const json::Value* response = job.post.find("tool_response");
    const json::Value none;
    auto touches = trail::touches(tool, input ? *input : none, response ? *response : none);
    if (touches.empty()) return;
    const auto workspace = workspace_dir(job.task_id);
    if (!workspace) return;
    trail::Mapper& mapper = mapper_for(job.task_id, *workspace);
    const std::string cwd = calvorine_machine::mcp::hooks::string_member(job.post, "cwd").value_or(*workspace);
    auto steps = mapper.place(touches, fs::path(cwd), job.at);
    if (steps.empty()) return;
    auto recorded = trail::Trails::global().record(job.task_id, std::move(steps));
    std::lock_guard telling(telling_);
    std::shared_ptr<const StepListener> listener;
    {
      std::lock_guard lock(mutex_);
      listener = listener_;
    }
    if (listener && *listener) (*listener)(job.task_id, recorded);
  }

  trail::Mapper& mapper_for(const std::string& task_id, const std::string& workspace) {
    auto it = mappers_.find(task_id);
    if (it != mappers_.end()) return *it->second;
    if (mappers_.size() >= kMaxMappers) mappers_.clear();
    auto mapper = std::make_unique<trail::Mapper>(fs::path(workspace), index_opener());
    return *mappers_.emplace(task_id, std::move(mapper)).first->second;
  }

  std::mutex mutex_;  // guards queue_, started_, queued_, done_ and listener_
  // Held by the worker while it calls a listener, and by `listen` after replacing one; never
  // taken inside `mutex_`.
  std::mutex telling_;
  std::condition_variable wake_;
  std::condition_variable done_cv_;
  std::deque<Job> queue_;
  bool started_ = false;
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
  std::shared_ptr<const StepListener> listener_;
  // Only the worker thread touches the mappers.
  std::map<std::string, std::unique_ptr<trail::Mapper>> mappers_;
};

}  // namespace

bool observe(const std::string& task_id, const json::Value& post, std::int64_t now_ms) {
  return Worker::get().push(Job{task_id, post, now_ms});
}

void set_step_listener(StepListener listener) { Worker::get().listen(std::move(listener)); }

void drain() { Worker::get().drain(); }

}  // namespace calvorine_machine::mcp::trail_worker
