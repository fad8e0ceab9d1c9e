// The application's own gzip copy of each agent session's transcript: merging new copies in without
// repeating lines, reading it back whole, as its last lines or as a window between two messages, and
// listing or deleting every stored copy. Blocking file work; any thread, no locks (callers archive a
// session from the one place that ends it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "store/error.h"
#include "store/paths.h"
#include "data_dir/transcripts.h"

namespace calvorine_machine::session_store::transcripts {

using calvorine_core::store::Result;
using calvorine_core::store::paths::DataDir;
using harness::Harness;
using store::transcripts::TranscriptMessage;
using store::transcripts::UsageList;

// root / "projects" / project / "transcripts"; the project id must be one plain path segment.
Result<std::filesystem::path> transcripts_dir(const DataDir& data_dir, std::string_view project_id);
// transcripts_dir / "{session}.jsonl.gz"; the session id must be a plain file name.
Result<std::filesystem::path> transcript_archive_path(const DataDir& data_dir, std::string_view project_id,
                                                      std::string_view session_id);

// The lines of `old_text` then those of `new_text`, trimmed, empty ones and repeats dropped (a
// line with a cursor repeats one with the same cursor; one without, the same text), joined by
// line feeds.
std::string merge_jsonl(const Harness& harness, std::string_view old_text, std::string_view new_text);

// The archive's text; none when it is missing, unreadable, not gzip or not UTF-8.
std::optional<std::string> read_archive(const DataDir& data_dir, std::string_view project_id,
                                        std::string_view session_id);
// The text compressed (gzip, level 6) into a new file renamed over the archive.
Result<void> write_archive(const DataDir& data_dir, std::string_view project_id, std::string_view session_id,
                           std::string_view text);

// Merges the live transcript into the archive; false when there is no live transcript to read.
Result<bool> archive(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
                     std::string_view session_id);
// Merges a gzip copy fetched from elsewhere into the archive.
Result<void> adopt_archive(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
                           std::string_view session_id, std::string_view gzip_bytes);
// Archives the session unless the archive is strictly newer than the live transcript; never fails.
void reconcile(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
               std::string_view session_id);
// An archive or a live transcript exists.
bool has_copy(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
              std::string_view session_id);
// The cursor of the last line of the live transcript that has one.
std::optional<std::string> live_cursor(const Harness& harness, std::string_view session_id);

// Every regular file in every project's "transcripts" folder, with its size.
std::vector<std::pair<std::filesystem::path, std::uint64_t>> stored_archives(const DataDir& data_dir);
std::uint64_t stored_bytes(const DataDir& data_dir);
// Removes every stored archive it can; answers the bytes freed.
std::uint64_t delete_stored(const DataDir& data_dir);

// The messages of the last `count` non-empty lines, and how many non-empty lines there are.
std::pair<std::vector<TranscriptMessage>, std::size_t> tail_jsonl(const Harness& harness, std::string_view text,
                                                                   std::size_t count);
// The messages after the one whose uuid is `from` up to and including the one whose uuid is `to`.
std::vector<TranscriptMessage> slice_jsonl(const Harness& harness, std::string_view text,
                                           const std::optional<std::string>& from, const std::optional<std::string>& to);
// The same over the archive (else the live transcript, else nothing).
std::pair<std::vector<TranscriptMessage>, std::size_t> tail(const Harness& harness, const DataDir& data_dir,
                                                             std::string_view project_id, std::string_view session_id,
                                                             std::size_t count);
std::vector<TranscriptMessage> slice(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
                                     std::string_view session_id, const std::optional<std::string>& from,
                                     const std::optional<std::string>& to);

// What the session's transcripts record, by the driver's count: the archive's text (else the live
// transcript's), then each readable, non-empty sub-agent transcript begun on a new line.
UsageList transcript_usage(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
                           std::string_view session_id);

// gzip helpers: the bytes compressed at level 6, and a gzip stream decompressed (its decoder's
// error text on failure).
std::string gzip(std::string_view text);
std::expected<std::string, std::string> gunzip(std::string_view bytes);

}  // namespace calvorine_machine::session_store::transcripts
