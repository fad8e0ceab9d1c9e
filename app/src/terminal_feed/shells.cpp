#include "terminal_feed/shells.h"

#include "json/value.h"
#include "json/write.h"
#include "lib/app.h"

namespace calvorine_lib::terminals {

namespace json = calvorine_core::json;

namespace {

// {"shellId": id, key: value}, in that order.
std::string id_first(const std::string& id, std::string_view key, std::string_view value) {
  std::string out = "{";
  json::write_key(out, "shellId", false);
  json::write_string(out, id);
  json::write_key(out, key, true);
  json::write_string(out, value);
  out += '}';
  return out;
}

}  // namespace

Result<ShellHandle> open(App& app, const std::filesystem::path& dir, const std::string& label, std::uint16_t rows,
                         std::uint16_t cols) {
  shell::Shell* pages = &app.shell();
  calvorine_machine::terminals::Sink sink;
  // Written as text: the id goes first, as the page reads it, where a value would sort it last.
  sink.output = [pages](const std::string& id, std::string text) {
    pages->emit_all_text("shell://output", id_first(id, "data", text));
  };
  sink.exit = [pages](const std::string& id, const std::string& reason) {
    pages->emit_all_text("shell://exit", id_first(id, "reason", reason));
  };
  return calvorine_machine::terminals::open(dir, label, rows, cols, std::move(sink));
}

}  // namespace calvorine_lib::terminals
