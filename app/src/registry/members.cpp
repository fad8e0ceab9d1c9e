/*
 * Caches the member directory of cloud projects and turns its rows into names, initials and roles
 * for display. refresh writes directory entries and, for a complete listing, marks those not seen
 * as having left; such rows stay, so former members can still be named. list and resolve both go
 * through row_to_display, and resolve falls back to unresolved for a user without a row. Text is
 * handled by code point, so a multi-byte character is never cut.
 */
#include "registry/members.h"

#include <algorithm>
#include <limits>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::store::members::MemberDisplay> = [] {
  using M = calvorine_lib::store::members::MemberDisplay;
  return record_def("MemberDisplay", field("userId", &M::user_id), field("name", &M::name),
                    field("email", &M::email), field("initials", &M::initials), field("role", &M::role),
                    field("known", &M::known), field("former", &M::former));
}();
}  // namespace calvorine_core::json

namespace calvorine_lib::store::members {

CALVORINE_JSON_RECORD_IMPL(MemberDisplay)

namespace util = calvorine_core::util;

namespace {

// The order must match the column indices in row_to_display. Callers append their own WHERE, hence
// the space at the end.
constexpr const char* kDisplayColumns = "SELECT user_id, email, name, role, left_at FROM cloud_project_members ";

std::string upper_full(std::string_view text) {
  // ICU takes the length as a 32-bit integer, so a longer text comes back unchanged instead of
  // with a wrapped length. The same happens when ICU reports a failure.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return std::string(text);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the process default could be Turkish.
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

// The code points of `text` as UTF-8 pieces; an ill-formed byte counts as one.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    UChar32 c = 0;
    // Moves i past the sequence it read, so [at, i) is one piece and the loop always advances. The
    // pieces are views into `text`, which must outlive them.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, text.size(), c);
    out.push_back(text.substr(at, i - at));
  }
  return out;
}

bool is_separator(std::string_view ch) {
  if (ch == "-" || ch == "_" || ch == ".") return true;
  std::size_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(ch.data()), i, ch.size(), c);
  // U8_NEXT gives a negative value for ill-formed input, which is then no separator and starts or
  // continues a piece.
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string display_name(const std::optional<std::string>& name, std::string_view email) {
  if (name) {
    std::string n = util::trim(*name);
    if (!n.empty()) return n;
  }
  // Without an '@' find returns npos and substr takes the whole text. If nothing stands before the
  // '@', the full email is shown, so the result is empty only when name and email are both blank.
  const std::size_t at = email.find('@');
  std::string local = util::trim(email.substr(0, at));
  if (!local.empty()) return local;
  return util::trim(email);
}

// Takes the first character of the first two pieces between separators: "mary-jane van dyke" picks
// "m" and "j", stops at "van" and gives "MJ". A single word gives one letter, and a name of
// separators alone gives "?".
std::string initials(std::string_view display_name) {
  std::string picked;
  int pieces = 0;
  bool in_piece = false;
  for (const std::string_view ch : characters(display_name)) {
    if (is_separator(ch)) {
      in_piece = false;
      continue;
    }
    if (in_piece) continue;
    in_piece = true;
    if (pieces == 2) break;
    picked += ch;
    ++pieces;
  }
  if (picked.empty()) return "?";
  // Uppercasing comes last and may lengthen the text, as "ß" becomes "SS".
  return upper_full(picked);
}

std::string stable_identifier(std::string_view user_id) {
  const std::string id = util::trim(user_id);
  const std::vector<std::string_view> chars = characters(id);
  std::string short_form;
  // Up to eight characters are shown whole; a longer id keeps its last eight behind an ellipsis,
  // so "user_1234567890" shows as "…34567890". `chars` points into `id`, the trimmed copy, which
  // lives until the return.
  if (chars.size() <= 8) {
    short_form = id;
  } else {
    short_form = "\u2026";
    for (std::size_t i = chars.size() - 8; i < chars.size(); ++i) short_form += chars[i];
  }
  if (short_form.empty()) return "Unknown member";
  return "Unknown member (" + short_form + ")";
}

MemberDisplay unresolved(std::string_view user_id) {
  return MemberDisplay{std::string(user_id), stable_identifier(user_id), std::nullopt, "?", std::nullopt, false, false};
}

Result<MemberDisplay> row_to_display(const sqlite::Statement& row) {
  MemberDisplay out;
  out.user_id = CV_TRY(row.column_text(0));
  std::string email = CV_TRY(row.column_text(1));
  const std::optional<std::string> name = CV_TRY(row.column_optional_text(2));
  out.role = CV_TRY(row.column_text(3));
  const bool left = !CV_TRY(row.column_is_null(4));
  if (left) CV_TRY(row.column_i64(4));  // a left_at of another type is a read failure
  // A blank email is left absent, and the name is then derived as if there were none.
  if (!util::trim(email).empty()) out.email = std::move(email);
  std::string shown = display_name(name, out.email.value_or(""));
  if (shown.empty()) {
    out.name = stable_identifier(out.user_id);
    out.initials = "?";
  } else {
    out.initials = initials(shown);
    out.name = std::move(shown);
  }
  // Known means that a row exists, even if the name had to fall back to the identifier.
  out.known = true;
  out.former = left;
  return out;
}

Result<void> refresh(sqlite::Connection& db, const std::string& cloud_project_id,
                     const std::vector<DirectoryEntry>& entries, std::int64_t now, Listing listing) {
  // An empty listing changes nothing; going on with it would mark every current member as having
  // left.
  if (entries.empty()) return {};
  for (const DirectoryEntry& e : entries) {
    // Someone who comes back is current again, because the update clears left_at.
    auto st = CV_TRY(db.prepare(
        "INSERT INTO cloud_project_members (cloud_project_id, user_id, email, name, role, joined_at, left_at, "
        "refreshed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7) "
        "ON CONFLICT(cloud_project_id, user_id) DO UPDATE SET email = excluded.email, name = excluded.name, "
        "role = excluded.role, joined_at = excluded.joined_at, left_at = NULL, "
        "refreshed_at = excluded.refreshed_at"));
    CV_TRY_VOID(st.bind_all(cloud_project_id, e.user_id, e.email, e.name, e.role, e.joined_at, now));
    CV_TRY(st.step());
  }
  // Someone missing from part of the directory may simply be on another part of it.
  if (listing != Listing::Complete) return {};
  // Relies on the loop above having stamped each listed member with `now`. With `now` at 200, a
  // member last stamped at 100 is marked as left at 200, while those just written fail the "<"
  // test. The NULL test keeps the first leaving time over later refreshes.
  auto gone = CV_TRY(db.prepare(
      "UPDATE cloud_project_members SET left_at = ?2 "
      "WHERE cloud_project_id = ?1 AND left_at IS NULL AND refreshed_at < ?2"));
  CV_TRY_VOID(gone.bind(1, cloud_project_id));
  CV_TRY_VOID(gone.bind(2, now));
  CV_TRY(gone.step());
  return {};
}

Result<std::vector<MemberDisplay>> list(sqlite::Connection& db, const std::string& cloud_project_id) {
  auto st = CV_TRY(db.prepare(std::string(kDisplayColumns) + "WHERE cloud_project_id = ?1"));
  CV_TRY_VOID(st.bind(1, cloud_project_id));
  std::vector<std::pair<std::string, MemberDisplay>> keyed;
  while (CV_TRY(st.step())) {
    MemberDisplay m = CV_TRY(row_to_display(st));
    // std::move only casts here; `m` is moved from when the pair is built, after the key has been
    // computed from its name.
    keyed.emplace_back(util::lower_full(m.name), std::move(m));
  }
  // Current members come before former ones, then the lowercased names decide. The user id breaks
  // ties, so equal names keep the same order on each call.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.former != b.second.former) return !a.second.former;
    if (a.first != b.first) return a.first < b.first;
    return a.second.user_id < b.second.user_id;
  });
  std::vector<MemberDisplay> out;
  out.reserve(keyed.size());
  for (auto& [key, m] : keyed) out.push_back(std::move(m));
  return out;
}

Result<MemberDisplay> resolve(sqlite::Connection& db, const std::string& cloud_project_id,
                              const std::string& user_id) {
  auto st = CV_TRY(db.prepare(std::string(kDisplayColumns) + "WHERE cloud_project_id = ?1 AND user_id = ?2"));
  CV_TRY_VOID(st.bind(1, cloud_project_id));
  CV_TRY_VOID(st.bind(2, user_id));
  if (!CV_TRY(st.step())) return unresolved(user_id);
  return row_to_display(st);
}

Result<std::vector<MemberDisplay>> resolve_many(sqlite::Connection& db, const std::string& cloud_project_id,
                                                const std::vector<std::string>& user_ids) {
  std::vector<MemberDisplay> out;
  out.reserve(user_ids.size());
  // One result per id in the order given, repeats included, so callers can match them by index.
  for (const std::string& id : user_ids) out.push_back(CV_TRY(resolve(db, cloud_project_id, id)));
  return out;
}

Result<std::optional<std::int64_t>> last_refreshed_at(sqlite::Connection& db, const std::string& cloud_project_id) {
  // An aggregate without GROUP BY yields a row even when nothing matches; its NULL then reads as
  // no refresh so far.
  auto st = CV_TRY(db.prepare("SELECT MAX(refreshed_at) FROM cloud_project_members WHERE cloud_project_id = ?1"));
  CV_TRY_VOID(st.bind(1, cloud_project_id));
  if (!CV_TRY(st.step())) return std::optional<std::int64_t>{};
  return st.column_optional_i64(0);
}

Result<bool> is_cached(sqlite::Connection& db, const std::string& cloud_project_id, const std::string& user_id) {
  auto st = CV_TRY(db.prepare("SELECT 1 FROM cloud_project_members WHERE cloud_project_id = ?1 AND user_id = ?2"));
  CV_TRY_VOID(st.bind(1, cloud_project_id));
  CV_TRY_VOID(st.bind(2, user_id));
  // Whether a row came back is the answer, so former members count as cached too.
  return CV_TRY(st.step());
}

}  // namespace calvorine_lib::store::members
