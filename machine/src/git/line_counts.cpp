/*
 * Counts the lines of many files at one revision with a single git cat-file --batch run.
 * line_counts_at writes one request per path, and BatchCounter reads the answers as they stream
 * in, holding just the current header and running totals, not the contents. Answers are matched to
 * paths by order alone, so a batch is taken whole or dropped whole. Paths the batch did not settle
 * are asked for one at a time through line_count_at.
 */
#include "git/line_counts.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "git/diff.h"
#include "git/runner.h"

namespace calvorine_machine::git {

namespace {

// Well inside the 64 KiB pipe buffer the request lines are written into before git's answer is read.
constexpr std::size_t kMaxRequests = 32 * 1024;

// Reads "<oid> <type> <size>\n<content>\n" records (or "<name> missing\n") as they stream past.
class BatchCounter {
 public:
  explicit BatchCounter(std::size_t expected) : counts_(expected) {}

  // Chunks may end anywhere, even inside a header or a file's content; the members carry the
  // position over to the next call.
  void feed(std::string_view chunk) {
    while (!chunk.empty() && !broken_) {
      if (state_ == State::Header) {
        const auto nl = chunk.find('\n');
        header_.append(chunk.substr(0, nl));
        if (nl == std::string_view::npos) return;
        chunk.remove_prefix(nl + 1);
        start_record();
        // Cleared after start_record, which reads the header through a view into this string.
        header_.clear();
      } else if (state_ == State::Body) {
        // Body is entered with left_ above zero and the chunk is not empty here, so each pass
        // takes at least one byte.
        const std::size_t take = std::min<std::uint64_t>(left_, chunk.size());
        for (std::size_t i = 0; i < take; ++i) lines_ += chunk[i] == '\n';
        if (take > 0) last_ = chunk[take - 1];
        left_ -= take;
        chunk.remove_prefix(take);
        if (left_ == 0) state_ = State::Trailer;
      } else {
        // This newline is git's own, after the content, and is left out of the line count. Any
        // other byte means the sizes no longer line up.
        if (chunk.front() != '\n') broken_ = true;
        chunk.remove_prefix(1);
        finish_record();
      }
    }
  }
  // All answered and nothing left over.
  bool complete() const { return !broken_ && next_ == counts_.size() && state_ == State::Header && header_.empty(); }
  // Moves the counts out, so call it once, after complete().
  std::vector<std::optional<std::uint64_t>> take() { return std::move(counts_); }

 private:
  enum class State { Header, Body, Trailer };

  void start_record() {
    if (next_ >= counts_.size()) {
      broken_ = true;
      return;
    }
    const std::string_view h = header_;
    const auto last_space = h.rfind(' ');
    const auto first_space = h.find(' ');
    std::uint64_t size = 0;
    // "3b18e5 blob 12" has spaces at 6 and 11, giving type "blob" and size 12. A missing name with
    // a space in it also has two spaces, but its last word "missing" fails to parse as a number.
    bool sized = last_space != std::string_view::npos && first_space != last_space;
    if (sized) {
      const char* end = h.data() + h.size();
      const auto parsed = std::from_chars(h.data() + last_space + 1, end, size);
      sized = parsed.ec == std::errc() && parsed.ptr == end;
    }
    if (!sized) {  // "<name> missing", "<name> ambiguous": no content follows
      counts_[next_++] = std::nullopt;
      return;
    }
    // Other object types still have their content read past, to stay in step, but end with no
    // count.
    blob_ = h.substr(first_space + 1, last_space - first_space - 1) == "blob";
    left_ = size;
    lines_ = 0;
    last_ = '\n';
    any_ = size > 0;
    state_ = size > 0 ? State::Body : State::Trailer;
  }
  void finish_record() {
    std::optional<std::uint64_t> n;
    // An unfinished last line counts: "a\nb" gives 1 + 1 = 2, "a\nb\n" gives 2, and an empty file
    // 0.
    if (blob_) n = lines_ + ((any_ && last_ != '\n') ? 1 : 0);
    counts_[next_++] = n;
    state_ = State::Header;
  }

  std::vector<std::optional<std::uint64_t>> counts_;
  std::size_t next_ = 0;
  State state_ = State::Header;
  std::string header_;
  std::uint64_t left_ = 0;
  std::uint64_t lines_ = 0;
  char last_ = '\n';
  bool any_ = false;
  bool blob_ = false;
  bool broken_ = false;
};

}  // namespace

std::vector<std::optional<std::uint64_t>> line_counts_at(const std::string& dir, const std::string& revision,
                                                         const std::vector<std::string>& paths) {
  std::vector<std::optional<std::uint64_t>> out(paths.size());
  if (paths.empty() || option_like(revision)) return out;
  // A request is one line; a name with a line end in it goes on its own.
  std::vector<std::size_t> batched;
  std::string requests;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].find_first_of("\r\n") != std::string::npos) continue;
    // Keeps each path's original index, since skipped names shift the positions: answer k belongs
    // to out[batched[k]].
    batched.push_back(i);
    requests += revision + ":" + paths[i] + "\n";
  }
  bool done = false;
  if (!batched.empty() && requests.size() <= kMaxRequests) {
    BatchCounter counter(batched.size());
    GitOptions options;
    options.input = requests;
    auto ran = git_stream(dir, {"cat-file", "--batch"}, [&](std::string_view chunk) { counter.feed(chunk); }, options);
    if (ran && *ran && counter.complete()) {
      auto counts = counter.take();
      for (std::size_t k = 0; k < batched.size(); ++k) out[batched[k]] = counts[k];
      done = true;
    }
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // An empty answer from a completed batch is final and is not asked for again.
    const bool in_batch = done && std::find(batched.begin(), batched.end(), i) != batched.end();
    if (!in_batch) out[i] = line_count_at(dir, revision, paths[i]);
  }
  return out;
}

}  // namespace calvorine_machine::git
