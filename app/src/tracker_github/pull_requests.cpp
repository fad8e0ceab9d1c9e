/*
 * Reads gh's pull request JSON as a state, a review decision and one verdict over the checks, and
 * records where these differ from what a task has stored. The fetch made at the end supplies the
 * polls, and the refresh compares them with the stored status. Changes are gathered first and
 * handed to the ledger in one call, so a poll that fails midway leaves nothing recorded.
 */
#include "tracker_github/pull_requests.h"

#include <memory>
#include <vector>

#include "domain/payloads/commits_checks.h"
#include "tracker_github/github.h"
#include "util/text.h"

namespace calvorine_lib::tracker::service {

namespace {

namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::PrState;
using calvorine_core::util::ascii_equal_ignore_case;

bool any_of_words(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (ascii_equal_ignore_case(word, w)) return true;
  }
  return false;
}

// A missing key and a value that is not text, null included, both read as empty.
std::string text_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found && found->is_string() ? found->as_string() : std::string();
}

}  // namespace

// Failure outranks pending, and pending outranks success, in whatever order the checks come:
// success, in_progress, failure gives "failure".
std::optional<std::string> fold_checks(const json::Value* rollup) {
  if (rollup == nullptr || !rollup->is_array() || rollup->as_array().empty()) return std::nullopt;
  bool pending = false;
  for (const json::Value& check : rollup->as_array()) {
    if (!check.is_object()) {
      pending = true;
      continue;
    }
    // A check run has a status and, once completed, a conclusion; a commit status has only its state.
    std::string conclusion;
    if (check.find("status") != nullptr) {
      if (!ascii_equal_ignore_case(text_at(check, "status"), "completed")) {
        // Goes on instead of returning, because a later check may have failed and that must win.
        pending = true;
        continue;
      }
      conclusion = text_at(check, "conclusion");
    } else {
      conclusion = text_at(check, "state");
    }
    if (any_of_words(conclusion, {"failure", "error", "timed_out", "cancelled", "action_required",
                                  "startup_failure", "stale"})) {
      return "failure";
    }
    // Words not listed here count as pending, an empty conclusion among them, so success needs a
    // known good word from each check.
    if (!any_of_words(conclusion, {"success", "neutral", "skipped"})) pending = true;
  }
  return pending ? "pending" : "success";
}

PrPoll pr_poll_from_gh(const json::Value& answer) {
  PrPoll poll;
  const std::string state = text_at(answer, "state");
  // A missing or unknown state keeps the default, Open, and so the pull request is polled again
  // next time.
  if (ascii_equal_ignore_case(state, "merged")) poll.state = PrState::Merged;
  else if (ascii_equal_ignore_case(state, "closed")) poll.state = PrState::Closed;
  const std::string review = text_at(answer, "reviewDecision");
  if (!review.empty()) poll.review = calvorine_core::util::ascii_lower(review);
  poll.checks = fold_checks(answer.find("statusCheckRollup"));
  return poll;
}

commands::CmdResult<bool> refresh_pull_requests(commands::AppState& state, const std::string& project_id,
                                                const commands::Task& task, const TrackerRef& tracker,
                                                const PrFetch& fetch) {
  std::vector<calvorine_core::domain::EventPayload> prepared;
  for (const auto& pr : task.pull_requests) {
    // The fetch is tied to one repository; the same number elsewhere names another pull request.
    if (pr.repo != tracker.reference) continue;
    // A pull request once seen merged or closed stays so.
    if (pr.status && pr.status->state != PrState::Open) continue;
    const auto polled = CV_TRY(fetch(pr.number));
    if (!polled) continue;
    // Without a stored status this is false, so a first poll is recorded even when it finds an
    // open pull request with no review or checks.
    const bool same = pr.status && pr.status->state == polled->state && pr.status->review == polled->review &&
                      pr.status->checks == polled->checks;
    if (same) continue;
    prepared.emplace_back(payload::PrStatusChanged{pr.url, polled->state, polled->review, polled->checks});
  }
  if (prepared.empty()) return false;
  CV_TRY_VOID(ledger_ops::record_pull_request_states(state, project_id, task.id, prepared, commands::now_millis()));
  return true;
}

PrFetch github_fetch(const std::string& repo) {
  // std::function copies its target, and a shared pointer lets those copies use one client. It
  // also lets the lambda fill the slot without being mutable.
  auto client = std::make_shared<std::optional<github::GithubClient>>();
  return [client, repo](std::int64_t number) -> commands::CmdResult<std::optional<PrPoll>> {
    // A number that is no pull request's is not asked for.
    if (number <= 0) return std::optional<PrPoll>();
    if (!*client) {
      auto made = github::GithubClient::create(repo);
      // The slot stays empty after a failure, so the next request tries to make the client again.
      if (!made) return std::unexpected(commands::StoreError::other(made.error()));
      client->emplace(std::move(*made));
    }
    auto answer = (*client)->view_pull_request(number);
    if (!answer) return std::unexpected(commands::StoreError::other(answer.error()));
    return std::optional<PrPoll>(pr_poll_from_gh(*answer));
  };
}

}  // namespace calvorine_lib::tracker::service
