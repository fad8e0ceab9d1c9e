// The Feedback tracker backend: a feedback-reports server reached over HTTPS (plain HTTP for a
// loopback host only) with a Bearer key, its key's form and its entry in the credential store.
// A FeedbackTracker never changes once built; every call blocks until its one request ends; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "registry/tracker.h"
#include "tracker_records/feedback_records.h"
#include "tracker_records/ledger_ops.h"
#include "tracker_records/tracker.h"

namespace calvorine_lib::tracker::feedback {

// Every failure is one sentence fit to show; none ever holds the key.
template <class T>
using FeedbackResult = std::expected<T, std::string>;

// What the server's admin panel puts in front of every key it issues.
inline constexpr std::string_view kKeyPrefix = "vrz_";
inline constexpr std::string_view kKeyService = "Calvorine Vevaraza Razadez";

// The server part of a pasted key (prefix, server, "_", 64 hex digits; blanks around ignored).
FeedbackResult<std::string> host_of(std::string_view key);
// An issue or attachment id trimmed; only ASCII letters, digits, "-" and "_" may reach a path.
FeedbackResult<std::string> report_id(std::string_view key);

namespace keys {
// The key stored for the server, or none.
FeedbackResult<std::optional<std::string>> load(std::string_view server);
// Replaces any earlier key of the server.
FeedbackResult<void> save(std::string_view server, std::string_view key);
// A missing entry is no failure.
FeedbackResult<void> forget(std::string_view server);
}  // namespace keys

class FeedbackTracker : public Tracker {
 public:
  // `ref` is a Feedback reference whose reference text is the key's server.
  static FeedbackTracker with_key(TrackerRef ref, std::string key);
  // With the key stored for the reference's server.
  static FeedbackResult<FeedbackTracker> create(TrackerRef ref);

  const TrackerRef& tracker_ref() const override { return ref_; }
  const std::string& base_url() const { return base_url_; }
  store::tracker::Capabilities capabilities() const override;

  // The server accepts the key and lists its reports.
  FeedbackResult<void> check() const;

  FeedbackResult<RemoteIssue> fetch(std::string_view key) const override;
  // The server cannot list changes: always empty, nothing sent.
  FeedbackResult<std::vector<RemoteIssue>> changed_since(std::int64_t millis) const override;
  // Every report, or those carrying the label of a `label:` query; at most `limit`.
  FeedbackResult<std::vector<RemoteIssue>> search_open(std::string_view query, std::uint32_t limit) const override;
  // Reports whose title and body hold every word of the query; at most `limit`.
  FeedbackResult<std::vector<RemoteIssue>> search(std::string_view query, std::uint32_t limit) const override;
  // A report carries any label: none is ever missing; nothing sent.
  FeedbackResult<std::vector<std::string>> missing_labels(const std::vector<std::string>& names) const override;
  // Nothing to create; succeeds.
  FeedbackResult<void> create_labels(const std::vector<NewLabel>& labels) const override;
  // Always refused: reports are sent from the app.
  FeedbackResult<RemoteIssue> create(const IssueDraft& draft) const override;
  // The only part of a patch a report takes: true reopens it, false resolves it, none sends nothing.
  FeedbackResult<void> apply(std::string_view key, std::optional<bool> open) const;
  // Only the patch's `open` counts.
  FeedbackResult<void> apply(std::string_view key, const IssuePatch& patch) const override {
    return apply(key, patch.open);
  }
  // Reports carry no comments: nothing to delete.
  FeedbackResult<void> delete_comment(std::string_view, std::string_view) const override { return {}; }
  FeedbackResult<std::optional<RemotePullRequest>> pull_request(std::string_view) const override {
    return std::nullopt;
  }
  // Always refused: reports carry no comments.
  FeedbackResult<std::string> comment(std::string_view key, std::string_view body) const override;
  // The server has no accounts: the empty handle.
  FeedbackResult<std::string> viewer() const override;
  FeedbackResult<std::string> attachment(std::string_view key, const RemoteAttachment& attachment) const override;
  FeedbackResult<void> dismiss(std::string_view key) const override;

 private:
  FeedbackTracker(TrackerRef ref, std::string base_url, std::string key)
      : ref_(std::move(ref)), base_url_(std::move(base_url)), key_(std::move(key)) {}

  FeedbackResult<std::vector<RemoteIssue>> all_reports() const;

  TrackerRef ref_;
  std::string base_url_;
  std::string key_;
};

}  // namespace calvorine_lib::tracker::feedback
