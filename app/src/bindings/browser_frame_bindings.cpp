/*
 * Passes a successful frame URL through and wraps the proxy's plain error text in a StoreError.
 */
#include "bindings/browser_frame_bindings.h"

#include "browser_proxy/proxy.h"

namespace calvorine_lib::commands {

CmdResult<std::string> browser_frame_url(App&, std::string url) {
  auto answer = browser_proxy::frame_url(url);
  if (!answer) return std::unexpected(StoreError::other(answer.error()));
  return *answer;
}

}  // namespace calvorine_lib::commands
