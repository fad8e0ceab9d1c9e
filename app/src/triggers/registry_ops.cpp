/*
 * Wraps the trigger store so that callers pass the application state and never handle a
 * connection. Reads and writes go through one small helper that borrows the connection for the
 * length of a lambda, and the work that must not be split sits inside one such lambda. The
 * scheduler's pass reaches the same functions through an adapter, taking the lock anew for each
 * question, so the lock is free while triggers are being fired.
 */
#include "triggers/registry_ops.h"

#include "actions/registry_ops.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "triggers/board.h"

namespace calvorine_lib::triggers {

namespace stored_triggers = store::triggers;
namespace sqlite = calvorine_core::store::sqlite;

namespace {

// `f` runs with the state's lock held and gets the open connection; its result is handed back as
// it is. Inside `f` call the store functions that take a connection, because the functions of this
// namespace that take the state would ask for the lock again.
template <class F>
auto registry(AppState& state, F&& f) {
  return state.with_registry([&](store::Registry& reg) { return f(reg.connection()); });
}

// `sql` has one parameter, ?1. The number of rows touched is not looked at, so an id that matches
// nothing is a success.
OpResult<void> run_with_id(sqlite::Connection& db, const char* sql, const std::string& id) {
  auto st = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(st.bind(1, id));
  CV_TRY(st.step());
  return {};
}

}  // namespace

OpResult<std::vector<StoredTrigger>> project_triggers(AppState& state, const std::string& project_id) {
  return registry(state, [&](sqlite::Connection& db) {
    return stored_triggers::query(db, stored_triggers::Listing::OfProject, {project_id});
  });
}

OpResult<std::vector<StoredTrigger>> known_project_triggers(AppState& state, const std::string& project_id) {
  return registry(state, [&](sqlite::Connection& db) -> OpResult<std::vector<StoredTrigger>> {
    // Called for its error alone. Both reads share one locked run, so the project cannot be
    // removed through the state between the check and the listing.
    CV_TRY_VOID(store::registry::get_project(db, project_id));
    return stored_triggers::query(db, stored_triggers::Listing::OfProject, {project_id});
  });
}

// The entries are shared and const, so the scheduler can go on reading them after the lock is
// released.
OpResult<std::shared_ptr<const TickEntries>> tick_triggers(AppState& state) {
  return registry(state, [&](sqlite::Connection& db) { return tick_entries(db); });
}

OpResult<std::vector<StoredTrigger>> all_triggers(AppState& state) {
  return registry(state, [&](sqlite::Connection& db) { return stored_triggers::list_all(db); });
}

OpResult<std::vector<TriggerFire>> fire_history(AppState& state, const std::string& project_id,
                                                const std::optional<std::string>& trigger_id, std::int64_t limit) {
  return registry(state, [&](sqlite::Connection& db) {
    if (trigger_id) return stored_triggers::fires_where(db, stored_triggers::FireFilter::Trigger, *trigger_id, limit);
    return stored_triggers::fires_where(db, stored_triggers::FireFilter::Project, project_id, limit);
  });
}

OpResult<std::optional<StoredTrigger>> trigger(AppState& state, const std::string& trigger_id) {
  return registry(state, [&](sqlite::Connection& db) { return stored_triggers::get(db, trigger_id); });
}

OpResult<std::optional<store::templates::TaskTemplate>> make_task_template(AppState& state,
                                                                          const std::string& template_id) {
  return registry(state, [&](sqlite::Connection& db) { return store::templates::get(db, template_id); });
}

OpResult<std::optional<std::string>> last_started_task(AppState& state, const std::string& trigger_id) {
  return registry(state, [&](sqlite::Connection& db) { return stored_triggers::last_started_task(db, trigger_id); });
}

OpResult<void> save_trigger(AppState& state, const Trigger& trigger, std::int64_t now) {
  return registry(state, [&](sqlite::Connection& db) { return stored_triggers::save(db, trigger, now); });
}

OpResult<void> delete_trigger(AppState& state, const std::string& trigger_id) {
  return registry(state, [&](sqlite::Connection& db) -> OpResult<void> {
    // Each statement commits by itself, so if the second one fails the trigger is still there and
    // the delete can be repeated.
    CV_TRY_VOID(run_with_id(db, "DELETE FROM trigger_fires WHERE trigger_id = ?1", trigger_id));
    return run_with_id(db, "DELETE FROM triggers WHERE id = ?1", trigger_id);
  });
}

OpResult<void> set_triggers_paused(AppState& state, bool paused, std::int64_t now) {
  return registry(state, [&](sqlite::Connection& db) -> OpResult<void> {
    CV_TRY_VOID(store::registry::set_triggers_paused(db, paused));
    // Pausing leaves the armed times alone. Resuming moves them: with a slot at 10:00 and a resume
    // at 11:00, the trigger is armed from 11:00 and the 10:00 slot lies behind it.
    if (paused) return {};
    return stored_triggers::rearm_all(db, now);
  });
}

OpResult<void> set_armed_at(AppState& state, const std::string& trigger_id, std::int64_t at) {
  return registry(state, [&](sqlite::Connection& db) -> OpResult<void> {
    // Parameters are bound by number, not by their place in the text: ?1 is the id and ?2 the
    // time. A trigger deleted meanwhile matches no row, which is no error.
    auto st = CV_TRY(db.prepare("UPDATE triggers SET armed_at = ?2 WHERE id = ?1"));
    CV_TRY_VOID(st.bind(1, trigger_id));
    CV_TRY_VOID(st.bind(2, at));
    CV_TRY(st.step());
    return {};
  });
}

OpResult<void> keep_fire(AppState& state, const TriggerFire& fire) {
  return registry(state, [&](sqlite::Connection& db) { return stored_triggers::record_fire(db, fire); });
}

OpResult<bool> triggers_paused(AppState& state) { return actions::switch_on(state, "triggers_paused"); }

namespace {

// Answers the scheduler from the registry, one locked run per call. The registry may change
// between two calls, so an entry can name a trigger that has since been deleted; arming it then
// changes nothing, and firing it reads the trigger again.
class StateTicks : public calvorine_machine::trigger::scheduler::TickRegistry {
 public:
  explicit StateTicks(AppState& state) : state_(state) {}
  OpResult<bool> paused() override { return triggers_paused(state_); }
  OpResult<std::shared_ptr<const TickEntries>> entries() override { return tick_triggers(state_); }
  OpResult<void> set_armed_at(const std::string& trigger_id, std::int64_t at) override {
    // The namespace is needed, since the member of the same name hides the free function.
    return triggers::set_armed_at(state_, trigger_id, at);
  }

 private:
  AppState& state_;
};

}  // namespace

OpResult<void> tick(AppState& state, const TickHooks& hooks, std::int64_t now) {
  // Holds just a reference to the state and lives for this one pass.
  StateTicks registry(state);
  return calvorine_machine::trigger::scheduler::tick(registry, hooks, now);
}

OpResult<std::vector<TriggerSummary>> board_of_project(AppState& state, const store::registry::Project& project,
                                                       const std::vector<StoredTrigger>& triggers) {
  return registry(state, [&](sqlite::Connection& db) { return board(db, project, triggers); });
}

}  // namespace calvorine_lib::triggers
