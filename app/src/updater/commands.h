// The self-update commands of the settings page: check for an update, download it, install it,
// or all in one, from the feed and key of the context's plugin settings. Run on the job pool; one
// process-wide updater per feed keeps what they found.
#pragma once

#include <expected>

#include "lib/app.h"
#include "updater/updater.h"

namespace calvorine_lib::updater::commands {

std::expected<CheckAnswer, UpdateError> updater_check(App& app);
std::expected<DownloadAnswer, UpdateError> updater_download(App& app);
std::expected<InstallAnswer, UpdateError> updater_install(App& app);
std::expected<InstallAnswer, UpdateError> updater_download_and_install(App& app);

}  // namespace calvorine_lib::updater::commands
