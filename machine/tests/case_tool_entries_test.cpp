// The catalogue entries of `submit_case` and `answer_finding`: their texts whole, their schemas as
// written out, and the session kinds offered them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/write.h"
#include "mcp/neighbour_tools.h"
#include "mcp/tools.h"

namespace calvorine_machine::mcp {
namespace {

using calvorine_core::json::Value;

// Counts UTF-8 characters by skipping continuation bytes, those whose top two bits are 10. An em
// dash takes three bytes and counts once.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Counts matches that do not overlap, as the search resumes after the whole match. The text sought
// must not be empty, or the search would stay at one place.
std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// Keeps the order in which the object yields its keys; the lists expected below are alphabetical.
std::vector<std::string> keys(const Value& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.as_object()) out.push_back(k);
  return out;
}

// Joins the entries with single spaces, so one short literal checks both the values and their
// order.
std::string strings(const Value& list) {
  std::string out;
  for (const Value& v : list.as_array()) out += (out.empty() ? "" : " ") + v.as_string();
  return out;
}

TEST(CaseToolEntries, SubmitCase) {
  const Value entry = case_::tool_schema();
  // A second call must build an equal entry.
  EXPECT_EQ(entry, case_::tool_schema());
  EXPECT_EQ(keys(entry), (std::vector<std::string>{"description", "inputSchema", "name"}));
  const std::string& description = entry.find("description")->as_string();
  // The two lengths differ by 12 bytes. Six em dashes with two extra bytes each account for all of
  // them, so the rest of the text is ASCII; a changed text needs new numbers here.
  EXPECT_EQ(chars(description), 2117u);
  EXPECT_EQ(description.size(), 2129u);
  EXPECT_EQ(count(description, "\u2014"), 6u);
  EXPECT_EQ(count(description, "```mermaid"), 1u);
  const Value& schema = *entry.find("inputSchema");
  EXPECT_EQ(keys(schema), (std::vector<std::string>{"properties", "type"}));  // no "required": all may carry over
  const Value& props = *schema.find("properties");
  EXPECT_EQ(keys(props), (std::vector<std::string>{"approach", "evidence", "implications", "need", "rejected",
                                                   "screenshots", "tldr"}));
  const Value& item = *props.find("evidence")->find("items");
  EXPECT_EQ(keys(item), (std::vector<std::string>{"properties", "required", "type"}));
  // An evidence item must carry a claim and a kind; the other fields, such as path or command, may
  // be left out.
  EXPECT_EQ(strings(*item.find("required")), "claim kind");
  EXPECT_EQ(keys(*item.find("properties")),
            (std::vector<std::string>{"claim", "command", "end_line", "kind", "name", "note", "outcome", "path", "repo",
                                      "start_line"}));
  const Value& kind = *item.find("properties")->find("kind");
  EXPECT_EQ(keys(kind), (std::vector<std::string>{"description", "enum", "type"}));
  EXPECT_EQ(strings(*kind.find("enum")), "test code ran none");
  EXPECT_EQ(item.find("properties")->find("start_line")->find("type")->as_string(), "integer");
  const Value& rejected = *props.find("rejected")->find("items");
  EXPECT_EQ(strings(*rejected.find("required")), "alternative why");
  // The absence of a description is checked as well, so adding one to "alternative" fails here
  // although "why" has one.
  EXPECT_EQ(rejected.find("properties")->find("alternative")->find("description"), nullptr);
  EXPECT_EQ(rejected.find("properties")->find("why")->find("description")->as_string(), "Why you rejected it.");
  EXPECT_EQ(strings(*props.find("screenshots")->find("items")->find("required")), "path");
}

TEST(CaseToolEntries, AnswerFinding) {
  const Value entry = fix_report::tool_schema();
  const std::string& description = entry.find("description")->as_string();
  EXPECT_EQ(chars(description), 1054u);
  // Six more bytes than characters, so here too some characters take more than one byte.
  EXPECT_EQ(description.size(), 1060u);
  const Value& schema = *entry.find("inputSchema");
  // Unlike submit_case, this schema has a "required" list at the top level.
  EXPECT_EQ(keys(schema), (std::vector<std::string>{"properties", "required", "type"}));
  EXPECT_EQ(strings(*schema.find("required")), "comment_id kind");
  const Value& props = *schema.find("properties");
  EXPECT_EQ(keys(props), (std::vector<std::string>{"comment_id", "evidence", "kind", "summary", "text", "why"}));
  EXPECT_EQ(strings(*props.find("kind")->find("enum")), "changed answered pushed_back");
  EXPECT_EQ(props.find("kind")->find("description"), nullptr);
  EXPECT_EQ(count(props.find("evidence")->find("description")->as_string(), "\u2014"), 1u);
  // The same item shape as submit_case's, without the descriptions.
  const Value& item = *props.find("evidence")->find("items");
  // Held in a local because the reference taken next points into it.
  const Value case_entry = case_::tool_schema();
  const Value& described = *case_entry.find("inputSchema")->find("properties")->find("evidence")->find("items");
  EXPECT_EQ(keys(*item.find("properties")), keys(*described.find("properties")));
  EXPECT_EQ(*item.find("required"), *described.find("required"));
  // Each property must lack a description and have the same type as its namesake in submit_case;
  // the key in the message tells which one differs.
  for (const auto& [key, prop] : item.find("properties")->as_object()) {
    EXPECT_EQ(prop.find("description"), nullptr) << key;
    EXPECT_EQ(*prop.find("type"), *described.find("properties")->find(key)->find("type")) << key;
  }
}

TEST(CaseToolEntries, OfferedToCodingAndFullOnly) {
  // Walks the kinds by number from 0 and relies on Helper having the highest value; a kind added
  // after it would not be visited.
  for (int k = 0; k <= static_cast<int>(SessionKind::Helper); ++k) {
    const auto kind = static_cast<SessionKind>(k);
    const Value list = tools::list(kind);
    std::vector<std::string> names;
    for (const Value& d : list.as_array()) names.push_back(d.find("name")->as_string());
    const bool offered = kind == SessionKind::Coding || kind == SessionKind::Full;
    // Comparing a count rather than looking for the name also catches a tool listed twice.
    EXPECT_EQ(std::count(names.begin(), names.end(), "submit_case"), offered ? 1 : 0) << to_string(kind);
    EXPECT_EQ(std::count(names.begin(), names.end(), "answer_finding"), offered ? 1 : 0) << to_string(kind);
    if (!offered) continue;
    const auto at = std::find(names.begin(), names.end(), "submit_case");
    // Makes sure there is an entry after submit_case before it is read; the order of the two in
    // the list is part of the check.
    ASSERT_NE(at + 1, names.end());
    EXPECT_EQ(*(at + 1), "answer_finding");
    // A tool on the list must also be permitted when called. Kinds not offered the tools have left
    // the loop by now, so their permission is not checked here.
    EXPECT_EQ(tools::allows(kind, "submit_case"), true);
  }
}

}  // namespace
}  // namespace calvorine_machine::mcp
