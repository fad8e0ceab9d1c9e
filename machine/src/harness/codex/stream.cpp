/*
 * Reads what Codex writes: the JSON lines of a live run, and the rollout files under the sessions
 * folder of its home. Live lines become stream events and tool details; saved lines become
 * transcript messages, cursors and token totals per model. Finding a file goes through walk_dated,
 * which prunes folders by date and serves both to match a new run to its session id and to locate
 * a known id. Parsing is tolerant: a line that is not JSON or lacks an expected field yields
 * nothing or is passed over. No totals are remembered between calls, so usage is summed afresh
 * from the text given.
 */
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <chrono>
#include <fstream>
#include <map>

#include "discovery/discovery.h"
#include "harness/codex/codex.h"
#include "harness/lookups.h"
#include "json/codec.h"
#include "json/source.h"
#include "json/write.h"
#include "util/sha256.h"
#include "util/text.h"

namespace calvorine_machine::harness::codex {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
using Path = fs::path;
using store::transcripts::TokenUsage;
using store::transcripts::TranscriptMessage;
using store::transcripts::UsageList;

namespace {

std::string string_or(const json::Value& v, std::string_view key, std::string_view fallback) {
  const auto* s = string_at(v, key);
  return s != nullptr ? *s : std::string(fallback);
}

// A value as text: a string as is, anything else as compact JSON.
std::string as_text(const json::Value& v) { return v.is_string() ? v.as_string() : json::to_string(v); }

std::optional<json::Value> parse(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// A missing, negative or fractional count reads as 0, so one odd field does not discard the rest
// of a usage report.
std::uint64_t u64_at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->kind() == json::Kind::U64 ? m->as_u64() : 0;
}

// Subtracts without wrapping: 3 minus 5 is 0, not a huge unsigned number.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::optional<fs::path> sessions_dir() {
  auto home = discovery::codex_home();
  if (!home) return std::nullopt;
  return *home / "sessions";
}

std::optional<std::uint32_t> folder_number(const std::string& name) {
  std::string_view digits(name);
  // from_chars takes no plus sign, so one is stripped here. "05" gives 5, while "2025-03" stops at
  // the dash and is not a number.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// The end of the period a dated folder covers, plus one day of slack, as seconds since the epoch.
std::optional<std::int64_t> period_end(const std::vector<std::uint32_t>& n) {
  using namespace std::chrono;
  // Holds the first day after the period: 2025/03/14 gives 15 March 2025, 2025/03 gives 1 April
  // 2025, and 2025 alone gives 1 January 2026.
  year_month_day end;
  if (n.size() == 3) {
    if (n[0] > 9999) return std::nullopt;
    const year_month_day d{year(static_cast<int>(n[0])), month(n[1]), day(n[2])};
    // d.ok() turns down days the month does not have, such as 30 February.
    if (n[1] < 1 || n[1] > 12 || n[2] < 1 || !d.ok()) return std::nullopt;
    end = year_month_day(sys_days(d) + days(1));
  } else if (n.size() == 2 && n[0] <= 9999 && n[1] >= 1 && n[1] <= 11) {
    // December is left to the next branch because it rolls over into a new year.
    end = year_month_day{year(static_cast<int>(n[0])), month(n[1] + 1), day(1)};
  } else if ((n.size() == 2 && n[0] <= 9998 && n[1] == 12) || (n.size() == 1 && n[0] <= 9998)) {
    // The year is raised by one here, which is why the limit above is 9998 and not 9999.
    end = year_month_day{year(static_cast<int>(n[0]) + 1), January, day(1)};
  } else {
    return std::nullopt;
  }
  // The date is taken as midnight UTC, so the extra day also covers folders named by a local date
  // that runs behind UTC.
  return duration_cast<seconds>((sys_days(end) + days(1)).time_since_epoch()).count();
}

std::int64_t epoch_seconds(Clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

// Leaves a failed stat to the caller: walk_dated keeps such a file, while discover_session_id
// ranks it as if it dated from the epoch.
std::optional<Clock::time_point> modified(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return Clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// Resolves symbolic links so that two spellings of one folder compare equal. A path that cannot be
// resolved, such as a deleted folder, is compared as written.
fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

// ---- stream lines --------------------------------------------------------------------------------

std::optional<StreamEvent> CodexHarness::parse_stream_line(const json::Value& line) const {
  const auto* type = string_at(line, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "thread.started") {
    if (const auto* id = string_at(line, "thread_id")) return StreamEvent{StreamEvent::Kind::SessionId, *id};
    return std::nullopt;
  }
  if (*type == "turn.failed") {
    const json::Value* error = line.find("error");
    const auto* message = error != nullptr ? string_at(*error, "message") : nullptr;
    if (message == nullptr) return std::nullopt;
    // The message may itself be JSON text wrapping the real one, which unwrap_error takes out.
    return StreamEvent{StreamEvent::Kind::Error, unwrap_error(*message)};
  }
  if (*type != "item.started" && *type != "item.completed") return std::nullopt;
  const json::Value* item = line.find("item");
  const auto* itype = item != nullptr ? string_at(*item, "type") : nullptr;
  if (itype == nullptr) return std::nullopt;
  if (*itype == "agent_message") {
    const auto* text = string_at(*item, "text");
    // Message text is taken only from the completed item, whereas the tool items below give an
    // event on both the started and the completed line.
    if (*type != "item.completed" || text == nullptr) return std::nullopt;
    return StreamEvent{StreamEvent::Kind::Message, *text};
  }
  if (*itype == "mcp_tool_call") return StreamEvent{StreamEvent::Kind::Tool, string_or(*item, "tool", "mcp")};
  if (*itype == "command_execution") return StreamEvent{StreamEvent::Kind::Tool, "Bash"};
  if (*itype == "file_change") return StreamEvent{StreamEvent::Kind::Tool, "apply_patch"};
  return std::nullopt;
}

// A started item gives the call and the completed one its result, tied together by the item's id.
// file_change is the exception: its call is produced on completion, and no result follows.
std::vector<ToolDetail> CodexHarness::parse_tool_details(const json::Value& line) const {
  std::vector<ToolDetail> out;
  const auto* type = string_at(line, "type");
  if (type == nullptr || (*type != "item.started" && *type != "item.completed")) return out;
  const json::Value* item = line.find("item");
  if (item == nullptr) return out;
  const auto* itype = string_at(*item, "type");
  if (itype == nullptr) return out;
  const std::string id = string_or(*item, "id", "");
  if (*type == "item.started") {
    if (*itype == "mcp_tool_call") {
      const std::string name = string_or(*item, "tool", "mcp");
      // Static, so that a reference to it can stand in for missing arguments.
      static const json::Value kNull;
      const json::Value* args = item->find("arguments");
      out.push_back(ToolDetail::call(id, name, summarize_tool_input(name, args != nullptr ? *args : kNull)));
    } else if (*itype == "command_execution") {
      out.push_back(ToolDetail::call(id, "Bash", clip_tool_text(string_or(*item, "command", ""), kToolCallLimit)));
    }
    return out;
  }
  if (*itype == "file_change") {
    std::string paths;
    const json::Value* changes = item->find("changes");
    if (changes != nullptr) {
      for (const auto& p : changed_paths(*changes)) {
        if (!paths.empty()) paths += '\n';
        paths += p;
      }
    }
    out.push_back(ToolDetail::call(id, "apply_patch", clip_tool_text(paths, kToolCallLimit)));
  } else if (*itype == "mcp_tool_call") {
    const json::Value* error = item->find("error");
    // An error member that is present but null counts as no error, and the result is used instead.
    if (error != nullptr && !error->is_null()) {
      out.push_back(ToolDetail::result(id, clip_tool_text(as_text(*error), kToolResultLimit), true));
    } else {
      const json::Value* result = item->find("result");
      const std::string text = result != nullptr ? as_text(*result) : std::string();
      const auto* status = string_at(*item, "status");
      out.push_back(ToolDetail::result(id, clip_tool_text(text, kToolResultLimit),
                                       status != nullptr && *status == "failed"));
    }
  } else if (*itype == "command_execution") {
    const json::Value* code = item->find("exit_code");
    bool failed = false;
    // A non-zero exit code settles it: 127 and -1 both mean failure. With 0 or no code the status
    // decides, so a command that exited with 0 but is marked "failed" still counts as failed.
    if (code != nullptr && code->kind() == json::Kind::U64 && code->as_u64() != 0 &&
        code->as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      failed = true;
    } else if (code != nullptr && code->kind() == json::Kind::I64) {
      failed = true;  // negative, so not 0
    } else {
      const auto* status = string_at(*item, "status");
      failed = status != nullptr && *status == "failed";
    }
    out.push_back(
        ToolDetail::result(id, clip_tool_text(string_or(*item, "aggregated_output", ""), kToolResultLimit), failed));
  }
  return out;
}

// ---- session files -------------------------------------------------------------------------------

std::vector<fs::path> walk_dated(const fs::path& dir, unsigned budget, std::optional<Clock::time_point> cutoff,
                                 const std::vector<std::uint32_t>& numbers) {
  // numbers holds the numeric folder names passed on the way down, outermost first: {2025, 3}
  // inside 2025/03. budget is how many more levels may be entered; at 0 the files here are still
  // listed but folders are skipped. The callers' 4 leaves room for year, month and day folders and
  // one level more.
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // An unreadable folder gives an empty list, so the walk one level up goes on with its siblings.
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    const bool is_dir = it->is_directory(type_ec);
    if (type_ec) continue;
    const std::string name = it->path().filename().string();
    if (is_dir) {
      if (budget == 0) continue;
      std::vector<std::uint32_t> here = numbers;
      if (auto n = folder_number(name)) here.push_back(*n);
      if (cutoff && !here.empty() && here.size() <= 3) {
        // Skips a folder unread only when its whole period, slack included, ended before the
        // cutoff. With a cutoff of 20 March 2025, 2025/02 ends on 2 March and is skipped, while
        // 2025/03 is entered. Numbers that form no valid date are not pruned.
        if (auto end_s = period_end(here); end_s && *end_s < epoch_seconds(*cutoff)) continue;
      }
      auto below = walk_dated(it->path(), budget - 1, cutoff, here);
      out.insert(out.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
      continue;
    }
    if (!name.starts_with("rollout-") || !name.ends_with(".jsonl")) continue;
    if (cutoff) {
      // The extra second allows for file systems that store whole seconds: with a cutoff at 10.7
      // s, a file written then but stamped 10.0 is kept. A file whose time cannot be read is kept
      // too.
      if (auto m = modified(it->path()); m && *m + std::chrono::seconds(1) < *cutoff) continue;
    }
    out.push_back(it->path());
  }
  return out;
}

// Matches on the end of the file name, with no cutoff, so sessions of any age are found. The first
// match in directory order is returned, and that order is unspecified.
std::optional<fs::path> find_rollout(const fs::path& sessions, std::string_view id) {
  const std::string suffix = std::string(id) + ".jsonl";
  for (auto& p : walk_dated(sessions, 4, std::nullopt, {})) {
    if (p.filename().string().ends_with(suffix)) return p;
  }
  return std::nullopt;
}

// Finds the id of a run by its working folder: among the rollout files modified since the start,
// it takes those whose session_meta names the same folder and keeps the most recently modified.
std::optional<std::string> CodexHarness::discover_session_id(const Path& cwd, Clock::time_point started) const {
  const auto sessions = sessions_dir();
  if (!sessions) return std::nullopt;
  const fs::path want = canonical_or_self(cwd);
  std::optional<std::pair<std::string, Clock::time_point>> kept;
  for (const auto& file : walk_dated(*sessions, 4, started, {})) {
    const Clock::time_point mtime = modified(file).value_or(Clock::time_point{});
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string line;
    // The metadata is looked for in the first four lines only, which avoids reading long sessions
    // through. The first session_meta ends the search in this file, whether or not its folder
    // matches.
    for (int i = 0; i < 4 && std::getline(in, line); ++i) {
      auto v = parse(line);
      if (!v) continue;
      const auto* type = string_at(*v, "type");
      if (type == nullptr || *type != "session_meta") continue;
      const json::Value* payload = v->find("payload");
      // The fields may sit under payload or directly on the line.
      const json::Value& content = payload != nullptr ? *payload : *v;
      const auto* id = string_at(content, "id");
      const auto* dir = string_at(content, "cwd");
      if (id != nullptr && dir != nullptr && canonical_or_self(*dir) == want) {
        // Strictly later, so on equal times the file met first is kept.
        if (!kept || mtime > kept->second) kept.emplace(*id, mtime);
      }
      break;
    }
  }
  if (!kept) return std::nullopt;
  return kept->first;
}

std::optional<Path> CodexHarness::live_transcript_path(std::string_view session_id) const {
  // An empty id would make the suffix just ".jsonl", which every rollout file has, so find_rollout
  // would return an arbitrary session.
  if (session_id.empty()) return std::nullopt;
  const auto sessions = sessions_dir();
  if (!sessions) return std::nullopt;
  return find_rollout(*sessions, session_id);
}

// ---- transcript lines ----------------------------------------------------------------------------

std::optional<std::string> CodexHarness::line_cursor(std::string_view line) const {
  std::string owned;
  const std::string_view trimmed = harness::trimmed_view(line, owned);
  if (trimmed.empty()) return std::nullopt;
  // Checked in full as a parse would, without building a value: merging an archive asks this of
  // every line.
  auto src = json::strict_text_source(trimmed);
  if (!src->skip() || !json::finish(*src)) return std::nullopt;
  // The cursor depends on the line's content alone: surrounding whitespace does not change it, two
  // identical lines share it, and a different key order gives another one.
  return "sha256:" + calvorine_core::util::sha256_hex(trimmed);
}

// Lets one comparison cover several spellings: "mcp_tool_call", "mcpToolCall" and "McpToolCall"
// all become "mcptoolcall".
std::string normalized(std::string_view type) {
  std::string out;
  for (char c : type) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

std::string item_text(const json::Value& item) {
  const json::Value* content = item.find("content");
  if (content != nullptr && content->is_array()) {
    std::string out;
    // A flag rather than a test for empty output, so that an empty first part is still followed by
    // its newline.
    bool first = true;
    for (const auto& part : content->as_array()) {
      const auto* t = string_at(part, "text");
      if (t == nullptr) continue;
      if (!first) out += '\n';
      out += *t;
      first = false;
    }
    return out;
  }
  return string_or(item, "text", "");
}

std::string command_text(const json::Value& value) {
  const json::Value* c = value.find("command");
  if (c == nullptr) return {};
  if (c->is_string()) return c->as_string();
  // For a command given as an argument list, the last element is taken as the script: ["bash",
  // "-lc", "ls -la"] gives "ls -la".
  if (c->is_array() && !c->as_array().empty() && c->as_array().back().is_string()) return c->as_array().back().as_string();
  return {};
}

// Builds "[tool: Bash] ls -la", or just "[tool: Bash]" when the detail is blank.
std::string tool_line(std::string_view name, std::string_view detail) {
  const std::string d = calvorine_core::util::trim(detail);
  std::string out = "[tool: ";
  out += name;
  out += "]";
  if (!d.empty()) out += " " + d;
  return out;
}

// Changes come in two shapes: a list of objects each with a path, or an object whose keys are the
// paths. List entries without a path are left out.
std::vector<std::string> changed_paths(const json::Value& changes) {
  std::vector<std::string> out;
  if (changes.is_array()) {
    for (const auto& c : changes.as_array()) {
      if (const auto* p = string_at(c, "path")) out.push_back(*p);
    }
  } else if (changes.is_object()) {
    // A parsed object keeps its keys in ascending byte order.
    for (const auto& [key, value] : changes.as_object()) out.push_back(key);
  }
  return out;
}

// Turns {"error":{"message":"too long"}} into "too long"; text that is not JSON, or has another
// shape, comes back unchanged.
std::string unwrap_error(const std::string& error) {
  if (auto v = parse(error)) {
    if (const json::Value* e = v->find("error")) {
      if (const auto* m = string_at(*e, "message")) return *m;
    }
  }
  return error;
}

std::string plain_message(const json::Value& payload) { return string_or(payload, "message", ""); }

// Gives the role and text of a completed item. The type is compared in normalized form, so the
// constants below must be lowercase without separators or they would never match.
std::optional<std::pair<std::string, std::string>> item_message(const json::Value& item) {
  const auto* type = string_at(item, "type");
  if (type == nullptr) return std::nullopt;
  const std::string t = normalized(*type);
  if (t == "filechange") {
    std::string paths;
    if (const json::Value* changes = item.find("changes")) {
      for (const auto& p : changed_paths(*changes)) {
        if (!paths.empty()) paths += ", ";
        paths += p;
      }
    }
    return std::pair<std::string, std::string>{"assistant", tool_line("apply_patch", paths)};
  }
  if (t == "usermessage") return std::pair<std::string, std::string>{"user", item_text(item)};
  if (t == "mcptoolcall") return std::pair<std::string, std::string>{"assistant", tool_line(string_or(item, "tool", "mcp"), "")};
  if (t == "agentmessage") return std::pair<std::string, std::string>{"assistant", item_text(item)};
  if (t == "commandexecution") return std::pair<std::string, std::string>{"assistant", tool_line("Bash", command_text(item))};
  return std::nullopt;
}

std::optional<TranscriptMessage> CodexHarness::parse_transcript_line(std::string_view line) const {
  auto v = parse(line);
  if (!v) return std::nullopt;
  const json::Value* payload = v->find("payload");
  // Lines whose payload has no type, or one not handled below, are not messages and give nothing.
  const auto* ptype = payload != nullptr ? string_at(*payload, "type") : nullptr;
  if (ptype == nullptr) return std::nullopt;
  std::optional<std::pair<std::string, std::string>> role_text;
  if (*ptype == "user_message") role_text.emplace("user", plain_message(*payload));
  else if (*ptype == "agent_message") role_text.emplace("assistant", plain_message(*payload));
  else if (*ptype == "item_completed") {
    if (const json::Value* item = payload->find("item")) role_text = item_message(*item);
  } else if (*ptype == "exec_command_end") {
    role_text.emplace("assistant", tool_line("Bash", command_text(*payload)));
  }
  if (!role_text) return std::nullopt;
  TranscriptMessage m;
  // The id is derived from the line itself, so parsing the same line again gives the same message
  // id.
  m.uuid = line_cursor(line);
  m.role = std::move(role_text->first);
  m.text = std::move(role_text->second);
  if (const auto* ts = string_at(*v, "timestamp")) m.timestamp = *ts;
  return m;
}

// The reported totals are running counts, so this adds up the difference between one report and
// the next and credits it to the model in force at that point. The text must therefore start at
// the beginning of the session and be in order; starting midway would credit all earlier use to
// the first model seen.
UsageList CodexHarness::sum_usage(std::string_view text) const {
  std::string model = "unknown";
  UsageList out;
  std::map<std::string, std::size_t> index;
  std::array<std::uint64_t, 4> prev{};  // fresh input, output, written, cached
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view raw = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Moving past text.size() is what ends the loop, and it lets a last line without a newline
    // still be handled.
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    const std::string line = calvorine_core::util::trim(raw);
    if (line.empty()) continue;
    auto v = parse(line);
    if (!v) continue;
    const json::Value* payload = v->find("payload");
    if (payload == nullptr) continue;
    if (const auto* type = string_at(*v, "type"); type != nullptr && (*type == "turn_context" || *type == "session_meta")) {
      // Applies to the reports that follow. A context line without a model leaves the previous one
      // in force.
      if (const auto* m = string_at(*payload, "model")) model = *m;
      continue;
    }
    const auto* ptype = string_at(*payload, "type");
    if (ptype == nullptr || *ptype != "token_count") continue;
    const json::Value* info = payload->find("info");
    const json::Value* total = info != nullptr ? info->find("total_token_usage") : nullptr;
    if (total == nullptr || !total->is_object()) continue;
    const std::uint64_t cached = u64_at(*total, "cached_input_tokens");
    const std::uint64_t written = u64_at(*total, "cache_write_input_tokens");
    // The input count is treated as including cached and written tokens: 1000 input with 600
    // cached and 100 written leaves 300 fresh.
    const std::uint64_t fresh = minus(minus(u64_at(*total, "input_tokens"), cached), written);
    const std::array<std::uint64_t, 4> now{fresh, u64_at(*total, "output_tokens"), written, cached};
    auto sum = [](const std::array<std::uint64_t, 4>& a) { return a[0] + a[1] + a[2] + a[3]; };
    std::array<std::uint64_t, 4> inc{};
    // A lower sum than before means the counters started again, so the new values count in full.
    // Otherwise {300, 50, 100, 600} followed by {400, 80, 100, 900} adds {100, 30, 0, 300}, and a
    // single counter that dips adds 0.
    const bool restarted = sum(now) < sum(prev);
    for (std::size_t i = 0; i < 4; ++i) inc[i] = restarted ? now[i] : minus(now[i], prev[i]);
    // A repeated report adds nothing, so a model with no use of its own gets no entry.
    if (inc != std::array<std::uint64_t, 4>{}) {
      // Maps a model to its position in out, which keeps the models in order of first use and
      // stays valid as out grows.
      auto [it, fresh_model] = index.try_emplace(model, out.size());
      if (fresh_model) out.emplace_back(model, TokenUsage{});
      TokenUsage& u = out[it->second].second;
      u.input_tokens += inc[0];
      u.output_tokens += inc[1];
      u.cache_creation_tokens += inc[2];
      u.cache_read_tokens += inc[3];
    }
    // Needed after every report, restarts included, as the next difference is taken against it.
    prev = now;
  }
  return out;
}

}  // namespace calvorine_machine::harness::codex
