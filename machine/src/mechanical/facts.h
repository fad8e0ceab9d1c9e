// The mechanical part of a change between two revisions of one repository: files renamed without
// edits, blocks of lines that moved, and ranges changed only in white space. No state; any thread
// (each call blocks while its four git runs go one after another).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "store/error.h"

namespace calvorine_machine::mechanical {

using calvorine_core::store::Result;
using calvorine_core::store::StoreError;

struct Rename {
  std::string from;
  std::string to;
  bool operator==(const Rename&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Rename)

// Lines `start` … `end` of one file, both ends included.
struct Span {
  std::string path;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const Span&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Span)

// At least one side is set: a block with no `from` was added as moved with no source found; one
// with no `to` was removed as moved and no added block took it.
struct MovedBlock {
  std::optional<Span> from;
  std::optional<Span> to;
  bool operator==(const MovedBlock&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MovedBlock)

// An inclusive line range, written as the two-element list [first, last].
struct LineRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool operator==(const LineRange&) const = default;
};
CALVORINE_JSON_CODEC(LineRange)

struct FormatOnly {
  std::string path;      // after the change; the old path for a deleted file
  std::string old_path;  // before the change; the path for a new file
  std::vector<LineRange> old_ranges;
  std::vector<LineRange> new_ranges;
  bool operator==(const FormatOnly&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(FormatOnly)

struct Facts {
  std::vector<Rename> renames;
  std::vector<MovedBlock> moves;
  std::vector<FormatOnly> format_only;
};
CALVORINE_JSON_RECORD_CODEC(Facts)

// One block of moved lines on one side, as git coloured it: consecutive lines of one file in one
// colour. The texts are normalised; the colour only matters while lines are collected.
struct Run {
  std::string path;
  std::vector<std::string> lines;
  std::uint32_t start = 0;
  std::string colour;
};

// One diff line on its way into a side's runs; a line without colour is not moved.
struct MovedLine {
  std::string path;
  std::string_view text;
  std::optional<std::string> colour;
  std::uint32_t number = 0;
};

struct HunkHeader {
  std::uint32_t old_start = 0;
  std::uint32_t old_count = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_count = 0;
  bool operator==(const HunkHeader&) const = default;
};

// What `changed` keeps of one file: its old path and the changed ranges of both sides.
struct ChangedFile {
  std::string old_path;
  std::vector<LineRange> old_ranges;
  std::vector<LineRange> new_ranges;
};
// Keyed by the new path (the old one when the file was deleted), in byte order.
using ChangeMap = std::map<std::string, ChangedFile>;

// The first of `repo_paths` whose worktree name is `repo`, then `facts_in` there; fails with
// "this project has no repository named `{}`" before any git runs when none is.
Result<Facts> facts(const std::vector<std::string>& repo_paths, const std::string& repo, const std::string& from,
                    const std::string& to);
// `from` and `to` reach git as two words, each refused first when it would read as an option.
Result<Facts> facts_in(const std::string& repo_path, const std::string& from, const std::string& to);

// git diff with the fixed options and `extra`: its output on status 0, else
// "git diff {extra} failed: {stderr}".
Result<std::string> raw(const std::string& repo_path, const std::vector<std::string>& extra);

// The renames without edits of a "--name-status -z" listing; every path renamed with edits or
// copied goes into `excluded`.
std::vector<Rename> renames(std::string_view name_status, std::vector<std::string>& excluded);
// The moved blocks of a colour-moved diff, leaving out lines of files in `excluded`.
std::vector<MovedBlock> moves(std::string_view coloured_diff, const std::vector<std::string>& excluded);
// Pairs added runs with removed ones (see `moves`).
std::vector<MovedBlock> pair(const std::vector<Run>& old_runs, const std::vector<Run>& new_runs);
void push_line(std::vector<Run>& runs, const MovedLine& line);
std::string normalize(std::string_view text);

ChangeMap changed(std::string_view diff);
std::optional<std::string> header_path(std::string_view text);
std::optional<HunkHeader> hunk_header(std::string_view line);
std::vector<LineRange> subtract(const std::vector<LineRange>& a, const std::vector<LineRange>& b);

}  // namespace calvorine_machine::mechanical
