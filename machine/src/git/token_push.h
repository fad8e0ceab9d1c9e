// Pushing with a minted access token: the token reaches git only through this child's environment
// (one http.extraHeader entry under GIT_CONFIG_COUNT), never its argument words, so it shows in no
// process listing, log line or error text. Blocking; any thread; no shared state.
#pragma once

#include <string>

#include "git/runner.h"

namespace calvorine_machine::git {

// The options of a network run that sends `token` as a bearer header; prompts stay off.
GitOptions with_bearer_token(const std::string& token, GitOptions options = {});
// "push --quiet <remote> <branch>:<remote_ref>" carrying the token; a failure's text has the
// token cut out, should git ever echo it.
Result<void> push_with_token(const std::string& dir, const std::string& remote, const std::string& branch,
                             const std::string& remote_ref, const std::string& token);

}  // namespace calvorine_machine::git
