// The sentence saying that this run made the registry anew while project ledgers lay in the data
// folder unlisted. Set once by the start-up before any command runs; read by the projects page's
// command from any thread (the value names its mutex in the source).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace calvorine_lib::store::registry {

// The project ledgers (projects/<id>/calvorine.db) under `data_dir`; none when the folder is missing.
std::size_t count_project_ledgers(const std::filesystem::path& data_dir);
// "The registry was made anew, and N project ledger(s) in <folder> are not listed as projects; they
// are left as they are."
std::string unlisted_ledgers_sentence(std::size_t count, const std::filesystem::path& projects_dir);
// Kept for the run, so the projects page says what the terminal said.
void note_unlisted_ledgers(std::string sentence);
std::optional<std::string> unlisted_ledgers_notice();

}  // namespace calvorine_lib::store::registry
