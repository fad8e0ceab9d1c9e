#include "agent/session/screen_wait.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace calvorine_machine::agent::session {

namespace {

// The longest error line kept: enough for the status and the server's message.
constexpr std::size_t kLineCap = 240;

struct Question {
  std::string_view compact;  // lower case, without white space
  std::string_view shown;
};

// The menus the programs draw before they go on; each waits for a key from the person.
constexpr std::array kQuestions{
    Question{"doyoutrustthefilesinthisfolder?", "Do you trust the files in this folder?"},
    Question{"trustthisfolder?", "Trust this folder?"},
    Question{"trustthisrepository?", "Trust this repository?"},
    Question{"hooksneedreview", "Hooks need review"},
    Question{"trynewmodel", "Try the new model?"},
};

// claude: "API Error: 500 …", "API Error: Repeated 529 Overloaded errors …"; a status or a capital
// follows, which keeps the agent's own prose about API errors from reading as one.
constexpr std::string_view kClaudeError = "API Error: ";
// pi: "Error: 500 {…}" at the start of a row, or "Error: Retry failed after 3 attempts: 529 {…}"
// once it gives up; while a "Retrying (1/3) in 2s..." row follows the error, pi is still at it.
constexpr std::string_view kPiError = "Error: ";
constexpr std::string_view kPiGaveUp = "Retry failed after ";
constexpr std::string_view kPiRetrying = "Retrying (";
// codex: its terminal status mark "ESC ] 7501 ; state=error…", then the error on a row of its own
// behind a square bullet ("■ unexpected status 529 …").
constexpr std::string_view kCodexMark = "\x1b]7501;";
constexpr std::string_view kCodexErrorState = "state=error";
constexpr std::string_view kCodexBullet = "\xe2\x96\xa0 ";

void collapse_into(std::string& out, char c) {
  if (c == ' ') {
    if (out.empty() || out.back() == ' ' || out.back() == '\n') return;
  } else if (c == '\n') {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.empty() || out.back() == '\n') return;
  }
  out.push_back(c);
}

std::size_t rfind_compact(const std::string& compact, std::string_view needle) {
  const std::size_t at = compact.rfind(needle);
  return at == std::string::npos ? std::string::npos : at + needle.size();
}

// How many characters of `text` before `at` are neither blanks nor line breaks: where `at` lies in
// the compact form the questions are found in.
std::size_t compact_at(std::string_view text, std::size_t at) {
  const auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(at, text.size()));
  return static_cast<std::size_t>(std::count_if(text.begin(), end, [](char c) { return c != ' ' && c != '\n'; }));
}

bool starts_a_row(std::string_view text, std::size_t at) { return at == 0 || text[at - 1] == '\n'; }

// The error's row from `at` with the rows the program wrapped it onto at the terminal's edge (they
// go on in lower case), cut to the cap.
std::string error_line(std::string_view text, std::size_t at) {
  std::size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  for (int rows = 0; rows < 3 && end + 1 < text.size() && std::islower(static_cast<unsigned char>(text[end + 1])) != 0;
       ++rows) {
    const std::size_t next = text.find('\n', end + 1);
    end = next == std::string::npos ? text.size() : next;
  }
  std::string line(text.substr(at, std::min(end - at, kLineCap)));
  std::replace(line.begin(), line.end(), '\n', ' ');
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// An error the output shows: where it starts in the compact form, and its text.
struct ShownError {
  std::size_t compact_at = 0;
  std::string line;
};

std::optional<ShownError> claude_error(std::string_view text) {
  const std::size_t at = text.rfind(kClaudeError);
  if (at == std::string::npos || at + kClaudeError.size() >= text.size()) return std::nullopt;
  const auto next = static_cast<unsigned char>(text[at + kClaudeError.size()]);
  if (std::isdigit(next) == 0 && std::isupper(next) == 0) return std::nullopt;
  return ShownError{compact_at(text, at), error_line(text, at)};
}

bool status_then_blank(std::string_view rest) {
  return rest.size() > 3 && std::all_of(rest.begin(), rest.begin() + 3, [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) != 0;
         }) && rest[3] == ' ';
}

std::optional<ShownError> pi_error(std::string_view text) {
  std::size_t at = text.rfind(kPiError);
  for (; at != std::string::npos; at = at == 0 ? std::string::npos : text.rfind(kPiError, at - 1)) {
    const std::string_view rest = text.substr(at + kPiError.size());
    if (starts_a_row(text, at) && (rest.starts_with(kPiGaveUp) || status_then_blank(rest))) break;
  }
  if (at == std::string::npos) return std::nullopt;
  if (text.find(kPiRetrying, at) != std::string::npos) return std::nullopt;
  return ShownError{compact_at(text, at), error_line(text, at)};
}

std::optional<ShownError> codex_error(std::string_view output) {
  const std::size_t mark = output.rfind(kCodexMark);
  if (mark == std::string::npos || !output.substr(mark + kCodexMark.size()).starts_with(kCodexErrorState)) {
    return std::nullopt;
  }
  const std::string after = screen_text(output.substr(mark));
  std::size_t at = after.find(kCodexBullet);
  while (at != std::string::npos && !starts_a_row(after, at)) at = after.find(kCodexBullet, at + 1);
  // The mark comes first; until the error's row is drawn there is nothing to show.
  if (at == std::string::npos) return std::nullopt;
  const std::string before = screen_text(output.substr(0, mark));
  return ShownError{compact_at(before, before.size()) + compact_at(after, at),
                    error_line(after, at + kCodexBullet.size())};
}

}  // namespace

std::string screen_text(std::string_view output) {
  std::string out;
  out.reserve(output.size());
  std::size_t i = 0;
  while (i < output.size()) {
    const char c = output[i];
    if (c == '\x1b' && i + 1 < output.size()) {
      const char next = output[i + 1];
      if (next == '[') {
        std::size_t j = i + 2;
        while (j < output.size() && (static_cast<unsigned char>(output[j]) < 0x40 || output[j] > 0x7e)) ++j;
        if (j >= output.size()) break;
        const char final = output[j];
        if (final == 'C' || final == 'G') collapse_into(out, ' ');
        if (final == 'H' || final == 'f' || final == 'A' || final == 'B' || final == 'E' || final == 'F' ||
            final == 'd' || final == 'J')
          collapse_into(out, '\n');
        i = j + 1;
        continue;
      }
      if (next == ']') {
        std::size_t j = i + 2;
        while (j < output.size() && output[j] != '\x07' && !(output[j] == '\x1b' && j + 1 < output.size() &&
                                                              output[j + 1] == '\\'))
          ++j;
        i = j < output.size() && output[j] == '\x07' ? j + 1 : j + 2;
        continue;
      }
      // A character-set choice takes one more byte; any other escape is two bytes long.
      i += (next == '(' || next == ')') ? 3 : 2;
      continue;
    }
    if (c == '\r' || c == '\n') {
      collapse_into(out, '\n');
    } else if (c == '\t') {
      collapse_into(out, ' ');
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      collapse_into(out, c == ' ' ? ' ' : c);
    }
    ++i;
  }
  return out;
}

std::optional<ScreenWait> screen_wait(std::string_view output, std::optional<harness::HarnessId> program) {
  const std::string text = screen_text(output);
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\n') compact.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));

  std::optional<ScreenWait> found;
  std::size_t found_at = 0;
  for (const Question& q : kQuestions) {
    const std::size_t at = rfind_compact(compact, q.compact);
    if (at == std::string::npos || (found && at <= found_at)) continue;
    found = ScreenWait{ScreenWait::Kind::Question, std::string(q.shown)};
    found_at = at;
  }
  using harness::HarnessId;
  std::optional<ShownError> error;
  const auto read = [&](HarnessId id, std::optional<ShownError> (*reader)(std::string_view), std::string_view from) {
    if (program && *program != id) return;
    auto e = reader(from);
    if (e && (!error || e->compact_at > error->compact_at)) error = std::move(e);
  };
  read(HarnessId::Claude, claude_error, text);
  read(HarnessId::Pi, pi_error, text);
  read(HarnessId::Codex, codex_error, output);
  if (error && (!found || error->compact_at >= found_at)) {
    found = ScreenWait{ScreenWait::Kind::ModelError, std::move(error->line)};
  }
  return found;
}

namespace {

// The length of the report the page's terminal sent of itself at the start of `s`, or 0: focus in
// and out, and its answers to the program's queries (device attributes, cursor and status
// reports, mode and window reports, colour and other string replies). Keys never carry a private
// marker, so only the plain-parameter reports a key cannot send are read as reports.
std::size_t page_terminal_report(std::string_view s) {
  if (s.starts_with("\x1b[I") || s.starts_with("\x1b[O")) return 3;
  if (s.starts_with("\x1b]") || s.starts_with("\x1bP")) {
    for (std::size_t i = 2; i < s.size(); ++i) {
      if (s[i] == '\x07' && s[1] == ']') return i + 1;
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    }
    return 0;
  }
  if (!s.starts_with("\x1b[")) return 0;
  std::size_t i = 2;
  const bool marked = i < s.size() && (s[i] == '?' || s[i] == '>' || s[i] == '=');
  while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3f) ++i;
  const std::size_t params_end = i;
  while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2f) ++i;
  if (i >= s.size() || s[i] < 0x40 || s[i] > 0x7e) return 0;
  const char final = s[i];
  const bool dollar = i > params_end && s[i - 1] == '$';
  if (marked || (final == 'y' && dollar) || final == 'R' || final == 'n' || final == 't') return i + 1;
  return 0;
}

}  // namespace

bool answers_the_screen(std::string_view input) {
  while (!input.empty()) {
    const std::size_t report = page_terminal_report(input);
    if (report == 0) return true;
    input.remove_prefix(report);
  }
  return false;
}

}  // namespace calvorine_machine::agent::session
