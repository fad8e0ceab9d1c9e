#include "lib/tracker_bindings.h"

#include <array>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/analyzer_offers.h"
#include "commands/github.h"
#include "commands/linear.h"
#include "commands/texts.h"
#include "commands/texts_trackers.h"
#include "commands/tracker_offers.h"

namespace calvorine_lib::tracker_bindings {

namespace {

using commands::AppState;
using dispatch::Command;
using dispatch::Key;
using dispatch::Kind;

template <class F>
struct work_signature;
template <class R, class... A>
struct work_signature<R (*)(AppState&, A...)> {
  using args = std::tuple<std::remove_cvref_t<A>...>;
};

using Interrupted = std::string (*)(std::string_view);

// The frame: the state (its absence answered before any key is read), the keys in parameter order
// (the first refusal is the whole answer), then the work; a work that throws answers `interrupted`
// with the reason instead of taking the worker down.
template <auto Fn, Interrupted interrupted, Key... Keys>
void bound(App& app, shell::Invocation&& inv) {
  using Args = typename work_signature<decltype(Fn)>::args;
  static_assert(std::tuple_size_v<Args> == sizeof...(Keys), "one key per parameter");
  AppState* state = app.try_state();
  if (state == nullptr) {
    inv.reject(commands::texts::state_not_managed("state", inv.command()));
    return;
  }
  constexpr std::string_view keys[] = {Keys.view()..., std::string_view()};
  std::optional<std::string> refusal;
  auto decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::tuple<std::optional<std::tuple_element_t<I, Args>>...> out;
    [[maybe_unused]] auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      if (refusal) return;
      if (inv.args().bytes_payload) {
        refusal = shell::invalid_args_text(inv.command(), keys[J], commands::texts::bytes_payload(inv.command(), keys[J]));
        return;
      }
      auto r = dispatch::arg<std::tuple_element_t<J, Args>>(inv, keys[J]);
      if (!r) refusal = std::move(r).error();
      else std::get<J>(out) = std::move(r).value();
    };
    (one(std::integral_constant<std::size_t, I>{}), ...);
    return out;
  }(std::make_index_sequence<std::tuple_size_v<Args>>{});
  if (refusal) {
    inv.reject(*refusal);
    return;
  }
  try {
    auto result = std::apply([&](auto&&... a) { return Fn(*state, std::move(*a)...); }, std::move(decoded));
    dispatch::answer(inv, std::move(result));
  } catch (const std::exception& e) {
    inv.reject(interrupted(e.what()));
  } catch (...) {
    inv.reject(interrupted("unknown failure"));
  }
}

std::string call_interrupted(std::string_view why) { return commands::texts::call_interrupted(why); }
std::string frameworks_interrupted(std::string_view why) { return commands::texts::reading_frameworks_interrupted(why); }
std::string creating_interrupted(std::string_view why) { return commands::texts::creating_task_interrupted(why); }

constexpr Interrupted kCall = &call_interrupted;

constexpr std::array kCommands{
    // ---- Tracker offers and sweeps ----
    Command{"list_tracker_offers", Kind::Async, &bound<&commands::list_tracker_offers, kCall, "projectId">},
    Command{"accept_tracker_offer", Kind::Async,
            &bound<&commands::accept_tracker_offer, kCall, "projectId", "tracker", "key">},
    Command{"dismiss_tracker_offer", Kind::Async,
            &bound<&commands::dismiss_tracker_offer, kCall, "projectId", "tracker", "key">},
    Command{"restore_tracker_offers", Kind::Sync,
            &bound<&commands::restore_tracker_offers, kCall, "projectId", "tracker">},
    Command{"sync_tracker", Kind::Async, &bound<&commands::sync_tracker, kCall, "projectId">},
    Command{"sync_tracked_task", Kind::Async, &bound<&commands::sync_tracked_task, kCall, "projectId", "taskId">},
    // ---- GitHub ----
    Command{"search_github_issues", Kind::Async, &bound<&commands::search_github_issues, kCall, "projectId", "query">},
    Command{"import_github_issue", Kind::Async, &bound<&commands::import_github_issue, kCall, "projectId", "number">},
    Command{"import_all_github_issues", Kind::Async, &bound<&commands::import_all_github_issues, kCall, "projectId">},
    Command{"create_github_pr", Kind::Async, &bound<&commands::create_github_pr, kCall, "projectId", "taskId">},
    Command{"get_github_repo", Kind::Sync, &bound<&commands::get_github_repo, kCall, "projectId">},
    Command{"set_github_repo", Kind::Sync, &bound<&commands::set_github_repo, kCall, "projectId", "repo">},
    // ---- Linear ----
    Command{"import_linear_issue", Kind::Async, &bound<&commands::import_linear_issue, kCall, "projectId", "issueId">},
    Command{"import_all_linear_issues", Kind::Async, &bound<&commands::import_all_linear_issues, kCall, "projectId">},
    Command{"sync_linear_issue", Kind::Async, &bound<&commands::sync_linear_issue, kCall, "projectId", "issueId">},
    Command{"sync_all_linear_issues", Kind::Async, &bound<&commands::sync_all_linear_issues, kCall, "projectId">},
    // ---- Analyzer offers ----
    Command{"list_analyzer_offers", Kind::Async,
            &bound<&commands::list_analyzer_offers, &frameworks_interrupted, "projectId">},
    Command{"offer_analyzer_task", Kind::Async,
            &bound<&commands::offer_analyzer_task, &creating_interrupted, "projectId", "key">},
    Command{"dismiss_analyzer_offer", Kind::Sync,
            &bound<&commands::dismiss_analyzer_offer, kCall, "projectId", "key">},
};

}  // namespace

std::span<const dispatch::Command> commands() { return kCommands; }

}  // namespace calvorine_lib::tracker_bindings
