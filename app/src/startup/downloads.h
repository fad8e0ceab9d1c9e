// The files pages fetch by address instead of as a command's answer: a task's attachment, kind
// "attachment" with the query's projectId, taskId and attachmentId. Any request thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "shell/shell.h"

namespace calvorine_lib {

// The opened file, or the refusal's text (the commands' own, or "not found" for another kind).
std::expected<shell::Download, std::string> open_download(App& app, std::string_view kind,
                                                          const shell::DownloadQuery& query);

}  // namespace calvorine_lib
