/*
 * Turns a file's diff and its commit messages into prompt text for a model, and turns the model's
 * free-form reply back into notes or a rating. On the way out, annotation_budget sets how many
 * notes to ask for, and the prompt builders shorten a long diff from its middle. On the way back,
 * a JSON slice is cut out of the reply, its fields are checked one by one, and unusable entries
 * are dropped instead of raising an error. The same budget should go to
 * build_diff_annotation_prompt and parse_diff_annotations, since the first only states the limit
 * and the second enforces it.
 */
#include "ai/types.h"

#include <algorithm>

#include "json/source.h"
#include "json/write.h"
#include "util/text.h"

namespace calvorine_lib::ai::types {

namespace util = calvorine_core::util;

namespace {

// Byte offsets of each character's start, and the text's size last.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < text.size()) {
    starts.push_back(i);
    util::next_code_point(text, i);
  }
  // The closing entry makes the character count starts.size() - 1 and gives the end of the text a
  // valid index. For "a€" the result is 0, 1, 4: two characters in four bytes.
  starts.push_back(text.size());
  return starts;
}

// The lines of a text split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The bound is inclusive so that empty text yields one empty line and "a\n" yields "a" and "".
  // The views point into the caller's text and must not outlive it.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// Only the five known single letters are translated; longer strings and other letters reach the
// prompt unchanged.
std::string status_word(std::string_view status) {
  if (status.size() != 1) return std::string(status);
  switch (status[0]) {
    case 'A': return "added";
    case 'D': return "deleted";
    case 'M': return "modified";
    case 'R': return "renamed";
    case 'C': return "copied";
    default: return std::string(status);
  }
}

std::optional<json::Value> extract_between(std::string_view reply, char open, char close) {
  // Taking the first opening and the last closing bracket skips prose or code fences around the
  // JSON and keeps nested brackets inside the slice.
  const std::size_t first = reply.find(open);
  const std::size_t last = reply.rfind(close);
  if (first == std::string_view::npos || last == std::string_view::npos || last <= first) return std::nullopt;
  auto parsed = json::parse(reply.substr(first, last - first + 1));
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// A non-negative JSON integer written without fraction or exponent, within 32 bits.
std::optional<std::uint32_t> line_number(const json::Value* v) {
  if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
  if (v->as_u64() > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v->as_u64());
}

void push_commit_messages(std::string& out, const std::vector<CommitMessage>& commits) {
  // Blank messages are left out first, so the singular or plural heading, the limit of eight and
  // the omitted count refer only to commits with something to say. The pointers refer into
  // `commits`.
  std::vector<const CommitMessage*> said;
  for (const auto& c : commits) {
    if (!util::trim(c.message).empty()) said.push_back(&c);
  }
  if (said.empty()) return;
  out += said.size() == 1 ? "\nThe commit that made this change says:\n"
                          : "\nThe commits that made this change say (newest first):\n";
  constexpr std::size_t kShown = 8;
  constexpr std::size_t kMessageChars = 1500;
  for (std::size_t i = 0; i < said.size() && i < kShown; ++i) {
    const std::string message = util::trim(said[i]->message);
    std::string cut = util::cut_chars(message, kMessageChars);
    // Measured before the second trim, so white space lost at the cut's end is not mistaken for
    // omitted text.
    const bool dropped = cut.size() < message.size();
    // Trimmed once more, which only touches its end (its start already is): the cut may end in white space.
    cut = util::trim(cut);
    out += "--- commit " + said[i]->short_sha + "\n" + cut;
    if (dropped) out += "\n… [rest of this commit message omitted]";
    out += "\n";
  }
  // With 11 non-blank messages, 8 are shown and 3 are reported as older, which holds only if the
  // caller passes them newest first.
  if (said.size() > kShown) {
    out += "… [" + std::to_string(said.size() - kShown) + " older commits to this file omitted]\n";
  }
}

}  // namespace

void write_json(std::string& out, const DiffAnnotation& a) {
  out += "{\"startLine\":";
  json::write_u64(out, a.start_line);
  out += ",\"endLine\":";
  json::write_u64(out, a.end_line);
  out += ",\"note\":";
  json::write_string(out, a.note);
  out += a.risk ? ",\"risk\":true}" : ",\"risk\":false}";
}

void write_json(std::string& out, const ToolCallAssessment& a) {
  out += "{\"rating\":";
  // The key is written even without a rating, as null, so readers can tell "not rated" from 0.
  if (a.rating) json::write_u64(out, *a.rating);
  else out += "null";
  out += ",\"summary\":";
  json::write_string(out, a.summary);
  out += "}";
}

std::string truncate_middle(std::string_view text, std::size_t limit) {
  const std::vector<std::size_t> starts = char_starts(text);
  const std::size_t n = starts.size() - 1;
  if (n <= limit) return std::string(text);
  // At a limit of 24000 this keeps 16000 characters from the start and 8000 from the end; a
  // 30000-character text reports 6000 omitted. Head and tail add up to the limit, which is below n
  // here, so they cannot overlap. Cutting at character starts never splits a multi-byte character.
  const std::size_t head = 2 * limit / 3;
  const std::size_t tail = limit - head;
  std::string out(text.substr(0, starts[head]));
  out += "\n… [" + std::to_string(n - limit) + " characters omitted from the middle of this diff] …\n";
  out += text.substr(starts[n - tail]);
  return out;
}

std::uint32_t annotation_budget(std::string_view diff) {
  std::uint64_t changed = 0;
  for (std::string_view line : lines_of(diff)) {
    if (line.starts_with("+++") || line.starts_with("---")) continue;
    if (line.starts_with('+') || line.starts_with('-')) ++changed;
  }
  // 59 changed lines give 1 note, 60 give 2, and 240 or more give the maximum of 5.
  return 1 + static_cast<std::uint32_t>(std::min<std::uint64_t>(changed / 60, 4));
}

std::optional<std::string> non_explainable_reason(std::string_view diff) {
  if (util::trim(diff).empty()) {
    return "There is no textual diff to explain here — the file may be empty, unchanged in this view, or tracked "
           "without content.";
  }
  for (std::string_view line : lines_of(diff)) {
    // Matched only at the start of a line: content lines in a unified diff begin with a space,
    // plus or minus, so the same words inside a file do not count.
    if (line.starts_with("Binary files ") || line.starts_with("GIT binary patch")) {
      return "This is a binary file, so there is no source change to explain.";
    }
  }
  return std::nullopt;
}

std::optional<json::Value> extract_json_object(std::string_view reply) { return extract_between(reply, '{', '}'); }
std::optional<json::Value> extract_json_array(std::string_view reply) { return extract_between(reply, '[', ']'); }

std::string build_diff_annotation_prompt(std::string_view repo, std::string_view path, std::string_view status,
                                         std::string_view diff, const std::vector<CommitMessage>& commits,
                                         std::uint32_t budget) {
  std::string out = "Repository: " + std::string(repo) + "\n";
  out += "File: " + std::string(path) + " (" + status_word(status) + ")\n";
  push_commit_messages(out, commits);
  if (budget == 1) {
    out += "Write at most 1 note for this file: one region, covering the file's change as a whole.\n";
  } else {
    out += "Write at most " + std::to_string(budget) +
           " notes for this file, and fewer if the change reads as one thing. Notes beyond that maximum, or sitting "
           "within a dozen lines of another, are discarded before the reviewer sees them.\n";
  }
  out += "\nUnified diff:\n";
  out += truncate_middle(diff, kDiffCharLimit);
  return out;
}

std::string build_code_explanation_prompt(std::string_view repo, std::string_view path, std::string_view status,
                                          std::string_view diff,
                                          std::optional<std::pair<std::uint32_t, std::uint32_t>> lines,
                                          const std::optional<std::string>& commit_message) {
  std::string out = "Repository: " + std::string(repo) + "\n";
  out += "File: " + std::string(path) + " (" + status_word(status) + ")\n";
  if (commit_message) {
    const std::string trimmed = util::trim(*commit_message);
    if (!trimmed.empty()) out += "Commit message: " + trimmed + "\n";
  }
  if (lines) {
    if (lines->first == lines->second) {
      out += "The reviewer selected line " + std::to_string(lines->first) + " of the new file.\n";
    } else {
      out += "The reviewer selected lines " + std::to_string(lines->first) + " to " + std::to_string(lines->second) +
             " of the new file.\n";
    }
  }
  out += "\nUnified diff excerpt:\n";
  out += truncate_middle(diff, kDiffCharLimit);
  return out;
}

std::vector<DiffAnnotation> parse_diff_annotations(std::string_view reply, std::uint32_t budget) {
  std::optional<json::Value> list;
  if (auto object = extract_json_object(reply)) {
    // Copied, because `notes` points into `object`, which ends with this block.
    if (const json::Value* notes = object->find("notes")) list = *notes;
  }
  // Reached for a bare array too: with two elements the slice from first to last brace is
  // "{…},{…}", which does not parse, and with one it is an object without "notes".
  if (!list) list = extract_json_array(reply);
  if (!list || !list->is_array()) return {};

  std::vector<DiffAnnotation> read;
  for (const json::Value& element : list->as_array()) {
    if (!element.is_object()) continue;
    const json::Value* start_value = element.find("startLine");
    if (start_value == nullptr) start_value = element.find("line");
    const auto start = line_number(start_value);
    if (!start || *start < 1) continue;
    std::uint32_t end = *start;
    // A missing, malformed or smaller endLine leaves a one-line note at its start.
    if (const auto e = line_number(element.find("endLine")); e && *e > *start) end = *e;
    const json::Value* note = element.find("note");
    if (note == nullptr || !note->is_string()) continue;
    std::string text = util::trim(note->as_string());
    if (text.empty()) continue;
    const json::Value* risk = element.find("risk");
    read.push_back(DiffAnnotation{*start, end, std::move(text),
                                  risk != nullptr && risk->kind() == json::Kind::Bool && risk->as_bool()});
  }
  // The merge below needs ascending starts, also to keep its unsigned subtraction from wrapping.
  // Stability leaves notes with equal starts in reply order.
  std::stable_sort(read.begin(), read.end(),
                   [](const DiffAnnotation& a, const DiffAnnotation& b) { return a.start_line < b.start_line; });

  // Neighbours within a dozen lines of the last kept note's start read as one region.
  std::vector<DiffAnnotation> kept;
  for (DiffAnnotation& note : read) {
    // Distance is measured from the kept note's start, which merging does not move, so close notes
    // cannot chain into one long region. Starts 10, 20 and 23 give two notes: 20 joins 10, but 23
    // is 13 away and stays separate.
    if (!kept.empty() && note.start_line - kept.back().start_line < 12) {
      DiffAnnotation& into = kept.back();
      into.end_line = std::max(into.end_line, note.end_line);
      // One text survives a merge: the earlier note's, unless the later one is the first to carry
      // a risk.
      if (note.risk && !into.risk) {
        into.note = std::move(note.note);
        into.risk = true;
      }
      continue;
    }
    kept.push_back(std::move(note));
  }

  const std::size_t cap = std::min<std::uint32_t>(budget, 5);
  if (kept.size() <= cap) return kept;
  std::vector<DiffAnnotation> chosen;
  // Risks take places first, then the others, each in line order. With a cap of 2 and notes at 10,
  // 40 and a risk at 80, the picks are 80 and 10, which the final sort returns as 10, 80.
  for (const auto& note : kept) {
    if (note.risk && chosen.size() < cap) chosen.push_back(note);
  }
  for (const auto& note : kept) {
    if (!note.risk && chosen.size() < cap) chosen.push_back(note);
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const DiffAnnotation& a, const DiffAnnotation& b) { return a.start_line < b.start_line; });
  return chosen;
}

ToolCallAssessment ToolCallAssessment::from_completion(std::string_view reply) {
  if (auto object = extract_json_object(reply)) {
    const json::Value* summary = object->find("summary");
    if (summary != nullptr && summary->is_string()) {
      std::string text = util::trim(summary->as_string());
      if (!text.empty()) {
        ToolCallAssessment out{std::nullopt, std::move(text)};
        const json::Value* rating = object->find("rating");
        if (rating != nullptr && rating->kind() == json::Kind::U64) {
          // Clamped before narrowing to eight bits, where 300 would otherwise become 44.
          out.rating = static_cast<std::uint8_t>(std::min<std::uint64_t>(rating->as_u64(), 10));
        }
        return out;
      }
    }
  }
  // Without a usable summary the whole trimmed reply becomes the summary, and a rating found in
  // the object is not kept.
  return ToolCallAssessment{std::nullopt, util::trim(reply)};
}

}  // namespace calvorine_lib::ai::types
