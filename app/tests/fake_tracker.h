// An in-memory issue tracker behind the `Tracker` interface for the tracker service's tests: issues
// kept by key, every call logged, patches applied to the issues, failures and holds on demand, and
// `tracker_for` pointed at it while a FakeTrackerInstalled lives. Test-only; any thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "registry/tracker.h"
#include "tracker_github/github_tracker.h"
#include "tracker_records/tracker.h"

namespace calvorine_test {

namespace trk = calvorine_lib::tracker;

// The tracker's side; shared by every FakeTracker opened on it. `mu` guards everything.
struct FakeRemote {
  // Mutable so that the const readers below can lock it. It is not recursive: code that already
  // holds it, such as a `wait` predicate or an `edit` callback, must touch the fields directly and
  // not call methods that lock.
  mutable std::mutex mu;
  std::condition_variable changed;  // notified after every call
  // Ordered by key as text, so `changed_since` lists "10" before "7".
  std::map<std::string, trk::RemoteIssue> issues;
  std::vector<std::string> calls;  // "fetch 7", "apply 7", "changed_since 123", ...
  // Holds patches as they arrive, including those whose apply then failed.
  std::vector<std::pair<std::string, trk::IssuePatch>> patches;
  std::vector<std::pair<std::string, std::string>> posted;  // (key, body)
  std::vector<trk::IssueDraft> drafts;
  std::vector<trk::NewLabel> labels_made;
  std::vector<std::string> known_labels;
  trk::Capabilities caps = calvorine_lib::store::tracker::capabilities_of("github:acme/app");
  trk::TrackerResult<std::string> viewer = std::string("octo");
  // Counts down by itself: with 2, two applies fail and the third goes through. The two failure
  // texts below stay in force until a test clears them.
  int apply_failures = 0;  // the next this many applies fail
  std::optional<std::string> fetch_failure;
  std::optional<std::string> listing_failure;
  std::function<void(const std::string& key)> on_apply;  // runs unlocked, before the apply
  // The first comment posted gets the id "C100", the next "C101".
  int next_comment = 100;
  // Milliseconds, moved on by one for each issue added, edited, created or patched, so no two of
  // these changes share an `updated_at` and the order of changes can be read from it.
  std::int64_t clock = 1'700'000'000'000;

  // Puts an open issue in place, replacing one that has the same key. This is test setup, so it is
  // neither logged in `calls` nor announced to waiters.
  void add_issue(const std::string& key, const std::string& title, const std::string& body = "",
                 std::vector<std::string> labels = {}, std::vector<std::string> assignees = {}) {
    std::lock_guard lock(mu);
    trk::RemoteIssue i;
    i.key = key;
    i.url = "https://example.test/issues/" + key;
    i.title = title;
    i.body = body;
    i.open = true;
    i.labels = std::move(labels);
    i.assignees = std::move(assignees);
    // The first issue added to a fresh remote gets 1'700'000'000'001.
    i.updated_at = ++clock;
    issues[key] = std::move(i);
  }
  // Changes the issue as someone on the tracker would.
  void edit(const std::string& key, const std::function<void(trk::RemoteIssue&)>& change) {
    // `change` runs with the lock held. An unknown key throws from `at`, and a time that `change`
    // sets itself is overwritten by the next clock value.
    std::lock_guard lock(mu);
    change(issues.at(key));
    issues.at(key).updated_at = ++clock;
  }
  trk::RemoteIssue issue(const std::string& key) const {
    std::lock_guard lock(mu);
    // Returns a copy, so the test can examine it after the lock is gone while other threads go on
    // changing the original.
    return issues.at(key);
  }
  std::size_t count(const std::string& call) const {
    std::lock_guard lock(mu);
    // Matches whole entries: "fetch 7" does not count "fetch 70".
    return static_cast<std::size_t>(std::ranges::count(calls, call));
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(mu);
    return calls;
  }
  // Waits until `ready` holds (checked under the lock); false after `limit`.
  bool wait(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mu);
    // The predicate is tried at once, again at each notification, and a last time when the limit
    // runs out. Changes made through `add_issue` or `edit` do not notify, so they are noticed only
    // at the next logged call or at the limit.
    return changed.wait_for(lock, limit, ready);
  }
  // The caller must hold `mu`. Callers log first and do their work after, but they keep the lock
  // until they return, so a woken waiter sees the call's effect along with its log entry.
  void note(std::string call) {
    calls.push_back(std::move(call));
    changed.notify_all();
  }
};

// Holds no issue state of its own, so trackers opened one after another on the same remote
// continue where the last one stopped. The interface's methods are const, yet they can change the
// remote because only the pointer to it is const here.
class FakeTracker : public trk::Tracker {
 public:
  FakeTracker(trk::TrackerRef ref, std::shared_ptr<FakeRemote> remote) : ref_(std::move(ref)), remote_(std::move(remote)) {}

  const trk::TrackerRef& tracker_ref() const override { return ref_; }
  // Read anew from the remote at each call, so a test can change `caps` after the tracker was
  // opened. Not logged.
  trk::Capabilities capabilities() const override {
    std::lock_guard lock(remote_->mu);
    return remote_->caps;
  }
  trk::TrackerResult<trk::RemoteIssue> fetch(std::string_view key) const override {
    std::lock_guard lock(remote_->mu);
    // Logged before the failure check, so a fetch that fails still counts as a call.
    remote_->note("fetch " + std::string(key));
    if (remote_->fetch_failure) return std::unexpected(*remote_->fetch_failure);
    auto it = remote_->issues.find(std::string(key));
    if (it == remote_->issues.end()) return std::unexpected("no issue " + std::string(key));
    return it->second;
  }
  trk::TrackerResult<std::vector<trk::RemoteIssue>> changed_since(std::int64_t millis) const override {
    std::lock_guard lock(remote_->mu);
    remote_->note("changed_since " + std::to_string(millis));
    if (remote_->listing_failure) return std::unexpected(*remote_->listing_failure);
    std::vector<trk::RemoteIssue> out;
    for (const auto& [key, issue] : remote_->issues) {
      // The bound is inclusive: an issue updated at 1'700'000'000'001 is listed for that very
      // value and not for one more. An issue without a time counts as 0, so it shows up only when
      // `millis` is 0 or less.
      if (issue.updated_at.value_or(0) >= millis) out.push_back(issue);
    }
    return out;
  }
  // Both searches succeed with nothing found and leave no trace in `calls`.
  trk::TrackerResult<std::vector<trk::RemoteIssue>> search_open(std::string_view, std::uint32_t) const override {
    return std::vector<trk::RemoteIssue>{};
  }
  trk::TrackerResult<std::vector<trk::RemoteIssue>> search(std::string_view, std::uint32_t) const override {
    return std::vector<trk::RemoteIssue>{};
  }
  trk::TrackerResult<std::vector<std::string>> missing_labels(const std::vector<std::string>& names) const override {
    std::lock_guard lock(remote_->mu);
    remote_->note("missing_labels");
    std::vector<std::string> out;
    for (const auto& n : names) {
      // Exact, case-sensitive comparison. The result keeps the order of `names`, and a missing
      // name given twice is returned twice.
      if (std::ranges::find(remote_->known_labels, n) == remote_->known_labels.end()) out.push_back(n);
    }
    return out;
  }
  trk::TrackerResult<void> create_labels(const std::vector<trk::NewLabel>& labels) const override {
    std::lock_guard lock(remote_->mu);
    remote_->note("create_labels");
    for (const auto& l : labels) {
      remote_->labels_made.push_back(l);
      // Makes the label known as well, so a later `missing_labels` no longer reports it.
      remote_->known_labels.push_back(l.name);
    }
    return {};
  }
  trk::TrackerResult<trk::RemoteIssue> create(const trk::IssueDraft& draft) const override {
    std::lock_guard lock(remote_->mu);
    remote_->note("create");
    remote_->drafts.push_back(draft);
    trk::RemoteIssue i;
    // The draft has already been stored, so the first issue created is "501", the second "502".
    // Keys chosen for `add_issue` should stay clear of that range, since a created issue replaces
    // one with the same key.
    i.key = std::to_string(500 + remote_->drafts.size());
    i.url = "https://example.test/issues/" + i.key;
    i.title = draft.title;
    i.body = draft.body;
    i.open = true;
    i.labels = draft.labels;
    i.assignees = draft.assignees;
    i.updated_at = ++remote_->clock;
    remote_->issues[i.key] = i;
    return i;
  }
  trk::TrackerResult<void> apply(std::string_view key, const trk::IssuePatch& patch) const override {
    // The hook is copied under the lock and run after it is released. It can therefore block to
    // hold the apply back, or call `edit` to slip in a change just before the patch lands; with
    // the lock held either would deadlock or stall the other calls.
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(remote_->mu);
      hook = remote_->on_apply;
    }
    if (hook) hook(std::string(key));
    std::lock_guard lock(remote_->mu);
    remote_->note("apply " + std::string(key));
    remote_->patches.emplace_back(std::string(key), patch);
    // A failing apply has already run the hook and been recorded in `calls` and `patches`, but it
    // leaves the issue and the clock untouched, so a retry starts from the same issue.
    if (remote_->apply_failures > 0) {
      --remote_->apply_failures;
      return std::unexpected(std::string("HTTP 502: Bad Gateway"));
    }
    // The key must exist, or `at` throws. Fields the patch leaves unset keep their value.
    auto& i = remote_->issues.at(std::string(key));
    if (patch.title) i.title = *patch.title;
    if (patch.body) i.body = *patch.body;
    if (patch.open) i.open = *patch.open;
    // Removals come before additions, so a name in both lists ends up present: labels {a, b} with
    // a removed and a added become {b, a}. Additions are appended without looking for duplicates.
    for (const auto& l : patch.remove_labels) std::erase(i.labels, l);
    for (const auto& l : patch.add_labels) i.labels.push_back(l);
    for (const auto& a : patch.remove_assignees) std::erase(i.assignees, a);
    for (const auto& a : patch.add_assignees) i.assignees.push_back(a);
    i.updated_at = ++remote_->clock;
    return {};
  }
  trk::TrackerResult<std::string> comment(std::string_view key, std::string_view body) const override {
    std::lock_guard lock(remote_->mu);
    remote_->note("comment " + std::string(key));
    remote_->posted.emplace_back(std::string(key), std::string(body));
    // The same id is stored on the issue and returned, so a test can match the two. A comment does
    // not move `updated_at`, so by itself it does not bring the issue into a later
    // `changed_since`.
    const std::string id = "C" + std::to_string(remote_->next_comment++);
    remote_->issues.at(std::string(key)).comments.push_back(trk::RemoteComment{id, "", std::string(body), "octo", 1});
    return id;
  }
  trk::TrackerResult<void> delete_comment(std::string_view key, std::string_view) const override {
    std::lock_guard lock(remote_->mu);
    // Records the request only; the comment stays on the issue, so tests check deletion through
    // the log.
    remote_->note("delete_comment " + std::string(key));
    return {};
  }
  trk::TrackerResult<std::string> viewer() const override {
    std::lock_guard lock(remote_->mu);
    remote_->note("viewer");
    // The field is itself a result, so a test can set an error there to make this call fail.
    return remote_->viewer;
  }
  trk::TrackerResult<std::optional<trk::RemotePullRequest>> pull_request(std::string_view number) const override {
    std::lock_guard lock(remote_->mu);
    remote_->note("pull_request " + std::string(number));
    // Success with an empty optional: the lookup worked and there is no such pull request, which
    // differs from a failed call.
    return std::optional<trk::RemotePullRequest>();
  }
  trk::TrackerResult<std::string> attachment(std::string_view, const trk::RemoteAttachment&) const override {
    return std::unexpected(std::string("no attachments"));
  }
  trk::TrackerResult<void> dismiss(std::string_view) const override { return {}; }

 private:
  trk::TrackerRef ref_;
  std::shared_ptr<FakeRemote> remote_;
};

// While alive, every connection opens a FakeTracker on `remote`, except references listed in
// `refused`, which fail with their text.
class FakeTrackerInstalled {
 public:
  explicit FakeTrackerInstalled(std::shared_ptr<FakeRemote> remote,
                                std::map<std::string, std::string> refused = {}) {
    // The factory captures copies of both arguments, so it keeps the remote alive for as long as
    // it is installed, even if the test lets go of its own pointer.
    previous_ = trk::replace_tracker_factory(
        [remote, refused](const calvorine_lib::store::tracker::TrackerSettings& s)
            -> trk::TrackerResult<std::unique_ptr<trk::Tracker>> {
          // Looked up by the raw text before parsing, so a test can also choose the error for a
          // reference that would not parse.
          if (auto it = refused.find(s.tracker_ref); it != refused.end()) return std::unexpected(it->second);
          auto ref = trk::TrackerRef::parse(s.tracker_ref);
          if (!ref) return std::unexpected("not a reference: " + s.tracker_ref);
          return std::make_unique<FakeTracker>(*ref, remote);
        });
  }
  // Puts back whatever was installed before, so nested installations unwind correctly when
  // destroyed in reverse order.
  ~FakeTrackerInstalled() { trk::replace_tracker_factory(std::move(previous_)); }
  // A copy would put the previous factory back a second time.
  FakeTrackerInstalled(const FakeTrackerInstalled&) = delete;
  FakeTrackerInstalled& operator=(const FakeTrackerInstalled&) = delete;

 private:
  trk::TrackerFactory previous_;
};

}  // namespace calvorine_test
