#include "agents/reconciler.h"

#include <pthread.h>

#include <memory>
#include <string>
#include <system_error>

namespace calvorine_lib::agents {

Reconciler::Reconciler(std::function<Sources()> sources, std::chrono::milliseconds period) {
  thread_ = std::thread([this, sources = std::move(sources), period] {
    // Linux keeps at most 15 characters of a thread's name.
    ::pthread_setname_np(::pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
    std::unique_lock lock(mu_);
    while (!stop_) {
      lock.unlock();
      reconcile(sources());
      lock.lock();
      cv_.wait_for(lock, period, [this] { return stop_; });
    }
  });
}

Reconciler::~Reconciler() { stop(); }

void Reconciler::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

namespace {

std::mutex g_reconciler_mu;  // guards g_reconciler
std::unique_ptr<Reconciler> g_reconciler;

}  // namespace

void spawn_reconciler(std::function<Sources()> sources) {
  std::lock_guard lock(g_reconciler_mu);
  if (g_reconciler) return;
  try {
    g_reconciler = std::make_unique<Reconciler>(std::move(sources));
  } catch (const std::system_error&) {
    // The Agents page still reconciles whenever it is drawn.
  }
}

void stop_reconciler() {
  std::unique_ptr<Reconciler> reconciler;
  {
    std::lock_guard lock(g_reconciler_mu);
    reconciler = std::move(g_reconciler);
  }
  // Joined outside the lock, so a concurrent spawn or stop never waits on the thread.
  reconciler.reset();
}

}  // namespace calvorine_lib::agents
