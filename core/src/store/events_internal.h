// Shared by the ledger's sources only: the append body inside an open transaction, the checks before storing, parsers.
// Called from core/src/store on the caller's thread, on a connection it owns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/hlc.h"
#include "store/events.h"

namespace calvorine_core::store::events::detail {

// The replica id and author stamped on local events, read before the transaction. Within one
// group of appends it also follows the last event stored, whose seq and stamp are then the
// stream's and the ledger's newest: the next append of the group reads neither again.
struct AppendContext {
  std::string replica_id;
  std::optional<std::string> author_user_id;
  struct Last {
    std::string stream_id;
    std::int64_t seq = 0;
    domain::Hlc stamp{};
  };
  std::optional<Last> last{};
};
Result<AppendContext> append_context(Connection& conn);

// Refuses what must never be stored: a kind on the wrong stream, a non-finite amount, an
// attachment id that is no UUID. Touches no database.
Result<void> check_local_event(std::string_view stream_id, const domain::EventPayload& payload);
// The stream rule alone: "event {kind} does not belong on stream {stream}".
Result<void> check_stream(std::string_view stream_id, const domain::EventPayload& payload);

// Steps seq … search mark of the append, inside the caller's immediate transaction (no commit).
// Without `project` the task's projection is left for the caller to write (project_appended).
Result<domain::Event> append_in_transaction(Connection& conn, const AppendContext& ctx, std::string_view event_id,
                                            std::string_view stream_id, const domain::Actor& actor,
                                            const domain::EventPayload& payload, std::int64_t timestamp,
                                            bool project = true);

// An append inside the group open on this thread on `conn` (an error without one), with `ctx`
// read once for the group; on success `ctx` follows the stored event. Nothing else may write in
// the transaction between two appends that share `ctx`.
Result<domain::Event> append_grouped(Connection& conn, AppendContext& ctx, std::string_view event_id,
                                     std::string_view stream_id, const domain::Actor& actor,
                                     const domain::EventPayload& payload, std::int64_t timestamp);

// Whether a group of appends is open on this thread on `conn`.
bool group_open_on(const Connection& conn);

// Has the group open on this thread on `conn` write each task's projection once, at its commit,
// instead of after each append: only for a group whose appends nothing reads in between.
Result<void> project_at_commit(Connection& conn);

// An optional sign, then decimal digits, nothing else, within 64 signed bits.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// Puts a stream read in clock order into the order it is folded in: its task_created first, so an
// event stamped before the creation (a machine whose clock was behind) follows it and the task is
// kept; one warning line names the task when anything moved.
void creation_first(std::vector<domain::Event>& events, std::string_view task_id);

}  // namespace calvorine_core::store::events::detail
