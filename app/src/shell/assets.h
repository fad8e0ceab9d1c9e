// The web assets the shell serves, by path ("/index.html"), and the small page built in until the
// full interface is embedded. Plain values; read from any thread once built.
#pragma once

#include <map>
#include <string>

namespace calvorine_lib::shell {

struct Asset {
  std::string content_type;
  std::string body;
};

using Assets = std::map<std::string, Asset, std::less<>>;

// The built-in page: shows that the program is up, calls a command, shows the events it gets,
// reports its window's geometry and offers the menu.
Assets builtin_assets();

}  // namespace calvorine_lib::shell
