#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "ledger_fixture.h"
#include "store/events_tasks.h"
#include "store/search.h"

namespace calvorine_core::store::search {
namespace {

using domain::Actor;
using domain::TaskState;
namespace payload = domain::payload;

constexpr std::int64_t kNow = 1'700'000'000'000;

// Maps texts to fixed vectors: "apple"-ish texts point one way, everything else another.
class FakeEmbedder : public Embedder {
 public:
  std::string fingerprint() const override { return "fake:3"; }
  std::size_t dim() const override { return 3; }
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) const override {
    ++calls;
    std::vector<std::vector<float>> out;
    for (const auto& text : texts) {
      if (text.find("fruit") != std::string::npos || text.find("apple") != std::string::npos) {
        out.push_back({1, 0, 0});
      } else {
        out.push_back({0, 1, 0});
      }
    }
    return out;
  }
  mutable int calls = 0;
};

class TaskSearch : public LedgerTest {
 protected:
  std::string task(const std::string& title, const std::string& description = "", std::int64_t at = kNow) {
    auto created = events::create_task(conn(), Actor::user(), title, std::nullopt, std::nullopt, at);
    EXPECT_TRUE(created) << created.error().display();
    if (!description.empty()) append(created->task.id, payload::DescriptionChanged{description}, at);
    return created->task.id;
  }
  void append(const std::string& id, const domain::EventPayload& p, std::int64_t at = kNow) {
    auto r = events::append_event(conn(), id, Actor::user(), p, at);
    ASSERT_TRUE(r) << r.error().display();
  }
  std::vector<SearchHit> search(const std::string& text, std::vector<TaskState> states = {},
                                std::optional<std::uint32_t> limit = std::nullopt, Embedder* embedder = nullptr,
                                SearchMode mode = SearchMode::RankedPage) {
    Query q{limit, text, std::move(states), std::string("VOQ"), mode};
    auto r = search_with(conn(), q, kNow, embedder);
    EXPECT_TRUE(r) << text << ": " << r.error().display();
    return r ? *r : std::vector<SearchHit>{};
  }
  static std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.task_id);
    return out;
  }
  static std::set<std::string> id_set(const std::vector<SearchHit>& hits) {
    auto v = ids(hits);
    return {v.begin(), v.end()};
  }
};

TEST_F(TaskSearch, QuerySyntaxCharactersAreSearchedAsPlainText) {
  const std::string login = task("Login crash on startup");
  const std::string near = task("Near field reader");
  const std::string pay = task("Payment totals wrong", "uses (parentheses) and a*b");
  struct Case {
    std::string query;
    std::set<std::string> want;
  };
  const std::vector<Case> cases = {
      {"NEAR(login crash)", {login, near}},  // three plain words, not the proximity operator
      {"cra*", {}},                          // no prefix query
      {"-login", {login}},                   // no negation
      {"\"unbalanced", {}},                  // a lone quote is text
      {"(login OR", {login}},                // an unclosed group
      {"title:payment", {pay}},              // no column filter
      {"a*b", {pay}},                        // found literally
      {"login\" OR \"payment", {login, pay}},
      {"\"NEAR(login crash)\"", {}},  // quoted: only the literal text counts
      {"AND", {pay}},  // the word "and" of its description, not an operator
      {"^login", {login}},
      {"_", {}},  // LIKE wildcards are escaped
      {"%", {}},
      {"(parentheses)", {pay}},
  };
  for (const auto& c : cases) EXPECT_EQ(id_set(search(c.query)), c.want) << c.query;
}

TEST_F(TaskSearch, BlankQueryListsNothingUnlessStatesNarrowIt) {
  std::vector<std::string> made;
  for (int i = 0; i < 33; ++i) made.push_back(task("task " + std::to_string(i), "", kNow - 1000 + i));
  append(made[3], payload::StateChanged{TaskState::Done, std::nullopt}, kNow);

  // Nothing asked and no state to narrow by: no hit, whatever the limit.
  for (const auto& blank : {"", "   ", "\t\n"}) EXPECT_TRUE(search(blank).empty()) << blank;
  EXPECT_TRUE(search("", {}, 5u).empty());

  // A state filter alone browses its tasks, newest first, up to the limit.
  const std::vector<TaskState> open_or_done = {TaskState::Backlog, TaskState::Done};
  auto all = search("   ", open_or_done);
  ASSERT_EQ(all.size(), 30u);
  EXPECT_EQ(all.front().task_id, made[3]);  // its state change is the latest update
  EXPECT_EQ(all[1].task_id, made[32]);
  EXPECT_EQ(all[1].snippet, "task 32");
  EXPECT_EQ(all[1].field, MatchField::Title);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const SearchHit& a, const SearchHit& b) { return a.updated_at > b.updated_at; }));
  EXPECT_EQ(search("", open_or_done, 0u).size(), 30u);
  EXPECT_EQ(search("", open_or_done, 5u).size(), 5u);
  EXPECT_EQ(ids(search("", {TaskState::Done})), std::vector<std::string>{made[3]});
  EXPECT_EQ(ids(search("task", {TaskState::Done})), std::vector<std::string>{made[3]});
  EXPECT_TRUE(search("", {TaskState::OnHold}).empty());
}

TEST_F(TaskSearch, AHitNamesTheFieldItsSnippetComesFrom) {
  const std::string titled = task("Zeppelin landing gear");
  const std::string described = task("Unrelated", "the zeppelin docks at noon");
  struct Case {
    std::string id;
    MatchField field;
    const char* json_field;
  };
  const Case cases[] = {{titled, MatchField::Title, "\"field\":\"title\""},
                        {described, MatchField::Description, "\"field\":\"description\""}};
  const auto hits = search("zeppelin");
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& c : cases) {
    const auto it = std::find_if(hits.begin(), hits.end(), [&](const SearchHit& h) { return h.task_id == c.id; });
    ASSERT_NE(it, hits.end());
    EXPECT_EQ(it->field, c.field) << c.json_field;
    const std::string text = calvorine_core::json::to_text(*it);
    // Right after the update time, as the interface and the agents read it.
    EXPECT_NE(text.find(c.json_field), std::string::npos) << text;
    EXPECT_LT(text.find("\"updatedAt\""), text.find("\"field\""));
    EXPECT_LT(text.find("\"field\""), text.find("\"snippet\""));
  }
}

TEST_F(TaskSearch, QuotedPhraseKeepsOnlyLiteralMatches) {
  const std::string a = task("Login crash on startup");
  task("On the crash course");
  auto hits = search("\"crash on\"");
  ASSERT_EQ(ids(hits), std::vector<std::string>{a});
  EXPECT_TRUE(hits[0].exact);
  // Only the whole phrase is marked, never its words.
  ASSERT_FALSE(hits[0].matches.empty());
  EXPECT_EQ(hits[0].matches[0].field, MatchField::Title);
  EXPECT_EQ(hits[0].matches[0].spans,
            (std::vector<Span>{{"Login ", false}, {"crash on", true}, {" startup", false}}));
  EXPECT_TRUE(search("\"\"").empty());
}

TEST_F(TaskSearch, KeyAndNumberPutsThatTaskFirst) {
  const std::string one = task("voq mentioned here");  // number 1: matches the word "voq"
  const std::string two = task("Unrelated");           // number 2
  auto hits = search("voq-2");
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits[0].task_id, two);
  EXPECT_TRUE(hits[0].identifier);
  EXPECT_EQ(hits[1].task_id, one);
  EXPECT_FALSE(hits[1].identifier);
  EXPECT_EQ(search("VOQ-2").front().task_id, two);
  for (const std::string q : {"VOQ-2a", "VOQ-", "VOQ 2", "VOQ--2", "VOQ-99"}) {
    for (const auto& h : search(q)) EXPECT_FALSE(h.identifier) << q;
  }
  EXPECT_FALSE(id_set(search("VOQ-2", {TaskState::Done})).contains(two));

  auto pending = events::create_cloud_task(conn(), Actor::user(), "Provisional", std::nullopt, std::nullopt, kNow);
  ASSERT_TRUE(pending);
  const auto n = std::to_string(pending->task.number);
  for (const auto& h : search("VOQ-" + n)) EXPECT_NE(h.task_id, pending->task.id);
}

TEST_F(TaskSearch, IndexesLiveCommentsLabelsCodeRefsAndCommits) {
  const std::string id = task("Plain title");
  append(id, payload::CommentAdded{"c1", "we should frobnicate the cache", std::nullopt});
  append(id, payload::LabelAdded{"backend"});
  append(id, payload::CodeRefAdded{domain::CodeRef{"core", "src/parser.rs", "tokenize", std::nullopt, std::nullopt}});
  payload::CommitRecorded commit;
  commit.repo = "core";
  commit.sha = "abc";
  commit.message = "Quench the zeppelin";
  append(id, commit);

  struct Case {
    std::string query;
    MatchField field;
  };
  for (const Case& c : {Case{"frobnicate", MatchField::Comment}, Case{"backend", MatchField::Label},
                        Case{"parser", MatchField::CodeRef}, Case{"tokenize", MatchField::CodeRef},
                        Case{"zeppelin", MatchField::Commit}}) {
    auto hits = search(c.query);
    ASSERT_EQ(ids(hits), std::vector<std::string>{id}) << c.query;
    ASSERT_FALSE(hits[0].matches.empty()) << c.query;
    EXPECT_EQ(hits[0].matches[0].field, c.field) << c.query;
    EXPECT_EQ(hits[0].terms, (std::vector<TermMatch>{{c.query, true}})) << c.query;
  }
  append(id, payload::CommentDeleted{"c1"});
  EXPECT_TRUE(search("frobnicate").empty());
}

// A hit shows the task as the ledger holds it: number, title, state, parent and update time, and
// matches only in its live texts, each kind of text in its own field.
TEST_F(TaskSearch, HitShowsTheStoredTaskAndOnlyItsLiveTexts) {
  const std::string parent = task("Umbrella");
  auto child = events::create_task(conn(), Actor::user(), "Quasar child", parent, std::nullopt, kNow - 5);
  ASSERT_TRUE(child) << child.error().display();
  const std::string id = child->task.id;
  append(id, payload::StateChanged{TaskState::Todo, std::nullopt}, kNow - 4);
  append(id, payload::CommentAdded{"gone", "quasar in a comment that goes", std::nullopt}, kNow - 3);
  append(id, payload::CommentAdded{"kept", "a quasar comment that stays", std::nullopt}, kNow - 2);
  append(id, payload::CommentDeleted{"gone"}, kNow - 1);
  append(id, payload::LabelAdded{"quasar-label"}, kNow);
  auto stored = events::get_task(conn(), id);
  ASSERT_TRUE(stored) << stored.error().display();

  auto hits = search("quasar");
  ASSERT_EQ(ids(hits), std::vector<std::string>{id});
  const SearchHit& h = hits[0];
  EXPECT_EQ(h.number, static_cast<std::int64_t>(stored->number));
  EXPECT_EQ(h.title, "Quasar child");
  EXPECT_EQ(h.state, TaskState::Todo);
  EXPECT_EQ(h.parent_id, std::optional<std::string>(parent));
  EXPECT_EQ(h.updated_at, stored->updated_at);
  EXPECT_FALSE(h.number_pending);
  std::vector<std::pair<MatchField, std::string>> shown;
  for (const auto& m : h.matches) {
    std::string text;
    for (const auto& span : m.spans) text += span.text;
    shown.emplace_back(m.field, text);
  }
  EXPECT_EQ(shown, (std::vector<std::pair<MatchField, std::string>>{{MatchField::Title, "Quasar child"},
                                                                    {MatchField::Comment, "a quasar comment that stays"},
                                                                    {MatchField::Label, "quasar-label"}}));
}

TEST_F(TaskSearch, EditsQueuedBeforeTheSearchAreIndexedFirst) {
  const std::string id = task("Old wording");
  EXPECT_EQ(ids(search("wording")), std::vector<std::string>{id});
  append(id, payload::TitleChanged{"Fresh phrasing"});
  EXPECT_TRUE(search("wording").empty());
  EXPECT_EQ(ids(search("phrasing")), std::vector<std::string>{id});
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_dirty"), 0);
}

// Each task keeps exactly one full-text row however often it is indexed, the map names that row,
// and re-indexing one task never removes another's.
TEST_F(TaskSearch, ReindexingKeepsOneRowPerTaskAndLeavesOthersAlone) {
  const std::string a = task("Alpha wording");
  const std::string b = task("Beta wording");
  ASSERT_EQ(search("wording").size(), 2u);
  for (int i = 0; i < 20; ++i) {
    append(a, payload::TitleChanged{"Alpha round" + std::to_string(i)});
    ASSERT_TRUE(drain_inner(conn(), std::nullopt, nullptr));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_fts WHERE task_id = '" + a + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_fts"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_fts_rows"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_fts_rows m JOIN task_fts f ON f.rowid = m.fts_rowid "
                  "AND f.task_id = m.task_id"),
            2);
  EXPECT_EQ(ids(search("round19")), std::vector<std::string>{a});
  EXPECT_TRUE(search("round18").empty());
  EXPECT_EQ(ids(search("wording")), std::vector<std::string>{b});

  // A task gone from the projection loses its row and its map entry at the next drain.
  ASSERT_TRUE(conn().exec("DELETE FROM task_state WHERE id = '" + b + "'"));
  ASSERT_TRUE(mark_dirty(conn(), b, kNow));
  ASSERT_TRUE(drain_inner(conn(), std::nullopt, nullptr));
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_fts WHERE task_id = '" + b + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_fts_rows WHERE task_id = '" + b + "'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_fts WHERE task_id = '" + a + "'"), 1);
}

// A task queued again keeps the earliest queue time it was given, whichever order the times come in.
TEST_F(TaskSearch, AQueueTimeIsReplacedOnlyByAnEarlierOne) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> queued;
    std::int64_t kept;
  };
  const std::vector<Case> cases = {
      {"once", {70}, 70},
      {"an earlier one after", {100, 50}, 50},
      {"a later one after", {100, 200}, 100},
      {"the same again", {100, 100}, 100},
      {"down, up, down", {300, 0, 5}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn().exec("DELETE FROM search_dirty"));
    for (const std::int64_t at : c.queued) ASSERT_TRUE(mark_dirty(conn(), "t", at));
    EXPECT_EQ(count("SELECT COUNT(*) FROM search_dirty"), 1);
    EXPECT_EQ(count("SELECT queued_at FROM search_dirty WHERE task_id = 't'"), c.kept);
  }
}

// A ledger indexed without the map (an earlier program, rows written by task id alone) is mapped
// when it is next migrated: a task indexed twice keeps its newer row, and edits then replace it.
TEST_F(TaskSearch, MigrationMapsRowsAnEarlierProgramWrote) {
  const std::string a = task("Alpha wording");
  const std::string b = task("Beta wording");
  ASSERT_EQ(search("wording").size(), 2u);
  ASSERT_TRUE(conn().exec("DELETE FROM task_fts_rows; INSERT INTO task_fts (task_id, title, description, comments, "
                          "meta) VALUES ('" + a + "', 'Alpha newer', '', '', ''); PRAGMA user_version = 0"));
  conn_.reset();
  conn_.emplace(open());
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_fts_rows"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_fts WHERE task_id = '" + a + "'"), 1);
  EXPECT_EQ(ids(search("newer")), std::vector<std::string>{a});
  EXPECT_EQ(ids(search("wording")), std::vector<std::string>{b});
  append(a, payload::TitleChanged{"Alpha latest"});
  EXPECT_TRUE(search("newer").empty());
  EXPECT_EQ(ids(search("latest")), std::vector<std::string>{a});
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_fts"), 2);
}

TEST_F(TaskSearch, TermsSnippetsAndExcerptWindows) {
  std::string description(500, 'x');
  description += " needle ";
  description += std::string(1500, 'y');
  const std::string id = task("Haystack", description);
  auto hits = search("needle");
  ASSERT_EQ(ids(hits), std::vector<std::string>{id});
  const auto& spans = hits[0].matches.at(0).spans;
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].text, "\u2026" + std::string(69, 'x') + " ");  // 70 bytes either side
  EXPECT_EQ(spans[1], (Span{"needle", true}));
  EXPECT_EQ(spans[2].text, " " + std::string(69, 'y') + "\u2026");
  EXPECT_EQ(hits[0].snippet, spans[0].text + "needle" + spans[2].text);

  task("ui crash report");
  auto crash = search("ui crash crash");
  ASSERT_EQ(crash.size(), 1u);
  EXPECT_EQ(crash[0].terms, (std::vector<TermMatch>{{"crash", true}}));
  // Prefix rule: "configuration" marks "configur" in "configure".
  const std::string cfg = task("Configure the build");
  auto c = search("configuration");
  ASSERT_EQ(ids(c), std::vector<std::string>{cfg});
  EXPECT_EQ(c[0].matches.at(0).spans.at(0), (Span{"Configur", true}));
}

// A window that would start inside a character starts before it: 70 bytes before the needle is
// the second byte of an "é", so the window keeps that whole "é" and the 34 after it.
TEST_F(TaskSearch, ExcerptWindowsStartAndEndOnWholeCharacters) {
  std::string before;
  for (int i = 0; i < 500; ++i) before += "\u00e9";
  std::string after;
  for (int i = 0; i < 500; ++i) after += "\u00fc";
  const std::string id = task("Accents", before + " needle " + after);
  auto hits = search("needle");
  ASSERT_EQ(ids(hits), std::vector<std::string>{id});
  const auto& spans = hits[0].matches.at(0).spans;
  ASSERT_EQ(spans.size(), 3u);
  std::string lead;
  for (int i = 0; i < 35; ++i) lead += "\u00e9";
  std::string tail;
  for (int i = 0; i < 35; ++i) tail += "\u00fc";
  EXPECT_EQ(spans[0].text, "\u2026" + lead + " ");
  EXPECT_EQ(spans[1], (Span{"needle", true}));
  EXPECT_EQ(spans[2].text, " " + tail + "\u2026");
}

// The agents' pool takes the newest literal match, the best full-text match and the most similar
// task in turn, each once, where the page's ranking would put every literal match first.
TEST_F(TaskSearch, PooledInterleavesTheLegsWhereTheRankedPagePutsLiteralsFirst) {
  const std::string lit_new = task("the fruit basket", "", kNow - 1000);
  const std::string words = task("basket fruit", "", kNow - 2000);  // the shortest full-text match ranks best
  const std::string meaning = task("apple orchard", "", kNow);
  const std::string lit_old = task("fruit basket again", "", kNow - 3000);
  const std::string other = task("unrelated thing", "", kNow - 4000);
  FakeEmbedder embedder;

  auto pooled = search("fruit basket", {}, std::nullopt, &embedder, SearchMode::Pooled);
  EXPECT_EQ(ids(pooled), (std::vector<std::string>{lit_new, words, meaning, lit_old, other}));
  ASSERT_EQ(pooled.size(), 5u);
  EXPECT_TRUE(pooled[0].exact);
  EXPECT_FALSE(pooled[1].exact);
  EXPECT_TRUE(pooled[2].semantic);
  EXPECT_TRUE(pooled[3].exact);

  auto ranked = search("fruit basket", {}, std::nullopt, &embedder, SearchMode::RankedPage);
  ASSERT_GE(ranked.size(), 2u);
  EXPECT_EQ(id_set({ranked[0], ranked[1]}), (std::set<std::string>{lit_new, lit_old}));

  // The page size stops the rounds; without an embedder the similar leg is simply absent.
  EXPECT_EQ(ids(search("fruit basket", {}, 2u, &embedder, SearchMode::Pooled)),
            (std::vector<std::string>{lit_new, words}));
  EXPECT_EQ(ids(search("fruit basket", {}, std::nullopt, nullptr, SearchMode::Pooled)),
            (std::vector<std::string>{lit_new, words, lit_old}));
  // Quoted, the full-text leg keeps only literal matches.
  EXPECT_EQ(id_set(search("\"fruit basket\"", {}, std::nullopt, nullptr, SearchMode::Pooled)),
            (std::set<std::string>{lit_new, lit_old}));
}

TEST_F(TaskSearch, EmbedderAddsMeaningButNotToQuotedQueries) {
  const std::string fruit = task("Orchard notes", "about fruit trees and their harvest season");
  const std::string other = task("Billing page");
  FakeEmbedder embedder;
  // Shares no word with the query: found by the vector leg alone.
  auto hits = search("apple", {}, std::nullopt, &embedder);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].task_id, fruit);
  EXPECT_TRUE(hits[0].semantic);
  EXPECT_TRUE(hits[0].matches.empty());
  EXPECT_EQ(hits[0].snippet, "Orchard notes");
  EXPECT_EQ(ids(search("apple", {}, std::nullopt, &embedder, SearchMode::VectorOnly)),
            (std::vector<std::string>{fruit, other}));
  EXPECT_TRUE(search("apple").empty());
  // A state filter applies to the vector leg too.
  EXPECT_TRUE(search("apple", {TaskState::Done}, std::nullopt, &embedder).empty());

  const int before = embedder.calls;
  EXPECT_EQ(ids(search("\"orchard notes\"", {}, std::nullopt, &embedder)), ids(search("\"orchard notes\"")));
  EXPECT_EQ(embedder.calls, before);
}

TEST_F(TaskSearch, QueryLengthIsBoundedInCharactersAfterTrimming) {
  const std::string id = task(std::string(300, 'a') + " " + std::string(199, 'b'), "caf\u00e9 " + std::string(40, 'e'));
  const std::string too_long = "the search is too long: at most 500 characters";
  EXPECT_EQ(search_too_long(), too_long);
  struct Case {
    std::string query;
    bool refused;
  };
  const std::vector<Case> cases = {
      {std::string(300, 'a') + " " + std::string(199, 'b'), false},          // exactly 500
      {"   " + std::string(300, 'a') + " " + std::string(199, 'b') + "\t\n ", false},  // blanks around do not count
      {std::string(501, 'a'), true},
      {std::string(500, 'x') + "y", true},
      {std::string(20000, 'a'), true},
      {"\"" + std::string(499, 'a') + "\"", true},  // the quotes are characters too
  };
  for (const auto& c : cases) {
    Query q{std::nullopt, c.query, {}, std::string("VOQ"), SearchMode::RankedPage};
    auto r = search_with(conn(), q, kNow, nullptr);
    if (c.refused) {
      ASSERT_FALSE(r.has_value()) << c.query.size();
      EXPECT_EQ(r.error().display(), too_long);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(ids(*r), std::vector<std::string>{id});
    }
  }
  // Counted in characters, not bytes: 500 two-byte letters are taken on, 501 are not.
  std::string accents;
  for (int i = 0; i < 500; ++i) accents += "\u00e9";
  Query fits{std::nullopt, accents, {}, std::nullopt, SearchMode::RankedPage};
  EXPECT_TRUE(search_with(conn(), fits, kNow, nullptr).has_value());
  fits.text += "\u00e9";
  auto over = search_with(conn(), fits, kNow, nullptr);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().display(), too_long);
}

TEST_F(TaskSearch, RefusedQueriesLeaveTheQueueAlone) {
  task("queued task");
  ASSERT_GT(count("SELECT COUNT(*) FROM search_dirty"), 0);
  Query q{std::nullopt, std::string(501, 'q'), {}, std::nullopt, SearchMode::RankedPage};
  ASSERT_FALSE(search_with(conn(), q, kNow, nullptr).has_value());
  EXPECT_GT(count("SELECT COUNT(*) FROM search_dirty"), 0);
}

TEST_F(TaskSearch, PatternsSqliteWillNotEvaluateGetTheSearchsOwnText) {
  task("Plain words only");
  // A tighter pattern limit than the default makes SQLite refuse the literal pass's pattern.
  ::sqlite3_limit(conn().raw(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 20);
  for (const std::string& query : {std::string("zz-qq-ww-ee-rr-tt-yy-uu"), std::string("\"not in any task at all\"")}) {
    Query q{std::nullopt, query, {}, std::nullopt, SearchMode::RankedPage};
    auto r = search_with(conn(), q, kNow, nullptr);
    ASSERT_FALSE(r.has_value()) << query;
    EXPECT_EQ(r.error().display(), "the search is too complex: use fewer or shorter words") << query;
    EXPECT_EQ(r.error().display(), kSearchTooComplex);
  }
  // A short query stays within the limit and is answered.
  Query q{std::nullopt, "plain", {}, std::nullopt, SearchMode::RankedPage};
  auto r = search_with(conn(), q, kNow, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->size(), 1u);
}

// The search reads in a snapshot of its own; answered or refused by SQLite, it must not leave it
// open, or the next search's drain could not take the write lock.
TEST_F(TaskSearch, SearchesLeaveNoTransactionOpen) {
  const std::string id = task("Plain words only");
  ::sqlite3_limit(conn().raw(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 20);
  Query refused{std::nullopt, "zz-qq-ww-ee-rr-tt-yy-uu", {}, std::nullopt, SearchMode::RankedPage};
  ASSERT_FALSE(search_with(conn(), refused, kNow, nullptr).has_value());
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(ids(search("plain")), std::vector<std::string>{id});
  EXPECT_FALSE(conn().in_transaction());
  append(id, payload::TitleChanged{"Renamed wording"});
  EXPECT_EQ(ids(search("renamed")), std::vector<std::string>{id});
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_dirty"), 0);
}

TEST_F(TaskSearch, HitJsonCarriesEveryKeyInOrder) {
  SearchHit h;
  h.task_id = "t";
  h.number = 4;
  h.title = "T";
  h.state = TaskState::Todo;
  h.field = MatchField::CodeRef;
  h.snippet = "T";
  h.score = 1.5;
  h.matches = {FieldMatch{MatchField::CodeRef, {Span{"a", true}}}};
  h.terms = {TermMatch{"a", true}};
  EXPECT_EQ(json::to_text(h),
            R"({"taskId":"t","number":4,"numberPending":false,"title":"T","state":"todo","parentId":null,)"
            R"("updatedAt":0,"field":"codeRef","snippet":"T","score":1.5,"exact":false,"matches":[{"field":"codeRef","spans":)"
            R"([{"text":"a","hit":true}]}],"terms":[{"term":"a","found":true}],"semantic":false,"identifier":false})");
}

}  // namespace
}  // namespace calvorine_core::store::search
