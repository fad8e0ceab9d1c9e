/*
 * Turns a download's kind and query into an open file, judging the kind first and then the
 * presence of the ids, so a request refused for either never reaches open_attachment.
 */
#include "startup/downloads.h"

#include <optional>

#include "attachments/attachments.h"
#include "state/state.h"

namespace calvorine_lib {

namespace {

std::optional<std::string> arg(const shell::DownloadQuery& query, std::string_view name) {
  // A repeated name gives its first value; an empty value still counts as present.
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace

std::expected<shell::Download, std::string> open_download(App& app, std::string_view kind,
                                                          const shell::DownloadQuery& query) {
  if (kind != "attachment") return std::unexpected(std::string("not found"));
  const auto project = arg(query, "projectId");
  const auto task = arg(query, "taskId");
  const auto attachment = arg(query, "attachmentId");
  if (!project || !task || !attachment) {
    return std::unexpected(std::string("projectId, taskId and attachmentId are required"));
  }
  auto opened = commands::open_attachment(app.state(), *project, *task, *attachment);
  if (!opened) return std::unexpected(opened.error().display());
  // Only the file is moved out, so the name and type can still be read from opened.
  return shell::Download{std::move(opened->file), opened->attachment.filename, opened->attachment.content_type};
}

}  // namespace calvorine_lib
