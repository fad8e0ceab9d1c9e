// The judgement service on 127.0.0.1 for tests: scripted answers given in turn (the last one
// repeats), every request body kept. The server's thread and the test's share it under `mu_`.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace calvorine_test {

class FakeJudge {
 public:
  FakeJudge() {
    server_.Post("/v1/systemone", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      bodies_.push_back(req.body);
      auth_ = req.get_header_value("Authorization");
      const std::size_t turn = std::min(served_++, answers_.size() - 1);
      res.status = status_;
      res.set_content(answers_[turn], "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeJudge() {
    server_.stop();
    thread_.join();
  }
  void answer(int status, std::string body) { answers(status, {std::move(body)}); }
  void answers(int status, std::vector<std::string> bodies) {
    std::lock_guard lock(mu_);
    status_ = status;
    answers_ = std::move(bodies);
    served_ = 0;
  }
  // The last request's body (empty when none came) and its authorization header.
  std::pair<std::string, std::string> last() {
    std::lock_guard lock(mu_);
    return {bodies_.empty() ? std::string() : bodies_.back(), auth_};
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;  // guards status_, answers_, served_, bodies_, auth_
  int status_ = 200;
  std::vector<std::string> answers_{"{}"};
  std::size_t served_ = 0;  // answers given since the last script
  std::vector<std::string> bodies_;
  std::string auth_;
};

}  // namespace calvorine_test
