/*
 * Runs a push that authenticates through an HTTP header set in git's environment, after checking
 * the words meant for the command line.
 */
#include "git/token_push.h"

namespace calvorine_machine::git {

GitOptions with_bearer_token(const std::string& token, GitOptions options) {
  options.network = true;
  // The count tells git how many numbered pairs to read, starting at 0; a second setting would
  // need a count of 2 and the suffix _1.
  options.env.emplace_back("GIT_CONFIG_COUNT", "1");
  options.env.emplace_back("GIT_CONFIG_KEY_0", "http.extraHeader");
  options.env.emplace_back("GIT_CONFIG_VALUE_0", "Authorization: Bearer " + token);
  return options;
}

Result<void> push_with_token(const std::string& dir, const std::string& remote, const std::string& branch,
                             const std::string& remote_ref, const std::string& token) {
  CV_TRY_VOID(plain_word(remote, "remote name"));
  CV_TRY_VOID(plain_word(branch, "branch name"));
  CV_TRY_VOID(plain_word(remote_ref, "branch name"));
  auto pushed = git_with(dir, {"push", "--quiet", remote, branch + ":" + remote_ref}, with_bearer_token(token));
  if (pushed) return {};
  std::string text = pushed.error().display();
  // An empty token would be found at every position and the loop would never end.
  if (!token.empty()) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) text.replace(at, token.size(), "***");
  }
  return std::unexpected(StoreError::other(text));
}

}  // namespace calvorine_machine::git
