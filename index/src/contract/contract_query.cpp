/*
 * Compiles a contract query and runs it over one text, sorting the matched nodes into ranges and
 * names by what their capture names say. Creation checks every capture name against the
 * convention, so the run can take the names apart by prefix without reporting errors. Ranges are
 * byte offsets into the text given to capture(), and are meaningful only beside that same text.
 * When several patterns mark one item or member range, the pattern written first wins.
 */
#include "contract/contract_query.h"

#include <tree_sitter/api.h>

#include "tags/ts_impl.h"
#include "text/utf8.h"

namespace calvorine_index::contract {

namespace {

// These are the words a query author writes; the JSON form differs for command, so the two lists
// cannot be merged.
std::optional<Visibility> visibility_word(std::string_view w) {
  if (w == "public") return Visibility::Public;
  if (w == "crate") return Visibility::Crate;
  if (w == "exported") return Visibility::Exported;
  if (w == "command") return Visibility::Command;
  return std::nullopt;
}

constexpr std::string_view kContract = "contract.";
constexpr std::string_view kMember = "member.";

}  // namespace

std::string_view visibility_json(Visibility v) {
  switch (v) {
    case Visibility::Public: return "public";
    case Visibility::Crate: return "crate";
    case Visibility::Exported: return "exported";
    case Visibility::Command: return "tauriCommand";
  }
  return "public";
}

// Prefixes leave member kinds open: member.field passes, while a bare member. with nothing after
// it fails. For contract.public.name the suffix is cut first, leaving public to be looked up.
bool allowed_capture(std::string_view name) {
  if (!name.empty() && name.front() == '_') return true;
  if (name == "member.name" || name == "member.optional" || name == "contract.body" || name == "contract.drop" ||
      name == "contract.ignore" || name == "contract.opaque") {
    return true;
  }
  if (name.starts_with(kContract)) {
    auto rest = name.substr(kContract.size());
    if (rest.ends_with(".name")) rest.remove_suffix(5);
    return visibility_word(rest).has_value();
  }
  return name.starts_with(kMember) && name.size() > kMember.size();
}

// The constructor is private, so a query with an unknown capture name is refused here with the
// offending name and never reaches capture().
std::expected<ContractQuery, tags::QueryProblem> ContractQuery::create(language::Language language,
                                                                       std::string_view text) {
  auto compiled = tags::compile(language, "contract.scm", text);
  if (!compiled) return std::unexpected(compiled.error());
  for (const auto& name : compiled->capture_names()) {
    if (!allowed_capture(name)) {
      return std::unexpected(tags::QueryProblem(tags::CaptureProblem{"contract.scm", name, std::string(kContractConvention)}));
    }
  }
  return ContractQuery(language, std::move(*compiled));
}

Captures capture(const ContractQuery& query, tags::Parser& parser, std::string_view text) {
  Captures out;
  auto& p = parser.impl();
  TSTree* tree = tags::parse_with_deadline(p.parser, text);
  if (!tree) return out;
  const auto& q = query.query().impl();
  TSQueryCursor* cursor = ts_query_cursor_new();
  ts_query_cursor_exec(cursor, q.query, ts_tree_root_node(tree));
  TSQueryMatch m;
  auto range = [](TSNode n) { return Range{ts_node_start_byte(n), ts_node_end_byte(n)}; };
  while (ts_query_cursor_next_match(cursor, &m)) {
    // The tree-sitter C library does not evaluate text predicates itself, so each match is tested
    // here before its captures count.
    if (!q.holds(m, text)) continue;
    const std::size_t pattern = m.pattern_index;
    std::optional<std::string> kind;
    std::optional<Range> member, name;
    bool optional = false;
    for (std::uint16_t i = 0; i < m.capture_count; ++i) {
      const TSQueryCapture& c = m.captures[i];
      const std::string& cap = q.captures[c.index];
      const Range r = range(c.node);
      // The exact names must be tested before the prefixes; otherwise member.name would be stored
      // as a member of kind name.
      if (cap == "member.name") name = r;
      else if (cap == "contract.body") out.bodies.push_back(r);
      else if (cap == "contract.drop") out.drops.push_back(r);
      else if (cap == "contract.ignore") out.ignores.push_back(r);
      else if (cap == "contract.opaque") out.opaques.push_back(r);
      else if (cap == "member.optional") optional = true;
      else if (cap.starts_with(kMember)) {
        kind = cap.substr(kMember.size());
        member = r;
      } else if (cap.starts_with(kContract)) {
        std::string_view rest = std::string_view(cap).substr(kContract.size());
        const bool by_name = rest.ends_with(".name");
        if (by_name) rest.remove_suffix(5);
        auto vis = visibility_word(rest);
        if (!vis) continue;
        if (by_name) {
          std::string_view t = text.substr(r.first, r.second - r.first);
          if (!text::valid_utf8(t)) continue;
          // The first match to give a name a visibility keeps it; unlike items, pattern order is
          // not compared here.
          out.names.try_emplace(std::string(t), *vis);
          continue;
        }
        auto [it, fresh] = out.items.try_emplace(r, pattern, *vis);
        // The pattern written first in the query decides.
        if (!fresh && pattern < it->second.first) it->second = {pattern, *vis};
      }
    }
    // The member is stored after the whole match is read, because its name and optional captures
    // may come before or after it. Those two alone, without a kind, store nothing.
    if (kind) {
      Member rec{pattern, *kind, name, optional};
      auto [it, fresh] = out.members.try_emplace(*member, rec);
      if (!fresh && pattern < it->second.pattern) it->second = std::move(rec);
    }
  }
  // Nodes point into the tree, so it is freed only after the last match; the stored ranges are
  // plain numbers and outlive it.
  ts_query_cursor_delete(cursor);
  ts_tree_delete(tree);
  return out;
}

}  // namespace calvorine_index::contract
