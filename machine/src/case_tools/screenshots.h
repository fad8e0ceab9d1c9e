// Screenshots an agent attaches from the task's workspace: reading the list, finding and vetting each
// file (inside the workspace, an image by name and by its first bytes, at most 10 MiB), copying it onto the task.
// Free functions; the tool server's request thread, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "case_tools/evidence.h"
#include "domain/case_records.h"
#include "store/sqlite.h"

namespace calvorine_machine::mcp::case_ {

struct ScreenshotRequest {
  std::string path;     // absolute, or relative to a repository root of the workspace
  std::string caption;  // trimmed; empty when not given
  bool operator==(const ScreenshotRequest&) const = default;
};

inline constexpr std::uint64_t kScreenshotLimit = 10ull * 1024 * 1024;

Refusable<std::vector<ScreenshotRequest>> parse_screenshots(const calvorine_core::json::Value& value);

// The file to copy, canonical (symbolic links resolved), for screenshot `n` (1-based). A path that
// resolves outside `workspace` (the task's workspace directory) is refused, so no file of the
// machine beyond the task's own can be attached under an image's name.
Refusable<std::filesystem::path> locate_screenshot(const std::vector<WorkspaceRepo>& repos, std::size_t n,
                                                   const std::string& path, const std::filesystem::path& workspace);

// Locates every request first (the first refusal attaches nothing), then copies each onto the task
// and records its file_attached event, in order. A failure part-way leaves the earlier ones attached.
Refusable<std::vector<calvorine_core::domain::CaseScreenshot>> attach_screenshots(
    ToolHost& host, const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn,
    const std::vector<WorkspaceRepo>& repos, const std::string& task_id, const std::vector<ScreenshotRequest>& requests);

}  // namespace calvorine_machine::mcp::case_
