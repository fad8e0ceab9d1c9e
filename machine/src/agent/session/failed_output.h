// What a program that ended in error drew last on its terminal, kept by session key until the one
// who tells of the end (a failed run's note) takes it. Any thread: the store guards itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace calvorine_machine::agent::session {

// How much of a failed program's last screen the note tells: enough lines that the cause stands
// among them (a service not reached, above the hints after it), within a bound of characters.
inline constexpr std::size_t kFailedLines = 8;
inline constexpr std::size_t kLinesMaxChars = 600;

// The last `count` lines a program left on a terminal of `rows` × `cols`, as that terminal shows
// them: every escape sequence and cursor move applied, a row that ran full joined with the next, a
// row the program broke at the terminal's width (its next word would not fit) joined with a space,
// lines without words (blank, or a drawing's lines and blocks only) skipped, each line cut to 240 bytes; joined by " / ", the oldest left out past
// kLinesMaxChars characters (the newest is always told). Empty when nothing readable is left.
std::string last_lines(std::string_view output, std::size_t count, std::uint16_t rows = 40, std::uint16_t cols = 120);

// Kept for `key` when its program ended in error (an empty text forgets it); the next program of
// the key forgets it too, so the lines told are always of the last end.
void keep_failed_output(const std::string& key, std::string lines);
void forget_failed_output(const std::string& key);

// The lines kept for `key`, once: taken, they are forgotten. Empty when there are none.
std::string take_last_lines(const std::string& key);

}  // namespace calvorine_machine::agent::session
