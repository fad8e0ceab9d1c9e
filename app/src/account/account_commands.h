// The person's sign-in commands: register, sign in, reload the profile, sign out, show the account,
// and which credential store keeps the tokens. Each runs on a job worker (`get_account` and the store's
// name on the main loop); none keeps state of its own.
#pragma once

#include <optional>
#include <string>

#include "account/account.h"
#include "lib/app.h"
#include "state/state.h"

namespace calvorine_lib::commands {

AccountResult<Account> account_register(AppState& state, std::string server_url, std::string email,
                                        std::string password, std::optional<std::string> name);
AccountResult<Account> account_login(AppState& state, std::string server_url, std::string email, std::string password);
AccountResult<std::optional<Account>> account_refresh(AppState& state);
AccountResult<void> account_logout(AppState& state);
AccountResult<std::optional<Account>> get_account(AppState& state);
// The same, bound on the main loop.
AccountResult<std::optional<Account>> get_account_command(App& app);

// "keyring" (the desktop's Secret Service) or "file" (the 0600 file in the data folder).
struct CredentialStoreInfo {
  std::string kind;
  std::string description;
};
CALVORINE_JSON_RECORD_CODEC(CredentialStoreInfo)
AccountResult<CredentialStoreInfo> credential_store_info(App& app);

}  // namespace calvorine_lib::commands
