// The walker's hints on real crates (Debian's Rust sources), read back from the parse cache and
// resolved by the inference: known calls reach the definitions they name, and the share of
// method-call receivers whose type is found is reported per crate.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "facade/index.h"
#include "git_reads/git.h"
#include "rust_world.h"
#include "support.h"

namespace calvorine_index {
namespace {

namespace fs = std::filesystem;
using rust_infer::Infer;
using rust_infer::NodeId;
using testing::line_of;
using testing::ScratchRepo;
using testing::SymbolWorld;

// The crates are read from the machine's installed packages, so the test depends on the versioned
// directories it names below being present there.
const fs::path kCrates = "/usr/share/cargo/registry";

// Copies each crate's sources into a scratch repository, commits and indexes them, then reads each
// Rust file's symbols back through the index rather than from a fresh extraction.
struct Crates {
  ScratchRepo repo;
  std::optional<Index> index;
  // Keyed by repository path, such as "syn/src/lib.rs"; the part before the first slash is the
  // crate's short name, which the per-crate totals rely on.
  std::map<std::string, tags::Extracted> files;

  explicit Crates(const std::vector<std::pair<std::string, std::string>>& crates) {
    for (const auto& [from, to] : crates) repo.copy_in(kCrates / from / "src", to + "/src");
    repo.commit("crates");
    auto opened = Index::open(repo.path());
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    index.emplace(std::move(*opened));
    auto run = index->index_with_progress("HEAD", IndexScope::all(), [](const Progress&) {});
    EXPECT_TRUE(run) << (run ? "" : run.error().display());
    auto listed = git::ls_tree(repo.path(), "HEAD");
    EXPECT_TRUE(listed);
    for (const auto& e : *listed) {
      // The listing comes from the commit, so it also holds whatever else lies under src; other
      // file types are passed over.
      if (!e.path.ends_with(".rs")) continue;
      auto f = index->file("HEAD", e.path);
      EXPECT_TRUE(f && *f) << e.path;
      if (f && *f) files.emplace(e.path, std::move(**f));
    }
  }

  // The reference of that kind and name on the first line holding `needle`.
  const tags::Symbol* at(const std::string& path, const std::string& needle, const std::string& kind, const std::string& name) {
    // Line numbers count from 1 here and 0 stands for a needle that was not found.
    const std::size_t line = line_of(fs::path(repo.path()) / path, needle);
    EXPECT_GT(line, 0u) << needle;
    // An unknown path makes operator[] insert an empty entry, which then ends in the failure
    // below. The returned pointer points into `files` and holds only while that entry stays
    // untouched.
    for (const auto& s : files[path].symbols) {
      if (s.role == tags::Role::Reference && s.kind == kind && s.name == name && s.name_span.start_line == line) return &s;
    }
    ADD_FAILURE() << "no " << kind << " " << name << " on line " << line << " of " << path;
    return nullptr;
  }
};

// The counts nest: a call that is reached is also typed, and one that is typed is also counted in
// calls.
struct Share {
  std::size_t calls = 0, typed = 0, reached = 0;
};

TEST(RealRustInference, KnownCallsAndTheShareOfReceiversThatResolve) {
  Crates c({{"regex-syntax-0.6.27", "regex-syntax"}, {"serde-1.0.152", "serde"}, {"syn-1.0.107", "syn"}});
  ASSERT_GT(c.files.size(), 100u);

  // Definitions carry their declared types through the cache.
  const std::string ast_parse = "regex-syntax/src/ast/parse.rs";
  const std::size_t build_line = line_of(fs::path(c.repo.path()) / ast_parse, "pub fn build(&self) -> Parser {");
  const tags::Symbol* build_def = nullptr;
  for (const auto& s : c.files[ast_parse].symbols) {
    // The line is matched as well as the name, so another `build` in the same file cannot be taken
    // for this one.
    if (s.role == tags::Role::Definition && s.name == "build" && s.name_span.start_line == build_line) build_def = &s;
  }
  ASSERT_NE(build_def, nullptr);
  EXPECT_EQ(build_def->hint, "Parser");

  SymbolWorld world(c.files);
  Infer infer(world);
  // Evaluates the receiver's hint in the scope of its file, then looks the method's name up on the
  // resulting type. A null symbol or one without a hint gives an empty list, which fails the
  // comparison instead of crashing.
  auto resolve = [&](const std::string& path, const tags::Symbol* s) -> std::vector<std::pair<std::string, std::size_t>> {
    if (!s || !s->hint) return {};
    auto ty = infer.eval_str(SymbolWorld::at_file(path), *s->hint);
    auto r = infer.call(ty, s->name, std::nullopt);
    std::vector<std::pair<std::string, std::size_t>> out;
    for (NodeId t : r.targets) out.emplace_back(world.node(t).file, world.node(t).symbol.name_span.start_line);
    return out;
  };
  // A list of one, so the equality checks below demand exactly one target, at this file and line.
  auto def_line = [&](const std::string& path, const std::string& needle) {
    return std::vector<std::pair<std::string, std::size_t>>{{path, line_of(fs::path(c.repo.path()) / path, needle)}};
  };

  // A builder chain: ParserBuilder::new().octal(true).build() reaches the AST parser's builder.
  const std::string chain = "let parser = ParserBuilder::new().octal(true).build();";
  const auto* octal = c.at(ast_parse, chain, "method", "octal");
  ASSERT_NE(octal, nullptr);
  EXPECT_EQ(octal->hint, "C(ParserBuilder::new)");
  EXPECT_EQ(resolve(ast_parse, octal), def_line(ast_parse, "pub fn octal(&mut self, yes: bool) -> &mut ParserBuilder {"));
  const auto* build = c.at(ast_parse, chain, "method", "build");
  ASSERT_NE(build, nullptr);
  // To find `build`, the inference must first learn what `new` returns, then what `octal` returns
  // on it, here `&mut ParserBuilder`.
  EXPECT_EQ(build->hint, "M(C(ParserBuilder::new),octal)");
  EXPECT_EQ(resolve(ast_parse, build), def_line(ast_parse, "pub fn build(&self) -> Parser {"));

  // A trait method on a generic: `serializer: S` with S: Serializer reaches the trait's method.
  const std::string impls = "serde/src/ser/impls.rs";
  const auto* ser = c.at(impls, "serializer.serialize_str(self)", "method", "serialize_str");
  ASSERT_NE(ser, nullptr);
  // The receiver is known only by its bound, so the target is the declaration in the trait and not
  // some implementation of it.
  EXPECT_EQ(ser->hint, "T(~Serializer)");
  EXPECT_EQ(resolve(impls, ser), def_line("serde/src/ser/mod.rs", "fn serialize_str(self, v: &str) -> Result<Self::Ok, Self::Error>;"));

  // An iterator adaptor: the closure's item of self.lits.iter() is a Literal.
  const std::string lit = "regex-syntax/src/hir/literal/mod.rs";
  const auto* cut = c.at(lit, "!self.lits.is_empty() && self.lits.iter().all(|l| !l.is_cut())", "method", "is_cut");
  ASSERT_NE(cut, nullptr);
  // Read from the inside out: self is Literals, its field lits, the result of iter on that, and
  // the element handed to the closure.
  EXPECT_EQ(cut->hint, "E(M(F(T(Literals),lits),iter))");
  EXPECT_EQ(resolve(lit, cut), def_line(lit, "pub fn is_cut(&self) -> bool {"));

  // The share of method calls whose receiver has a hint, a type, and a definition reached.
  std::map<std::string, Share> shares;
  for (const auto& [path, e] : c.files) {
    Share& sh = shares[path.substr(0, path.find('/'))];
    for (const auto& s : e.symbols) {
      if (s.role != tags::Role::Reference || s.kind != "method") continue;
      ++sh.calls;
      if (!s.hint) continue;
      auto ty = infer.eval_str(SymbolWorld::at_file(path), *s.hint);
      // A hint that evaluates to Unknown counts as untyped, just like a missing hint.
      if (ty.kind == rust_infer::Ty::Kind::Unknown) continue;
      ++sh.typed;
      if (!infer.call(ty, s.name, std::nullopt).targets.empty()) ++sh.reached;
    }
  }
  for (const auto& [crate, sh] : shares) {
    // Both shares are taken over all method calls, so `reached` is not a percentage of the typed
    // ones.
    const double typed = 100.0 * static_cast<double>(sh.typed) / static_cast<double>(sh.calls);
    const double reached = 100.0 * static_cast<double>(sh.reached) / static_cast<double>(sh.calls);
    std::printf("%-14s %6zu method calls, receiver typed %5.1f%%, definition reached %5.1f%%\n", crate.c_str(), sh.calls,
                typed, reached);
    ::testing::Test::RecordProperty(crate + "_typed_percent", std::to_string(typed));
    // These are floors, not exact figures: better inference passes unchanged, and a crate falling
    // below one fails under its own name.
    EXPECT_GT(sh.calls, 500u) << crate;
    EXPECT_GT(typed, 60.0) << crate;
    EXPECT_GT(reached, 40.0) << crate;
  }
  std::printf("inference memo: %zu hits, %zu evaluations, %zu parses\n", infer.memo_hits(), infer.memo_misses(), infer.parses());
}

}  // namespace
}  // namespace calvorine_index
