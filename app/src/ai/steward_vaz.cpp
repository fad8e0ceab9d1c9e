/*
 * Builds the judgement requests, sends them through revadore::ask and turns the replies into plain
 * results. Each question has a builder and a reader that meet on a question id: "needs_steward",
 * "clash_N" or "overlap_N", where N is a position in the list the request was built from. A reader
 * therefore needs the same list, or its length, in the same order as the builder had.
 * needs_steward, clash_percents and likely_overlap join build, ask and read, and pass a failed
 * call on as its error text. shortlist makes no call: it ranks candidates by shared words, and
 * likely_overlap does not apply it itself.
 */
#include "ai/steward_vaz.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <unordered_set>

#include "util/text.h"

namespace calvorine_lib::ai::steward_vaz {

namespace util = calvorine_core::util;
namespace json = calvorine_core::json;

namespace {

// Compared with pieces that are already lower case and at least three characters long, so entries
// must be lower case and shorter words need no entry. The array size is written out: adding a word
// means raising 36, and a size above the number of words would leave empty entries.
constexpr std::array<std::string_view, 36> kStopWords{
    "the",  "and",  "for",  "with", "from",   "into", "that", "this", "when", "then", "than", "not",
    "are",  "was",  "its",  "add",  "make",   "use",  "new",  "can",  "should", "will", "have", "has",
    "all",  "any",  "out",  "but",  "our",    "their", "they", "them", "task", "tasks", "work", "able"};

// A negative value from the decoder counts as a separator, and must be turned away before the cast
// to UChar32. Letter-like and other numbers count beside the decimal digits, so "½" belongs to a
// word.
bool is_word_char(std::int32_t c) {
  if (c < 0) return false;
  if (util::is_alphabetic(c)) return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Counts code points, not bytes, so that the three-character minimum in words treats accented text
// fairly: "né" takes three bytes in UTF-8 but counts as two and is dropped.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    (void)util::next_code_point(text, i);
    ++n;
  }
  return n;
}

json::Value object() { return json::Value(json::Object{}); }

// The same shape goes into all three requests. The question texts point at `initiative.goal` by
// name, so a renamed key here would leave them pointing at nothing.
json::Value initiative_state(std::string_view name, std::string_view goal) {
  json::Value v = object();
  v.set("name", json::Value(std::string(name)));
  v.set("goal", json::Value(std::string(goal)));
  return v;
}

// A yes/no question: the keys "true" and "false" hold what each answer would mean. The reply is
// read back through noul_of as a number, where higher leans to yes.
revadore::Question noul(std::string instructions, std::string yes, std::string no) {
  return revadore::Question{"noul", std::move(instructions), {{"true", std::move(yes)}, {"false", std::move(no)}}};
}

// Gives the question text both a label and a title, as in VOQ-12 ("Fix sync"), so that it can be
// matched with the entry in the request's state.
std::string display(std::string_view label, std::string_view title) {
  return std::string(label) + " (\"" + std::string(title) + "\")";
}

std::string voq(std::int64_t number) { return "VOQ-" + std::to_string(number); }

// Empty in two cases the callers need not tell apart: the reply has no answer under this id, or it
// has one without a noul number.
std::optional<float> noul_of(const revadore::Response& reply, const std::string& id) {
  auto it = reply.answers.find(id);
  if (it == reply.answers.end()) return std::nullopt;
  return it->second.noul;
}

}  // namespace

std::uint8_t percent_of(float p) {
  // Clamping comes before the cast because a float outside the range of uint8_t has no defined
  // conversion. With it, 1.2 gives 100 and -0.1 gives 0.
  const float clamped = std::clamp(p, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::round(clamped * 100.0f));
}

// Returns a set, so a word repeated in a text counts once when shortlist scores it. "Fix the
// DB-index" gives "fix" and "index": "the" is a stop word and "db" is too short.
std::set<std::string> words(std::string_view text) {
  std::set<std::string> out;
  std::size_t start = 0;
  // Handles the piece from start up to end, in bytes. Two separators in a row give an empty piece,
  // which ends here. Lower-casing comes before the length and stop-word checks because it can
  // change the length and because the stop words are lower case.
  auto take = [&](std::size_t end) {
    if (end <= start) return;
    std::string piece = util::lower_full(text.substr(start, end - start));
    if (char_count(piece) < 3) return;
    if (std::ranges::find(kStopWords, piece) != kStopWords.end()) return;
    out.insert(std::move(piece));
  };
  for (std::size_t i = 0; i < text.size();) {
    // next_code_point moves i past the character, so its first byte has to be remembered: the
    // piece ends at `at` and the next one starts at i, which keeps the separator out of both.
    const std::size_t at = i;
    const std::int32_t c = util::next_code_point(text, i);
    if (is_word_char(c)) continue;
    take(at);
    start = i;
  }
  // A text that ends in a word character has no separator to close its last piece, so that piece
  // is taken here.
  take(text.size());
  return out;
}

std::string excerpt(std::string_view text) {
  const std::string trimmed = util::trim(text);
  std::string cut = util::cut_chars(trimmed, 400);
  // The cut text is a prefix of the trimmed one, so comparing byte sizes is enough to tell whether
  // anything was dropped. The mark comes on top of the 400 characters.
  if (cut.size() < trimmed.size()) cut += "\u2026";
  return cut;
}

// Puts the whole picture of the initiative into the state and asks one question about it. The
// state's key names are part of the prompt, since the question text refers to `members` and
// `initiative.goal`.
revadore::Request check_in_request(const CheckInView& view) {
  revadore::Request request;
  json::Value members = json::Value(json::Array{});
  for (const MemberView& m : view.members) {
    json::Value member = object();
    member.set("task", json::Value(voq(m.number)));
    member.set("title", json::Value(m.title));
    member.set("standing", json::Value(m.standing));
    member.set("state", json::Value(m.state));
    member.set("minutes_since_it_moved", json::Value(m.minutes_since_it_moved));
    if (m.progress) {
      json::Value report = object();
      // A missing percentage or stage is sent as null, not left out and not as 0, so an agent that
      // gave no number doesn't look like one that has done nothing.
      report.set("percent", m.progress->percent ? json::Value(static_cast<std::int64_t>(*m.progress->percent))
                                                : json::Value(nullptr));
      report.set("stage", m.progress->stage ? json::Value(*m.progress->stage) : json::Value(nullptr));
      report.set("minutes_ago", json::Value(m.progress->minutes_ago));
      member.set("progress_report", std::move(report));
    } else {
      // The key is present for each member; null says that the agent has not reported.
      member.set("progress_report", json::Value(nullptr));
    }
    json::Value waiting = json::Value(json::Array{});
    for (const std::string& w : m.waiting_on) waiting.as_array().push_back(json::Value(w));
    member.set("waiting_on", std::move(waiting));
    members.as_array().push_back(std::move(member));
  }
  json::Value state = object();
  state.set("initiative", initiative_state(view.name, view.goal));
  state.set("members", std::move(members));
  // Null stands for no recorded wake, which differs from 0, a wake within the last minute.
  state.set("minutes_since_the_steward_was_last_woken",
            view.minutes_since_last_wake ? json::Value(*view.minutes_since_last_wake) : json::Value(nullptr));
  state.set("driver_summary", json::Value(view.driver_summary));
  request.state = std::move(state);
  // read_check_in looks the answer up under this exact id.
  request.questions["needs_steward"] = noul(
      "An agent called the Steward is working toward the Goal in `initiative.goal` through the tasks in `members`. "
      "A driver starts and merges tasks without it; the Steward is woken only to decide something, and every Wake "
      "costs money. From where each member stands, its state, the agent's own Progress Report and how long since it "
      "last moved: does this Initiative need the Steward's judgement now? Do not judge whether the Goal or any "
      "success criterion is met: that is checked against the work itself, not here.",
      "Something here needs a decision now. A member has gone much longer without moving than its standing and its "
      "Progress Report suggest; a Progress Report has stalled, or a stage repeats; a member is stuck, or waits on "
      "something that is not coming; nothing is working and nothing is ready while members are left; or the Steward "
      "has not been woken in a long time while the picture changed.",
      "The work is moving on its own. Working members have moved recently or report progress, and the rest wait "
      "their turn behind them; nothing the Steward could decide now would change what happens next, so waking it "
      "would only spend money on reassurance.");
  return request;
}

// Asks one question per pair within a single request. The text speaks of "Pair N of `pairs`", so
// entry N in the list and the id "clash_N" must come from the same n.
revadore::Request clash_request(std::string_view name, std::string_view goal, const std::vector<ClashPair>& pairs) {
  revadore::Request request;
  auto brief = [](const MemberBrief& b) {
    json::Value v = object();
    v.set("task", json::Value(b.label));
    v.set("title", json::Value(b.title));
    // Descriptions are shortened here because a request can carry many pairs, each with two of
    // them.
    v.set("description", json::Value(excerpt(b.description)));
    return v;
  };
  json::Value list = json::Value(json::Array{});
  for (std::size_t n = 0; n < pairs.size(); ++n) {
    const ClashPair& pair = pairs[n];
    json::Value v = object();
    v.set("starting", brief(pair.starting));
    v.set("running", brief(pair.running));
    list.as_array().push_back(std::move(v));
    const std::string starting = display(pair.starting.label, pair.starting.title);
    const std::string running = display(pair.running.label, pair.running.title);
    request.questions["clash_" + std::to_string(n)] = noul(
        "Coding agents work the tasks of the initiative toward the Goal in `initiative.goal` in parallel, each on "
        "its own branch, and all of them merge into one branch. Pair " + std::to_string(n) + " of `pairs` is " +
            starting + ", about to start, and " + running +
            ", running. Would working them at the same time make them conflict? Judge what each changes, not which "
            "words they use. Ordering is decided elsewhere; only judge whether they can run side by side.",
        "Working " + starting + " while " + running +
            " is being worked would make the two step on each other's toes. Both would likely change the same files "
            "or the same part of the product, so that their branches would conflict when merged, or one would build "
            "on code the other is rewriting.",
        starting + " and " + running +
            " change different parts of the product. Two people could work them at the same time on separate "
            "branches and merge both without a conflict worth the name, even if they serve the same goal or share a "
            "word.");
  }
  json::Value state = object();
  state.set("initiative", initiative_state(name, goal));
  state.set("pairs", std::move(list));
  request.state = std::move(state);
  return request;
}

// Compares one filing with each candidate, one question apiece. The filing is stored once in the
// state as `proposed`, and the questions refer to it instead of repeating it.
revadore::Request overlap_request(const ProposedFiling& proposed, const std::vector<OverlapCandidate>& candidates) {
  revadore::Request request;
  json::Value filing = object();
  filing.set("title", json::Value(std::string(proposed.title)));
  filing.set("description", json::Value(excerpt(proposed.description)));
  json::Value open = json::Value(json::Array{});
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const OverlapCandidate& c = candidates[i];
    json::Value v = object();
    v.set("task", json::Value(voq(c.number)));
    v.set("title", json::Value(c.title));
    v.set("description", json::Value(excerpt(c.description)));
    open.as_array().push_back(std::move(v));
    const std::string name = display(voq(c.number), c.title);
    // The id carries the position in candidates, not the task number, so read_overlap must be
    // given this same vector unchanged.
    request.questions["overlap_" + std::to_string(i)] = noul(
        "An agent working toward the Goal in `initiative.goal` is about to file the task in `proposed`. Is it likely "
        "to overlap " + name +
            ", an open task outside the initiative, listed with the rest in `open_tasks`? Judge what the work does, "
            "not which words it uses.",
        "Filing the task in `proposed` beside " + name +
            " would step on it. It is the same work, or most of it; or it changes the same part of the product "
            "toward a different end, so the two would conflict; or one would have to wait for the other to make "
            "sense. Complementary work in the same code counts.",
        name + " is separate work. Both could be done in either order, by different people, without either having "
               "to know about the other, even if they share a word or a subject.");
  }
  json::Value state = object();
  state.set("proposed", std::move(filing));
  state.set("initiative", initiative_state(proposed.initiative_name, proposed.initiative_goal));
  state.set("open_tasks", std::move(open));
  request.state = std::move(state);
  return request;
}

std::expected<Judgement, std::string> read_check_in(const revadore::Response& reply) {
  const auto p = noul_of(reply, "needs_steward");
  if (!p) return std::unexpected(std::string("Vaz returned no judgement for the Check-in"));
  // The decision uses the raw number and not the rounded percentage, so the two can seem to differ
  // at the edge: 0.496 gives 50 percent with needs false, while 0.5 gives 50 percent with needs
  // true.
  return Judgement{*p >= 0.5f, percent_of(*p)};
}

// The result is matched to the pairs by position alone. One missing answer therefore fails the
// whole read, as leaving it out would shift every later percentage onto the wrong pair.
std::expected<std::vector<std::uint8_t>, std::string> read_clashes(const revadore::Response& reply, std::size_t pairs) {
  std::vector<std::uint8_t> out;
  out.reserve(pairs);
  for (std::size_t n = 0; n < pairs; ++n) {
    const auto p = noul_of(reply, "clash_" + std::to_string(n));
    if (!p) return std::unexpected("Vaz returned no judgement for clash pair " + std::to_string(n));
    out.push_back(percent_of(*p));
  }
  return out;
}

// Unlike read_clashes, a missing answer is passed over like a weak one, because one best match is
// wanted and not a full list. An empty result thus means that no answer reached 0.7.
std::optional<Overlap> read_overlap(const revadore::Response& reply, const std::vector<OverlapCandidate>& candidates) {
  std::optional<std::size_t> best;
  float best_p = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto p = noul_of(reply, "overlap_" + std::to_string(i));
    if (!p || *p < 0.7f) continue;
    // The later of two equal answers wins.
    if (!best || *p >= best_p) {
      best = i;
      best_p = *p;
    }
  }
  if (!best) return std::nullopt;
  const OverlapCandidate& c = candidates[*best];
  return Overlap{c.id, c.title, c.description, c.number, c.updated_at, percent_of(best_p)};
}

// A failed call and a reply without the answer both come back as errors, so a caller never
// receives "not needed" merely because the service had nothing to say.
std::expected<Judgement, std::string> needs_steward(std::string_view key, const CheckInView& view,
                                                   const std::string& base_url) {
  auto reply = revadore::ask(key, check_in_request(view), base_url);
  if (!reply) return std::unexpected(std::move(reply).error());
  return read_check_in(*reply);
}

// Returns one percentage per pair, in the order of pairs. Without pairs nothing is sent and the
// result is empty. An error in any batch ends the run and drops the percentages already gathered.
std::expected<std::vector<std::uint8_t>, std::string> clash_percents(std::string_view key, std::string_view name,
                                                                     std::string_view goal,
                                                                     const std::vector<ClashPair>& pairs,
                                                                     const std::string& base_url) {
  std::vector<std::uint8_t> out;
  for (std::size_t from = 0; from < pairs.size(); from += kBatch) {
    // Numbering restarts at 0 in each batch. Of 50 pairs, sent as 24, 24 and 2, pair 30 is asked
    // as "clash_6" of the second batch and lands back at position 30 because batches are appended
    // in order. The min keeps the last batch inside the vector.
    const std::vector<ClashPair> batch(pairs.begin() + static_cast<std::ptrdiff_t>(from),
                                       pairs.begin() + static_cast<std::ptrdiff_t>(std::min(pairs.size(), from + kBatch)));
    auto reply = revadore::ask(key, clash_request(name, goal, batch), base_url);
    if (!reply) return std::unexpected(std::move(reply).error());
    auto read = read_clashes(*reply, batch.size());
    if (!read) return std::unexpected(std::move(read).error());
    out.insert(out.end(), read->begin(), read->end());
  }
  return out;
}

std::expected<std::optional<Overlap>, std::string> likely_overlap(std::string_view key, const ProposedFiling& proposed,
                                                                  const std::vector<OverlapCandidate>& candidates,
                                                                  const std::string& base_url) {
  // With nothing to compare there is no question to ask, so no call is spent. The value returned
  // means "no overlap", which is a success and not an error.
  if (candidates.empty()) return std::optional<Overlap>{};
  // All candidates go into a single request without batching, so its size grows with the list
  // handed in.
  auto reply = revadore::ask(key, overlap_request(proposed, candidates), base_url);
  if (!reply) return std::unexpected(std::move(reply).error());
  return read_overlap(*reply, candidates);
}

std::vector<OverlapCandidate> shortlist(const ProposedFiling& proposed, std::vector<OverlapCandidate> candidates) {
  // A list of none or one has nothing to rank and is returned as it came, even when it shares no
  // word with the filing.
  if (candidates.size() <= 1) return candidates;
  const std::set<std::string> wanted = words(std::string(proposed.title) + " " + std::string(proposed.description));
  std::vector<std::uint32_t> score(candidates.size(), 0);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto title = words(candidates[i].title);
    const auto description = words(candidates[i].description);
    for (const std::string& w : wanted) {
      // The else keeps a word found in both places from counting three times. For a filing with
      // "sync", "ledger" and "retry", the title "Ledger sync" and description "retry sync on
      // failure" score 2 + 2 + 1 = 5.
      if (title.contains(w)) score[i] += 2;
      else if (description.contains(w)) score[i] += 1;
    }
  }
  // Positions are sorted instead of the candidates, because score is indexed by the original
  // position and would no longer fit once they moved.
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The sort must stay stable: that is what leaves candidates with equal score and equal update
  // time in the order given.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    if (score[a] != score[b]) return score[a] > score[b];
    return candidates[a].updated_at > candidates[b].updated_at;
  });
  std::vector<OverlapCandidate> out;
  // Each position occurs once in order, so no candidate is moved from twice. Candidates that score
  // 0 still fill places that are left.
  for (std::size_t i = 0; i < order.size() && out.size() < kShortlist; ++i) out.push_back(std::move(candidates[order[i]]));
  return out;
}

}  // namespace calvorine_lib::ai::steward_vaz
