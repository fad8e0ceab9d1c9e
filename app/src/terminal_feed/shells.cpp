#include "terminal_feed/shells.h"

#include "json/value.h"
#include "lib/app.h"

namespace calvorine_lib::terminals {

namespace json = calvorine_core::json;

Result<ShellHandle> open(App& app, const std::filesystem::path& dir, const std::string& label, std::uint16_t rows,
                         std::uint16_t cols) {
  shell::Shell* pages = &app.shell();
  calvorine_machine::terminals::Sink sink;
  sink.output = [pages](const std::string& id, std::string text) {
    pages->emit_all("shell://output",
                    json::Value::object({{"shellId", json::Value(id)}, {"data", json::Value(std::move(text))}}));
  };
  sink.exit = [pages](const std::string& id, const std::string& reason) {
    pages->emit_all("shell://exit", json::Value::object({{"shellId", json::Value(id)}, {"reason", json::Value(reason)}}));
  };
  return calvorine_machine::terminals::open(dir, label, rows, cols, std::move(sink));
}

}  // namespace calvorine_lib::terminals
