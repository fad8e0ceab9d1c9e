// Who caused an event: a person at this machine, an agent (by role id), the system, or a tracker.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace calvorine_core::domain {

class Actor {
 public:
  enum class Kind : std::uint8_t { User, Agent, System, Tracker };

  static Actor user() { return Actor(Kind::User, {}); }
  static Actor system() { return Actor(Kind::System, {}); }
  static Actor agent(std::string id) { return Actor(Kind::Agent, std::move(id)); }
  static Actor tracker(std::string id) { return Actor(Kind::Tracker, std::move(id)); }

  Actor() = default;  // the user

  Kind kind() const { return kind_; }
  // The id of an agent or tracker; user and system carry none (has_id() is false).
  bool has_id() const { return kind_ == Kind::Agent || kind_ == Kind::Tracker; }
  const std::string& id() const { return id_; }
  // "user", "agent", "system", "tracker".
  std::string_view kind_name() const;

  bool operator==(const Actor&) const = default;

 private:
  Actor(Kind k, std::string id) : kind_(k), id_(std::move(id)) {}
  Kind kind_ = Kind::User;
  std::string id_;
};

void write_json(std::string& out, const Actor& a);
json::Value to_value(const Actor& a);
json::Result<void> read_json(json::Source& src, Actor& out);

// The agents of the Steward and of reviews: "steward:" + initiative id, "review:" + review
// session id, "review-run:" + run id (the argument appended unchanged).
Actor steward_actor(std::string_view initiative_id);
Actor review_session_actor(std::string_view session_id);
Actor review_run_actor(std::string_view run_id);

// True when the replica id begins with "cloud:" (case-sensitive).
bool is_cloud_replica(std::string_view replica_id);

}  // namespace calvorine_core::domain
