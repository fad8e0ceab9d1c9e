/*
 * Keeps the started threads in one list under a mutex, each tagged with its session's id, so they
 * can be joined by session or all together. run_for_session first joins the threads whose done
 * flag is set and then adds the new one; the two join functions use the same join_where with other
 * predicates.
 */
#include "review_session/background.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace calvorine_lib::review_session {

namespace {

struct Owned {
  std::string session;
  std::shared_ptr<std::atomic<bool>> done;
  std::thread thread;
};

class Owner {
 public:
  // Destroying a std::thread that is still joinable ends the program through std::terminate, so
  // whatever is left is joined first.
  ~Owner() { join_where([](const Owned&) { return true; }); }

  bool run(const std::string& id, std::function<void()> work) {
    join_where([](const Owned& o) { return o.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    try {
      threads_.push_back(Owned{id, done, std::thread([work = std::move(work), done] {
                                 work();
                                 // Set as the last step, so a join made because of this flag waits
                                 // only for the thread to exit.
                                 done->store(true);
                               })});
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Takes the matching threads out under the lock and joins them outside it, so a thread that
  // starts another while it ends never waits on this one.
  template <class Pred>
  void join_where(Pred pred) {
    std::list<Owned> taken;
    {
      std::lock_guard lock(mutex_);
      for (auto it = threads_.begin(); it != threads_.end();) {
        // Taken before the splice, after which `it` would walk the `taken` list instead.
        auto next = std::next(it);
        if (pred(*it)) taken.splice(taken.end(), threads_, it);
        it = next;
      }
    }
    for (auto& o : taken) {
      if (o.thread.joinable()) o.thread.join();
    }
  }

 private:
  std::mutex mutex_;  // guards threads_
  std::list<Owned> threads_;
};

Owner& owner() {
  static Owner instance;
  return instance;
}

}  // namespace

bool run_for_session(const std::string& id, std::function<void()> work) { return owner().run(id, std::move(work)); }

void join_session(const std::string& id) {
  owner().join_where([&](const Owned& o) { return o.session == id; });
}

void join_all_sessions() {
  owner().join_where([](const Owned&) { return true; });
}

}  // namespace calvorine_lib::review_session
