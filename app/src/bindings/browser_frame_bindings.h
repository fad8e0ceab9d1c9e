// The binding of "browser_frame_url": the URL the page's in-app frame loads for a development
// server (its proxy's address, or the URL unchanged). Runs on a job worker; the proxy's listeners
// run on their own thread.
#pragma once

#include <string>

#include "lib/app.h"
#include "state/common.h"

namespace calvorine_lib::commands {

CmdResult<std::string> browser_frame_url(App& app, std::string url);

}  // namespace calvorine_lib::commands
