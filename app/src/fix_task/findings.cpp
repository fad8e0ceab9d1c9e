/*
 * Words the refusals and extra texts that go with review findings, and collects which slices those
 * findings name. The refusal builders return errors for the caller to pass on, while
 * attach_reopens writes into the caller's notes and leaves unmatched ones untouched. slices_named
 * and labels_in work as a pair: the first yields unique task ids, the second turns those it can
 * read into labels.
 */
#include "fix_task/findings.h"

#include <algorithm>

#include "refusal_texts/texts_links.h"
#include "domain/payloads/plans_reviews.h"
#include "store/events_tasks.h"

namespace calvorine_lib::commands {

using calvorine_core::store::StoreError;

namespace {

// The early return for blank text is needed, since substr with npos as its start would throw. Only
// ASCII blanks are removed.
std::string ascii_trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1));
}

}  // namespace

// The blockers case is tested first, so the count has no say there. Otherwise a count above zero
// means there are comments but none left to send, and zero means there are none.
StoreError nothing_to_send(bool blockers_only, std::uint64_t review_comments, std::string_view subject) {
  if (blockers_only) return StoreError::other(std::string(texts::kNoBlockersToSend));
  if (review_comments > 0) return StoreError::other(texts::all_resolved(subject));
  return StoreError::other(std::string(texts::kNoReviewComments));
}

// Verb and pronoun follow the count: 1 gives "1 finding is already answered ... and waits for you:
// accept it", 3 gives "3 findings are already answered ... and wait for you: accept them".
StoreError all_awaiting(std::uint64_t findings) {
  const bool one = findings == 1;
  const std::string it = one ? "it" : "them";
  return StoreError::other(std::to_string(findings) + " finding" + (one ? " is" : "s are") +
                           " already answered in the Fix Report and wait" + (one ? "s" : "") + " for you: accept " + it +
                           ", or reopen " + it + " with a reply to send " + it + " back");
}

void attach_reopens(std::vector<Note>& notes, const std::vector<calvorine_core::domain::Task>& tasks) {
  for (auto& note : notes) {
    if (!note.comment_id) continue;
    const calvorine_core::domain::Handoff* candidate = nullptr;
    for (const auto& task : tasks) {
      const auto* h = task.handoff_carrying(*note.comment_id);
      // With equal times the later task in the list wins, because the comparison is >=.
      if (h != nullptr && (candidate == nullptr || h->handed_at >= candidate->handed_at)) candidate = h;
    }
    if (candidate == nullptr) continue;
    const auto answer = std::find_if(candidate->answers.begin(), candidate->answers.end(),
                                     [&](const auto& a) { return a.comment_id == *note.comment_id; });
    // Only the latest hand-off counts: if it holds no reopened answer for this comment, a
    // reopening in an older one is not used.
    if (answer == candidate->answers.end() || !answer->reopened) continue;
    std::string worded;
    const auto& v = answer->answer.v;
    if (const auto* c = std::get_if<calvorine_core::domain::FindingAnswer::Changed>(&v)) {
      worded = "You answered that you changed it: " + ascii_trimmed(c->summary);
    } else if (const auto* a = std::get_if<calvorine_core::domain::FindingAnswer::Answered>(&v)) {
      worded = "You answered: " + ascii_trimmed(a->text);
    } else {
      worded = "You pushed back: " + ascii_trimmed(std::get<calvorine_core::domain::FindingAnswer::PushedBack>(v).why);
    }
    note.reopen = "\nReopened after your last answer. " + worded + "\nThe reviewer replied: " +
                  ascii_trimmed(answer->reopened->reply);
  }
}

// The views point into the events' own strings, so the events must outlive the result.
std::vector<std::string_view> slices_named(const std::vector<calvorine_core::domain::Event>& events) {
  std::vector<std::string_view> out;
  for (const auto& e : events) {
    const auto* c = e.payload.get_if<calvorine_core::domain::payload::ReviewCommentAdded>();
    if (c != nullptr && c->slice) out.emplace_back(c->slice->task_id);
  }
  // Sorting must come first, as unique drops only neighbouring repeats: b, a, b becomes a, b.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::map<std::string, std::string> labels_in(calvorine_core::store::sqlite::Connection& ledger,
                                             std::string_view project_key, const std::vector<std::string>& task_ids) {
  std::map<std::string, std::string> out;
  for (const auto& id : task_ids) {
    auto task = calvorine_core::store::events::get_task(ledger, id);
    // A task left out here is not an error; callers must cope with an id that has no label.
    if (!task || task->number_pending) continue;
    out.emplace(id, std::string(project_key) + "-" + std::to_string(task->number));
  }
  return out;
}

std::string truncate_chars(std::string_view text) {
  // Count scalar values: every byte that does not continue a UTF-8 sequence starts one.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Reached at the first byte of the 41st character, so the cut never splits a UTF-8 sequence; a
    // text of exactly 40 characters comes back whole.
    if (count == 40) return std::string(text.substr(0, i)) + "\u2026";
    ++count;
  }
  return std::string(text);
}

}  // namespace calvorine_lib::commands
