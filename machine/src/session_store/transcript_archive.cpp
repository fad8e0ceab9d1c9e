/*
 * Keeps a gzip archive for each session and answers reads from it. For writing, archive and
 * adopt_archive take new text, join it through merge_jsonl with what read_archive gives, and pass
 * the result to write_archive, which replaces the whole file. For reading, tail, slice and
 * transcript_usage start from text_to_read, where a readable archive wins over the live
 * transcript, so live lines added since the last archiving do not show. No state is kept between
 * calls, and read, merge and write are separate steps, so writes for one session must not overlap.
 */
#include "session_store/transcript_archive.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "git/names.h"
#include "data_dir/data_paths.h"
#include "util/replace_file.h"
#include "util/text.h"

namespace calvorine_machine::session_store::transcripts {

namespace fs = std::filesystem;
namespace paths = calvorine_core::store::paths;
namespace data_paths = calvorine_machine::store::paths;
using calvorine_core::store::StoreError;

namespace {

constexpr std::size_t kBuffer = 32 * 1024;

// Compares plain bytes, so the locale plays no part and the bytes of a multi-byte UTF-8 character
// never match.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's buffer, not a copy; merge_jsonl relies on that when it
// keeps lines in a set.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Each line trimmed, empty ones skipped; a carriage return before a line feed goes with the trim.
template <class F>
void each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line =
        trimmed(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty()) f(line);
    // A last line without a line feed has been handed over by now. For "a\n\n b" the callback gets
    // "a" and then "b".
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

std::optional<std::string> read_file(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string text;
  char buf[kBuffer];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // fread answers 0 both at the end of the file and on an error, so only ferror tells them apart.
  // After an error the part already read is dropped rather than passed off as the whole file.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return text;
}

std::optional<std::string> read_utf8(const fs::path& path) {
  auto text = read_file(path);
  // A text that the lossy conversion would change is rejected whole, so callers never get a
  // repaired version that differs from the file.
  if (!text || git::lossy_utf8(*text) != *text) return std::nullopt;
  return text;
}

std::optional<struct ::stat> stat_of(const fs::path& p) {
  struct ::stat st {};
  // stat follows symbolic links, unlike the lstat in stored_archives. Any failure, not just a
  // missing file, gives none.
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::string text_to_read(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
                         std::string_view session_id) {
  // An archive that reads as empty text still counts as found; the live transcript is tried only
  // when read_archive gives none.
  if (auto archived = read_archive(data_dir, project_id, session_id)) return std::move(*archived);
  if (auto live = harness.live_transcript_path(session_id)) {
    if (auto text = read_utf8(*live)) return std::move(*text);
  }
  return {};
}

std::vector<TranscriptMessage> messages_of(const Harness& harness, std::string_view text) {
  std::vector<TranscriptMessage> out;
  each_line(text, [&](std::string_view line) {
    // Lines the harness does not parse into a message vanish here, so positions in the result
    // count messages, not lines.
    if (auto m = harness.parse_transcript_line(line)) out.push_back(std::move(*m));
  });
  return out;
}

}  // namespace

Result<fs::path> transcripts_dir(const DataDir& data_dir, std::string_view project_id) {
  if (!paths::is_plain_segment(project_id)) {
    return std::unexpected(StoreError::other("invalid project id for a file path: " + std::string(project_id)));
  }
  return data_paths::transcripts_dir(data_dir.root(), project_id);
}

Result<fs::path> transcript_archive_path(const DataDir& data_dir, std::string_view project_id,
                                         std::string_view session_id) {
  // Only the check of the project id matters here; the directory it returns is dropped, and its
  // error goes straight back to the caller.
  CV_TRY_VOID(transcripts_dir(data_dir, project_id));
  // The ".." test goes beyond the single-segment rule: an id such as "a..b" is refused too.
  if (!paths::is_plain_segment(session_id) || session_id.find("..") != std::string_view::npos) {
    return std::unexpected(StoreError::other("invalid session id for a file path: " + std::string(session_id)));
  }
  return data_paths::transcript_archive_path(data_dir.root(), project_id, session_id);
}

// The first copy of a line wins. If both texts hold a line with cursor c1 but different content,
// the one from old_text stays, and new_text only adds lines not seen before.
std::string merge_jsonl(const Harness& harness, std::string_view old_text, std::string_view new_text) {
  std::unordered_set<std::string> cursors;
  std::unordered_set<std::string_view> plain;  // views into the two texts, which outlive the sets
  // Sized once for every line: growing the sets line by line rehashes them over and over.
  const auto lines = static_cast<std::size_t>(std::count(old_text.begin(), old_text.end(), '\n') +
                                              std::count(new_text.begin(), new_text.end(), '\n')) + 2;
  cursors.reserve(lines);
  plain.reserve(lines);
  std::string out;
  // Only a starting size: the string still grows if new_text brings more unseen lines than a
  // quarter of its length.
  out.reserve(old_text.size() + new_text.size() / 4);
  auto take = [&](std::string_view line) {
    if (auto cursor = harness.line_cursor(line)) {
      if (!cursors.insert(std::move(*cursor)).second) return;
    } else if (!plain.insert(line).second) {
      return;
    }
    // The separator goes before each line but the first, so the merged text never ends in a line
    // feed. transcript_usage has to allow for that when it appends more text.
    if (!out.empty()) out += '\n';
    out += line;
  };
  each_line(old_text, take);
  each_line(new_text, take);
  return out;
}

std::string gzip(std::string_view text) {
  z_stream z{};
  // 15 window bits plus 16: a gzip wrapper with the default header.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  // deflateBound depends on the settings given to deflateInit2, so it must come after it. With
  // room for the worst case, a single deflate call with Z_FINISH can complete the stream.
  out.resize(deflateBound(&z, static_cast<uLong>(text.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the worst-case buffer down to the bytes really produced; the excess would otherwise land
  // in the file.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Decodes in pieces of kBuffer bytes because the unpacked size is not known beforehand. The
// decoder is released on the error path as well as at the end.
std::expected<std::string, std::string> gunzip(std::string_view bytes) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::unexpected(std::string("could not start the decoder"));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buf[kBuffer];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Input that stops before the end of the stream leaves inflate unable to make progress, which
    // it reports as Z_BUF_ERROR. Thus a cut-off file ends in an error rather than an endless loop
    // or a shortened text.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      const std::string why = z.msg != nullptr ? z.msg : (rc == Z_BUF_ERROR ? "unexpected end of file" : "corrupt deflate stream");
      inflateEnd(&z);
      return std::unexpected(why);
    }
    // avail_out is the space left over, so the difference is what this round wrote; the last round
    // usually fills only part of the buffer.
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  if (git::lossy_utf8(out) != out) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

std::optional<std::string> read_archive(const DataDir& data_dir, std::string_view project_id,
                                        std::string_view session_id) {
  auto path = transcript_archive_path(data_dir, project_id, session_id);
  // A refused id, a missing file and a damaged one all look the same to the caller: none.
  if (!path) return std::nullopt;
  auto bytes = read_file(*path);
  if (!bytes) return std::nullopt;
  auto text = gunzip(*bytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<void> write_archive(const DataDir& data_dir, std::string_view project_id, std::string_view session_id,
                           std::string_view text) {
  auto path = transcript_archive_path(data_dir, project_id, session_id);
  if (!path) return std::unexpected(path.error());
  // The folder has to exist before replace_file writes into it. Mode 0600 then leaves the archive
  // readable and writable by its owner alone.
  if (auto made = paths::ensure_dir(path->parent_path()); !made) return made;
  if (auto w = calvorine_core::util::replace_file(*path, gzip(text), 0600); !w) {
    return std::unexpected(StoreError::io(w.error()));
  }
  return {};
}

Result<bool> archive(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
                     std::string_view session_id) {
  const auto live_path = harness.live_transcript_path(session_id);
  if (!live_path) return false;
  const auto live = read_utf8(*live_path);
  if (!live) return false;
  // Without an earlier archive the old text is empty, and the merge just trims the live lines and
  // drops repeats.
  const std::string old = read_archive(data_dir, project_id, session_id).value_or("");
  if (auto w = write_archive(data_dir, project_id, session_id, merge_jsonl(harness, old, *live)); !w) {
    return std::unexpected(w.error());
  }
  return true;
}

Result<void> adopt_archive(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
                           std::string_view session_id, std::string_view gzip_bytes) {
  // Decoding comes first, so bytes that are not a valid transcript return an error before the
  // stored archive is touched.
  auto adopted = gunzip(gzip_bytes);
  if (!adopted) return std::unexpected(StoreError::other("not a gzipped transcript: " + adopted.error()));
  // The local lines go in first and therefore win over fetched lines with the same cursor.
  const std::string old = read_archive(data_dir, project_id, session_id).value_or("");
  return write_archive(data_dir, project_id, session_id, merge_jsonl(harness, old, *adopted));
}

void reconcile(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
               std::string_view session_id) {
  const auto live = harness.live_transcript_path(session_id);
  if (!live) return;
  const auto path = transcript_archive_path(data_dir, project_id, session_id);
  if (!path) return;
  const auto live_st = stat_of(*live);
  if (!live_st) return;
  if (const auto archive_st = stat_of(*path)) {
    const auto& a = archive_st->st_mtim;
    const auto& l = live_st->st_mtim;
    // Seconds decide, then nanoseconds. With equal times the session is archived again, since a
    // line may have been written within the same clock tick; merging drops the repeats.
    if (a.tv_sec > l.tv_sec || (a.tv_sec == l.tv_sec && a.tv_nsec > l.tv_nsec)) return;
  }
  (void)archive(harness, data_dir, project_id, session_id);
}

bool has_copy(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
              std::string_view session_id) {
  // Only existence is tested, so this can be true for an archive that read_archive cannot decode.
  if (auto path = transcript_archive_path(data_dir, project_id, session_id); path && stat_of(*path)) return true;
  const auto live = harness.live_transcript_path(session_id);
  return live && stat_of(*live);
}

std::optional<std::string> live_cursor(const Harness& harness, std::string_view session_id) {
  const auto live = harness.live_transcript_path(session_id);
  if (!live) return std::nullopt;
  const auto text = read_utf8(*live);
  if (!text) return std::nullopt;
  std::vector<std::string_view> lines;
  // each_line only runs forward, so the lines are collected first and then searched from the end.
  // They are views into text, which stays alive until the return.
  each_line(*text, [&](std::string_view line) { lines.push_back(line); });
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (auto cursor = harness.line_cursor(*it)) return cursor;
  }
  return std::nullopt;
}

std::vector<std::pair<fs::path, std::uint64_t>> stored_archives(const DataDir& data_dir) {
  std::vector<std::pair<fs::path, std::uint64_t>> out;
  std::error_code ec;
  fs::directory_iterator projects(data_paths::projects_root(data_dir.root()), ec);
  // A projects folder that cannot be opened, for instance because nothing was stored yet, gives an
  // empty list, not an error.
  if (ec) return out;
  for (const fs::directory_iterator end; projects != end; projects.increment(ec)) {
    if (ec) break;
    std::error_code dir_ec;
    fs::directory_iterator files(data_paths::transcripts_dir(data_dir.root(), projects->path().filename().native()),
                                 dir_ec);
    // An entry without a readable transcripts folder is passed over, and the other projects are
    // still listed.
    if (dir_ec) continue;
    for (; files != end; files.increment(dir_ec)) {
      if (dir_ec) break;
      struct ::stat st {};
      // lstat looks at the entry itself, so a symbolic link is not counted or deleted through this
      // list.
      if (::lstat(files->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      out.emplace_back(files->path(), static_cast<std::uint64_t>(st.st_size));
    }
  }
  return out;
}

std::uint64_t stored_bytes(const DataDir& data_dir) {
  std::uint64_t sum = 0;
  // These are compressed sizes on disk, not the length of the transcripts.
  for (const auto& [path, size] : stored_archives(data_dir)) sum += size;
  return sum;
}

std::uint64_t delete_stored(const DataDir& data_dir) {
  std::uint64_t freed = 0;
  for (const auto& [path, size] : stored_archives(data_dir)) {
    std::error_code ec;
    // remove answers false when the file was already gone or could not be deleted, so only files
    // removed by this call add to the sum.
    if (fs::remove(path, ec)) freed += size;
  }
  return freed;
}

std::pair<std::vector<TranscriptMessage>, std::size_t> tail_jsonl(const Harness& harness, std::string_view text,
                                                                   std::size_t count) {
  std::vector<std::string_view> lines;
  each_line(text, [&](std::string_view line) { lines.push_back(line); });
  std::vector<TranscriptMessage> out;
  // With 10 lines and a count of 3 this starts at index 7; with a count of 10 or more it starts at
  // 0. Lines that do not parse still use up the count, so fewer messages may come back.
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    if (auto m = harness.parse_transcript_line(lines[i])) out.push_back(std::move(*m));
  }
  return {std::move(out), lines.size()};
}

std::vector<TranscriptMessage> slice_jsonl(const Harness& harness, std::string_view text,
                                           const std::optional<std::string>& from, const std::optional<std::string>& to) {
  auto all = messages_of(harness, text);
  // Answers the index just past the first message with that uuid. For messages a, b, c, d with
  // from a and to c, start is 1 and stop is 3, which gives b and c.
  auto position_after = [&](const std::optional<std::string>& uuid, std::size_t fallback) {
    if (!uuid) return fallback;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].uuid == *uuid) return i + 1;
    }
    // An id that is not found acts like one not given: the window then reaches to the start or the
    // end of the transcript.
    return fallback;
  };
  const std::size_t start = position_after(from, 0);
  const std::size_t stop = position_after(to, all.size());
  // Covers an empty transcript, equal ids, and a from that lies after to; the iterator range below
  // needs start before stop.
  if (start >= stop) return {};
  return std::vector<TranscriptMessage>(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(start)),
                                        std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(stop)));
}

std::pair<std::vector<TranscriptMessage>, std::size_t> tail(const Harness& harness, const DataDir& data_dir,
                                                             std::string_view project_id, std::string_view session_id,
                                                             std::size_t count) {
  return tail_jsonl(harness, text_to_read(harness, data_dir, project_id, session_id), count);
}

std::vector<TranscriptMessage> slice(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
                                     std::string_view session_id, const std::optional<std::string>& from,
                                     const std::optional<std::string>& to) {
  return slice_jsonl(harness, text_to_read(harness, data_dir, project_id, session_id), from, to);
}

UsageList transcript_usage(const Harness& harness, const DataDir& data_dir, std::string_view project_id,
                           std::string_view session_id) {
  std::string text = text_to_read(harness, data_dir, project_id, session_id);
  for (const auto& path : harness.subagent_transcript_paths(session_id)) {
    auto sub = read_utf8(path);
    if (!sub || sub->empty()) continue;
    // Keeps the last line of one transcript from running into the first line of the next, which
    // would make both unreadable as separate records.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += *sub;
  }
  return harness.sum_usage(text);
}

}  // namespace calvorine_machine::session_store::transcripts
