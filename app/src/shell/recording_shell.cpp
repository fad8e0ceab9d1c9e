#include "shell/recording_shell.h"

#include <algorithm>

namespace calvorine_lib::shell {

RecordingShell::Window& RecordingShell::add_window(std::string label) {
  Window w;
  w.label = label;
  w.spec.label = std::move(label);
  windows_.push_back(std::move(w));
  return windows_.back();
}

RecordingShell::Window* RecordingShell::window(std::string_view label) {
  for (auto& w : windows_) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

void RecordingShell::set_focus(std::string_view label) {
  for (auto& w : windows_) w.focused = (w.label == label);
}

void RecordingShell::drop_window(std::string_view label) {
  std::erase_if(windows_, [&](const Window& w) { return w.label == label; });
}

std::vector<RecordingShell::Emitted> RecordingShell::emitted() const {
  std::lock_guard lock(emit_mu_);
  return emitted_;
}

Result<std::vector<Monitor>> RecordingShell::monitors() {
  if (!monitor_list) return std::unexpected(Error("monitors cannot be listed"));
  return *monitor_list;
}

std::vector<std::string> RecordingShell::window_labels() {
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w.label);
  return out;
}

bool RecordingShell::has_window(std::string_view label) { return window(label) != nullptr; }

template <class T>
Result<T> RecordingShell::query(std::string_view label, const char* what, T Window::*member) {
  Window* w = window(label);
  if (w == nullptr) return std::unexpected(Error("no window " + std::string(label)));
  if (w->failing.contains(what)) return std::unexpected(Error(std::string(what) + " query failed"));
  return w->*member;
}

Result<bool> RecordingShell::is_focused(std::string_view l) { return query(l, "focused", &Window::focused); }
Result<bool> RecordingShell::is_maximized(std::string_view l) { return query(l, "maximized", &Window::maximized); }
Result<bool> RecordingShell::is_minimized(std::string_view l) { return query(l, "minimized", &Window::minimized); }
Result<bool> RecordingShell::is_fullscreen(std::string_view l) { return query(l, "fullscreen", &Window::fullscreen); }
Result<double> RecordingShell::scale_factor(std::string_view l) { return query(l, "scale", &Window::scale); }
Result<PhysicalPosition> RecordingShell::outer_position(std::string_view l) {
  return query(l, "position", &Window::position);
}
Result<PhysicalSize> RecordingShell::inner_size(std::string_view l) { return query(l, "size", &Window::size); }

Result<void> RecordingShell::build_window(const WindowSpec& spec) {
  if (fail_build.contains(spec.label)) return std::unexpected(Error("cannot build " + spec.label));
  if (has_window(spec.label)) return std::unexpected(Error("a window with the label `" + spec.label + "` already exists"));
  built.push_back(spec);
  Window& w = add_window(spec.label);
  w.spec = spec;
  w.maximized = spec.maximized;
  w.fullscreen = spec.fullscreen;
  w.size = PhysicalSize{static_cast<std::uint64_t>(spec.width), static_cast<std::uint64_t>(spec.height)};
  if (spec.x && spec.y) w.position = PhysicalPosition{static_cast<std::int64_t>(*spec.x), static_cast<std::int64_t>(*spec.y)};
  return {};
}

Result<void> RecordingShell::focus(std::string_view label) {
  focus_calls.emplace_back(label);
  if (!has_window(label)) return std::unexpected(Error("no window " + std::string(label)));
  set_focus(label);
  return {};
}

Result<void> RecordingShell::close(std::string_view label) {
  if (!has_window(label)) return std::unexpected(Error("no window " + std::string(label)));
  closed.emplace_back(label);
  drop_window(label);
  return {};
}

Result<void> RecordingShell::emit_to(std::string_view label, std::string_view event,
                                     const calvorine_core::json::Value& payload) {
  if (fail_emit.contains(std::string(label))) return std::unexpected(Error("the page does not listen"));
  std::lock_guard lock(emit_mu_);
  emitted_.push_back(Emitted{std::string(label), std::string(event), payload, {}});
  return {};
}

void RecordingShell::emit_all(std::string_view event, const calvorine_core::json::Value& payload) {
  std::lock_guard lock(emit_mu_);
  emitted_.push_back(Emitted{"*", std::string(event), payload, {}});
}

void RecordingShell::emit_all_text(std::string_view event, std::string_view payload) {
  auto value = calvorine_core::json::parse(payload);
  std::lock_guard lock(emit_mu_);
  emitted_.push_back(Emitted{"*", std::string(event), value.value_or(calvorine_core::json::Value()), std::string(payload)});
}

Result<void> RecordingShell::notify(std::string_view title, std::string_view body) {
  if (fail_notify) return std::unexpected(Error("notifications are refused"));
  notifications.emplace_back(title, body);
  return {};
}

Result<void> RecordingShell::open(std::string_view target) {
  if (target.empty() || target.front() == '-') return std::unexpected(Error("refused"));
  opened.emplace_back(target);
  return {};
}

}  // namespace calvorine_lib::shell
