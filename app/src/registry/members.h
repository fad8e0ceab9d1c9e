// The local copy of each cloud project's member directory (`cloud_project_members`) and how user ids
// are shown as people. Free functions over the caller's registry connection; no state, any thread owning it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "registry/registry.h"

namespace calvorine_lib::store::members {

// One member as the cloud service lists it.
struct DirectoryEntry {
  std::string user_id;
  std::string email;
  std::optional<std::string> name;
  std::string role;
  std::int64_t joined_at = 0;
  bool operator==(const DirectoryEntry&) const = default;
};

// A person as shown: all seven keys always written, absent ones as null.
struct MemberDisplay {
  std::string user_id;
  std::string name;  // never empty
  std::optional<std::string> email;
  std::string initials;
  std::optional<std::string> role;
  bool known = false;   // the directory has a row for the id
  bool former = false;  // the member left the cloud project
  bool operator==(const MemberDisplay&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(MemberDisplay)

// Whether a listing holds the whole directory, or only part of it (a page, a listing cut at a limit).
// Only the whole directory can tell who left.
enum class Listing : std::uint8_t { Complete, Truncated };

// Upserts every listed member; when the caller vouches that the listing is complete, also marks
// the unlisted current ones as former at `now`. Without that word nobody is marked: a missed
// departure shows late, a wrong one shows a member as gone. An empty listing changes nothing.
Result<void> refresh(sqlite::Connection& db, const std::string& cloud_project_id,
                     const std::vector<DirectoryEntry>& entries, std::int64_t now,
                     Listing listing = Listing::Truncated);
// Current members first, then by lower-cased name, then by user id.
Result<std::vector<MemberDisplay>> list(sqlite::Connection& db, const std::string& cloud_project_id);
Result<MemberDisplay> resolve(sqlite::Connection& db, const std::string& cloud_project_id, const std::string& user_id);
Result<std::vector<MemberDisplay>> resolve_many(sqlite::Connection& db, const std::string& cloud_project_id,
                                                const std::vector<std::string>& user_ids);
Result<std::optional<std::int64_t>> last_refreshed_at(sqlite::Connection& db, const std::string& cloud_project_id);
Result<bool> is_cached(sqlite::Connection& db, const std::string& cloud_project_id, const std::string& user_id);

// The display of an id the directory does not hold.
MemberDisplay unresolved(std::string_view user_id);
// A row of user_id, email, name, role, left_at.
Result<MemberDisplay> row_to_display(const sqlite::Statement& row);
// The trimmed name, else the e-mail's local part, else the whole e-mail, all trimmed; may be empty.
std::string display_name(const std::optional<std::string>& name, std::string_view email);
// Up to two upper-cased initials of the name's pieces (split at white space, '-', '_', '.'); "?" when none.
std::string initials(std::string_view display_name);
// "Unknown member (…last 8 characters)", or "Unknown member" for a blank id.
std::string stable_identifier(std::string_view user_id);

}  // namespace calvorine_lib::store::members
