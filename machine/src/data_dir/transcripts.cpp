/*
 * Keeps per-session token counts in small JSON files and reconciles them with counts taken from
 * transcripts. A fresh count first loses the baseline in the session's inherited file, then meets
 * the stored record, and for each model the reading with the larger total wins. session_usage
 * returns that result, while record_usage writes it back. On the way in, a refused id or a bad
 * file simply means no record; on the way out, errors reach the caller. Nothing is kept in memory
 * between calls, so the files are the only state they share.
 */
#include "data_dir/transcripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <system_error>

#include "json/record.h"
#include "data_dir/data_paths.h"
#include "util/replace_file.h"

namespace calvorine_core::json {
using calvorine_machine::store::transcripts::TokenUsage;
template <>
constexpr auto record<calvorine_machine::store::transcripts::TranscriptMessage> =
    record_def("TranscriptMessage", field("uuid", &calvorine_machine::store::transcripts::TranscriptMessage::uuid),
               field("role", &calvorine_machine::store::transcripts::TranscriptMessage::role),
               field("text", &calvorine_machine::store::transcripts::TranscriptMessage::text),
               field("timestamp", &calvorine_machine::store::transcripts::TranscriptMessage::timestamp));
// These keys are also the on-disk form of the usage files. After renaming one, existing records no
// longer parse, and read_list_file then treats them as absent.
template <>
constexpr auto record<TokenUsage> =
    record_def("TokenUsage", field("inputTokens", &TokenUsage::input_tokens),
               field("outputTokens", &TokenUsage::output_tokens),
               field("cacheCreationTokens", &TokenUsage::cache_creation_tokens),
               field("cacheReadTokens", &TokenUsage::cache_read_tokens));
}  // namespace calvorine_core::json

namespace calvorine_machine::store::transcripts {

CALVORINE_JSON_RECORD_IMPL(TokenUsage)
CALVORINE_JSON_RECORD_IMPL(TranscriptMessage)

namespace fs = std::filesystem;
namespace paths = calvorine_core::store::paths;
namespace data_paths = calvorine_machine::store::paths;

namespace {

constexpr std::string_view kPairExpected = "a tuple of size 2";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with max - b, which cannot wrap, because a + b could. With b = 10, an a above max -
  // 10 gives max.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Plain unsigned subtraction would wrap to a huge count when the baseline is the larger: 3 less 5
// must give 0.
std::uint64_t minus_floor_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Accepts exactly two elements, the model name and then its counts. On failure `out` may be half
// filled, which does no harm because parse_usage_list then drops the whole list.
json::Result<void> read_pair(json::Source& src, ModelTokens& out) {
  const json::Next next = CV_TRY(src.peek());
  if (next != json::Next::Array) return std::unexpected(json::invalid_type(src, next, kPairExpected));
  CV_TRY_VOID(src.begin_array());
  // The number passed is how many elements were found: [] reports 0, and ["m"] reports 1 below.
  if (!CV_TRY(src.next_element())) return std::unexpected(json::invalid_length(src, 0, kPairExpected));
  CV_TRY_VOID(json::read_json(src, out.first));
  if (!CV_TRY(src.next_element())) return std::unexpected(json::invalid_length(src, 1, kPairExpected));
  CV_TRY_VOID(read_json(src, out.second));
  return src.end_array(2);
}

// A project id that is one path segment.
Result<void> check_project_id(std::string_view project_id) {
  if (paths::is_plain_segment(project_id)) return {};
  return std::unexpected(StoreError::other("invalid project id for a file path: " + std::string(project_id)));
}

// A session id that can be one file name: not empty, no separator, no "..", no NUL.
Result<void> check_session_id(std::string_view session_id) {
  // The ".." test covers the whole id, so "a..b" is refused as well as "..".
  const bool plain = paths::is_plain_segment(session_id) && session_id.find("..") == std::string_view::npos;
  if (!plain) return std::unexpected(StoreError::other("invalid session id for a file path: " + std::string(session_id)));
  return {};
}

// The whole file, or none when it cannot be opened or read.
// (Stream reading would throw on a folder in the file's place; stdio reports it as an error.)
std::optional<std::string> read_file(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // fread returns 0 both at the end of the file and on an error, so the stream has to be asked
  // which it was, and before fclose ends its life.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return text;
}

// A damaged or unreadable record counts as no record.
std::optional<UsageList> read_list_file(const Result<fs::path>& path) {
  // Callers hand over the path builder's result unopened, so a refused id ends here as no record.
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::nullopt;
  auto list = parse_usage_list(*text);
  if (!list) return std::nullopt;
  return std::move(list).value();
}

// A whole new file renamed over the old one, so a crash mid-write never leaves a torn record in
// place of the only copy; this user's only, like everything in the data folder.
Result<void> write_whole(const fs::path& path, const std::string& text) {
  if (auto w = calvorine_core::util::replace_file(path, text, 0600); !w) return std::unexpected(StoreError::io(w.error()));
  return {};
}

}  // namespace

bool is_zero(const TokenUsage& u) {
  return u.input_tokens == 0 && u.output_tokens == 0 && u.cache_creation_tokens == 0 && u.cache_read_tokens == 0;
}

std::uint64_t total(const TokenUsage& u) {
  // Once one half has reached the maximum, adding the other leaves it there. merge_max compares
  // these totals, and a wrapped sum would make a huge reading look small.
  return saturating_add(saturating_add(u.input_tokens, u.output_tokens),
                        saturating_add(u.cache_creation_tokens, u.cache_read_tokens));
}

std::string usage_list_text(const UsageList& list) {
  // An empty list comes out as "[]", which parse_usage_list reads back as an empty list.
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ',';
    out += '[';
    // The name goes through the JSON writer because it may hold characters that need escaping.
    json::write_json(out, list[i].first);
    out += ',';
    write_json(out, list[i].second);
    out += ']';
  }
  out += ']';
  return out;
}

json::Result<UsageList> parse_usage_list(std::string_view text) {
  auto src = json::text_source(text);
  const json::Next next = CV_TRY(src->peek());
  if (next != json::Next::Array) return std::unexpected(json::invalid_type(*src, next, "a sequence"));
  CV_TRY_VOID(src->begin_array());
  UsageList list;
  while (CV_TRY(src->next_element())) {
    // The pair is added first and filled in place; the reference stays valid because the list does
    // not grow again until the next round.
    list.emplace_back();
    auto r = read_pair(*src, list.back());
    if (!r) {
      src->locate(r.error());
      return std::unexpected(std::move(r).error());
    }
  }
  // A failure here also discards every pair already read.
  CV_TRY_VOID(json::finish(*src));
  return list;
}

Result<fs::path> session_usage_dir(const DataDir& data_dir, std::string_view project_id) {
  CV_TRY_VOID(check_project_id(project_id));
  return data_paths::session_usage_dir(data_dir.root(), project_id);
}

Result<fs::path> session_usage_path(const DataDir& data_dir, std::string_view project_id,
                                    std::string_view session_id) {
  CV_TRY_VOID(check_project_id(project_id));
  CV_TRY_VOID(check_session_id(session_id));
  return data_paths::session_usage_path(data_dir.root(), project_id, session_id);
}

Result<fs::path> inherited_usage_path(const DataDir& data_dir, std::string_view project_id,
                                      std::string_view session_id) {
  CV_TRY_VOID(check_project_id(project_id));
  CV_TRY_VOID(check_session_id(session_id));
  return data_paths::inherited_usage_path(data_dir.root(), project_id, session_id);
}

// With counts in field order, 100/40/0/0 less a baseline of 70/40/0/0 leaves 30/0/0/0. A model
// missing from the baseline keeps its full count.
UsageList net_of_inherited(const UsageList& counted, const UsageList& inherited) {
  UsageList out;
  for (const auto& [model, usage] : counted) {
    TokenUsage net = usage;
    for (const auto& [inherited_model, base] : inherited) {
      if (inherited_model != model) continue;
      net.input_tokens = minus_floor_zero(net.input_tokens, base.input_tokens);
      net.output_tokens = minus_floor_zero(net.output_tokens, base.output_tokens);
      net.cache_creation_tokens = minus_floor_zero(net.cache_creation_tokens, base.cache_creation_tokens);
      net.cache_read_tokens = minus_floor_zero(net.cache_read_tokens, base.cache_read_tokens);
      // Going on would subtract a second pair of the same name as well.
      break;
    }
    if (!is_zero(net)) out.emplace_back(model, net);
  }
  return out;
}

// Takes a base of 10 input and 5 output (15) and an incoming 8 and 9 (17) to 8 and 9, not to 10
// and 9.
UsageList merge_max(const UsageList& base, const UsageList& incoming) {
  UsageList out = base;
  for (const auto& [model, usage] : incoming) {
    // Searches `out` rather than `base`, so a model repeated in `incoming` meets its own earlier
    // entry instead of being appended twice.
    auto it = out.begin();
    while (it != out.end() && it->first != model) ++it;
    if (it == out.end()) {
      out.emplace_back(model, usage);
      continue;
    }
    // The larger reading wins whole: counts from two readings are never mixed.
    if (total(it->second) < total(usage)) it->second = usage;
  }
  return out;
}

UsageList read_usage(const DataDir& data_dir, std::string_view project_id, std::string_view session_id) {
  auto list = read_list_file(session_usage_path(data_dir, project_id, session_id));
  if (!list) return {};
  UsageList out;
  for (auto& pair : *list) {
    if (!is_zero(pair.second)) out.push_back(std::move(pair));
  }
  return out;
}

std::string session_transcript_text(const std::optional<fs::path>& live, const std::vector<fs::path>& subagents) {
  std::string text;
  if (live) {
    if (auto t = read_file(*live)) text = std::move(*t);
  }
  for (const auto& path : subagents) {
    auto t = read_file(path);
    if (!t || t->empty()) continue;
    // Without the break, the last line of one transcript and the first of the next would run
    // together. Text already ending in a newline gets no extra blank line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += *t;
  }
  return text;
}

UsageList counted_usage(const DataDir& data_dir, std::string_view project_id, std::string_view session_id,
                        const UsageList& transcript_count) {
  auto inherited = read_list_file(inherited_usage_path(data_dir, project_id, session_id));
  // Here the count is returned untouched, including any all-zero pairs that net_of_inherited would
  // have dropped.
  if (!inherited || inherited->empty()) return transcript_count;
  return net_of_inherited(transcript_count, *inherited);
}

UsageList session_usage(const DataDir& data_dir, std::string_view project_id, std::string_view session_id,
                        const UsageList& transcript_count) {
  // The fresh count is the base, so on equal totals it wins over the stored record, and its models
  // come first.
  return merge_max(counted_usage(data_dir, project_id, session_id, transcript_count),
                   read_usage(data_dir, project_id, session_id));
}

Result<void> record_usage(const DataDir& data_dir, std::string_view project_id, std::string_view session_id,
                          const UsageList& transcript_count) {
  const UsageList counted = counted_usage(data_dir, project_id, session_id, transcript_count);
  // This return comes before the id checks below, so an empty count succeeds even with an id they
  // would refuse.
  if (counted.empty()) return {};
  // The stored record is the base here, so a fresh count replaces a model's entry only when its
  // total is strictly larger.
  const UsageList merged = merge_max(read_usage(data_dir, project_id, session_id), counted);
  const fs::path dir = CV_TRY(session_usage_dir(data_dir, project_id));
  // The folder has to exist before write_whole can put a file in it.
  CV_TRY_VOID(paths::ensure_dir(dir));
  const fs::path path = CV_TRY(session_usage_path(data_dir, project_id, session_id));
  return write_whole(path, usage_list_text(merged));
}

Result<void> record_fork_baseline(const DataDir& data_dir, std::string_view project_id,
                                  std::string_view forked_session_id, const UsageList& parent_count) {
  const fs::path path = CV_TRY(inherited_usage_path(data_dir, project_id, forked_session_id));
  // The parent is the "inherited" folder, one level below the one record_usage prepares.
  CV_TRY_VOID(paths::ensure_dir(path.parent_path()));
  // Nothing is merged: `parent_count` becomes the whole baseline. An empty one is stored as "[]",
  // which counted_usage treats like having no baseline.
  return write_whole(path, usage_list_text(parent_count));
}

}  // namespace calvorine_machine::store::transcripts
