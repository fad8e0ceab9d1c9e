// The stand-in cloud service for the benchmarks that talk to it: started once per run as a child
// process on its own loopback port, with its token control. Set-up code of one benchmark thread.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "bench_support.h"
#include "http_client/http.h"
#include "json/source.h"
#include "process/spawn.h"

namespace calvorine_bench {

// The service, started once for the run; its address is the line it prints.
struct Cloud {
  std::optional<calvorine_core::process::Child> child;
  std::string url;
  Cloud() {
    calvorine_core::process::Command cmd;
    cmd.argv = {CALVORINE_FAKE_CLOUD};
    cmd.stderr_mode = calvorine_core::process::Stderr::null;
    auto started = calvorine_core::process::Child::start(cmd);
    if (!started) die("the stand-in cloud service did not start");
    child.emplace(std::move(*started));
    std::string line;
    while (line.find('\n') == std::string::npos) {
      pollfd p{child->stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0) die("the stand-in cloud service printed no address");
      char buf[256];
      const ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf);
      if (n <= 0) die("the stand-in cloud service ended");
      line.append(buf, static_cast<std::size_t>(n));
    }
    const auto at = line.find("http://");
    if (at == std::string::npos) die("no address in: " + line);
    url = line.substr(at, line.find('\n') - at);
  }
  std::string token(const std::string& email) const {
    calvorine_lib::net::HttpRequest req;
    req.url = url + "/__control/token";
    req.headers = {"Content-Type: application/json"};
    req.post_body = R"({"email":")" + email + R"(","ttlMs":86400000})";
    auto answer = calvorine_lib::net::exchange(req);
    auto v = calvorine_core::json::parse(answer.body);
    const auto* t = v ? v->find("token") : nullptr;
    if (t == nullptr || !t->is_string()) die("no token from the stand-in service");
    return t->as_string();
  }
};

}  // namespace calvorine_bench
