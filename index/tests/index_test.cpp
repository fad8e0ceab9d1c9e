#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cache/cache.h"
#include "facade/index.h"
#include "facade/repo_graph.h"
#include "support.h"

namespace calvorine_index {
namespace {

using language::Language;
using testing::ScratchRepo;

std::vector<Progress> collect_run(const Index& index, const std::string& rev, const IndexScope& scope, IndexReport* report) {
  std::vector<Progress> seen;
  auto r = index.index_with_progress(rev, scope, [&](const Progress& p) { seen.push_back(p); });
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  if (r && report) *report = *r;
  return seen;
}

TEST(Fingerprint, HashesLanguageComponentsAndQueries) {
  // The component table of the release these digests were worked out for.
  const Component table[4] = {{"tree-sitter", "0.27.0"},
                              {"tree-sitter-rust", "0.24.2"},
                              {"tree-sitter-typescript", "0.23.2"},
                              {"tree-sitter-clojure-orchard", "0.2.8"}};
  // With the type-hint walker's format byte 0x38 for Rust.
  EXPECT_EQ(fingerprint_with(table, 4, Language::Tsx, "abc", std::nullopt, 0x38), "4e3f34f5d21f14b37becc2db");
  EXPECT_EQ(fingerprint_with(table, 4, Language::TypeScript, "abc", std::nullopt, 0x38), "0bbcd6eb3813ad734d1d13c4");
  EXPECT_EQ(fingerprint_with(table, 4, Language::Rust, "abc", std::nullopt, 0x38), "c5929b901b80ca5b07498dcc");
  // The build writes hints, and parses stored without them never pass for parses with them.
  EXPECT_EQ(fingerprint_with(table, 4, Language::Rust, "abc", std::nullopt), "c5929b901b80ca5b07498dcc");
  EXPECT_NE(fingerprint_with(table, 4, Language::Rust, "abc", std::nullopt, 0x00), "c5929b901b80ca5b07498dcc");
  EXPECT_EQ(fingerprint_with(table, 4, Language::Rust, "abc", ""), fingerprint_with(table, 4, Language::Rust, "abc", std::nullopt));
  EXPECT_NE(fingerprint(Language::Rust, "abc", std::nullopt), fingerprint_with(table, 4, Language::Rust, "abc", std::nullopt));
  EXPECT_NE(fingerprint(Language::Rust, "abc", "x"), fingerprint(Language::Rust, "abc", std::nullopt));
}

TEST(IndexRun, WorkersFollowTheHardwareAndTheBatch) {
  const std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> cases = {
      {10, 8, 8}, {512, 8, 8}, {3, 8, 3}, {0, 8, 1}, {10, 1, 1}, {10, 0, 1}};
  for (auto [k, p, w] : cases) EXPECT_EQ(worker_count(k, p), w) << k << " on " << p;
  // 10 blobs on 8 threads are cut into slices of 2, so 5 workers run.
  std::size_t w = worker_count(10, 8), slice = (10 + w - 1) / w;
  EXPECT_EQ(slice, 2u);
  EXPECT_EQ((10 + slice - 1) / slice, 5u);
}

// A run confined to fewer processors than the machine has (a container's CPU set, taskset) starts
// as many workers as it may run on, not one per processor of the machine.
TEST(IndexRun, WorkersCountTheProcessorsThisThreadMayRunOn) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(hardware_threads(), static_cast<std::size_t>(CPU_COUNT(&before)));
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t confined = hardware_threads();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(confined, 1u);
}

TEST(Progress, JsonCarriesCountsOnlyWhereTheyBelong) {
  EXPECT_EQ((Progress{Progress::Phase::Parsing, 2, 5}.json()), "{\"phase\":\"parsing\",\"done\":2,\"total\":5}");
  EXPECT_EQ((Progress{Progress::Phase::Graph, 2, 5}.json()), "{\"phase\":\"graph\"}");
  EXPECT_EQ((Progress{Progress::Phase::Facets, 0, 1}.json()), "{\"phase\":\"facets\",\"done\":0,\"total\":1}");
  EXPECT_EQ((Progress{Progress::Phase::Ranking}.json()), "{\"phase\":\"ranking\"}");
}

TEST(IndexRun, ParsesEachBlobOnceAndASecondRunNothing) {
  ScratchRepo repo;
  repo.write("src/a.rs", "pub fn alpha() {}\n");
  repo.write("copy/a.rs", "pub fn alpha() {}\n");  // same blob at another path
  repo.write("web/b.ts", "export function beta() {}\n");
  repo.write("web/c.tsx", "export const C = () => <div/>;\n");
  repo.write("clj/d.clj", "(defn delta [] 1)\n");
  repo.write("README.md", "# not code\n");
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_TRUE(std::filesystem::exists(repo.path() + "/.git/calvorine/index.sqlite3"));
  IndexReport first;
  auto seen = collect_run(*index, "HEAD", IndexScope::all(), &first);
  EXPECT_EQ(first.files, 6u);
  EXPECT_EQ(first.parsed, 4u);
  EXPECT_EQ(first.cached, 0u);
  EXPECT_EQ(first.skipped, 1u);
  EXPECT_EQ(seen, (std::vector<Progress>{{Progress::Phase::Parsing, 0, 4}, {Progress::Phase::Parsing, 4, 4}}));

  // A second index on the same repository (another process, as far as the cache knows) parses nothing.
  auto again = Index::open(repo.path());
  ASSERT_TRUE(again);
  IndexReport second;
  seen = collect_run(*again, "HEAD", IndexScope::all(), &second);
  EXPECT_EQ(second.parsed, 0u);
  EXPECT_EQ(second.cached, 4u);
  EXPECT_EQ(seen, (std::vector<Progress>{{Progress::Phase::Parsing, 0, 0}}));

  auto defs = index->definitions("HEAD", "alpha", "x.rs");
  ASSERT_TRUE(defs);
  ASSERT_EQ(defs->size(), 2u);
  EXPECT_EQ((*defs)[0].first, "copy/a.rs");
  EXPECT_EQ((*defs)[1].first, "src/a.rs");
  EXPECT_EQ((*defs)[1].second.kind, "function");
  // TypeScript and TSX are one family; Rust and Clojure are not in it.
  auto ts = index->definitions("HEAD", "C", "x.ts");
  ASSERT_TRUE(ts);
  ASSERT_EQ(ts->size(), 1u);
  EXPECT_EQ((*ts)[0].first, "web/c.tsx");
  EXPECT_TRUE(index->definitions("HEAD", "delta", "x.ts")->empty());
  auto names = index->defined_names("HEAD");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::set<std::string>{"alpha", "beta", "C", "delta"}));
}

// What a cold run stores is what the cache's readers give back, file by file: every symbol with its
// spans, qualifier and hint, every import and the error flags, each under its own blob although a
// chunk stores them together.
TEST(IndexRun, TheCacheReadsBackEachFilesExtraction) {
  ScratchRepo repo;
  std::string many = "use std::collections::{HashMap, BTreeSet as Set};\nuse crate::a::*;\n";
  for (int i = 0; i < 40; ++i) {
    many += "pub fn f" + std::to_string(i) + "(m: &HashMap<u8, u8>) -> usize { m.len() + f" + std::to_string((i + 1) % 40) +
            "(m) }\n";
  }
  const std::vector<std::pair<std::string, std::string>> files = {
      {"src/many.rs", many},
      {"src/a.rs", "pub struct Point { pub x: i32 }\nimpl Point { pub fn norm(&self) -> i32 { self.x.abs() } }\n"},
      {"src/broken.rs", "pub struct Thing;\nfn broken( {\n"},
      {"web/b.ts", "import { z, type Y } from './z';\nexport function beta(y: Y): number { return z.parse(y).n; }\n"},
      {"web/c.tsx", "import React from 'react';\nexport const C = () => <div>{React.version}</div>;\n"},
      {"clj/d.clj", "(ns d (:require [clojure.string :as s]))\n(defn delta [x] (s/upper-case x))\n"},
  };
  for (const auto& [path, text] : files) repo.write(path, text);
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index) << index.error().display();
  IndexReport r;
  collect_run(*index, "HEAD", IndexScope::all(), &r);
  ASSERT_EQ(r.parsed, files.size());
  std::size_t hinted = 0;
  for (const auto& [path, text] : files) {
    auto fresh = index->extract_source(path, text);
    ASSERT_TRUE(fresh) << path;
    auto stored = index->file("HEAD", path);
    ASSERT_TRUE(stored) << stored.error().display();
    ASSERT_TRUE(*stored) << path;
    EXPECT_EQ(**stored, *fresh) << path;
    for (const auto& s : fresh->symbols) hinted += s.hint.has_value();
  }
  // The case is worth its name only with hints, imports and a broken file in it.
  EXPECT_GT(hinted, 0u);
  EXPECT_GT(index->extract_source("web/b.ts", files[3].second)->imports.size(), 0u);
  EXPECT_TRUE(index->extract_source("src/broken.rs", files[2].second)->has_error);
}

TEST(IndexRun, SizeLimitScopesAndMissingPaths) {
  ScratchRepo repo;
  std::string at_limit = "// " + std::string(kSizeLimit - 4, 'x') + "\n";
  ASSERT_EQ(at_limit.size(), kSizeLimit);
  repo.write("limit.rs", at_limit);
  repo.write("over.rs", at_limit + " ");
  repo.write("ok.rs", "fn ok() {}\n");
  repo.write("packs/p/analyzer.yaml", "name: p\n");
  repo.write("packs/p/fixture/sample.rs", "fn sample() {}\n");
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  IndexReport r;
  collect_run(*index, "HEAD", IndexScope::only({"ok.rs", "gone.rs", "packs/p/fixture/sample.rs", "gone.rs", "over.rs"}), &r);
  EXPECT_EQ(r.missing, (std::vector<std::string>{"gone.rs", "packs/p/fixture/sample.rs", "gone.rs"}));
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(r.parsed, 1u);
  EXPECT_EQ(r.too_large, 1u);
  collect_run(*index, "HEAD", IndexScope::all(), &r);
  EXPECT_EQ(r.parsed, 1u);  // limit.rs: exactly at the limit is parsed
  EXPECT_EQ(r.cached, 1u);
  EXPECT_EQ(r.too_large, 1u);
  EXPECT_EQ(r.skipped, 1u);  // the pack manifest
}

TEST(IndexRun, ManyBlobsGoInBatchesOf512) {
  ScratchRepo repo;
  for (int i = 0; i < 1000; ++i) repo.write("f/" + std::to_string(i) + ".rs", "fn f" + std::to_string(i) + "() {}\n");
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  IndexReport r;
  auto seen = collect_run(*index, "HEAD", IndexScope::all(), &r);
  EXPECT_EQ(seen, (std::vector<Progress>{{Progress::Phase::Parsing, 0, 1000},
                                         {Progress::Phase::Parsing, 512, 1000},
                                         {Progress::Phase::Parsing, 1000, 1000}}));
  EXPECT_EQ(r.parsed, 1000u);
}

TEST(IndexFile, ReadsOneFileAndIsAbsentForWhatIsNotThere) {
  ScratchRepo repo;
  repo.write("src/lib.rs", "pub struct Thing;\nfn broken( {\n");
  repo.write("notes.txt", "x");
  repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto f = index->file("HEAD", "src/lib.rs");
  ASSERT_TRUE(f);
  ASSERT_TRUE(*f);
  EXPECT_TRUE((*f)->has_error);
  EXPECT_EQ((*f)->symbols.front().name, "Thing");
  EXPECT_EQ(*index->file("HEAD", "src/none.rs"), std::nullopt);
  EXPECT_EQ(*index->file("no-such-revision", "src/lib.rs"), std::nullopt);
  EXPECT_EQ(*index->file("--all", "src/lib.rs"), std::nullopt);
  EXPECT_EQ(*index->file("HEAD", "notes.txt"), std::nullopt);
  EXPECT_EQ(Index::text_at(repo.path(), "HEAD", "notes.txt"), "x");
  EXPECT_EQ(Index::text_at(repo.path(), "HEAD", "nope"), std::nullopt);
  auto mem = index->extract_source("x.ts", "export class K {}");
  ASSERT_TRUE(mem);
  EXPECT_EQ(mem->symbols.front().name, "K");
  EXPECT_EQ(index->extract_source("x.py", "def f(): pass"), std::nullopt);
}

TEST(IndexRun, GitFailuresReachTheCaller) {
  ScratchRepo empty;
  auto index = Index::open(empty.path());
  ASSERT_TRUE(index) << index.error().display();
  auto r = index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().git(), nullptr);
  EXPECT_TRUE(r.error().display().starts_with("git ls-tree -r -z --long --full-tree --end-of-options HEAD: "));
  std::string plain = (std::filesystem::temp_directory_path() / "ix-plain-XXXXXX").string();
  ASSERT_NE(::mkdtemp(plain.data()), nullptr);
  auto not_repo = Index::open(plain);
  std::filesystem::remove_all(plain);
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().display().starts_with("git rev-parse --git-common-dir: ")) << not_repo.error().display();
}

TEST(IndexRun, ABlobGoneFromTheStoreIsLeftOut) {
  ScratchRepo repo;
  repo.write("kept.rs", "fn kept() {}\n");
  repo.write("gone.rs", "fn gone() {}\n");
  repo.commit();
  std::string id = repo.git({"rev-parse", "HEAD:gone.rs"});
  id.pop_back();
  std::filesystem::remove(repo.path() + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2));
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  IndexReport r;
  auto seen = collect_run(*index, "HEAD", IndexScope::all(), &r);
  EXPECT_EQ(r.parsed, 1u);
  EXPECT_EQ(seen.back(), (Progress{Progress::Phase::Parsing, 1, 2}));
  EXPECT_EQ(*index->file("HEAD", "gone.rs"), std::nullopt);
}

TEST(IndexRun, TwoIndexesAtOnceStoreEachBlobOnce) {
  ScratchRepo repo;
  for (int i = 0; i < 300; ++i) repo.write("s/" + std::to_string(i) + ".rs", "fn f" + std::to_string(i) + "(x: T) { g(x); }\n");
  repo.commit();
  std::vector<std::optional<IndexReport>> reports(2);
  {
    std::vector<std::jthread> runs;
    for (int k = 0; k < 2; ++k) {
      runs.emplace_back([&, k] {
        auto index = Index::open(repo.path());
        if (!index) {
          ADD_FAILURE() << index.error().display();
          return;
        }
        auto r = index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {});
        if (r) reports[k] = *r;
        else ADD_FAILURE() << r.error().display();
      });
    }
  }
  ASSERT_TRUE(reports[0] && reports[1]);
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index);
  auto st = index->cache().connection().prepare("SELECT count(*), count(DISTINCT parse) FROM symbols WHERE role = 'definition'");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(*st->column_i64(0), 300);  // one definition per file, none written twice
  EXPECT_EQ(*st->column_i64(1), 300);
  auto again = index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->parsed, 0u);
}

// Every node and edge of a graph in order, one line each, with test marks and edge weights.
std::vector<std::string> graph_lines(const RepoGraph& rg) {
  std::vector<std::string> out;
  const auto& g = rg.graph.graph;
  for (std::size_t n = 0; n < g.node_count(); ++n) {
    const auto& node = g.node(static_cast<graph::NodeIndex>(n));
    out.push_back("node " + node.path() + (node.definition() ? " " + node.definition()->name : "") +
                  (node.test() ? " test" : ""));
  }
  for (std::size_t e = 0; e < g.edge_count(); ++e) {
    const auto& rec = g.edge(static_cast<std::uint32_t>(e));
    out.push_back("edge " + std::to_string(rec.from) + " " + std::to_string(rec.to) + " " +
                  std::to_string(static_cast<int>(rec.weight.kind.tag)) + " " +
                  std::to_string(static_cast<int>(rec.weight.kind.via)) + " " + std::to_string(rec.weight.kind.count) +
                  " " + std::to_string(rec.weight.confidence));
  }
  return out;
}

// A revision of several hundred Rust files, each calling the one before it and tested in a module
// of its own, is read from the cache on several connections at once; the graph is the one a
// single connection reads, test regions and all.
// A member's package.json of `size` bytes naming the package "web", padded with a description.
void write_package_json(const std::filesystem::path& p, std::uint64_t size) {
  const std::string head = R"({"name":"web","description":")", tail = "\"}\n";
  const std::string block(64 * 1024, 'x');
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << head;
  for (std::uint64_t left = size - head.size() - tail.size(); left > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  out << tail;
}

// A workspace member's manifest at the index's bound names its module as any other; one byte past
// it, or 300 MB of it, is not read: the graph is built without it, says so with the file's size,
// and the memory grows by far less than the file.
TEST(IndexGraph, AManifestPastTheSizeBoundIsNotReadAndSaysItsSize) {
  struct Case {
    std::uint64_t size;
    bool named;
  };
  for (const Case& c : {Case{kSizeLimit, true}, Case{kSizeLimit + 1, false}, Case{300'000'000, false}}) {
    ScratchRepo repo;
    repo.write("package.json", R"({"name":"root","workspaces":["apps/*"]})");
    write_package_json(std::filesystem::path(repo.path()) / "apps/web/package.json", c.size);
    repo.write("apps/web/a.ts", "export const a = 1;\n");
    repo.git({"-c", "core.compression=1", "add", "-A"});
    repo.commit();
    auto index = Index::open(repo.path());
    ASSERT_TRUE(index) << index.error().display();
    const testing::PeakGrowth peak;
    auto rg = index->graph("HEAD");
    ASSERT_TRUE(rg) << rg.error().display();
    EXPECT_LT(peak.mib(), 200) << c.size;
    const auto* module = rg->modules.of("apps/web/a.ts");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->name == "web", c.named) << c.size << ": " << module->name;
    const std::string sentence = "apps/web/package.json: " + std::to_string(c.size) +
                                 " bytes, more than the index reads from one file (4194304); it is not read as a manifest";
    EXPECT_EQ(std::count(rg->problems.begin(), rg->problems.end(), sentence), c.named ? 0 : 1) << c.size;
    const auto mentioned = std::count_if(rg->problems.begin(), rg->problems.end(),
                                         [](const std::string& p) { return p.find("package.json") != std::string::npos; });
    EXPECT_EQ(mentioned, c.named ? 0 : 1) << c.size;
  }
}

TEST(IndexGraph, ReadingTheCacheOnSeveralConnectionsBuildsTheSameGraph) {
  ScratchRepo repo;
  // Enough files for more than one reading connection.
  constexpr int kFiles = 600;
  std::string mods;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i), prev = std::to_string(i == 0 ? 0 : i - 1);
    mods += "pub mod m" + n + ";\n";
    std::string text = i == 0 ? "pub fn f0() -> u32 {\n    0\n}\n"
                              : "use crate::m" + prev + "::f" + prev + ";\n\npub fn f" + n + "() -> u32 {\n    f" + prev +
                                    "() + 1\n}\n";
    text += "\n#[cfg(test)]\nmod tests {\n    #[test]\n    fn counts() {\n        assert_eq!(super::f" + n + "(), " + n +
            ");\n    }\n}\n";
    repo.write("src/m" + n + ".rs", text);
  }
  repo.write("src/lib.rs", mods);
  const std::string rev = repo.commit();
  auto index = Index::open(repo.path());
  ASSERT_TRUE(index) << index.error().display();
  auto path = default_cache_path(repo.path());
  ASSERT_TRUE(path);
  // Twice: first the test regions are worked out and stored, then read back.
  for (const char* round : {"regions worked out", "regions read back"}) {
    SCOPED_TRACE(round);
    auto several = index->graph(rev);
    ASSERT_TRUE(several) << several.error().display();
    // The same file through a connection the cache did not open itself, which it reads alone.
    auto conn = cache::sqlite::Connection::open(*path, cache::sqlite::OpenOptions{});
    ASSERT_TRUE(conn);
    auto cache = cache::Cache::init(std::move(*conn));
    ASSERT_TRUE(cache);
    ASSERT_FALSE(cache->reader().value().has_value());
    Index single = Index::with_cache(repo.path(), index->packs(), std::move(*cache));
    auto one = single.graph(rev);
    ASSERT_TRUE(one) << one.error().display();
    EXPECT_EQ(one->graph.files.size(), several->graph.files.size());
    EXPECT_GT(several->graph.graph.edge_count(), 0u);
    EXPECT_EQ(graph_lines(*one), graph_lines(*several));
  }
}

}  // namespace
}  // namespace calvorine_index
