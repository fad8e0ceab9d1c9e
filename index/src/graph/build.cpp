// Building one revision's symbol graph from its tagged files: nodes, the Rust module tree and
// impl blocks, owners, file scopes, the Rust world, then every file's reference walk, spread over
// threads and taken into the graph in file order.
#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "graph/graph.h"
#include "graph/resolve.h"
#include "graph/span_nesting.h"
#include "util/free_memory.h"
#include "util/processors.h"
#include "rust_infer/infer.h"
#include "rust_infer/notation.h"
#include "scope/resolver.h"
#include "tests_of/tests_of.h"

namespace calvorine_index::graph {

namespace {

using language::Language;

std::size_t length(const tags::Span& s) { return s.end_byte - s.start_byte; }

bool in_regions(const std::vector<tests_of::Region>& regions, std::size_t line) {
  return std::any_of(regions.begin(), regions.end(), [&](const auto& r) { return r.first <= line && line <= r.second; });
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool upper_start(std::string_view s) { return !s.empty() && s.front() >= 'A' && s.front() <= 'Z'; }

// The definition kinds the reference filters name, one bit each, so that the per-candidate tests
// of the reference walk compare bits instead of texts; any other kind has no bit.
constexpr std::array<std::string_view, 11> kKindNames{"function", "method",    "class",  "constant", "variant", "type",
                                                      "interface", "module", "field", "macro",    "test"};
constexpr std::uint16_t kind_bit(std::string_view kind) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == kind) return static_cast<std::uint16_t>(1u << i);
  }
  return 0;
}
constexpr std::uint16_t kVariantBit = kind_bit("variant");
constexpr std::uint16_t kPartBits = kind_bit("variant") | kind_bit("field");
std::uint16_t kind_bits(const std::vector<std::string_view>& kinds) {
  std::uint16_t out = 0;
  for (auto k : kinds) out |= kind_bit(k);
  return out;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameIndex = std::unordered_map<std::string, std::vector<NodeIndex>, TextHash, std::equal_to<>>;

// For each definition of a file (in its list order), the narrowest other definition of one of
// `kinds` whose span contains it, the earliest on ties: one sweep over the sorted spans instead of
// a scan per definition, so that files with many thousands of fields stay linear.
std::vector<std::optional<NodeIndex>> innermost_of_kinds(const SymbolGraph& g, const std::vector<NodeIndex>& defs,
                                                        std::initializer_list<std::string_view> kinds) {
  std::vector<std::optional<NodeIndex>> out(defs.size());
  auto span = [&](std::size_t i) -> const tags::Span& { return g.definition_of(defs[i])->span; };
  auto wanted = [&](std::size_t i) {
    const auto& k = g.definition_of(defs[i])->kind;
    return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
  };
  std::vector<std::size_t> order(defs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (span(a).start_byte != span(b).start_byte) return span(a).start_byte < span(b).start_byte;
    return span(a).end_byte > span(b).end_byte;
  });
  auto same = [&](std::size_t a, std::size_t b) {
    return span(a).start_byte == span(b).start_byte && span(a).end_byte == span(b).end_byte;
  };
  std::vector<std::size_t> stack;
  for (std::size_t at = 0; at < order.size(); ++at) {
    const std::size_t i = order[at];
    while (!stack.empty() && span(stack.back()).end_byte < span(i).end_byte) stack.pop_back();
    // Definitions with the very same span contain each other; the earliest of them wins.
    std::optional<std::size_t> best;
    for (std::size_t j = at; j-- > 0 && same(order[j], i);) {
      if (wanted(order[j]) && (!best || order[j] < *best)) best = order[j];
    }
    for (std::size_t j = at + 1; j < order.size() && same(order[j], i); ++j) {
      if (wanted(order[j]) && (!best || order[j] < *best)) best = order[j];
    }
    if (!best) {
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (same(*it, i) || !wanted(*it)) continue;
        if (best && length(span(*it)) != length(span(*best))) break;
        if (!best || *it < *best) best = *it;
      }
    }
    if (best) out[i] = defs[*best];
    stack.push_back(i);
  }
  return out;
}

struct TableKey {
  NodeIndex from, to;
  EdgeTag tag;
  bool operator==(const TableKey&) const = default;
};
// Widest field first, so that a table slot takes 32 bytes.
struct TableValue {
  double confidence;
  std::uint32_t count;
  Resolution via;
};

// The merge tables: one entry per (source, target, tag), probed in place. A name used thousands
// of times over hundreds of candidates makes millions of probes, which a node-based map would
// spend in the allocator. Every source lies in the file being walked, so one file's table stays
// small enough for the cache and is drained before the next file.
class Table {
 public:
  using Entry = std::pair<TableKey, TableValue>;
  // Inserts the key with `init`, or hands the existing entry to `update`.
  template <class Update>
  void merge(TableKey key, TableValue init, Update&& update) {
    if ((used_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t i = slot_of(key);
    if (!slots_[i].used) {
      slots_[i] = Slot{key, true, init};
      used_.push_back(static_cast<std::uint32_t>(i));
      return;
    }
    update(slots_[i].value);
  }
  // Appends the entries in (source, target, tag) order and empties the table.
  void drain_sorted(std::vector<Entry>& out) {
    const std::size_t first = out.size();
    for (std::uint32_t i : used_) {
      out.emplace_back(slots_[i].key, slots_[i].value);
      slots_[i].used = false;
    }
    used_.clear();
    // A large file's table would spread the next small file's probes over memory the cache no longer holds.
    if (slots_.size() > 8192) slots_.clear();
    // Keys are unique, so a plain sort gives the one order there is.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), before);
  }
  static bool before(const Entry& a, const Entry& b) {
    if (a.first.from != b.first.from) return a.first.from < b.first.from;
    if (a.first.to != b.first.to) return a.first.to < b.first.to;
    return a.first.tag < b.first.tag;
  }

 private:
  struct Slot {
    TableKey key{};
    bool used = false;
    TableValue value{};
  };
  static_assert(sizeof(Slot) == 32);
  static std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  std::size_t slot_of(const TableKey& k) const {
    std::uint64_t h = mix((static_cast<std::uint64_t>(k.from) << 32) | k.to) ^ static_cast<std::uint64_t>(k.tag);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      if (!slots_[i].used || slots_[i].key == k) return i;
    }
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    for (std::uint32_t& i : used_) {
      const std::size_t to = slot_of(old[i].key);
      slots_[to] = old[i];
      i = static_cast<std::uint32_t>(to);
    }
  }
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> used_;
};

// Which definition kinds a reference of a kind may denote; null for no restriction.
const std::vector<std::string_view>* allowed_kinds(Family family, std::string_view kind, bool qualified) {
  using V = std::vector<std::string_view>;
  static const V rust_call{"function", "class", "constant", "variant"};
  static const V rust_call_q{"method", "function", "class", "constant", "variant"};
  static const V rust_value{"constant", "function", "class", "variant"};
  static const V rust_value_q{"constant", "function", "method", "variant", "class"};
  static const V rust_type{"class", "type", "interface", "module"};
  static const V rust_class{"class", "type", "variant"};
  static const V rust_impl{"class", "type", "interface"};
  static const V rust_method{"method"};
  static const V rust_field{"field"};
  static const V rust_macro{"macro"};
  static const V ts_call{"function", "constant"};
  static const V ts_call_q{"method", "function", "constant"};
  static const V ts_type{"type", "interface", "class", "module"};
  static const V ts_value{"constant", "function", "class", "module", "method"};
  static const V ts_class{"class", "function", "constant"};
  static const V ts_method{"method", "function", "constant"};
  static const V ts_interface{"interface", "type", "class"};
  if (family == Family::Rust) {
    if (kind == "call") return qualified ? &rust_call_q : &rust_call;
    if (kind == "value") return qualified ? &rust_value_q : &rust_value;
    if (kind == "type") return &rust_type;
    if (kind == "class") return &rust_class;
    if (kind == "implementation") return &rust_impl;
    if (kind == "method") return &rust_method;
    if (kind == "field") return &rust_field;
    if (kind == "macro") return &rust_macro;
    return nullptr;
  }
  if (family == Family::TypeScript) {
    if (kind == "call") return qualified ? &ts_call_q : &ts_call;
    if (kind == "type") return &ts_type;
    if (kind == "value") return &ts_value;
    if (kind == "class" || kind == "component") return &ts_class;
    if (kind == "method") return &ts_method;
    if (kind == "interface" || kind == "implementation") return &ts_interface;
  }
  return nullptr;
}

// What a lookup of the inference's kinds accepts.
const std::vector<std::string_view>* lookup_kinds(std::string_view kind, bool qualified) {
  using V = std::vector<std::string_view>;
  static const V type{"class", "type", "interface", "module"};
  static const V call{"function", "class", "constant", "variant"};
  static const V call_q{"method", "function", "class", "constant", "variant"};
  static const V value{"constant", "function", "class", "variant"};
  static const V value_q{"constant", "function", "method", "variant", "class"};
  static const V klass{"class", "type", "variant"};
  static const V field{"field"};
  static const V macro{"macro"};
  if (kind == "type") return &type;
  if (kind == "call") return qualified ? &call_q : &call;
  if (kind == "value") return qualified ? &value_q : &value;
  if (kind == "class") return &klass;
  if (kind == "field") return &field;
  if (kind == "macro") return &macro;
  return nullptr;
}

// "@a:b:c", each an unsigned decimal with an optional "+"; text after a third colon is ignored.
std::optional<std::array<std::uint64_t, 3>> parse_binding(std::string_view hint) {
  if (!hint.starts_with('@')) return std::nullopt;
  hint.remove_prefix(1);
  std::array<std::uint64_t, 3> out{};
  for (int i = 0; i < 3; ++i) {
    auto colon = hint.find(':');
    std::string_view part = hint.substr(0, colon);
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      if (v > (UINT64_MAX - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
    out[static_cast<std::size_t>(i)] = v;
    if (i < 2) {
      if (colon == std::string_view::npos) return std::nullopt;
      hint.remove_prefix(colon + 1);
    }
  }
  return out;
}

class RustWorld;
class Builder;

// What one file's reference walk yields, kept apart until every file is walked and then taken
// into the graph in file order.
struct FileWalk {
  std::vector<Site> sites;
  std::vector<LocalSite> locals;
  std::vector<Table::Entry> edges, members;
};

// One thread's working state for the reference walk: its own import resolver, lookups, inference
// and merge tables. Every memo among them answers a pure function of the build's finished state,
// so which walker asks first changes no answer; walkers share only that state, which nobody
// writes while they run.
struct Walker {
  // Out of line: the Rust world it owns is complete only below.
  Walker(Builder& b, scope::Resolver r, const Walker* below);
  ~Walker();
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  scope::Resolver resolver;
  Resolve resolve;
  std::unordered_map<std::string, std::optional<NodeIndex>> lookups;
  // The walker whose lookups this one reads before its own; not walking meanwhile.
  const Walker* under = nullptr;
  std::unordered_map<std::string, std::optional<NodeIndex>> module_paths;
  std::unique_ptr<RustWorld> world;
  std::unique_ptr<rust_infer::Infer> infer;
  Table edge_table, member_table;
  // The walked file's results as they are found, and where they go once it is walked.
  std::vector<Site> sites;
  std::vector<Table::Entry> edges, members;
  FileWalk* out = nullptr;
};

class Builder {
 public:
  // `owned`, when set, is `files` itself, whose symbols the build may give back once the walk no
  // longer reads them.
  Builder(const std::vector<FileTags>& files, const SymbolSource* source, const scope::RepoLayout& layout, unsigned threads,
          std::vector<FileTags>* owned = nullptr);
  ~Builder();
  SymbolGraph run();

  // The lookup the Rust world answers the inference with; also used for path navigation.
  std::optional<NodeIndex> lookup(Walker& w, const std::vector<std::string>& inline_path, const std::string& file, bool test,
                                  std::string_view kind, std::string_view name);

 private:
  void make_resolver();
  void make_nodes();
  void module_tree();
  void impl_blocks();
  void owners();
  void world();
  // Every file's reference walk, spread over `threads_` walkers; the results in file order.
  void walk_all();
  // Gives back what only the setup and the walk read, before the graph takes the walk's results.
  void release_setup();
  void walk(Walker& w, std::size_t file);
  void walk(Walker& w, const FileTags& file, const std::vector<tags::Symbol>& symbols);
  // A reference's targets, and whether they came from its receiver's inferred type.
  struct SiteTargets {
    Resolutions r;
    bool typed = false;
  };
  SiteTargets resolve_site(Walker& w, const FileTags& f, const tags::Symbol& s, std::string_view lookup_name,
                           const std::vector<NodeIndex>& all, NodeIndex from, bool in_class, bool test, const FileScope& scope);
  std::optional<Resolutions> inferred(Walker& w, const FileTags& f, const tags::Symbol& s, const std::vector<NodeIndex>& cands,
                                      bool test);
  void finish();

  void site(Walker& w, const tags::Span& span, Site s);
  void nav_site(Walker& w, const std::string& path, const Enclosing& enc, NodeIndex file_node, const tags::Span& span,
                NodeIndex to);
  bool site_test(const FileTags& f, const tags::Symbol& s) const {
    return tests_of::is_test_path(f.path) || in_regions(f.test_regions, s.name_span.start_line);
  }
  const std::vector<NodeIndex>* names(Family f, std::string_view name) const {
    const auto& index = name_index_[static_cast<std::size_t>(f)];
    auto it = index.find(name);
    return it == index.end() ? nullptr : &it->second;
  }
  void containers();

  const std::vector<FileTags>& files_;
  // Set when `files_` hold outlines: the walk reads each file's whole symbols from it.
  const SymbolSource* source_;
  std::vector<FileTags>* owned_;
  const scope::RepoLayout& layout_;
  const unsigned threads_;
  SymbolGraph g_;
  std::optional<scope::Resolver> resolver_;
  std::unordered_map<std::string, InlineMods> inline_mods_;
  std::array<NameIndex, 3> name_index_;
  // Per definition: the narrowest class or variant around it, and the narrowest callable.
  std::unordered_map<NodeIndex, NodeIndex> part_owner_;
  std::unordered_set<NodeIndex> in_callable_;
  std::unordered_map<std::string, std::vector<std::string>> child_modules_;
  RustImpls impls_;
  std::unordered_map<std::string, FileScope> scopes_;
  std::unordered_map<std::string, const FileTags*> rust_files_;
  // Answers the setup's lookups; every walker of the walk reads its memos before its own.
  std::unique_ptr<Walker> main_;
  // The Rust world: owners and members of types, implemented traits, methods of outside types.
  std::unordered_map<NodeIndex, NodeIndex> owners_;
  std::unordered_map<NodeIndex, std::unordered_map<std::string, std::vector<NodeIndex>>> members_;
  std::unordered_map<NodeIndex, std::vector<NodeIndex>> traits_;
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<NodeIndex>>> foreign_methods_;
  std::unordered_set<std::string> foreign_method_names_;
  std::unordered_map<NodeIndex, std::unordered_map<std::string, std::vector<NodeIndex>>> blanket_methods_;
  std::unordered_map<NodeIndex, std::string> hints_;
  friend class RustWorld;
  friend struct Walker;
  // Per node: its kind's bit and the index of its file in `files_`.
  std::vector<std::uint16_t> kind_bits_;
  std::vector<std::uint32_t> file_ix_;
  // Each file's walk, in file order, until the graph takes it.
  std::vector<FileWalk> walked_;
  // Drained per file; files are walked in node order, so appending keeps them sorted by source.
  std::vector<Table::Entry> edges_, members_of_;
};

// The build's Rust knowledge as the type inference reads it; lives as long as the build.
class RustWorld final : public rust_infer::World {
 public:
  RustWorld(Builder& b, Walker& w) : b_(b), w_(w) {}
  rust_infer::At at(rust_infer::NodeId node) override {
    rust_infer::At out;
    const Definition* d = defined(node);
    if (!d) return out;
    if (const InlineMods* mods = w_.resolve.inline_mods_of(d->path)) out.path = mods->around(d->span);
    if (b_.rust_files_.contains(d->path)) out.file = d->path;
    out.flag = d->test ? 1 : 0;
    return out;
  }
  std::vector<rust_infer::NodeId> blanket_methods(rust_infer::NodeId trait, std::string_view name) override {
    return named(b_.blanket_methods_, trait, name);
  }
  std::vector<rust_infer::NodeId> foreign_methods(std::string_view type_name, std::string_view name) override {
    auto it = b_.foreign_methods_.find(std::string(type_name));
    if (it == b_.foreign_methods_.end()) return {};
    auto m = it->second.find(std::string(name));
    return m == it->second.end() ? std::vector<rust_infer::NodeId>{} : m->second;
  }
  std::optional<std::string> hint(rust_infer::NodeId node) override {
    auto it = b_.hints_.find(node);
    if (it == b_.hints_.end()) return std::nullopt;
    return it->second;
  }
  std::string kind(rust_infer::NodeId node) override {
    const Definition* d = defined(node);
    return d ? d->kind : std::string();
  }
  std::vector<rust_infer::NodeId> members(rust_infer::NodeId node, std::string_view name) override {
    return named(b_.members_, node, name);
  }
  std::optional<rust_infer::NodeId> owner(rust_infer::NodeId node) override {
    auto it = b_.owners_.find(node);
    if (it == b_.owners_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<rust_infer::NodeId> traits_of(rust_infer::NodeId node) override {
    auto it = b_.traits_.find(node);
    return it == b_.traits_.end() ? std::vector<rust_infer::NodeId>{} : it->second;
  }
  bool is_method_name(std::string_view name) override { return b_.foreign_method_names_.contains(std::string(name)); }
  std::optional<rust_infer::NodeId> lookup(const rust_infer::At& at, std::string_view ns, std::string_view path) override {
    return b_.lookup(w_, at.path, at.file, at.flag != 0, ns, path);
  }

 private:
  const Definition* defined(rust_infer::NodeId node) const {
    return node < b_.g_.graph.node_count() ? b_.g_.definition_of(node) : nullptr;
  }
  static std::vector<rust_infer::NodeId> named(
      const std::unordered_map<NodeIndex, std::unordered_map<std::string, std::vector<NodeIndex>>>& map, NodeIndex node,
      std::string_view name) {
    auto it = map.find(node);
    if (it == map.end()) return {};
    auto m = it->second.find(std::string(name));
    return m == it->second.end() ? std::vector<rust_infer::NodeId>{} : m->second;
  }
  Builder& b_;
  Walker& w_;
};

Walker::Walker(Builder& b, scope::Resolver r, const Walker* below)
    : resolver(std::move(r)),
      resolve(b.g_, resolver, b.impls_, b.inline_mods_),
      under(below),
      world(std::make_unique<RustWorld>(b, *this)),
      infer(std::make_unique<rust_infer::Infer>(*world)) {}
Walker::~Walker() = default;

Builder::Builder(const std::vector<FileTags>& files, const SymbolSource* source, const scope::RepoLayout& layout,
                 unsigned threads, std::vector<FileTags>* owned)
    : files_(files), source_(source), owned_(owned), layout_(layout), threads_(threads) {}
Builder::~Builder() = default;

SymbolGraph Builder::run() {
  make_resolver();
  make_nodes();
  containers();
  module_tree();
  impl_blocks();
  owners();
  for (const auto& f : files_) {
    auto child = child_modules_.find(f.path);
    auto mods = inline_mods_.find(f.path);
    scopes_.emplace(f.path, file_scope_of(f, *resolver_, child == child_modules_.end() ? nullptr : &child->second,
                                          mods == inline_mods_.end() ? nullptr : &mods->second));
  }
  main_ = std::make_unique<Walker>(*this, std::move(*resolver_), nullptr);
  resolver_.reset();
  world();
  walk_all();
  release_setup();
  finish();
  return std::move(g_);
}

// How many files the walkers walk between two returns of their freed pages to the system.
constexpr std::size_t kFilesBetweenTrims = 16;

void Builder::walk_all() {
  // Nothing reads an outline's symbols once the walk has begun, and the source gives each file's
  // whole symbols on its own: held until their file was walked, the outlines of a large revision
  // sat beside the walk's results for most of it.
  if (owned_) {
    // A new list, not `{}`, which would keep each list's room.
    for (FileTags& f : *owned_) f.symbols = std::vector<tags::Symbol>();
  }
  walked_.assign(files_.size(), FileWalk{});
  const std::size_t threads = std::min<std::size_t>(threads_, files_.size());
  if (threads <= 1) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      main_->out = &walked_[i];
      walk(*main_, i);
    }
    return;
  }
  // Files go to whichever walker is free next, one at a time: their sizes differ by orders of
  // magnitude. Each result slot is written by one walker and read only after every walker joined;
  // `main_`, whose memos every walker reads first, walks nothing meanwhile, so nothing it holds
  // changes while they run.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> walked{0};
  std::vector<std::exception_ptr> failed(threads);
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        try {
          Walker w(*this, main_->resolver.overlay(), main_.get());
          for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < files_.size();
               i = next.fetch_add(1, std::memory_order_relaxed)) {
            w.out = &walked_[i];
            walk(w, i);
            // The module paths, the inference's and the resolver's memos mostly answer the file
            // just walked: dropped after each file, a walker holds one file's answers instead of
            // every file's it took.
            w.module_paths = {};
            w.infer = std::make_unique<rust_infer::Infer>(*w.world);
            w.resolver = main_->resolver.overlay();
            // Each walker's thread has an allocator arena of its own, which keeps the pages of the
            // largest file's memos resident after they are freed: given back now and then, so that
            // a dozen walkers do not each sit on their largest file's worth while the results grow.
            if (walked.fetch_add(1, std::memory_order_relaxed) % kFilesBetweenTrims == kFilesBetweenTrims - 1)
              calvorine_core::util::give_back_freed_memory();
          }
        } catch (...) {
          failed[t] = std::current_exception();
          next.store(files_.size(), std::memory_order_relaxed);
        }
      });
    }
  }
  for (const auto& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

void Builder::release_setup() {
  // The walkers' memos and the setup's tables are most of what the build holds beside its results;
  // their memory goes back before the graph takes the results, and the freed pages to the system,
  // which the allocator would otherwise keep resident.
  main_.reset();
  scopes_ = {};
  inline_mods_ = {};
  name_index_ = {};
  part_owner_ = {};
  in_callable_ = {};
  child_modules_ = {};
  impls_ = {};
  rust_files_ = {};
  owners_ = {};
  members_ = {};
  traits_ = {};
  foreign_methods_ = {};
  foreign_method_names_ = {};
  blanket_methods_ = {};
  hints_ = {};
  kind_bits_ = {};
  file_ix_ = {};
  calvorine_core::util::give_back_freed_memory();
}

void Builder::make_resolver() {
  std::set<std::string> paths;
  for (const auto& f : files_) paths.insert(f.path);
  resolver_.emplace(std::move(paths), layout_);
  std::vector<std::pair<std::string, std::vector<scope::RustUse>>> rust_imports;
  std::vector<std::pair<std::string, std::set<std::string>>> rust_modules;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> ts_imports;
  std::vector<std::tuple<std::string, std::string, std::string>> path_mods;
  for (const auto& f : files_) {
    if (f.language == Language::Rust) {
      rust_files_.emplace(f.path, &f);
      const InlineMods& mods = inline_mods_.emplace(f.path, InlineMods::of(f)).first->second;
      if (f.has_imports) {
        std::vector<scope::RustUse> uses;
        for (const auto& i : f.imports) uses.push_back(scope::RustUse{i.name, i.source, mods.around(i.span)});
        rust_imports.emplace_back(f.path, std::move(uses));
      }
      std::set<std::string> names;
      for (const auto& s : f.symbols) {
        if (s.role != tags::Role::Definition || s.kind != "module") continue;
        names.insert(s.name);
        if (s.hint) path_mods.emplace_back(f.path, s.name, *s.hint);
      }
      rust_modules.emplace_back(f.path, std::move(names));
    } else if ((f.language == Language::TypeScript || f.language == Language::Tsx) && f.has_imports) {
      std::vector<std::pair<std::string, std::string>> pairs;
      for (const auto& i : f.imports) pairs.emplace_back(i.name, i.source);
      ts_imports.emplace_back(f.path, std::move(pairs));
    }
  }
  resolver_->with_rust_imports(std::move(rust_imports))
      .with_rust_modules(std::move(rust_modules))
      .with_ts_imports(std::move(ts_imports))
      .with_rust_path_mods(path_mods);
}

void Builder::make_nodes() {
  // Sized once: a revision's nodes are a few hundred bytes each, and growing by doubling would hold
  // two copies of them for a moment.
  std::size_t defs = 0;
  for (const FileTags& f : files_) {
    defs += static_cast<std::size_t>(
        std::count_if(f.symbols.begin(), f.symbols.end(), [](const tags::Symbol& s) { return s.role == tags::Role::Definition; }));
  }
  g_.graph.reserve_nodes(files_.size() + defs);
  g_.graph.reserve_edges(defs);
  kind_bits_.reserve(files_.size() + defs);
  file_ix_.reserve(files_.size() + defs);
  for (std::uint32_t fi = 0; fi < files_.size(); ++fi) {
    const FileTags& f = files_[fi];
    const bool file_test = tests_of::is_test_path(f.path);
    NodeIndex file_node = g_.add_file(f.path, file_test);
    kind_bits_.resize(g_.graph.node_count(), 0);
    file_ix_.resize(g_.graph.node_count(), fi);
    const Family family = family_of(f.language);
    for (const auto& s : f.symbols) {
      if (s.role != tags::Role::Definition) continue;
      bool test = file_test || in_regions(f.test_regions, s.name_span.start_line);
      NodeIndex n = g_.graph.add_node(Node{Definition{f.path, s.name, s.kind, std::nullopt, s.span, test}});
      kind_bits_.push_back(kind_bit(s.kind));
      file_ix_.push_back(fi);
      g_.graph.add_edge(file_node, n, Edge{EdgeKind{}, 1.0});
      g_.defs_by_file[f.path].push_back(n);
      name_index_[static_cast<std::size_t>(family)][s.name].push_back(n);
    }
  }
}

void Builder::containers() {
  for (const auto& [path, defs] : g_.defs_by_file) {
    auto parts = innermost_of_kinds(g_, defs, {"class", "variant"});
    auto callables = innermost_of_kinds(g_, defs, {"function", "method", "test"});
    for (std::size_t i = 0; i < defs.size(); ++i) {
      if (parts[i]) part_owner_[defs[i]] = *parts[i];
      if (callables[i]) in_callable_.insert(defs[i]);
    }
  }
}

void Builder::module_tree() {
  std::set<std::pair<std::string, std::string>> decls;
  for (const auto& f : files_) {
    if (f.language != Language::Rust) continue;
    for (const auto& s : f.symbols) {
      if (s.role == tags::Role::Definition && s.kind == "module") decls.emplace(f.path, s.name);
    }
  }
  std::map<std::pair<std::string, std::string>, std::string> child_of;
  for (const auto& f : files_) {
    if (f.language != Language::Rust || !f.has_imports) continue;
    auto parent = resolver_->rust_parent_module(f.path);
    if (!parent || !decls.contains(*parent)) continue;
    child_modules_[parent->first].push_back(f.path);
    child_of[*parent] = f.path;
  }
  for (const auto& f : files_) {
    if (f.language != Language::Rust) continue;
    for (const auto& s : f.symbols) {
      if (s.role != tags::Role::Definition || s.kind != "module") continue;
      auto it = child_of.find({f.path, s.name});
      if (it != child_of.end()) g_.module_files[f.path].push_back(ModuleFile{s.name, it->second, s.name_span});
    }
  }
}

void Builder::impl_blocks() {
  for (const auto& f : files_) {
    if (f.language != Language::Rust) continue;
    auto& blocks = impls_.by_file[f.path];
    std::map<std::pair<std::size_t, std::size_t>, std::vector<const tags::Symbol*>> groups;
    for (const auto& s : f.symbols) {
      if (s.role == tags::Role::Reference && s.kind == "implementation") groups[{s.span.start_byte, s.span.end_byte}].push_back(&s);
    }
    for (const auto& [key, members] : groups) {
      const tags::Symbol* ty = members.front();
      for (const auto* m : members) {
        if (m->name_span.start_byte > ty->name_span.start_byte) ty = m;
      }
      std::optional<std::string> trait;
      for (const auto* m : members) {
        if (m->name_span.start_byte != ty->name_span.start_byte) {
          trait = m->name;
          break;
        }
      }
      blocks.emplace_back(members.front()->span, ImplOf{ty->name, trait, true});
    }
    for (const auto& s : f.symbols) {
      if (s.role != tags::Role::Definition || s.kind != "interface") continue;
      impls_.trait_names.insert(s.name);
      blocks.emplace_back(s.span, ImplOf{s.name, std::nullopt, false});
    }
    for (NodeIndex n : g_.definitions_in(f.path)) {
      const Definition& d = *g_.definition_of(n);
      if (d.kind == "method" || d.kind == "constant") {
        if (const auto* b = innermost(blocks, d.span)) impls_.of_node[n] = b->second;
      } else if (d.kind == "variant") {
        if (auto owner = part_owner_.find(n); owner != part_owner_.end()) {
          impls_.of_node[n] = ImplOf{g_.definition_of(owner->second)->name, std::nullopt, true};
        }
      }
    }
  }
}

void Builder::owners() {
  for (const auto& f : files_) {
    const auto& defs = g_.definitions_in(f.path);
    if (defs.empty()) continue;
    // Innermost strictly longer container of each definition, by one sweep over the sorted spans.
    std::vector<std::size_t> order(defs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto span_of = [&](std::size_t i) -> const tags::Span& { return g_.definition_of(defs[i])->span; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (span_of(a).start_byte != span_of(b).start_byte) return span_of(a).start_byte < span_of(b).start_byte;
      return span_of(a).end_byte > span_of(b).end_byte;
    });
    std::vector<std::optional<std::size_t>> container(defs.size());
    std::vector<std::size_t> stack;
    for (std::size_t i : order) {
      const auto& s = span_of(i);
      while (!stack.empty() && !contains(span_of(stack.back()), s)) stack.pop_back();
      // Identical spans do not contain each other strictly: look past them.
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (length(span_of(*it)) > length(s)) {
          container[i] = *it;
          break;
        }
      }
      stack.push_back(i);
    }
    const auto blocks_it = impls_.by_file.find(f.path);
    for (std::size_t i = 0; i < defs.size(); ++i) {
      Definition& d = *std::get_if<Definition>(&g_.graph.node_mut(defs[i]).v);
      const std::pair<tags::Span, ImplOf>* block = nullptr;
      if (blocks_it != impls_.by_file.end()) {
        for (const auto& b : blocks_it->second) {
          if (!b.second.is_impl || !contains(b.first, d.span) || length(b.first) <= length(d.span)) continue;
          if (!block || length(b.first) < length(block->first)) block = &b;
        }
      }
      const Definition* c = container[i] ? g_.definition_of(defs[*container[i]]) : nullptr;
      if (block && (!c || length(block->first) < length(c->span))) d.owner = block->second.ty;
      else if (c) d.owner = c->name;
    }
  }
}

void Builder::world() {
  for (const auto& f : files_) {
    if (f.language != Language::Rust) continue;
    const auto& defs = g_.definitions_in(f.path);
    std::size_t k = 0;
    std::vector<std::pair<const tags::Symbol*, NodeIndex>> pairs;
    for (const auto& s : f.symbols) {
      if (s.role != tags::Role::Definition) continue;
      if (k < defs.size()) pairs.emplace_back(&s, defs[k++]);
    }
    for (const auto& [s, n] : pairs) {
      if (s->hint) hints_.emplace(n, *s->hint);
      if (s->kind != "variant" && s->kind != "field") continue;
      if (auto owner = part_owner_.find(n); owner != part_owner_.end()) {
        owners_[n] = owner->second;
        members_[owner->second][s->name].push_back(n);
      }
    }
    const auto& blocks = impls_.by_file[f.path];
    std::vector<std::pair<std::optional<NodeIndex>, std::optional<NodeIndex>>> resolved;
    const bool file_test = tests_of::is_test_path(f.path);
    const InlineMods& mods = inline_mods_.at(f.path);
    for (const auto& [span, of] : blocks) {
      std::optional<NodeIndex> ty, trait;
      if (of.is_impl) {
        bool test = file_test || in_regions(f.test_regions, span.start_line);
        auto p = mods.around(span);
        if (auto t = lookup(*main_, p, f.path, test, "type", of.ty); t && g_.definition_of(*t) && g_.definition_of(*t)->kind == "class") ty = t;
        if (of.trait_) {
          if (auto t = lookup(*main_, p, f.path, test, "type", *of.trait_); t && g_.definition_of(*t) && g_.definition_of(*t)->kind == "interface") {
            trait = t;
          }
        }
      } else {
        for (NodeIndex n : defs) {
          const Definition& d = *g_.definition_of(n);
          if (d.kind == "interface" && d.span == span) {
            ty = n;
            break;
          }
        }
      }
      resolved.emplace_back(ty, trait);
      if (ty && trait) {
        auto& list = traits_[*ty];
        if (std::find(list.begin(), list.end(), *trait) == list.end()) list.push_back(*trait);
      }
    }
    for (const auto& [s, n] : pairs) {
      if (s->kind != "method") continue;
      std::optional<std::size_t> best;
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (!contains(blocks[b].first, s->span)) continue;
        if (!best || length(blocks[b].first) < length(blocks[*best].first)) best = b;
      }
      if (!best) continue;
      if (auto ty = resolved[*best].first) {
        owners_[n] = *ty;
        members_[*ty][s->name].push_back(n);
        continue;
      }
      const auto& [span, of] = blocks[*best];
      auto impl_symbol = std::find_if(f.symbols.begin(), f.symbols.end(), [&](const tags::Symbol& r) {
        return r.role == tags::Role::Reference && r.kind == "implementation" && r.span == span && r.name == of.ty;
      });
      if (impl_symbol == f.symbols.end()) continue;
      // An impl for a bare type parameter gives its methods to every implementor of the bounds
      // the repository defines; any other impl without a type here is one for an outside type.
      std::vector<NodeIndex> bounds;
      if (impl_symbol->hint) {
        rust_infer::Reader reader(*impl_symbol->hint);
        auto ty = reader.ty();
        if (ty && reader.at_end() && ty->kind == rust_infer::TyExpr::Kind::Bounds) {
          const bool test = file_test || in_regions(f.test_regions, span.start_line);
          const auto p = mods.around(span);
          for (const auto& bound : ty->traits) {
            auto t = lookup(*main_, p, f.path, test, "type", bound);
            if (t && g_.definition_of(*t) && g_.definition_of(*t)->kind == "interface") bounds.push_back(*t);
          }
        }
      }
      if (!bounds.empty()) {
        for (NodeIndex t : bounds) blanket_methods_[t][s->name].push_back(n);
        continue;
      }
      foreign_methods_[of.ty][s->name].push_back(n);
      foreign_method_names_.insert(s->name);
    }
  }
}

std::optional<NodeIndex> Builder::lookup(Walker& w, const std::vector<std::string>& inline_path, const std::string& file, bool test,
                                         std::string_view kind, std::string_view name) {
  std::string key = file;
  key += '\0';
  for (const auto& p : inline_path) {
    key += p;
    key += '\x1f';
  }
  key += '\0';
  key += kind;
  key += '\0';
  key += name;
  for (const Walker* at = &w; at; at = at->under) {
    if (auto it = at->lookups.find(key); it != at->lookups.end()) return it->second;
  }
  auto answer = [&]() -> std::optional<NodeIndex> {
    auto at = name.rfind("::");
    std::optional<std::string> qualifier;
    std::string last(name);
    if (at != std::string_view::npos) {
      qualifier = std::string(name.substr(0, at));
      last = std::string(name.substr(at + 2));
    }
    auto sc = scopes_.find(file);
    auto rf = rust_files_.find(file);
    if (sc == scopes_.end() || rf == rust_files_.end()) return std::nullopt;
    const FileScope& scope = sc->second;
    if (!qualifier) {
      if (auto a = scope.aliases.find(last); a != scope.aliases.end()) last = a->second;
    }
    const auto* accepted = lookup_kinds(kind, qualifier.has_value());
    if (!accepted) return std::nullopt;
    const auto* all = names(Family::Rust, last);
    if (!all) return std::nullopt;
    std::vector<NodeIndex> cands;
    for (NodeIndex n : *all) {
      const Definition& d = *g_.definition_of(n);
      if (!test && d.test) continue;
      if (std::find(accepted->begin(), accepted->end(), d.kind) == accepted->end()) continue;
      if (!qualifier && d.kind == "variant" && !scope.names.contains(d.name) && !(d.owner && scope.globs.contains(*d.owner))) continue;
      cands.push_back(n);
    }
    if (cands.empty()) return std::nullopt;
    tags::Symbol sym;
    sym.role = tags::Role::Reference;
    sym.kind = std::string(kind);
    sym.name = last;
    sym.qualifier = qualifier;
    auto r = w.resolve.rust(file, inline_path, sym, cands, scope, rf->second->has_imports);
    r = w.resolve.nearest_local(w.resolve.inline_mods_of(file), inline_path, std::move(r));
    if (r.size() != 1) return std::nullopt;
    if (r[0].via != Resolution::Unscoped) return r[0].node;
    if (kind == "type" && all->size() == 1) return r[0].node;
    return std::nullopt;
  }();
  w.lookups.emplace(std::move(key), answer);
  return answer;
}

void Builder::site(Walker& w, const tags::Span& span, Site s) {
  if (span.start_line != span.end_line) return;
  s.line = static_cast<std::uint32_t>(span.start_line);
  s.col = static_cast<std::uint32_t>(span.start_col);
  s.end_col = static_cast<std::uint32_t>(span.end_col);
  w.sites.push_back(s);
}

void Builder::nav_site(Walker& w, const std::string& path, const Enclosing& enc, NodeIndex file_node, const tags::Span& span,
                       NodeIndex to) {
  Site s;
  s.from = enc.at(span.start_byte, span.end_byte).value_or(file_node);
  s.to = to;
  bool local = g_.node(to).path() == path;
  s.via = local ? Resolution::Local : Resolution::Imported;
  s.confidence = local ? 0.95 : 0.9;
  s.member = true;
  site(w, span, s);
}

void add_to(Table& t, TableKey key, const Candidate& c, bool keep_best) {
  t.merge(key, TableValue{c.confidence, 1, c.via}, [&](TableValue& v) {
    ++v.count;
    if (keep_best && c.confidence > v.confidence) {
      v.via = c.via;
      v.confidence = c.confidence;
    }
  });
}

// Method calls and field accesses whose receiver the walker hinted resolve through the receiver's
// inferred type: the answer when the type settles it, none when the reference falls back to its
// name. Typed answers keep only the inference's targets that are among the candidates.
std::optional<Resolutions> Builder::inferred(Walker& w, const FileTags& f, const tags::Symbol& s,
                                             const std::vector<NodeIndex>& cands, bool test) {
  const bool method = s.kind == "method";
  if (!method && s.kind != "field") return std::nullopt;
  if ((s.qualifier && *s.qualifier != "self") || !s.hint || !f.has_imports) return std::nullopt;
  rust_infer::At at;
  if (const InlineMods* mods = w.resolve.inline_mods_of(f.path)) at.path = mods->around(s.span);
  at.file = f.path;
  at.flag = test ? 1 : 0;
  const rust_infer::Ty receiver = w.infer->eval_str(at, *s.hint);
  std::vector<NodeIndex> targets;
  if (method) {
    auto call = w.infer->call(receiver, s.name, std::nullopt);
    if (call.targets.empty()) {
      if (!s.qualifier && call.resolved) return Resolutions{};
      return std::nullopt;
    }
    targets = std::move(call.targets);
  } else {
    if (receiver.is(rust_infer::Ty::Kind::Unknown)) return Resolutions{};
    auto field = w.infer->field_of(receiver, s.name);
    if (!field.field) return Resolutions{};
    targets.push_back(*field.field);
  }
  std::vector<NodeIndex> kept;
  for (NodeIndex t : targets) {
    if (std::find(cands.begin(), cands.end(), t) != cands.end()) kept.push_back(t);
  }
  Resolutions out;
  const double k = static_cast<double>(kept.size());
  const auto file_ix = static_cast<std::uint32_t>(&f - files_.data());
  for (NodeIndex t : kept) {
    const bool local = file_ix_[t] == file_ix;
    out.push_back(Candidate{t, local ? Resolution::Local : Resolution::Imported, (local ? 0.95 : 0.9) / k});
  }
  return out;
}

Builder::SiteTargets Builder::resolve_site(Walker& w, const FileTags& f, const tags::Symbol& s, std::string_view lookup_name,
                                           const std::vector<NodeIndex>& all, NodeIndex from, bool in_class, bool test,
                                           const FileScope& scope) {
  const Family family = family_of(f.language);
  const auto file_ix = static_cast<std::uint32_t>(&f - files_.data());
  const auto* kinds = allowed_kinds(family, s.kind, s.qualifier.has_value());
  const std::uint16_t wanted = kinds ? kind_bits(*kinds) : 0;
  const bool aliased = lookup_name != s.name;
  std::vector<NodeIndex> cands;
  for (NodeIndex n : all) {
    const Definition& d = *g_.definition_of(n);
    if (n == from && !in_class) continue;
    if (!test && d.test) continue;
    if (aliased && file_ix_[n] == file_ix) continue;
    if (kinds && !(kind_bits_[n] & wanted)) continue;
    if (family == Family::Rust && !s.qualifier && kind_bits_[n] == kVariantBit && !scope.names.contains(d.name) &&
        !(d.owner && scope.globs.contains(*d.owner))) {
      continue;
    }
    cands.push_back(n);
  }
  if (family == Family::Rust) {
    if (auto typed = inferred(w, f, s, cands, test)) return SiteTargets{std::move(*typed), true};
  }
  Resolutions r;
  if (family == Family::Clojure) {
    r = w.resolve.clojure(f.path, s, cands, scope);
  } else if (family == Family::Rust) {
    r = w.resolve.rust_reference(f.path, f.has_imports, s, cands, scope);
  } else if (f.has_imports) {
    r = w.resolve.ts(f.path, s, cands, scope);
  } else {
    r = w.resolve.generic(f.path, s.name, cands, scope);
  }
  if (family == Family::Rust && s.kind == "value") {
    bool constant_like = s.name.size() >= 2 && std::all_of(s.name.begin(), s.name.end(), [](char c) {
                           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                         });
    if (!constant_like) std::erase_if(r, [](const Candidate& c) { return c.via == Resolution::Unscoped; });
  }
  return SiteTargets{std::move(r), false};
}

void Builder::walk(Walker& w, std::size_t file) {
  const FileTags& f = files_[file];
  if (!source_) return walk(w, f, f.symbols);
  // The file's whole symbols are held only while it is walked; owned outlines are gone by now.
  const std::vector<tags::Symbol> whole = source_->symbols(file, owned_ ? std::vector<tags::Symbol>{} : f.symbols);
  walk(w, f, whole);
}

void Builder::walk(Walker& w, const FileTags& f, const std::vector<tags::Symbol>& symbols) {
  const Family family = family_of(f.language);
  const bool file_test = tests_of::is_test_path(f.path);
  const NodeIndex file_node = g_.files.at(f.path);
  const FileScope& scope = scopes_.at(f.path);
  const Enclosing enc = Enclosing::of(g_, f.path);
  const InlineMods* mods = w.resolve.inline_mods_of(f.path);

  // Navigation sites on imports pick one definition: the only one, else the only type among them.
  auto pick = [](const std::vector<NodeIndex>& l1, const std::vector<NodeIndex>& l2) -> std::optional<NodeIndex> {
    if (l1.size() == 1) return l1[0];
    if (l2.size() == 1) return l2[0];
    return std::nullopt;
  };
  if ((f.language == Language::TypeScript || f.language == Language::Tsx) && f.has_imports) {
    for (const auto& imp : f.imports) {
      if (imp.name == "*" || imp.span.start_line != imp.span.end_line) continue;
      auto entry = scope.names.find(imp.name);
      if (entry == scope.names.end()) continue;
      const auto* cands = names(Family::TypeScript, imp.name);
      if (!cands) continue;
      std::vector<NodeIndex> l1, l2;
      for (NodeIndex n : *cands) {
        const Definition& d = *g_.definition_of(n);
        if (d.path == f.path || !entry->second.files.contains(d.path) || d.kind == "field" || d.kind == "method" || d.owner ||
            in_callable_.contains(n)) {
          continue;
        }
        l1.push_back(n);
        if (one_of(d.kind, {"type", "interface", "class"})) l2.push_back(n);
      }
      if (auto t = pick(l1, l2)) nav_site(w, f.path, enc, file_node, imp.span, *t);
    }
  }
  if (f.language == Language::Rust && f.has_imports) {
    for (const auto& s : symbols) {
      if (s.role != tags::Role::Reference || s.kind != "path") continue;
      auto p = mods ? mods->around(s.span) : std::vector<std::string>{};
      std::string text = s.qualifier ? *s.qualifier + "::" + s.name : s.name;
      std::string key = f.path;
      key += '\0';
      for (const auto& m : p) {
        key += m;
        key += '\x1f';
      }
      key += '\0';
      key += text;
      auto cached = w.module_paths.find(key);
      if (cached == w.module_paths.end()) {
        std::optional<NodeIndex> node;
        if (auto mf = w.resolver.resolve_rust_module(f.path, p, text)) {
          if (auto it = g_.files.find(*mf); it != g_.files.end()) node = it->second;
        }
        cached = w.module_paths.emplace(std::move(key), node).first;
      }
      if (cached->second) {
        nav_site(w, f.path, enc, file_node, s.name_span, *cached->second);
      } else if (upper_start(s.name)) {
        auto t = lookup(w, p, f.path, site_test(f, s), "type", s.name);
        if (t && !(g_.definition_of(*t) && g_.definition_of(*t)->kind == "module")) nav_site(w, f.path, enc, file_node, s.name_span, *t);
      }
    }
    for (const auto& imp : f.imports) {
      if (imp.name == "*") continue;
      auto p = mods ? mods->around(imp.span) : std::vector<std::string>{};
      const std::string& text = imp.source.empty() ? imp.name : imp.source;
      if (auto mf = w.resolver.resolve_rust_module(f.path, p, text)) {
        if (auto it = g_.files.find(*mf); it != g_.files.end()) {
          nav_site(w, f.path, enc, file_node, imp.span, it->second);
          continue;
        }
      }
      auto r = w.resolver.resolve_rust_use(f.path, p, imp.source, imp.name);
      if (r.kind != scope::Resolved::Kind::Files) continue;
      auto segs = scope::split_path(imp.source);
      if (segs.empty()) continue;
      const std::string item = segs.back();
      std::optional<std::string> parent;
      if (segs.size() >= 2) parent = segs[segs.size() - 2];
      const auto* cands = names(Family::Rust, item);
      if (!cands) continue;
      std::unordered_set<std::string> in(r.files.begin(), r.files.end());
      std::vector<NodeIndex> l1, l2;
      for (NodeIndex n : *cands) {
        const Definition& d = *g_.definition_of(n);
        if (!in.contains(d.path) || d.kind == "field" || d.kind == "method") continue;
        if (d.kind == "variant") {
          if (d.owner != parent) continue;
        } else if (in_callable_.contains(n)) {
          continue;
        }
        l1.push_back(n);
        if (one_of(d.kind, {"type", "interface", "class"})) l2.push_back(n);
      }
      if (auto t = pick(l1, l2)) nav_site(w, f.path, enc, file_node, imp.span, *t);
    }
  }
  if (f.language == Language::Rust) {
    std::vector<LocalSite> locals;
    for (const auto& s : symbols) {
      if (s.role != tags::Role::Reference || s.kind != "local" || !s.hint || s.name_span.start_line != s.name_span.end_line) continue;
      auto b = parse_binding(*s.hint);
      if (!b) continue;
      LocalSite l;
      l.line = s.name_span.start_line;
      l.col = s.name_span.start_col;
      l.end_col = s.name_span.end_col;
      for (int i = 0; i < 3; ++i) l.binding[i] = (*b)[static_cast<std::size_t>(i)];
      locals.push_back(l);
    }
    w.out->locals = std::move(locals);
  }

  std::unordered_map<std::string, SiteTargets> memo;
  std::string key;
  const std::vector<std::pair<tags::Span, ImplOf>>* blocks = nullptr;
  if (auto b = impls_.by_file.find(f.path); b != impls_.by_file.end()) blocks = &b->second;
  for (const auto& s : symbols) {
    if (s.role != tags::Role::Reference || s.kind == "path" || s.kind == "local") continue;
    std::string_view lookup_name = s.name;
    if (!s.qualifier) {
      if (auto a = scope.aliases.find(s.name); a != scope.aliases.end()) lookup_name = a->second;
    }
    const auto* all = names(family, lookup_name);
    if (!all) continue;
    const bool test = file_test || in_regions(f.test_regions, s.name_span.start_line);
    const NodeIndex from = enc.at(s.span.start_byte, s.span.end_byte).value_or(file_node);
    const Definition* from_def = g_.definition_of(from);
    const bool in_class = from_def && one_of(from_def->kind, {"type", "interface", "class"});
    // The same name asked the same way from one file resolves the same way; what the answer reads
    // besides the symbol's texts and the file is the candidates' test filter, the asking definition
    // when it carries the name itself, and for Rust the inline modules and `self` block around it.
    const NodeIndex excluded = !in_class && from_def && from_def->name == lookup_name ? from : kNoNode;
    key.assign(s.kind);
    key += '\0';
    key += s.name;
    key += '\0';
    if (s.qualifier) key += "q" + *s.qualifier;
    key += '\0';
    if (s.hint) key += *s.hint;
    key += '\0';
    key += test ? 't' : '-';
    key.append(reinterpret_cast<const char*>(&excluded), sizeof excluded);
    if (family == Family::Rust) {
      if (mods) {
        for (const auto& m : mods->around(s.span)) {
          key += m;
          key += '\x1f';
        }
      }
      if (f.has_imports && s.qualifier && (*s.qualifier == "self" || *s.qualifier == "Self") && blocks) {
        const auto* b = innermost(*blocks, s.span);
        key.append(reinterpret_cast<const char*>(&b), sizeof b);
      }
    }
    auto [memo_at, fresh] = memo.try_emplace(key);
    if (fresh) memo_at->second = resolve_site(w, f, s, lookup_name, *all, from, in_class, test, scope);
    const Resolutions& r = memo_at->second.r;
    const bool typed = memo_at->second.typed;
    const bool member = s.qualifier.has_value() || s.kind == "method" || s.kind == "field";
    const bool established = typed || (s.qualifier && (*s.qualifier == "self" || *s.qualifier == "Self"));
    for (const auto& c : r) {
      bool by_name = false;
      if (member && !established) {
        if (family == Family::TypeScript) {
          by_name = !(s.qualifier && scope.names.contains(*s.qualifier) && c.via == Resolution::Imported);
        } else if (family == Family::Rust) {
          by_name = s.kind == "method";
        }
      }
      Site st;
      st.from = from;
      st.to = c.node;
      st.via = c.via;
      st.confidence = c.confidence;
      st.member = member;
      st.by_name = by_name;
      site(w, s.name_span, st);
      const bool target_test = g_.node(c.node).test();
      const EdgeTag tag = test && !target_test ? EdgeTag::Test : EdgeTag::Reference;
      NodeIndex target = c.node;
      if ((kind_bits_[c.node] & kPartBits) && owners_.contains(c.node)) {
        NodeIndex cur = c.node;
        bool complete = true;
        while (g_.definition_of(cur)) {
          if (!(kind_bits_[cur] & kPartBits)) break;
          auto o = owners_.find(cur);
          if (o == owners_.end()) {
            complete = false;
            break;
          }
          cur = o->second;
        }
        if (complete) {
          add_to(w.member_table, TableKey{from, c.node, tag}, c, false);
          target = cur;
        }
      }
      if (target != from) add_to(w.edge_table, TableKey{from, target, tag}, c, true);
    }
  }
  // Held until every file is walked, and the sites for as long as the graph: each list is made
  // once at its size from the walker's own, which keeps its room for the next file, so that no
  // file leaves the free blocks of its lists' growth behind.
  w.edge_table.drain_sorted(w.edges);
  w.member_table.drain_sorted(w.members);
  w.out->sites.assign(w.sites.begin(), w.sites.end());
  w.out->edges.assign(w.edges.begin(), w.edges.end());
  w.out->members.assign(w.members.begin(), w.members.end());
  w.sites.clear();
  w.edges.clear();
  w.members.clear();
}

void Builder::finish() {
  auto edge_of = [](const TableKey& k, const TableValue& v) {
    EdgeKind kind;
    kind.tag = k.tag == EdgeTag::Test ? EdgeKind::Tag::Test : EdgeKind::Tag::Reference;
    kind.count = v.count;
    kind.via = v.via;
    return Edge{std::move(kind), v.confidence};
  };
  auto in_order = [](std::vector<Table::Entry>& entries) {
    if (!std::is_sorted(entries.begin(), entries.end(), Table::before)) std::sort(entries.begin(), entries.end(), Table::before);
  };
  // Each file's edges are sorted, and files are walked in node order, so the files' lists one after
  // another are too: then each goes into the graph straight from its file, given back at once,
  // instead of through one more copy of a revision's edges.
  std::size_t edges = 0, members = 0;
  bool sorted = true;
  const Table::Entry* last = nullptr;
  for (const FileWalk& w : walked_) {
    edges += w.edges.size();
    members += w.members.size();
    if (w.edges.empty()) continue;
    if (last && Table::before(w.edges.front(), *last)) sorted = false;
    last = &w.edges.back();
  }
  members_of_.reserve(members);
  if (!sorted) edges_.reserve(edges);
  for (std::size_t i = 0; i < walked_.size(); ++i) {
    const FileTags& f = files_[i];
    FileWalk& w = walked_[i];
    if (!w.sites.empty()) g_.sites.emplace(f.path, std::move(w.sites));
    if (!w.locals.empty()) g_.local_sites[f.path] = std::move(w.locals);
    members_of_.insert(members_of_.end(), w.members.begin(), w.members.end());
    w.members = {};
    if (!sorted) {
      edges_.insert(edges_.end(), w.edges.begin(), w.edges.end());
      w.edges = {};
    }
  }
  in_order(members_of_);
  for (const auto& [k, v] : members_of_) g_.users_of[k.to].emplace_back(k.from, edge_of(k, v));
  members_of_ = {};
  g_.graph.reserve_edges(edges);
  if (sorted) {
    for (FileWalk& w : walked_) {
      for (const auto& [k, v] : w.edges) g_.graph.add_edge(k.from, k.to, edge_of(k, v));
      w.edges = {};
    }
  } else {
    in_order(edges_);
    for (const auto& [k, v] : edges_) g_.graph.add_edge(k.from, k.to, edge_of(k, v));
    edges_ = {};
  }
  walked_ = {};
  // The walk's lists were made on the walkers' threads, whose allocator keeps their freed pages.
  calvorine_core::util::give_back_freed_memory();
}

}  // namespace

namespace {

unsigned walkers_for(std::size_t files, unsigned threads) {
  if (threads != 0) return threads;
  // Each walker works out afresh what its memos lack and others already know: below a few dozen
  // files apiece that costs more than the threads spread.
  constexpr std::size_t kFilesPerWalker = 64;
  // Walkers beyond the CPU set only take turns, and each holds its file's memos meanwhile.
  return static_cast<unsigned>(std::clamp<std::size_t>(files / kFilesPerWalker, 1, calvorine_core::util::usable_processors()));
}

}  // namespace

bool in_outline(const tags::Symbol& s) { return s.role == tags::Role::Definition || s.kind == "implementation"; }

void outline_of(FileTags& file) {
  std::erase_if(file.symbols, [](const tags::Symbol& s) { return !in_outline(s); });
  file.symbols.shrink_to_fit();
}

SymbolGraph SymbolGraph::build(const std::vector<FileTags>& files, const scope::RepoLayout& layout, unsigned threads) {
  return Builder(files, nullptr, layout, walkers_for(files.size(), threads)).run();
}

SymbolGraph SymbolGraph::build(const std::vector<FileTags>& outlines, const SymbolSource& source,
                               const scope::RepoLayout& layout, unsigned threads) {
  return Builder(outlines, &source, layout, walkers_for(outlines.size(), threads)).run();
}

SymbolGraph SymbolGraph::build(std::vector<FileTags>&& outlines, const SymbolSource& source, const scope::RepoLayout& layout,
                               unsigned threads) {
  return Builder(outlines, &source, layout, walkers_for(outlines.size(), threads), &outlines).run();
}

}  // namespace calvorine_index::graph
