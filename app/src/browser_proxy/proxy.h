// The local browser proxy: one HTTP/1.1 listener on 127.0.0.1 per development-server origin, on
// the first free port of the frame range (ports.h), made on first demand and kept for the process's life, relaying each browser connection to its server
// with the heads rewritten (heads.h). `frame_url` and `proxy_for` may be called from any thread;
// the listeners and their connections run on the proxy's own Asio thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "browser_proxy/heads.h"

namespace calvorine_lib::browser_proxy {

// The URL the in-app frame is to load: a local development server's URL turned to its proxy,
// anything else unchanged; an error text ("frame proxy: …") when no listener could be made.
std::expected<std::string, std::string> frame_url(std::string_view url);

// The port of the proxy that serves `target`, its listener made when it has none yet; "frame
// proxy: …" when the range has no free port.
std::expected<std::uint16_t, std::string> proxy_for(const Target& target);

// Closes every listener and forgets its origin, so that their ports are free again; connections
// under way go on to their end. For tests, which start many development servers in one process
// and share the frame range with every other process on the machine.
void close_all();

}  // namespace calvorine_lib::browser_proxy
