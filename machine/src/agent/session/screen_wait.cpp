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

// The words the program prints when the model server failed and it waits for a new message.
// "API Error: 500 …", "API Error: Repeated 529 Overloaded errors …"; a status or a capital follows,
// which keeps the agent's own prose about API errors from reading as one.
constexpr std::string_view kApiError = "API Error: ";
constexpr std::string_view kApiErrorCompact = "apierror:";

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

std::optional<ScreenWait> screen_wait(std::string_view output) {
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
  const std::size_t error_at = rfind_compact(compact, kApiErrorCompact);
  const std::size_t line_at = text.rfind(kApiError);
  const bool printed_error = line_at != std::string::npos && line_at + kApiError.size() < text.size() &&
                             (std::isdigit(static_cast<unsigned char>(text[line_at + kApiError.size()])) != 0 ||
                              std::isupper(static_cast<unsigned char>(text[line_at + kApiError.size()])) != 0);
  if (error_at != std::string::npos && printed_error && (!found || error_at > found_at)) {
    std::size_t end = text.find('\n', line_at);
    if (end == std::string::npos) end = text.size();
    // A message the program wrapped at the terminal's edge goes on in lower case on the next row.
    for (int rows = 0; rows < 3 && end + 1 < text.size() && std::islower(static_cast<unsigned char>(text[end + 1])) != 0;
         ++rows) {
      const std::size_t next = text.find('\n', end + 1);
      end = next == std::string::npos ? text.size() : next;
    }
    std::string line = text.substr(line_at, std::min(end - line_at, kLineCap));
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    found = ScreenWait{ScreenWait::Kind::ModelError, std::move(line)};
  }
  return found;
}

bool answers_the_screen(std::string_view input) {
  // Focus in and focus out, which a page sends when its terminal gains or loses focus.
  while (input.starts_with("\x1b[I") || input.starts_with("\x1b[O")) input.remove_prefix(3);
  return !input.empty();
}

}  // namespace calvorine_machine::agent::session
