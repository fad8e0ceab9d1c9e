// How pack documents read: null documents and entries, the coverage of a version requirement,
// and optional parts of rules written out as null.
#include <gtest/gtest.h>

#include "pack/pack.h"
#include "pack/records.h"
#include "yaml_text/yaml.h"
#include "semver/semver.h"

namespace {

using namespace calvorine_index;

// A null document or entry reads as one with no fields, so the error names the first required one:
// `name` for the manifest, `package` for a framework. `package` is missed first even when the
// other two are absent as well.
TEST(IndexPackReading, NullDocumentsAndEntriesMissTheirFirstKey) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"~\n", "missing field `name`"},
      {"name: x\nframeworks: [~]\n", "missing field `package`"},
      {"name: x\nframeworks: [{package: p, ecosystem: cargo}]\n", "missing field `versions`"},
      {"name: x\nframeworks: [{package: p, versions: '1'}]\n", "missing field `ecosystem`"},
      {"name: x\nframeworks: [{package: p, ecosystem: cargo, versions: 'soon'}]\n", "versions \"soon\": "},
  };
  for (const auto& c : cases) {
    auto m = pack::read_manifest("f", c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().display().find(c.error), std::string::npos) << c.text << ": " << m.error().display();
  }
  auto only_name = pack::read_manifest("f", "name: x\n");
  ASSERT_TRUE(only_name);
  EXPECT_FALSE(only_name->description);
  EXPECT_TRUE(only_name->languages.empty());
  EXPECT_TRUE(only_name->frameworks.empty());
}

TEST(IndexPackReading, ACoverageHoldsTheVersionsItsRequirementNames) {
  auto m = pack::read_manifest("f", "name: x\nframeworks: [{package: axum, ecosystem: cargo, versions: '>=0.6, <0.9'}]\n");
  ASSERT_TRUE(m) << m.error().display();
  const auto& req = m->frameworks.at(0).versions;
  // The range is half open: 0.6.0, its lower bound, is inside, while 0.9.0, its upper bound, is
  // outside, as is 0.5.9 just below.
  for (auto [v, in] : {std::pair{"0.6.0", true}, {"0.8.5", true}, {"0.9.0", false}, {"0.5.9", false}}) {
    auto parsed = semver::parse_version(v);
    ASSERT_TRUE(parsed) << v;
    EXPECT_EQ(req.matches(*parsed), in) << v;
  }
}

TEST(IndexPackReading, OptionalPartsWrittenAsNullAreAbsent) {
  // EXPECT is used because a gtest ASSERT returns void and cannot stand in a lambda that returns a
  // value.
  auto doc = [](const char* yaml) {
    auto v = pack::yaml::read_document(yaml);
    EXPECT_TRUE(v.has_value());
    return *v;
  };
  auto e = pack::edge_from_value("p", "rules/r.yaml",
                                 doc("id: e\nedge: x\nseam: ~\nfrom: {language: rust, key: $A, rule: {kind: function_item}, consts: ~}\n"
                                     "to: {language: rust, key: $A, rule: {kind: function_item}}\n"));
  ASSERT_TRUE(e) << e.error().display();
  // Null equals leaving the field out for `seam` and `consts`. That is not so for each field:
  // `broadcast: ~` is refused in pack_test.cpp.
  EXPECT_FALSE(e->seam);
  EXPECT_FALSE(e->from.consts);
  auto s = pack::seam_from_value("p", "rules/r.yaml",
                                 doc("id: s\nseam: env\nlabel: reads\noutside: the environment\nto: ~\n"
                                     "from: {language: rust, key: $A, rule: {kind: function_item}}\n"));
  ASSERT_TRUE(s) << s.error().display();
  // A seam rule may have only one end, so a null `to` has to count as no end for this rule to be a
  // legal one.
  EXPECT_TRUE(s->from);
  EXPECT_FALSE(s->to);
}

}  // namespace
