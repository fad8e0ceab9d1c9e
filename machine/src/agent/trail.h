// The activity trail: the touches read from one agent tool call, the placed steps of a task's trail
// with their JSON form, the process-wide store of trails, and the fold into per-file summaries for
// the ledger. Readers and the fold are pure; the store guards its map with one mutex (`Trails::mutex_`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "domain/session_records.h"
#include "json/value.h"

namespace calvorine_machine::agent::trail {

enum class Kind : std::uint8_t { Named, Read, Edited };
std::string_view to_string(Kind kind);

// A last line of this value stands for the end of the file.
inline constexpr std::uint32_t kEndOfFile = 4294967295u;

using Range = std::pair<std::uint32_t, std::uint32_t>;

struct Whole {
  bool operator==(const Whole&) const = default;
};
struct LineRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool operator==(const LineRange&) const = default;
};
struct Last {
  std::uint32_t count = 0;
  bool operator==(const Last&) const = default;
};
struct Texts {
  std::vector<std::string> lines;
  bool operator==(const Texts&) const = default;
};
struct Unknown {
  bool operator==(const Unknown&) const = default;
};
using Lines = std::variant<Whole, LineRange, Last, Texts, Unknown>;

struct Touch {
  std::string path;
  std::optional<std::string> repo;
  std::optional<std::string> symbol;
  Lines lines;
  Kind kind = Kind::Read;
  bool operator==(const Touch&) const = default;
};

// The touches of one tool call as the agent program reported it. Never fails; unknown tools and
// calls that lack what a reader needs give none.
std::vector<Touch> touches(std::string_view tool_name, const calvorine_core::json::Value& input,
                           const calvorine_core::json::Value& response);

// Sorted ranges with overlapping and adjacent ones joined.
std::vector<Range> merge(std::vector<Range> ranges);
// The lines of the new file that one hunk of a structured patch changed.
std::vector<Range> changed_lines(const calvorine_core::json::Value& hunk);
// The text of a tool's response.
std::string text_of(const calvorine_core::json::Value& response);
// Whether a word could be a file path: no white space, a "/" or a ".", not an option.
bool looks_like_path(std::string_view word);
// Named touches for the file names of a JSON array, at most 200.
std::vector<Touch> named_paths(const calvorine_core::json::Value* value);
// The touches a content search's output shows; `hint` is the file a bare "12:" line belongs to.
std::vector<Touch> grep_output(std::string_view output, std::optional<std::string_view> hint);

// The shell-command reader: the touches one shell tool call implies from its command line and the
// text it printed. Its word splitter is its own (it reads `2>&1` away as a redirection of a stream).
std::vector<Touch> shell(const calvorine_core::json::Value& input, const calvorine_core::json::Value& response);
// The touches of sed's arguments (everything after "sed"), paths resolved against `folder`.
std::vector<Touch> sed(const std::vector<std::string>& args, const std::optional<std::string>& folder);
// A line count as head and tail take it.
std::optional<std::uint32_t> count_flag(const std::vector<std::string>& args);
// The lines one sed print command prints ("10,20p").
std::optional<Range> print_range(std::string_view command);
// The path a word names, seen from the call's working directory; empty when it cannot be told.
std::string in_folder(const std::optional<std::string>& folder, std::string_view word);

// The files a multi-file patch adds, changes or moves, with the lines it adds to them.
std::vector<Touch> apply_patch(const calvorine_core::json::Value& input);
// The named places a code-index tool's answer lists, with their repository and definition.
std::vector<Touch> index_answer(const calvorine_core::json::Value& response);
// The definition name a listing shows around the location word at `at` of `words`.
std::optional<std::string> listed_definition(const std::vector<std::string_view>& words, std::size_t at);

// One touch placed on a repository file.
struct Step {
  std::uint64_t seq = 0;
  std::int64_t at = 0;
  Kind kind = Kind::Read;
  std::string repo;
  std::string path;
  std::optional<Range> lines;
  std::vector<std::string> defs;
  bool operator==(const Step&) const = default;
};
// {"seq","at","kind","repo","path","lines","defs"}, always all seven, in that order.
void write_json(std::string& out, const Step& step);
void write_json(std::string& out, const std::vector<Step>& steps);

// The trails of every task in this process.
class Trails {
 public:
  static Trails& global();
  // Numbers the steps as the next of the task's trail, stores copies and returns them numbered.
  std::vector<Step> record(const std::string& task, std::vector<Step> steps);
  std::vector<Step> steps(const std::string& task) const;
  std::vector<Step> take(const std::string& task);
  // Puts a taken trail back in front of whatever was recorded since, renumbered from 1: for when
  // writing it to the ledger failed, so it is tried again at the next close instead of lost.
  void restore(const std::string& task, std::vector<Step> taken);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Step>> trails_;  // guarded by mutex_
};

// The most files and definitions one trail keeps; steps past them for new ones are skipped.
inline constexpr std::size_t kMaxFiles = 2000;
inline constexpr std::size_t kMaxDefs = 20000;

// One summary per file, ordered by (repo, path); at most kMaxFiles files and kMaxDefs definitions.
std::vector<calvorine_core::domain::TrailFile> kept(const std::vector<Step>& steps);

}  // namespace calvorine_machine::agent::trail
