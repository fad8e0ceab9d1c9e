// The editor's roots: the folders of a location (a repository's own checkout or its worktree in a
// workspace), why a location has none here, the answer to opening one, and the two path rules every
// file and git operation applies first. No state; any thread (root building waits for git).
//
// The room `machine/src/editor` as a whole owns the in-app editor's back end: roots and path rules
// (`editor/roots.h`), the editor's git runner and git panel (`editor/git.h`) and file access
// (`editor/files.h`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.h"
#include "store/error.h"

namespace calvorine_machine::editor {

using calvorine_core::store::Result;
using calvorine_core::store::StoreError;

// One folder the editor shows. A snapshot: built anew at every open, never kept.
struct Root {
  std::string name;      // the repository's final name; commands pick a root by it
  std::string path;      // the folder shown, as built (not canonical)
  std::string repo_path; // the repository as the project lists it
  std::optional<std::string> branch;  // none on a detached HEAD or when git does not say

  // The root of the checkout in `path` of the repository at `repo`, its branch read now.
  static Root make(const std::filesystem::path& path, const std::filesystem::path& repo);
  bool operator==(const Root&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Root)

// Why a location has no folder on this machine.
struct Unavailable {
  struct NotStarted {
    bool operator==(const NotStarted&) const = default;
  };
  struct OnAnotherMachine {
    std::string owner;  // "<member>’s machine" or "another machine"
    bool operator==(const OnAnotherMachine&) const = default;
  };
  struct InTheCloud {
    bool operator==(const InTheCloud&) const = default;
  };
  struct TornDown {
    bool operator==(const TornDown&) const = default;
  };
  struct BranchNotHere {
    bool operator==(const BranchNotHere&) const = default;
  };
  struct RepoMissing {
    std::string path;
    bool operator==(const RepoMissing&) const = default;
  };
  struct NotARepo {
    std::string path;
    bool operator==(const NotARepo&) const = default;
  };
  std::variant<NotStarted, OnAnotherMachine, InTheCloud, TornDown, BranchNotHere, RepoMissing, NotARepo> v;
  bool operator==(const Unavailable&) const = default;

  // The fixed text used inside error messages: the case name, and for a case with a field
  // `Name { field: "value" }`.
  std::string debug_text() const;
};
CALVORINE_JSON_RECORD_CODEC(Unavailable::NotStarted)
CALVORINE_JSON_RECORD_CODEC(Unavailable::OnAnotherMachine)
CALVORINE_JSON_RECORD_CODEC(Unavailable::InTheCloud)
CALVORINE_JSON_RECORD_CODEC(Unavailable::TornDown)
CALVORINE_JSON_RECORD_CODEC(Unavailable::BranchNotHere)
CALVORINE_JSON_RECORD_CODEC(Unavailable::RepoMissing)
CALVORINE_JSON_RECORD_CODEC(Unavailable::NotARepo)
CALVORINE_JSON_CODEC(Unavailable)

// The answer to opening a location: {"status":"ready","roots":[…]} or
// {"status":"unavailable","reason":{…}}. An unavailable answer is not an error.
struct LocationOpen {
  struct Ready {
    std::vector<Root> roots;  // at least one
    bool operator==(const Ready&) const = default;
  };
  struct Unavailable {
    editor::Unavailable reason;
    bool operator==(const Unavailable&) const = default;
  };
  std::variant<Ready, Unavailable> v;
  bool operator==(const LocationOpen&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(LocationOpen::Ready)
CALVORINE_JSON_RECORD_CODEC(LocationOpen::Unavailable)
CALVORINE_JSON_CODEC(LocationOpen)

// `text` as a double-quoted literal: quotes, backslashes and control characters escaped.
std::string quoted_literal(std::string_view text);

// The repository's final plain name (trailing slashes and "." ignored); "repo" when it has none.
std::string repo_name(const std::filesystem::path& repo);
// The root of a repository's own folder, or why it is not one (RepoMissing, NotARepo).
std::variant<Root, Unavailable> primary_root(const std::filesystem::path& path);
// The roots a workspace holds for the project's repositories, in their order; folders without a
// ".git" are left out.
std::vector<Root> workspace_roots(const std::filesystem::path& workspace, const std::vector<std::string>& repos);

// The absolute path of a root-relative path, or why it is refused (empty, absolute, leading ".",
// "..", or inside ".git"). Touches no file.
Result<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view rel);
// Accepts `path` only when, symbolic links followed, it lies inside `root`; a path not yet there
// is judged by its nearest existing ancestor.
Result<void> contained(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace calvorine_machine::editor
