/*
 * Pairs this computer with the account: it registers a machine, trades the pairing code for a
 * credential and saves the runner's config. pair_this_computer() drives the steps, with
 * pairing_url() picking the address out of the returned command, redeem_pairing_code() making the
 * exchange and carry_over() keeping earlier local settings. The config file is written last, so a
 * failure before that leaves the existing one as it was. A failed redemption also tries to remove
 * the new registration.
 */
#include "local_runner/pairing.h"

#include "account/machines.h"
#include "http_client/http.h"
#include "json/codec.h"
#include "json/source.h"
#include "json/value.h"
#include "util/text.h"

namespace calvorine_lib::local_runner {

namespace sh = calvorine_machine::self_hosted;
namespace json = calvorine_core::json;
using net::mirror::Client;

namespace {

// A fixed set of blanks, so splitting doesn't depend on the locale and bytes above 127 count as
// part of a word.
bool pairing_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A value that isn't an object, a missing key and a member that isn't a string all give nothing;
// an empty string counts as found.
std::optional<std::string> text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->as_string();
}

}  // namespace

// Splits on blanks and looks only at the word right after the first "pair". "tool pair URL extra"
// gives URL, while "tool pair --flag URL" gives nothing because "--flag" doesn't start with
// "http".
std::optional<std::string> pairing_url(std::string_view command) {
  bool after_pair = false;
  std::size_t at = 0;
  while (at < command.size()) {
    while (at < command.size() && pairing_blank(command[at])) ++at;
    if (at == command.size()) break;
    std::size_t end = at;
    while (end < command.size() && !pairing_blank(command[end])) ++end;
    const std::string_view word = command.substr(at, end - at);
    if (after_pair) {
      if (word.size() >= 4 && word.starts_with("http")) return std::string(word);
      return std::nullopt;
    }
    after_pair = word == "pair";
    at = end;
  }
  return std::nullopt;
}

// The control plane URL, machine id, name and credential come from the new pairing; the fields
// copied below are this computer's own settings, which pairing again must not reset.
sh::Config carry_over(sh::Config fresh, const std::optional<sh::Config>& existing) {
  if (!existing) return fresh;
  fresh.mode = existing->mode;
  fresh.concurrency = existing->concurrency;
  fresh.image = existing->image;
  fresh.bases = existing->bases;
  fresh.containerRuntime = existing->containerRuntime;
  fresh.claudeTokenFile = existing->claudeTokenFile;
  return fresh;
}

Result<sh::Config> redeem_pairing_code(std::string_view base_text, std::string_view code, long timeout_seconds) {
  // Trailing slashes go, so that adding the path, which starts with its own slash, doesn't double
  // it.
  std::string base(base_text);
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HttpRequest req;
  req.url = base + "/v1/self-hosted/pair";
  req.headers = {"Content-Type: application/json"};
  req.post_body = json::to_text(json::Value(json::Object{{"code", json::Value(sh::trim_space(code))}}));
  req.timeout_seconds = timeout_seconds;
  const net::HttpExchange answer = net::exchange(req);
  // Status 0 means no HTTP response arrived. The message takes the most detailed reason there is:
  // the fault's detail, then the fault, then "no answer".
  if (!answer.started || answer.status == 0) {
    return std::unexpected(base + " did not answer: " +
                           answer.fault_detail.value_or(answer.fault.value_or("no answer")));
  }
  // An empty or unreadable body reads as null, so nothing is found in it.
  json::Value body;
  // A body that came with a fault is ignored even if it parses, as it may be cut short.
  if (auto parsed = json::parse(answer.body); parsed && !answer.fault) body = std::move(*parsed);
  if (answer.status < 200 || answer.status > 299) {
    // The server's own reason is shown as it stands; the status text is only for a refusal without
    // one.
    if (auto reason = text_member(body, "reason")) return std::unexpected(*reason);
    return std::unexpected(base + " refused the pairing code (" + net::status_text(answer.status) + ")");
  }
  sh::Config fresh;
  // The URL falls back to the address just used and the name to empty. Machine id and credential
  // have no fallback, so an answer lacking either is an error even with a 2xx status.
  fresh.controlPlaneUrl = text_member(body, "controlPlaneUrl").value_or(base);
  auto machine_id = text_member(body, "machineId");
  if (!machine_id) return std::unexpected(std::string("the control plane answered without a machine id"));
  fresh.machineId = std::move(*machine_id);
  fresh.name = text_member(body, "name").value_or("");
  auto credential = text_member(body, "credential");
  if (!credential) return std::unexpected(std::string("the control plane answered without a credential"));
  fresh.credential = std::move(*credential);
  return fresh;
}

Result<void> pair_this_computer(commands::AppState& state, std::string name, const PairTimeouts& timeouts) {
  const std::string trimmed = calvorine_core::util::trim(name);
  // A name of blanks only ends here, before anything is registered.
  if (trimmed.empty()) return std::unexpected(std::string(kNameThisComputer));
  auto registered = commands::with_account_control_plane(
      state, [&](const Client& c) { return c.pair_self_hosted_machine(trimmed); }, timeouts.registration_seconds);
  if (!registered) return std::unexpected(std::move(registered).error());
  const auto code = text_member(*registered, "pairingCode");
  if (!code) return std::unexpected(std::string(kNoPairingCode));
  std::optional<std::string> base;
  // The address in the command is preferred; the configured control plane is used only when the
  // command is missing or holds no address.
  if (auto command = text_member(*registered, "command")) base = pairing_url(*command);
  if (!base) base = net::mirror::control_plane_url();
  if (!base) return std::unexpected(std::string(commands::kNoControlPlane));
  const auto path = sh::default_config_path();

  auto fresh = redeem_pairing_code(*base, *code, timeouts.redemption_seconds);
  if (!fresh) {
    const json::Value* machine = registered->is_object() ? registered->find("machine") : nullptr;
    // Without a machine id in the answer there is nothing to remove by. In both cases the caller
    // gets the redemption's error.
    if (auto id = machine != nullptr ? text_member(*machine, "id") : std::nullopt) {
      // The registration no runner will redeem leaves the account; its own outcome changes nothing.
      (void)commands::with_account_control_plane(
          state, [&](const Client& c) { return c.remove_self_hosted_machine(*id); }, timeouts.registration_seconds);
    }
    return std::unexpected(std::move(fresh).error());
  }
  std::optional<sh::Config> existing;
  // Loaded before the save, which writes to the same path. If the load fails, for example on a
  // first pairing, the new config is saved with its own settings.
  if (auto loaded = sh::load_config(path)) existing = std::move(*loaded);
  if (auto saved = sh::save_config(path, carry_over(std::move(*fresh), existing)); !saved) {
    return std::unexpected(saved.error().display());
  }
  return {};
}

Result<void> local_runner_pair(commands::AppState& state, std::string name) {
  return pair_this_computer(state, std::move(name), PairTimeouts{});
}

}  // namespace calvorine_lib::local_runner
