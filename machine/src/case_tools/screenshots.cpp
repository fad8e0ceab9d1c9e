/*
 * Turns the agent's list of image paths into files attached to the task. The list is parsed first,
 * each path is then resolved to a real file and vetted, and copying starts once the whole list has
 * passed. The deciding checks run on the canonical path, since a link's own name and place say
 * nothing of the file that would be copied. The caller lends the ledger connection, on which one
 * event is written per copied file.
 */
#include "case_tools/screenshots.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "case_tools/agent_events.h"
#include "case_tools/tool_texts.h"
#include "domain/payloads/notes.h"
#include "mcp/tool_host.h"
#include "project/workspace.h"
#include "data_dir/data_paths.h"
#include "task_tools/targets.h"
#include "util/text.h"

namespace calvorine_machine::mcp::case_ {

namespace fs = std::filesystem;
using calvorine_core::domain::CaseScreenshot;
using calvorine_core::json::Value;

namespace {

// Lower case and without the dot, as `accepted_extension` compares them. `kKindList` repeats the
// list for refusals, and a new kind also needs its signature in `image_bytes`.
constexpr std::string_view kKinds[] = {"png", "jpg", "jpeg", "gif", "webp"};
constexpr std::string_view kKindList = "png, jpg, jpeg, gif, webp";

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows symbolic links
}

bool accepted_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  // `extension()` keeps the dot: "shot.PNG" gives ".PNG" and then "png", while "shot" gives
  // nothing and "shot." a lone dot, both turned away here.
  if (ext.size() < 2) return false;
  ext = calvorine_core::util::ascii_lower(ext.substr(1));
  for (std::string_view k : kKinds) {
    if (ext == k) return true;
  }
  return false;
}

// PNG, JPEG, GIF or WebP by the file's own first bytes: a name alone says nothing of the content.
bool image_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Twelve bytes cover the longest test, WEBP at offset 8 (8 + 4 = 12). A shorter or unreadable
  // file leaves `got` small, and `starts` then fails instead of comparing the zero fill.
  std::array<unsigned char, 12> b{};
  in.read(reinterpret_cast<char*>(b.data()), b.size());
  const auto got = static_cast<std::size_t>(in.gcount());
  auto starts = [&](std::string_view sig, std::size_t at = 0) {
    if (got < at + sig.size()) return false;
    for (std::size_t i = 0; i < sig.size(); ++i) {
      if (b[at + i] != static_cast<unsigned char>(sig[i])) return false;
    }
    return true;
  };
  // RIFF is a container that other formats such as WAV use too, so WebP also needs its tag after
  // the four size bytes.
  return starts("\x89PNG\r\n\x1a\n") || starts("\xff\xd8\xff") || starts("GIF87a") || starts("GIF89a") ||
         (starts("RIFF") && starts("WEBP", 8));
}

// Compares whole path components, so /w/t10/a.png is not inside /w/t1, as a string prefix test
// would say. Both paths must be canonical: a `..` would be compared as a plain name.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::string one_decimal_mb(std::uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

}  // namespace

// Refusals number the entries from 1, and one entry without a path refuses the whole list. An item
// that is not an object counts as having no path.
Refusable<std::vector<ScreenshotRequest>> parse_screenshots(const Value& value) {
  if (!value.is_array()) return std::unexpected(refuse("`screenshots` must be an array"));
  std::vector<ScreenshotRequest> out;
  for (std::size_t i = 0; i < value.as_array().size(); ++i) {
    const Value& item = value.as_array()[i];
    const Value* path = item.is_object() ? item.find("path") : nullptr;
    const Value* caption = item.is_object() ? item.find("caption") : nullptr;
    auto p = text_arg(path);
    if (!p) return std::unexpected(refuse("screenshot " + std::to_string(i + 1) + " has no `path`"));
    out.push_back(ScreenshotRequest{*p, text_arg(caption).value_or("")});
  }
  return out;
}

Refusable<fs::path> locate_screenshot(const std::vector<WorkspaceRepo>& repos, std::size_t n, const std::string& path,
                                      const fs::path& workspace) {
  const std::string num = std::to_string(n);
  std::optional<fs::path> found;
  const fs::path given(path);
  if (given.is_absolute()) {
    if (regular_file(given)) found = given;
  } else {
    // The first repository that has the file wins, so the order of `repos` decides when two hold
    // the same relative path.
    for (const WorkspaceRepo& r : repos) {
      if (regular_file(r.worktree / given)) {
        found = r.worktree / given;
        break;
      }
    }
  }
  if (!found) {
    return std::unexpected(refuse("screenshot " + num + " points at " + path +
                                  ", which is not a file. Give an absolute path, or one relative to the repo root."));
  }
  const std::string not_image = "screenshot " + num + " (" + path + ") is not an image this page can draw; use one of: " +
                                std::string(kKindList);
  if (!accepted_extension(*found)) return std::unexpected(refuse(not_image));
  std::error_code ec;
  const fs::path real = fs::canonical(*found, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  // The workspace is resolved too, because a link in its own path would make files inside it look
  // outside. If it cannot be resolved, the file is refused.
  const fs::path root = fs::canonical(workspace, ec);
  if (ec || !inside(real, root)) {
    return std::unexpected(refuse("screenshot " + num + " (" + path +
                                  ") lies outside this task's workspace. Save the image inside one of the task's "
                                  "repositories and give that path."));
  }
  // The name is tested again on the resolved file: a link shot.png to notes.txt passes the first
  // test and stops here.
  if (!accepted_extension(real)) return std::unexpected(refuse(not_image));
  const std::uintmax_t size = fs::file_size(real, ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  if (size > kScreenshotLimit) {
    return std::unexpected(refuse("screenshot " + num + " (" + path + ") is " + one_decimal_mb(size) +
                                  " MB; the limit is 10 MB. Crop it or take it at a lower scale."));
  }
  if (!image_bytes(real)) return std::unexpected(refuse(not_image));
  return real;
}

Refusable<std::vector<CaseScreenshot>> attach_screenshots(ToolHost& host, const TaskScope& scope,
                                                          calvorine_core::store::sqlite::Connection& conn,
                                                          const std::vector<WorkspaceRepo>& repos,
                                                          const std::string& task_id,
                                                          const std::vector<ScreenshotRequest>& requests) {
  if (requests.empty()) return std::vector<CaseScreenshot>{};
  auto workspace = calvorine_machine::project::workspace_dir(task_id);
  if (!workspace) return std::unexpected(workspace.error());
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto file = locate_screenshot(repos, i + 1, requests[i].path, *workspace);
    if (!file) return std::unexpected(file.error());
    files.push_back(std::move(*file));
  }
  // Asked before the first copy, so a data directory that cannot be had fails the call while
  // nothing is attached yet.
  if (auto dir = calvorine_machine::store::paths::data_dir(); !dir) return std::unexpected(dir.error());
  std::vector<CaseScreenshot> out;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto attachment = host.stage_attachment(scope.project_id, task_id, files[i], tools::now_millis(), kScreenshotLimit);
    if (!attachment) return std::unexpected(attachment.error());
    // Takes the id and filename before the attachment is moved into the event below.
    out.push_back(CaseScreenshot{attachment->id, attachment->filename, requests[i].caption});
    calvorine_core::domain::payload::FileAttached attached;
    attached.attachment = std::move(*attachment);
    auto written = write_agent_event(host, scope, conn, task_id, calvorine_core::domain::EventPayload(std::move(attached)));
    if (!written) return std::unexpected(written.error());
  }
  return out;
}

}  // namespace calvorine_machine::mcp::case_
