// Pairing contract shapes across two revisions and how a paired item changed.
#include <gtest/gtest.h>

#include "contract/compare.h"

namespace calvorine_index::contract {
namespace {

// Builds a Shape by hand, so these tests need neither a parser nor a query. With the field a
// below, shape("S", "struct", {a}) has the signature "struct S{a:u8,}" and the skeleton "struct
// S{}".
Shape shape(const std::string& name, const std::string& kind, std::vector<ShapeMember> members,
            Visibility vis = Visibility::Public) {
  Shape s;
  s.name = name;
  s.kind = kind;
  s.members = std::move(members);
  s.visibility = vis;
  // Texts the way shapes() would build them from the members.
  s.signature = kind + " " + name + "{";
  // The skeleton leaves the members out. Two shapes with the same kind and name therefore have
  // equal skeletons, and what sets them apart in these cases is their members or their visibility.
  s.skeleton = kind + " " + name + "{}";
  // Loops over s.members because the members parameter has already been moved from.
  for (const auto& m : s.members) s.signature += m.text + ",";
  s.signature += "}";
  return s;
}

ShapeMember m(const std::string& kind, const std::string& name, const std::string& text, bool optional = false) {
  return ShapeMember{name, kind, text, optional};
}

// Each case gives the class of the change and how many member differences come with it. Additions
// of one sort keep their own class: optional only is Widened, required only is Narrowed, and a mix
// of both is Changed.
TEST(ContractCompare, HowAPairedItemChanged) {
  using C = ContractChange;
  struct Case {
    const char* what;
    Shape base, head;
    // Empty means that compare() must return no value, which is how it reports an unchanged item.
    std::optional<C> change;
    // Can be 0 for a real change. A new visibility, swapped parameters or reordered fields make
    // the item Changed although no single member differs.
    std::size_t diffs;
  };
  const auto a = m("field", "a", "a:u8");
  const Case cases[] = {
      {"nothing", shape("S", "struct", {a}), shape("S", "struct", {a}), std::nullopt, 0},
      {"visibility only", shape("f", "function", {}), shape("f", "function", {}, Visibility::Command), C::Changed, 0},
      {"an optional member added", shape("T", "interface", {a}),
       shape("T", "interface", {a, m("field", "b", "b?:string", true)}), C::Widened, 1},
      {"a required member added", shape("T", "interface", {a}), shape("T", "interface", {a, m("field", "b", "b:string")}),
       C::Narrowed, 1},
      {"both", shape("T", "interface", {a}),
       shape("T", "interface", {a, m("field", "b", "b?:string", true), m("field", "c", "c:u8")}), C::Changed, 2},
      {"a variant gained", shape("E", "enum", {m("variant", "A", "A")}),
       shape("E", "enum", {m("variant", "A", "A"), m("variant", "B", "B")}), C::Widened, 1},
      {"a variant lost", shape("E", "enum", {m("variant", "A", "A"), m("variant", "B", "B")}),
       shape("E", "enum", {m("variant", "A", "A")}), C::Narrowed, 1},
      {"a field lost", shape("S", "struct", {a, m("field", "b", "b:u8")}), shape("S", "struct", {a}), C::Changed, 1},
      {"optional mark dropped", shape("T", "interface", {m("field", "x", "x?:u8", true)}),
       shape("T", "interface", {m("field", "x", "x:u8")}), C::Narrowed, 1},
      {"optional mark added", shape("T", "interface", {m("field", "x", "x:u8")}),
       shape("T", "interface", {m("field", "x", "x?:u8", true)}), C::Widened, 1},
      {"a field's type", shape("S", "struct", {m("field", "x", "x:u8")}), shape("S", "struct", {m("field", "x", "x:u16")}),
       C::Changed, 1},
      {"parameters swapped", shape("f", "function", {m("param", "a", "a:u8"), m("param", "b", "b:u16")}),
       shape("f", "function", {m("param", "b", "b:u16"), m("param", "a", "a:u8")}), C::Changed, 0},
      {"fields reordered", shape("S", "struct", {a, m("field", "b", "b:u8")}),
       shape("S", "struct", {m("field", "b", "b:u8"), a}), C::Changed, 0},
  };
  for (const auto& c : cases) {
    auto got = compare(c.base, c.head);
    // Has to be an ASSERT: once both sides agree on having a value, the dereference of c.change
    // below can't hit an empty optional.
    ASSERT_EQ(got.has_value(), c.change.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->first, *c.change) << c.what;
    EXPECT_EQ(got->second.size(), c.diffs) << c.what;
  }
  auto dropped = compare(shape("T", "interface", {m("field", "x", "x?:u8", true)}), shape("T", "interface", {m("field", "x", "x:u8")}));
  // The optional flag is the head's, so a member that lost its mark is written as false. The
  // earlier mark still shows in the before text, "x?:u8".
  EXPECT_EQ(to_json(dropped->second.at(0)),
            R"({"name":"x","kind":"field","change":"changed","optional":false,"before":"x?:u8","after":"x:u8"})");
  // Overloads match by order of appearance.
  auto overloads = compare(shape("f", "function", {m("param", "x", "x:u8"), m("param", "x", "x:u16")}),
                           shape("f", "function", {m("param", "x", "x:u8"), m("param", "x", "x:u32")}));
  ASSERT_TRUE(overloads);
  // The two x members share name and kind. The first pair, u8 with u8, is equal and gives no
  // difference, so only the second, u16 to u32, is left.
  ASSERT_EQ(overloads->second.size(), 1u);
  EXPECT_EQ(overloads->second[0].before, "x:u16");
}

// B has a different kind on each side but occurs once on both, so its name alone pairs it. D/type
// stays unpaired because D/fn in the base already went to the D/fn of the head.
TEST(ContractCompare, PairingByNameAndKindThenByAUniqueName) {
  auto pairs = pair({shape("A", "struct", {}), shape("B", "struct", {}), shape("C", "struct", {}), shape("D", "fn", {})},
                    {shape("B", "enum", {}), shape("A", "struct", {}), shape("D", "fn", {}), shape("D", "type", {}),
                     shape("E", "fn", {})});
  std::vector<std::pair<std::string, std::string>> got;
  // Either side of a pair can be missing and is then written as "-". The expected list also fixes
  // the order: pairs by name and kind, pairs by name only, items only in the base, items only in
  // the head.
  for (const auto& [b, h] : pairs) got.emplace_back(b ? b->name + "/" + b->kind : "-", h ? h->name + "/" + h->kind : "-");
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"A/struct", "A/struct"},
                                                                  {"D/fn", "D/fn"},
                                                                  {"B/struct", "B/enum"},
                                                                  {"C/struct", "-"},
                                                                  {"-", "D/type"},
                                                                  {"-", "E/fn"}}));
}

}  // namespace
}  // namespace calvorine_index::contract
