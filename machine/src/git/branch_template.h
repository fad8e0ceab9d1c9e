// Task branch names from the project's template: rendering, the title-independent stem, the
// prefix initiative branches share, and the check a template passes before it is stored. Pure
// text work; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calvorine_machine::git {

// "calvorine/<key lower-cased>-<number>-<slug>", the form of a local project without a template;
// without its last "-" when the title gives no slug.
std::string branch_name(std::string_view key, std::int64_t number, std::string_view title);
// {key}, {number}, {id} (first 8 characters) and {slug} filled in that order, then trailing
// "-", ".", "/" and "_" cut.
std::string render_branch_template(std::string_view tmpl, std::string_view key, std::int64_t number,
                                   std::string_view task_id, std::string_view title);
// The part before the first {slug}, rendered without trimming; none when it holds no {id}.
std::optional<std::string> branch_template_stem(std::string_view tmpl, std::string_view key, std::int64_t number,
                                                std::string_view task_id);
// Up to and including the last "/", {key} filled; empty without a "/".
std::string branch_template_prefix(std::string_view tmpl, std::string_view key);
// None when acceptable; else the refusal in plain words.
std::optional<std::string> validate_branch_template(std::string_view tmpl);

}  // namespace calvorine_machine::git
