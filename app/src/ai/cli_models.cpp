/*
 * Runs a coding agent's command-line program for a short conversation and turns what it prints
 * into a model list. The three fetch functions each give converse_with_cli an argument list and a
 * step; it starts the program, lets the step talk through write_rpc and a LineReader, and then
 * kills the program and reaps it. A watchdog thread bounds the whole conversation, so the steps
 * read without time limits of their own. claude and codex exchange one JSON object per line and
 * skip lines that are not the awaited answer, while pi simply prints a table that is read to its
 * end. Failures come back as texts that name the program.
 */
#include "ai/cli_models.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "discovery/discovery.h"
#include "harness/pi/pi.h"
#include "json/source.h"
#include "json/write.h"
#include "util/text.h"
#include "util/utf8.h"

namespace calvorine_lib::ai::models {

namespace json = calvorine_core::json;
namespace process = calvorine_core::process;
namespace util = calvorine_core::util;

namespace {

// The most one read takes from the pipe; a longer line is gathered over several calls of fill.
constexpr std::size_t kReadChunk = 8192;
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";


std::string os_text(int code) { return std::system_category().message(code); }

// A line that is a JSON object, else none: whatever else a program prints is skipped.
std::optional<json::Value> json_line(const std::string& line) {
  auto value = json::parse(util::trim(line));
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value).value();
}

// The pointer looks into the object, so it must not be used after the object is changed or gone.
const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// A string member that is not blank, trimmed.
std::optional<std::string> filled(const json::Value& object, std::string_view key) {
  const std::string* text = text_member(object, key);
  if (text == nullptr) return std::nullopt;
  std::string trimmed = util::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool has_ascii_digit(std::string_view text) {
  for (char c : text) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

}  // namespace

// Adds one read's worth of bytes to the buffer, after dropping those already handed out. Dropping
// moves start_ back to 0, which next_line counts on when it works out where to go on searching.
bool LineReader::fill(std::string& error) {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  // Checked before reading, so the buffer can pass the limit by at most one chunk. next_line calls
  // this only while no newline is held, so there the size is that of one unfinished line; for
  // read_to_end it is the whole output so far.
  if (buffer_.size() > kMaxLineBytes) {
    error = "a line longer than 64 MiB";
    return false;
  }
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    // A signal that interrupts the read is no failure; the read is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = os_text(errno);
      return false;
    }
    // A read of 0 bytes is the end of the stream. It still returns true, and the callers look at
    // ended_ to tell.
    if (n == 0) ended_ = true;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Gives each line without its newline, then an empty optional once the stream has ended: "a\nb"
// gives "a", "b", then none. UTF-8 is checked on whole lines, not on chunks, because a character
// may be split between two reads.
std::expected<std::optional<std::string>, std::string> LineReader::next_line() {
  std::size_t searched = start_;
  for (;;) {
    const std::size_t end = buffer_.find('\n', searched);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(start_, end - start_);
      start_ = end + 1;
      if (!util::valid_utf8(line)) return std::unexpected(kNotUtf8);
      return line;
    }
    if (ended_) {
      if (start_ >= buffer_.size()) return std::optional<std::string>{};
      std::string line = buffer_.substr(start_);
      start_ = buffer_.size();
      if (!util::valid_utf8(line)) return std::unexpected(kNotUtf8);
      return line;
    }
    // The bytes held so far contain no newline, so the search can go on at their end. fill first
    // drops the start_ bytes already handed out: with 100 bytes held and start_ at 60, the next
    // search begins at 40.
    searched = buffer_.size() - start_;
    std::string error;
    if (!fill(error)) return std::unexpected(error);
  }
}

// Starts after the last line handed out and leaves nothing behind, so a later next_line reports
// the end.
std::expected<std::string, std::string> LineReader::read_to_end() {
  while (!ended_) {
    std::string error;
    if (!fill(error)) return std::unexpected(error);
  }
  std::string all = buffer_.substr(start_);
  start_ = buffer_.size();
  if (!util::valid_utf8(all)) return std::unexpected(kNotUtf8);
  return all;
}

// The step's result is the answer, even when the program had to be killed. A timeout has no error
// of its own: the kill ends the program's output, and the step sees that as the stream closing.
std::expected<std::vector<AiModel>, std::string> converse_with_cli(const std::vector<std::string>& argv,
                                                                   std::string_view label, const Step& step,
                                                                   std::chrono::milliseconds limit, bool with_stderr) {
  process::Command command;
  command.argv = argv;
  std::error_code ec;
  command.cwd = std::filesystem::temp_directory_path(ec).string();
  command.env = calvorine_machine::discovery::login_shell_env();
  command.stdin_mode = process::Stdin::pipe;
  // Merged into standard output only on request; otherwise the program's messages are discarded
  // and cannot mix with the JSON lines.
  command.stderr_mode = with_stderr ? process::Stderr::to_stdout : process::Stderr::null;
  auto started = process::Child::start(command);
  if (!started) {
    const int code = started.error().code();
    // The system's own words are used when there is an error code, else the description that the
    // start error carries.
    return std::unexpected("Could not start " + std::string(label) + ": " +
                           (code != 0 ? os_text(code) : started.error().display()));
  }
  process::Child child = std::move(started).value();
  // These two returns stand before the watchdog starts; once that thread runs, it must be joined
  // before the function is left.
  if (child.stdin_fd() < 0) return std::unexpected(std::string(label) + " had no input stream");
  if (child.stdout_fd() < 0) return std::unexpected(std::string(label) + " had no output stream");

  // The watchdog kills the program when the time runs out or the conversation is over, whichever
  // comes first; the lock guards only killing and waiting.
  std::mutex child_mu;
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  std::thread watchdog([&] {
    {
      std::unique_lock lock(done_mu);
      // The predicate covers a conversation that ends before the wait begins, when the
      // notification would otherwise be missed, and spurious wake-ups.
      done_cv.wait_for(lock, limit, [&] { return done; });
    }
    std::lock_guard lock(child_mu);
    (void)child.signal(SIGKILL);
  });

  // From here the descriptor belongs to this function, which closes it itself at the end. It has
  // to stay open until the step has finished reading.
  const int out_fd = child.release_stdout();
  LineReader reader(out_fd);
  auto result = step(child, reader);

  child.close_stdin();
  {
    // Set under the lock, so the watchdog cannot check `done` and then fall asleep between the
    // change and the notification.
    std::lock_guard lock(done_mu);
    done = true;
  }
  done_cv.notify_all();
  // Joined before the program is waited for, so the watchdog cannot send its signal to a process
  // that has already been reaped.
  watchdog.join();
  {
    std::lock_guard lock(child_mu);
    (void)child.signal(SIGKILL);
    (void)child.wait_for(std::chrono::seconds(5));
  }
  ::close(out_fd);
  return result;
}

// The message and its newline together make one line, which is how the program tells requests
// apart. A failed write gives no reason of its own, so it is reported as a broken pipe.
std::expected<void, std::string> write_rpc(process::Child& child, const json::Value& message) {
  // Object members as a JSON value keeps them: ascending by key, compact.
  std::string line = json::to_string(message);
  if (!child.write_stdin(line)) return std::unexpected("Could not encode a model request: " + os_text(EPIPE));
  if (!child.write_stdin("\n")) return std::unexpected("Could not send a model request: " + os_text(EPIPE));
  return {};
}

// Turns the answer to the initialize request into picker entries, in the program's order. An
// answer without a `models` list gives an empty vector, not an error; ask_program makes an error
// of that for claude.
std::vector<AiModel> claude_listed_models(const json::Value* answer) {
  std::vector<AiModel> out;
  const json::Value* models = answer != nullptr && answer->is_object() ? answer->find("models") : nullptr;
  if (models == nullptr || !models->is_array()) return out;
  for (const json::Value& entry : models->as_array()) {
    if (!entry.is_object()) continue;
    // The resolved name goes first, so two entries that resolve to the same model become one;
    // `value` serves when it is missing or blank.
    std::optional<std::string> raw = filled(entry, "resolvedModel");
    if (!raw) raw = filled(entry, "value");
    if (!raw) continue;
    // "sonnet[1m]" names the same model as "sonnet" for the picker.
    std::string id = util::trim(raw->substr(0, raw->find('[')));
    // A name that starts with "[" has nothing left after the cut and is skipped.
    if (id.empty()) continue;
    bool seen = false;
    for (const AiModel& m : out) seen = seen || m.id == id;
    // The first entry with an id wins; a later one does not change its name.
    if (seen) continue;
    std::optional<std::string> name;
    if (auto description = filled(entry, "description")) {
      // Takes the part before the middle dot, or the whole description when there is none: "Opus
      // 4.5 · Most capable" gives "Opus 4.5", which has a digit and is short enough, so the name
      // becomes "Claude Opus 4.5". The limit of 40 counts bytes. A piece without a digit, such as
      // "Best for daily use", is passed over for displayName.
      const std::string piece = util::trim(description->substr(0, description->find(" \u00b7 ")));
      if (has_ascii_digit(piece) && piece.size() <= 40) name = "Claude " + piece;
    }
    if (!name) name = filled(entry, "displayName");
    // With neither a usable description nor a display name, the id is shown as it is.
    out.push_back({id, name.value_or(id)});
  }
  return out;
}

std::expected<std::vector<AiModel>, std::string> fetch_claude_cli_models(const std::string& program,
                                                                         std::chrono::milliseconds limit) {
  const std::vector<std::string> argv{program,     "-p",        "--input-format",          "stream-json",
                                      "--output-format",        "stream-json",             "--verbose",
                                      "--no-session-persistence", "--strict-mcp-config", "--disable-slash-commands"};
  return converse_with_cli(
      argv, "Claude Code model discovery",
      [](process::Child& child, LineReader& out) -> std::expected<std::vector<AiModel>, std::string> {
        // The request_id is compared with the one in the answer below, so the two texts must stay
        // the same.
        const json::Value request = json::Value::object({{"type", "control_request"},
                                                         {"request_id", "calvorine-models"},
                                                         {"request", json::Value::object({{"subtype", "initialize"}})}});
        if (auto sent = write_rpc(child, request); !sent) return std::unexpected(sent.error());
        for (;;) {
          auto line = out.next_line();
          if (!line) return std::unexpected("Could not read Claude Code's model response: " + line.error());
          // This is also the text seen when the time runs out, since the watchdog's kill closes
          // the stream.
          if (!*line) return std::unexpected("Claude Code closed before returning its model list");
          const auto value = json_line(**line);
          if (!value) continue;
          const std::string* type = text_member(*value, "type");
          if (type == nullptr || *type != "control_response") continue;
          const json::Value* response = value->find("response");
          if (response == nullptr || !response->is_object()) continue;
          const std::string* id = text_member(*response, "request_id");
          // Other control responses may come first; only the one that carries our request_id ends
          // the loop.
          if (id == nullptr || *id != "calvorine-models") continue;
          const std::string* subtype = text_member(*response, "subtype");
          if (subtype != nullptr && *subtype == "error") {
            const std::string* error = text_member(*response, "error");
            return std::unexpected("Claude Code could not list its models: " +
                                   (error != nullptr ? *error : std::string("unknown error")));
          }
          // The list sits two levels down: the outer `response` holds the id and subtype, the
          // inner one the models.
          return claude_listed_models(response->find("response"));
        }
      },
      limit);
}

// pi is asked nothing over its input: its arguments say it all, and the list is whatever it prints
// before it ends. It gives ids only, so each id is also the display name.
std::expected<std::vector<AiModel>, std::string> fetch_pi_models(const std::string& program,
                                                                 std::chrono::milliseconds limit) {
  std::vector<AiModel> models;
  auto talked = converse_with_cli(
      {program, "--offline", "--list-models"}, "pi model discovery",
      [](process::Child& child, LineReader& out) -> std::expected<std::vector<AiModel>, std::string> {
        // Closed at once, so that pi sees the end of its input instead of waiting for more.
        child.close_stdin();
        auto all = out.read_to_end();
        if (!all) return std::unexpected("Could not read pi's model list: " + all.error());
        std::vector<AiModel> listed;
        for (std::string& id : calvorine_machine::harness::pi::listed_models(*all)) listed.push_back({id, id});
        return listed;
      },
      // pi prints its table on standard error.
      limit, true);
  if (!talked) return talked;
  // Output in which no model is recognised becomes an error with advice, so an empty catalogue is
  // not stored as a success.
  if (talked->empty()) {
    return std::unexpected("pi listed no models \u2014 sign in to a provider with `pi auth login <provider>`.");
  }
  return talked;
}

// Reads until the answer with this id arrives. Lines that are not JSON objects, notifications
// without an id and answers to other requests are dropped, so requests have to be sent and
// answered one at a time.
std::expected<json::Value, std::string> read_rpc_result(LineReader& out, std::uint64_t id) {
  for (;;) {
    auto line = out.next_line();
    if (!line) return std::unexpected("Could not read Codex's model response: " + line.error());
    if (!*line) return std::unexpected("Codex closed before returning its model list");
    const auto value = json_line(**line);
    if (!value) continue;
    const json::Value* got = value->find("id");
    if (got == nullptr || got->kind() != json::Kind::U64 || got->as_u64() != id) continue;
    // An `error` member decides before `result` is looked at.
    if (const json::Value* error = value->find("error")) {
      const std::string* message = error->is_object() ? text_member(*error, "message") : nullptr;
      return std::unexpected("Codex could not list its models: " +
                             (message != nullptr ? *message : std::string("unknown app-server error")));
    }
    if (const json::Value* result = value->find("result")) return *result;
    return std::unexpected("Codex's model response had no result");
  }
}

namespace {

// One page of the app server's list, or why it is none.
std::expected<std::vector<AiModel>, std::string> codex_page(const json::Value& page,
                                                            std::optional<std::string>& cursor) {
  // A single malformed entry refuses the whole page, and with it the whole fetch, unlike claude's
  // list, where such entries are skipped.
  auto refuse = [](std::string_view why) {
    return std::unexpected("Could not parse Codex's model list: " + std::string(why));
  };
  if (!page.is_object()) return refuse("the answer is not an object");
  const json::Value* data = page.find("data");
  if (data == nullptr) return refuse("missing field `data`");
  if (!data->is_array()) return refuse("`data` is not a list");
  std::vector<AiModel> out;
  for (const json::Value& entry : data->as_array()) {
    if (!entry.is_object()) return refuse("an entry is not an object");
    const std::string* model = text_member(entry, "model");
    const std::string* name = text_member(entry, "displayName");
    // Presence is checked before the type, so a missing field and one of the wrong type get
    // different messages.
    if (entry.find("model") == nullptr) return refuse("missing field `model`");
    if (entry.find("displayName") == nullptr) return refuse("missing field `displayName`");
    if (model == nullptr || name == nullptr) return refuse("`model` and `displayName` must be text");
    out.push_back({*model, *name});
  }
  // Cleared first, so an absent or null nextCursor leaves none and ends the caller's loop.
  cursor.reset();
  if (const json::Value* next = page.find("nextCursor")) {
    if (next->is_string()) cursor = next->as_string();
    else if (!next->is_null()) return refuse("`nextCursor` is neither text nor null");
  }
  return out;
}

}  // namespace

// The order is fixed: initialize and its answer, then the initialized notice, then the pages. An
// error on a later page discards the pages already read.
std::expected<std::vector<AiModel>, std::string> fetch_codex_models(const std::string& program,
                                                                    std::chrono::milliseconds limit) {
  return converse_with_cli(
      {program, "app-server", "--stdio"}, "Codex model discovery",
      [](process::Child& child, LineReader& out) -> std::expected<std::vector<AiModel>, std::string> {
        const json::Value client = json::Value::object({{"name", "calvorine"}, {"version", "0.44.0"}});
        const json::Value hello = json::Value::object(
            {{"id", 1}, {"method", "initialize"}, {"params", json::Value::object({{"clientInfo", client}})}});
        if (auto sent = write_rpc(child, hello); !sent) return std::unexpected(sent.error());
        if (auto answered = read_rpc_result(out, 1); !answered) return std::unexpected(answered.error());
        // A notice without an id gets no answer, so nothing is read before the first list request.
        if (auto sent = write_rpc(child, json::Value::object({{"method", "initialized"}})); !sent) {
          return std::unexpected(sent.error());
        }
        std::vector<AiModel> models;
        std::optional<std::string> cursor;
        // Requests 2 to 11: ten pages of a hundred at most; a cursor after the tenth is dropped.
        for (std::uint64_t number = 2; number <= 11; ++number) {
          // The first page is asked for with a null cursor, later ones with the cursor codex_page
          // left from the page before.
          const json::Value params = json::Value::object(
              {{"cursor", cursor ? json::Value(*cursor) : json::Value(nullptr)}, {"includeHidden", false}, {"limit", 100}});
          const json::Value ask =
              json::Value::object({{"id", number}, {"method", "model/list"}, {"params", params}});
          if (auto sent = write_rpc(child, ask); !sent) return std::unexpected(sent.error());
          auto result = read_rpc_result(out, number);
          if (!result) return std::unexpected(result.error());
          auto page = codex_page(*result, cursor);
          if (!page) return std::unexpected(page.error());
          models.insert(models.end(), page->begin(), page->end());
          if (!cursor) break;
        }
        return models;
      },
      limit);
}

}  // namespace calvorine_lib::ai::models
