// What an agent program's terminal shows when it stops to wait for the person: a question drawn
// as a menu (trust this folder, review the hooks, a new model) or the model server's error as the
// program printed it, in each program's own way. Pure text work; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness/harness_id.h"

namespace calvorine_machine::agent::session {

struct ScreenWait {
  enum class Kind : std::uint8_t { Question, ModelError };
  Kind kind = Kind::Question;
  // The question or the error line, as readable text (escapes removed, spaces kept).
  std::string text;
  bool operator==(const ScreenWait&) const = default;
};

// The terminal output with its escape sequences taken out: cursor moves become spaces or line
// breaks, so words drawn apart read as words.
std::string screen_text(std::string_view output);

// The wait the output shows, or none. Of several, the last one drawn wins. Each program prints a
// failed model server its own way; without a known program every program's way is read.
std::optional<ScreenWait> screen_wait(std::string_view output,
                                      std::optional<harness::HarnessId> program = std::nullopt);

// Whether what the page sent is more than what its terminal sends by itself (focus reports and
// answers to the program's queries): only the person's own keys answer what the screen shows.
bool answers_the_screen(std::string_view input);

}  // namespace calvorine_machine::agent::session
