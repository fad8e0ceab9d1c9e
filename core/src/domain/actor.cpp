/*
 * Converts an actor to and from a JSON object in which "kind" names the variant and "id" appears
 * for agents and trackers alone. Writing turns the Kind into a tag and reading turns the tag's
 * index back into a Kind, so both directions lean on one tag table. The helpers at the end build
 * agent actors with a prefixed id.
 */
#include "domain/actor.h"

#include "json/record.h"

namespace calvorine_core::domain {

namespace {

// Indexed by Actor::Kind: kind_name looks a tag up by the enum's value and read_json casts a tag's
// index back. Keep this order, kVariants and the enum in step.
constexpr std::string_view kActorKindTags[] = {"user", "agent", "system", "tracker"};
constexpr std::string_view kVariants[] = {"User", "Agent", "System", "Tracker"};
constexpr json::AdjacentDef kActorDef{"kind", "id", "Actor", kActorKindTags, kVariants};

}  // namespace

std::string_view Actor::kind_name() const { return kActorKindTags[static_cast<std::size_t>(kind_)]; }

void write_json(std::string& out, const Actor& a) {
  out += "{\"kind\":";
  json::write_string(out, a.kind_name());
  if (a.has_id()) {
    out += ",\"id\":";
    json::write_string(out, a.id());
  }
  out += '}';
}

json::Value to_value(const Actor& a) {
  json::Object members;
  if (a.has_id()) members.emplace_back("id", json::Value(a.id()));
  members.emplace_back("kind", json::Value(a.kind_name()));
  return json::Value(std::move(members));  // already in key order
}

json::Result<void> read_json(json::Source& src, Actor& out) {
  return json::read_adjacent(src, kActorDef, [&](json::Source& s, std::size_t index, bool present) -> json::Result<void> {
    const auto kind = static_cast<Actor::Kind>(index);
    if (kind == Actor::Kind::User || kind == Actor::Kind::System) {
      CV_TRY_VOID(json::read_unit_content(s, kActorDef, index, present));
      out = kind == Actor::Kind::User ? Actor::user() : Actor::system();
      return {};
    }
    // An agent or tracker without an id is refused. out is assigned only once the id has been
    // read, so a failure leaves it unchanged.
    if (!present) return std::unexpected(json::missing_field(s, "id"));
    std::string id;
    CV_TRY_VOID(json::read_json(s, id));
    out = kind == Actor::Kind::Agent ? Actor::agent(std::move(id)) : Actor::tracker(std::move(id));
    return {};
  });
}

Actor steward_actor(std::string_view initiative_id) { return Actor::agent("steward:" + std::string(initiative_id)); }
Actor review_session_actor(std::string_view session_id) { return Actor::agent("review:" + std::string(session_id)); }
Actor review_run_actor(std::string_view run_id) { return Actor::agent("review-run:" + std::string(run_id)); }

bool is_cloud_replica(std::string_view replica_id) { return replica_id.starts_with("cloud:"); }

}  // namespace calvorine_core::domain
