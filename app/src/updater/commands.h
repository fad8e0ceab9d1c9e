// The self-update commands of the settings page: check for an update, download it, install it,
// or all in one. Run on the job pool; the one process-wide updater keeps what they found.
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
