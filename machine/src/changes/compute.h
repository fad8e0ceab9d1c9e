// The changes view of a subject, repository by repository, with progress reports; the
// process-wide cache of finished repository results (32 entries, least recently used evicted,
// guarded by its own mutex, never held while git runs); and the changes since a review. Blocking;
// any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "changes/slices.h"

namespace calvorine_machine::changes {

// Called from the calling thread and from blame workers, never from two at once.
using ProgressFn = std::function<void(const Progress&)>;

Result<Changes> changes_reporting(const LedgerView& view, const Scope& scope, const ProgressFn& report);
Result<Changes> changes_of(const LedgerView& view, const Scope& scope);

// 64 hex digits over everything a repository's result depends on.
std::string cache_key(const Ends& ends, const RecordedMerges& recorded);

namespace cache {
inline constexpr std::size_t kEntries = 32;
std::optional<RepoChanges> lookup(const std::string& key);  // a hit moves the entry to the back
void store(const std::string& key, const RepoChanges& value);
std::size_t size();
void clear_for_tests();
}  // namespace cache

// Per repository with a reviewed tip: the subject's files that changed since that commit.
Result<std::vector<RepoSinceReview>> since_review_of(const LedgerView& view, const Scope& scope,
                                                     const std::vector<ReviewedTip>& reviewed);

}  // namespace calvorine_machine::changes
