/*
 * Turns what pi prints and stores into the application's own types: live events from its JSON
 * stream, messages and token sums from session files, and sign-in state from its model table.
 * Input is taken one line at a time, and a line that is not understood yields nothing rather than
 * an error. The methods keep no state between calls, so a caller can feed lines from several runs
 * in turn. Tool names and arguments pass through the same mapping on every route, which lets a
 * live tool call and its stored form be summarized alike.
 */
#include <algorithm>
#include <map>

#include "discovery/discovery.h"
#include "git/names.h"
#include "harness/lookups.h"
#include "harness/pi/pi.h"
#include "json/codec.h"
#include "json/source.h"
#include "util/text.h"

namespace calvorine_machine::harness::pi {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
using Path = fs::path;
using store::transcripts::TokenUsage;
using store::transcripts::TranscriptMessage;
using store::transcripts::UsageList;

namespace {


// Falls back to the word "tool" so that an event or label has a name even when pi gives none or
// something other than a string.
std::string name_or_tool(const json::Value* name) {
  return name != nullptr && name->is_string() ? tool_name(name->as_string()) : std::string("tool");
}

// Surrounding white space is trimmed first. An empty optional stands for text that is not JSON,
// and callers skip such a line.
std::optional<json::Value> parse(std::string_view text) {
  auto v = json::from_text<json::Value>(calvorine_core::util::trim(text));
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Only a value held as an unsigned integer counts. A missing key or any other kind adds 0, so one
// odd field does not spoil a whole sum.
std::uint64_t count_at(const json::Value& usage, std::string_view key) {
  const json::Value* m = usage.find(key);
  return m != nullptr && m->kind() == json::Kind::U64 ? m->as_u64() : 0;
}

bool is_blank(std::string_view text) { return calvorine_core::util::trim(text).empty(); }

// Each line of the text, a carriage return before its line feed dropped.
template <class F>
void each_line(std::string_view text, F&& f) {
  // The callback gets views into the text, not copies. "a\r\nb\n" gives "a" and "b": the line feed
  // at the end starts no further line, but an empty line in the middle is passed on as an empty
  // view.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    // The last line had no line feed, so there is no next start; adding 1 to npos would wrap round
    // to 0 and begin again.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// The rows after the table's "provider" header line; none without one.
std::vector<std::vector<std::string_view>> table_rows(std::string_view listing) {
  // The cells are views into the listing, so the listing must outlive the rows. Both callers copy
  // what they keep into strings.
  std::vector<std::vector<std::string_view>> rows;
  bool header_seen = false;
  each_line(listing, [&](std::string_view line) {
    if (!header_seen) {
      // Whatever pi prints before the table is dropped, and so is the header line itself. After
      // "note", "provider model" and "p1 m1", only the row "p1", "m1" remains.
      const auto first = line.find_first_not_of(" \t\f\v");
      if (first != std::string_view::npos && line.substr(first).starts_with("provider")) header_seen = true;
      return;
    }
    rows.push_back(calvorine_core::util::words(line));
  });
  return rows;
}

}  // namespace

// A name outside the table, such as one of the tool server's, comes back unchanged. The table is
// built once on first use, which the language makes safe across threads, and its views point at
// literals that live as long as the program.
std::string tool_name(std::string_view pi_name) {
  static const std::map<std::string_view, std::string_view> kNames{
      {"bash", "Bash"}, {"read", "Read"}, {"edit", "Edit"}, {"write", "Write"},
      {"grep", "Grep"}, {"find", "Glob"}, {"ls", "LS"},
  };
  if (auto it = kNames.find(pi_name); it != kNames.end()) return std::string(it->second);
  return std::string(pi_name);
}

// Works on a copy, so the parsed line the arguments came from stays as it was. A "file_path" that
// is already there wins over "path", and a value that is not an object is returned as it is.
json::Value claude_shaped_input(const json::Value* args) {
  json::Value copy = args != nullptr ? *args : json::Value();
  if (copy.is_object()) {
    if (const json::Value* path = copy.find("path"); path != nullptr && copy.find("file_path") == nullptr) {
      // The value is copied before the set because "path" points into the same object, and adding
      // a member may move the ones already there.
      json::Value same = *path;
      copy.set("file_path", std::move(same));
    }
  }
  return copy;
}

// Content comes either as a plain string or as a list of parts. Text parts are joined with nothing
// between them, so "Hel" and "lo" give "Hello"; other parts, tool calls among them, are passed
// over.
std::string content_text(const json::Value* content) {
  if (content == nullptr) return {};
  if (content->is_string()) return content->as_string();
  if (!content->is_array()) return {};
  std::string out;
  for (const auto& item : content->as_array()) {
    const auto* type = string_at(item, "type");
    const auto* text = string_at(item, "text");
    if (type != nullptr && *type == "text" && text != nullptr) out += *text;
  }
  return out;
}

std::string message_text(const json::Value& message) { return content_text(message.find("content")); }

// The result is also the key under which sum_usage adds up tokens, so its form decides which
// messages are counted together. A provider without a model gives "unknown", not the provider's
// name.
std::string model_id(const json::Value& message) {
  const auto* provider = string_at(message, "provider");
  const auto* model = string_at(message, "model");
  const bool has_provider = provider != nullptr && !provider->empty();
  const bool has_model = model != nullptr && !model->empty();
  if (has_provider && has_model) return *provider + "/" + *model;
  if (has_model) return *model;
  return "unknown";
}

// All the text comes first and the tool calls follow, one per line, even where the message mixed
// them. A message with the text "Looking." and one bash call becomes "Looking." and below it a
// line starting "[tool: Bash]". Tool calls alone still give a result that is not blank, which
// keeps such messages in the transcript.
std::string assistant_transcript_text(const json::Value& message) {
  std::vector<std::string> parts;
  if (std::string text = message_text(message); !is_blank(text)) parts.push_back(std::move(text));
  if (const json::Value* content = message.find("content"); content != nullptr && content->is_array()) {
    for (const auto& item : content->as_array()) {
      const auto* type = string_at(item, "type");
      if (type == nullptr || *type != "toolCall") continue;
      const std::string name = name_or_tool(item.find("name"));
      // The summary is made from the mapped name and the reshaped arguments, so both conversions
      // must come first. The limit applies to each call, not to the message as a whole.
      const std::string summary =
          clip_tool_text(summarize_tool_input(name, claude_shaped_input(item.find("arguments"))), kToolCallLimit);
      parts.push_back(is_blank(summary) ? "[tool: " + name + "]" : "[tool: " + name + "] " + summary);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\n';
    out += parts[i];
  }
  return out;
}

std::vector<std::string> listed_models(std::string_view listing) {
  std::vector<std::string> out;
  for (const auto& row : table_rows(listing)) {
    // A row with fewer than two cells has no model column to read and is skipped; cells beyond the
    // second are ignored.
    if (row.size() >= 2) out.push_back(std::string(row[0]) + "/" + std::string(row[1]));
  }
  return out;
}

// A linear search of the short result keeps the order of first appearance: rows for p1, p2 and p1
// again give p1, p2.
std::vector<std::string> listed_providers(std::string_view listing) {
  std::vector<std::string> out;
  for (const auto& row : table_rows(listing)) {
    if (row.empty()) continue;
    std::string name(row[0]);
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

// Gives at most one event per line. An unknown type gives none, so new kinds of lines from pi pass
// without effect.
std::optional<StreamEvent> PiHarness::parse_stream_line(const json::Value& line) const {
  const auto* type = string_at(line, "type");
  if (type == nullptr) return std::nullopt;
  if (*type == "session") {
    if (const auto* id = string_at(line, "id")) return StreamEvent{StreamEvent::Kind::SessionId, *id};
    return std::nullopt;
  }
  if (*type == "message_update") {
    const json::Value* e = line.find("assistantMessageEvent");
    if (e == nullptr) return std::nullopt;
    const auto* etype = string_at(*e, "type");
    const auto* delta = string_at(*e, "delta");
    // Other updates within a message, such as those that are not text, are dropped here so that
    // only the answer's text is streamed.
    if (etype == nullptr || *etype != "text_delta" || delta == nullptr) return std::nullopt;
    return StreamEvent{StreamEvent::Kind::Delta, *delta};
  }
  if (*type == "tool_execution_start") return StreamEvent{StreamEvent::Kind::Tool, name_or_tool(line.find("toolName"))};
  if (*type == "agent_end") {
    const json::Value* messages = line.find("messages");
    if (messages == nullptr || !messages->is_array()) return std::nullopt;
    const auto& list = messages->as_array();
    // Searches from the end, because the last assistant message decides how the run went; earlier
    // ones usually just led to tool calls. An aborted run gives no event, a failed one gives an
    // error, and any other stop reason, or none, gives that message's text as the result.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      const auto* role = string_at(*it, "role");
      if (role == nullptr || *role != "assistant") continue;
      const auto* stop = string_at(*it, "stopReason");
      if (stop != nullptr && *stop == "aborted") return std::nullopt;
      if (stop != nullptr && *stop == "error") {
        const auto* error = string_at(*it, "errorMessage");
        return StreamEvent{StreamEvent::Kind::Error, error != nullptr ? *error : std::string("pi stopped with an error.")};
      }
      return StreamEvent{StreamEvent::Kind::Result, message_text(*it)};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Complements parse_stream_line, which reports a starting tool by name only. The start line gives
// a call and the end line a result, and both carry pi's call id so the two can be paired.
std::vector<ToolDetail> PiHarness::parse_tool_details(const json::Value& line) const {
  std::vector<ToolDetail> out;
  const auto* type = string_at(line, "type");
  if (type == nullptr) return out;
  const auto* call_id = string_at(line, "toolCallId");
  const std::string id = call_id != nullptr ? *call_id : std::string();
  const std::string name = name_or_tool(line.find("toolName"));
  if (*type == "tool_execution_start") {
    out.push_back(ToolDetail::call(id, name, summarize_tool_input(name, claude_shaped_input(line.find("args")))));
  } else if (*type == "tool_execution_end") {
    const json::Value* result = line.find("result");
    const std::string text = result != nullptr ? content_text(result->find("content")) : std::string();
    const json::Value* is_error = line.find("isError");
    // A result counts as failed only when "isError" is a real boolean and true; a missing flag or
    // one of another kind means success.
    out.push_back(ToolDetail::result(id, clip_tool_text(text, kToolResultLimit),
                                     is_error != nullptr && is_error->kind() == json::Kind::Bool && is_error->as_bool()));
  }
  return out;
}

// Looks in the sessions folder and one level below it, which covers the subfolder session_file
// uses. The first match is returned, and the order in which a folder lists its entries is not
// fixed.
std::optional<Path> PiHarness::live_transcript_path(std::string_view session_id) const {
  if (session_id.empty()) return std::nullopt;
  const auto sessions = discovery::pi_sessions_dir();
  if (!sessions) return std::nullopt;
  // The underscore belongs to the ending so that an id matches only from its beginning: "12" finds
  // "calvorine_12.jsonl" but not "calvorine_312.jsonl".
  std::string ending(1, '_');
  ending.append(session_id);
  ending.append(".jsonl");
  auto matches = [&](const fs::path& p) {
    const std::string name = p.filename().string();
    // A name that the conversion to UTF-8 would alter is passed over, as its text would no longer
    // be the file's real name.
    return git::lossy_utf8(name) == name && name.ends_with(ending);
  };
  // The error codes keep file system trouble from throwing. A sessions folder that cannot be
  // opened means no transcript, while a subfolder that cannot be opened is merely skipped.
  std::error_code ec;
  fs::directory_iterator it(*sessions, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      std::error_code sub_ec;
      fs::directory_iterator sub(it->path(), sub_ec);
      if (sub_ec) continue;
      for (; sub != end; sub.increment(sub_ec)) {
        if (sub_ec) break;
        if (matches(sub->path())) return sub->path();
      }
      continue;
    }
    if (matches(it->path())) return it->path();
  }
  return std::nullopt;
}

std::optional<std::string> PiHarness::line_cursor(std::string_view line) const {
  // Read as a stream rather than built into a value: merging an archive asks this of every line.
  // As when the line is parsed whole, the last of repeated "id" members counts.
  std::string owned;
  // The string declared above gives the trimming somewhere to keep text if it needs to, so it must
  // live until the reading below is done.
  const std::string_view trimmed = harness::trimmed_view(line, owned);
  // Checked in full as a parse would, skipped members too: a line that is not JSON has no cursor.
  auto src = json::strict_text_source(trimmed);
  // Only a JSON object can carry an id, so an array, a bare value or an empty line ends here
  // without a cursor.
  auto next = src->peek();
  if (!next || *next != json::Next::Object || !src->begin_object()) return std::nullopt;
  std::optional<std::string> id;
  std::string key;
  while (true) {
    // Two answers are nested here: the outer one fails on malformed text, the inner one turns
    // false at the end of the object.
    auto more = src->next_key(key);
    if (!more) return std::nullopt;
    if (!*more) break;
    if (key != "id") {
      if (!src->skip()) return std::nullopt;
      continue;
    }
    auto kind = src->peek();
    if (!kind) return std::nullopt;
    if (*kind == json::Next::String) {
      auto text = src->string();
      if (!text) return std::nullopt;
      id = std::move(*text);
    } else {
      if (!src->skip()) return std::nullopt;
      // A later "id" that is not a string clears an earlier one: "id":"a" followed by "id":5 gives
      // no cursor, whereas "a" followed by "b" gives "b".
      id.reset();
    }
  }
  // The id is held back until this last check, so a line that breaks off or goes wrong after its
  // "id" gives none.
  if (!json::finish(*src)) return std::nullopt;
  return id;
}

// Keeps only what the user and the assistant said; other roles, such as tool results, and messages
// with blank text give nothing. The id and timestamp are taken from the outer line, not from the
// message inside it, and stay at their defaults when absent.
std::optional<TranscriptMessage> PiHarness::parse_transcript_line(std::string_view line) const {
  auto v = parse(line);
  if (!v) return std::nullopt;
  const auto* type = string_at(*v, "type");
  if (type == nullptr || *type != "message") return std::nullopt;
  const json::Value* message = v->find("message");
  if (message == nullptr) return std::nullopt;
  const auto* role = string_at(*message, "role");
  if (role == nullptr) return std::nullopt;
  std::string text;
  if (*role == "assistant") text = assistant_transcript_text(*message);
  else if (*role == "user") text = message_text(*message);
  else return std::nullopt;
  if (is_blank(text)) return std::nullopt;
  TranscriptMessage m;
  if (const auto* id = string_at(*v, "id")) m.uuid = *id;
  m.role = *role;
  m.text = std::move(text);
  if (const auto* ts = string_at(*v, "timestamp")) m.timestamp = *ts;
  return m;
}

// Adds up tokens per model over a whole session text, listing models in order of first use. Inputs
// of 10 for A, 5 for B and 7 for A again give A with 17, then B with 5. Lines that are not JSON
// are skipped, so a half-written last line does no harm to the rest.
UsageList PiHarness::sum_usage(std::string_view text) const {
  UsageList out;
  std::map<std::string, std::size_t> index;
  each_line(text, [&](std::string_view raw) {
    auto v = parse(raw);
    if (!v) return;
    const auto* type = string_at(*v, "type");
    if (type == nullptr || *type != "message") return;
    const json::Value* message = v->find("message");
    if (message == nullptr) return;
    const auto* role = string_at(*message, "role");
    const json::Value* usage = message->find("usage");
    if (role == nullptr || *role != "assistant" || usage == nullptr) return;
    // The values are given by position, so cache writes must stay third and cache reads fourth, or
    // the two sums change places.
    const TokenUsage add{count_at(*usage, "input"), count_at(*usage, "output"), count_at(*usage, "cacheWrite"),
                         count_at(*usage, "cacheRead")};
    // Leaving here before the lookup keeps a model that used no tokens out of the list.
    if (store::transcripts::is_zero(add)) return;
    const std::string key = model_id(*message);
    // The map holds positions in the list, and the size before the append is the position a new
    // entry will get. The reference is taken only after the append, since a growing list may move
    // its entries.
    auto [it, fresh] = index.try_emplace(key, out.size());
    if (fresh) out.emplace_back(key, TokenUsage{});
    TokenUsage& u = out[it->second].second;
    u.input_tokens += add.input_tokens;
    u.output_tokens += add.output_tokens;
    u.cache_creation_tokens += add.cache_creation_tokens;
    u.cache_read_tokens += add.cache_read_tokens;
  });
  return out;
}

// Answers in three ways: false when pi says no models are available, true when its table names
// providers, and no verdict when the output fits neither. Both output streams are searched for the
// message, in lower case, so neither its capitals nor the stream it came on matter.
Credentials PiHarness::read_auth_status(const AuthProbe& probe) const {
  const std::string text =
      calvorine_core::util::ascii_lower(std::string(probe.stdout_text) + " " + std::string(probe.stderr_text));
  if (text.find("no models available") != std::string::npos) {
    return Credentials{false,
                       "No provider is signed in. Sign in with `pi auth login <provider>`, or set a provider's API key "
                       "in your shell.",
                       std::nullopt};
  }
  // The table is read from standard output alone and with its original spelling, because the
  // provider names are shown to the user. Providers p1 and p2 give "Models from p1, p2".
  const auto providers = listed_providers(probe.stdout_text);
  if (!providers.empty()) {
    std::string names;
    for (const auto& p : providers) {
      if (!names.empty()) names += ", ";
      names += p;
    }
    return Credentials{true, "Models from " + names, std::nullopt};
  }
  // A table with a header but no rows also ends up here, and the probe's own summary then says
  // what was seen.
  const std::string summary = probe.summary();
  return Credentials{std::nullopt,
                     summary.empty() ? std::string("`pi --list-models` said nothing.")
                                     : "Couldn't read `pi --list-models`: " + summary,
                     std::nullopt};
}

}  // namespace calvorine_machine::harness::pi
