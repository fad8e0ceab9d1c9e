// The shared reader of the shell command lines agents ask to run: segments and words with shell-like
// quoting, the words from a segment's real command on, and the directory a word names. An
// approximation of shell syntax that runs and expands nothing. Pure; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace calvorine_machine::agent::push_guard {

using Segment = std::vector<std::string>;

// The simple commands of `command`, in the order they begin; every segment holds at least one word.
std::vector<Segment> segments(std::string_view command);

// The words from the command's name on, past assignments, wrapper words and their options; empty when
// the segment runs no command.
std::span<const std::string> command_words(std::span<const std::string> words);

// The directory `word` names, resolved against `base` (where the command runs); none when it cannot
// be told from the text. Reads the home directory for "~".
std::optional<std::filesystem::path> join(const std::optional<std::filesystem::path>& base, std::string_view word);

}  // namespace calvorine_machine::agent::push_guard
