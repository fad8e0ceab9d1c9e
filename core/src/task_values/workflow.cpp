/*
 * Gives the state value its JSON shape, names the task states for display, and reads typed values
 * out of a command's arguments. The argument readers share one path: `arg_value` looks up the key,
 * `json::from_value` decodes what it finds, and a failure is worded by `invalid_args` so that it
 * names both the command and the key.
 */
#include "task_values/workflow.h"

#include "json/record.h"

namespace calvorine_core::json {
template <>
constexpr auto record<domain::StateValue> =
    record_def("variant FieldValue::State", field("state", &domain::StateValue::state),
               field("reason", &domain::StateValue::reason).omit_none().or_default());
}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(StateValue)

std::string_view display_name(TaskState s) {
  // The enum's value is the index, so the names must stay in the order of `TaskState`, and a new
  // state needs its name at the same position. Value 3 gives "InProgress".
  static constexpr std::string_view kNames[] = {"Backlog",  "Todo",
                                                "Planning", "InProgress",
                                                "InReview", "ChangesRequested",
                                                "NeedsAttention", "OnHold",
                                                "Done",     "Canceled"};
  return kNames[static_cast<std::size_t>(s)];
}

// The key comes before the command in the text, the reverse of the parameters: command "move", key
// "state" and reason "bad" give "invalid args `state` for command `move`: bad".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

namespace {

json::Error invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return json::Error(invalid_args_text(command, key, reason));
}

// The value under `key`, or the refusal when it cannot be there; nullptr when the key is absent.
json::Result<const json::Value*> arg_value(const CommandArgs& args, std::string_view command, std::string_view key) {
  // Reported as an error rather than as an absent key, which `optional_states_arg` would otherwise
  // accept as none.
  if (args.bytes_payload) {
    return std::unexpected(invalid_args(command, key,
                                        "command " + std::string(command) + " expected a value for key " +
                                            std::string(key) + " but the IPC call used a bytes payload"));
  }
  return args.value.find(key);
}

template <class T>
json::Result<T> required_arg(const CommandArgs& args, std::string_view command, std::string_view key) {
  const json::Value* v = CV_TRY(arg_value(args, command, key));
  // Only an absent key is refused here; a key that holds null goes on to the decoder, which
  // decides for the type `T`.
  if (v == nullptr) {
    return std::unexpected(invalid_args(
        command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto r = json::from_value<T>(*v);
  if (!r) return std::unexpected(invalid_args(command, key, r.error().message()));
  return std::move(r).value();
}

}  // namespace

json::Result<TaskState> required_state_arg(const CommandArgs& args, std::string_view command, std::string_view key) {
  return required_arg<TaskState>(args, command, key);
}

json::Result<Priority> required_priority_arg(const CommandArgs& args, std::string_view command, std::string_view key) {
  return required_arg<Priority>(args, command, key);
}

json::Result<std::optional<std::vector<TaskState>>> optional_states_arg(const CommandArgs& args,
                                                                         std::string_view command,
                                                                         std::string_view key) {
  const json::Value* v = CV_TRY(arg_value(args, command, key));
  // An absent key succeeds with none, unlike in `required_arg`. A value that is there but does not
  // decode is still refused, not dropped.
  if (v == nullptr) return std::optional<std::vector<TaskState>>{};
  auto r = json::from_value<std::optional<std::vector<TaskState>>>(*v);
  if (!r) return std::unexpected(invalid_args(command, key, r.error().message()));
  return std::move(r).value();
}

}  // namespace calvorine_core::domain
