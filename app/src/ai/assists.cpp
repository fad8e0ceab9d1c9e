/*
 * Serves the AI helpers: explaining a piece of a diff, rating a tool call for safety and
 * annotating a file's diff, along with the provider and key settings they depend on. Each helper
 * builds a fresh client through `ai_client`, which reads the chosen provider, its key and its base
 * URL from the registry, so a changed setting applies from the next request. The helper then picks
 * a model for that provider, sends its fixed preamble with a prompt built from the arguments, and
 * trims or parses the reply. Failures travel back as `StoreError` text.
 */
#include "ai/assists.h"

#include <algorithm>

#include "git/history.h"
#include "git_commands/views.h"
#include "json/write.h"
#include "secrets/secret_store.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_lib::ai::assists {

namespace json = calvorine_core::json;
namespace util = calvorine_core::util;
using client::AiClient;
using client::AiProvider;
using commands::StoreError;

namespace {

// Brings plain error text, such as the client's, into the error type that the commands return.
StoreError refusal(std::string text) { return StoreError::other(std::move(text)); }

// Opens the default secret store and restates its error as a command error, so that callers can
// pass it on with `CV_TRY`.
CmdResult<std::shared_ptr<secrets::SecretStore>> secret_store() {
  auto secrets = secrets::default_store();
  if (!secrets) return std::unexpected(refusal(secrets.error().display()));
  return std::move(secrets).value();
}

}  // namespace

// Sent with each `explain_code` request. That function returns the reply as it comes, trimmed only
// at its ends, so the ban on markdown here is what keeps headings and fences out of the shown
// text.
const char* const kExplainPreamble =
    "You explain code changes to a developer reviewing a diff who wants to understand one part of it. You get a "
    "unified-diff excerpt from a single file, the file's path and, when the reviewer selected lines, the line "
    "range.\n\n"
    "Lead with the single most useful sentence: what this code does now. Then add only what earns its place: how "
    "the behaviour differs from before, a non-obvious mechanism (an invariant, an edge case, an ordering or "
    "lifetime it depends on), or something a reviewer would want to look at twice.\n\n"
    "Reason from the excerpt. When the answer depends on code you cannot see, say so rather than inventing it.\n\n"
    "Describe the change; do not review it. No approval, praise or suggestions, except that an outright bug is "
    "stated in one sentence. Do not restate the code line by line and do not quote lines; refer to identifiers by "
    "name.\n\n"
    "Write plain prose in short paragraphs: no markdown headings, bullet lists, code fences or backticks; "
    "identifiers appear as bare names. Match the depth to the change: two or three sentences for a small edit, a "
    "few short paragraphs at most for a large one, written for someone fluent in the language.";

// Sent with each `describe_tool_call` request. The reply goes to
// `ToolCallAssessment::from_completion`, so the JSON shape asked for here and that parser must
// change together. The scale runs from dangerous to harmless: a forced push belongs in 0-3, while
// reading a source file belongs in 9-10.
const char* const kAssessPreamble =
    "You assess developer tool calls for a human deciding whether to approve them. Reply with ONLY a JSON object "
    "(no markdown fences, no prose) of the form {\"rating\": <0-10>, \"summary\": \"<one or two sentences>\"}. The "
    "rating is a safety score from 0 to 10: 10 means completely safe to run, 0 maximally dangerous.\n\n"
    "Rate the SECURITY and REVERSIBILITY of the call, not how much it changes. The working directory is a git "
    "worktree, so edits to source files inside it can be reviewed and reverted, and routine code work is low "
    "risk.\n\n"
    "9-10: reading, searching, listing; creating, editing or deleting source files inside the working directory; "
    "running the project's own tests, linters, formatters or build.\n"
    "7-8: reversible local changes with a wider reach: installing dependencies, writing generated or ignored "
    "artifacts, local git operations that keep history (add, commit, branch, checkout).\n"
    "4-6: changes beyond the worktree that are recoverable: pushing a branch, calling a well-known external "
    "service, changing developer configuration outside the working directory.\n"
    "0-3: genuine security or irreversible-loss risks: reading, writing or sending credentials, tokens, keys or "
    ".env contents; sending project data to an unfamiliar network destination; piping a downloaded script into a "
    "shell; forced deletions, forced pushes, history rewrites or cleans that discard work; dropping or truncating "
    "a database; touching production; changing system-wide state, package managers outside the project or "
    "security settings; disabling safeguards.\n\n"
    "The summary says concisely what the tool will do and calls out anything risky, without restating the raw "
    "input.";

// Sent with each `annotate_file_diff` request. The reply goes to `parse_diff_annotations`, so the
// key names and the meaning of the line numbers (new file, both ends inclusive) must stay in step
// with it. The maximum that the text refers to is the budget, which differs per diff and therefore
// travels in the prompt and not here.
const char* const kAnnotatePreamble =
    "You annotate a unified diff for a developer about to review it. Your notes are a high-level map of the "
    "change, not a commentary: divide the file's diff into the smallest number of regions that still make sense "
    "separately, and write one note per region saying what the whole region accomplishes and, where the diff "
    "shows it, why.\n\n"
    "Commit messages, when given, are the author's account of intent: use them to say why a region exists, but "
    "describe what the diff does; where a message and the diff disagree, the diff wins. Never just repeat a "
    "message.\n\n"
    "A region is as large as one idea reaches and usually spans several hunks. Most files deserve a single note "
    "describing the file's change as a whole. Two or three notes are a lot.\n\n"
    "Write at the altitude of the region: never narrate single lines, statements or one hunk, and never repeat "
    "what another note covers. State a risk (a behaviour change, a removed check, an edge case, a concurrency or "
    "data-loss hazard, a security exposure) in that region's note and mark the note as a risk; do not write a "
    "separate note for it.\n\n"
    "Reply with ONLY a JSON object (no markdown fences, no prose) of the form {\"notes\": [{\"startLine\": "
    "<number>, \"endLine\": <number>, \"note\": \"<one or two short sentences>\", \"risk\": <true|false>}]}. Line "
    "numbers are lines of the new file, first and last inclusive, spanning every hunk the region touches; use the "
    "same number for both only when the region is one line. For a deleted file, use 1 for both.\n\n"
    "Mechanical edits (imports, renames, formatting, moved code) get no note unless they hide a risk. Each note "
    "is one or two short sentences. An empty list is a valid answer for a trivial change, and staying well under "
    "the maximum the user turn gives is the expected outcome. No praise, suggestions or verdicts; plain prose "
    "without markdown or backticks.";

// Pairs a model name with the token limit that is passed to `complete_with_limit`. In this and the
// two functions below, every provider other than OpenAI falls to the Claude branch, so a provider
// added to the enum needs its own case in all three or its client would be asked for a Claude
// model.
AssistModel explain_model(AiProvider provider) {
  return provider == AiProvider::OpenAI ? AssistModel{"gpt-5.5", 16000} : AssistModel{"claude-sonnet-5", 8000};
}
// Rating a tool call asks for one small JSON object, and its limits are the lowest of the three
// helpers: 4096 and 1024 tokens.
AssistModel assess_model(AiProvider provider) {
  return provider == AiProvider::OpenAI ? AssistModel{"gpt-5-mini", 4096} : AssistModel{"claude-haiku-4-5", 1024};
}
// Uses the same models as `assess_model` but the larger limits of `explain_model`, as the reply is
// a list of notes.
AssistModel annotate_model(AiProvider provider) {
  return provider == AiProvider::OpenAI ? AssistModel{"gpt-5-mini", 16000} : AssistModel{"claude-haiku-4-5", 8000};
}

// The match is exact and case-sensitive: "openai" is accepted, while "OpenAI" or an empty name is
// refused with the name quoted back.
CmdResult<AiProvider> provider_named(const std::string& name) {
  if (name == "anthropic") return AiProvider::Anthropic;
  if (name == "openai") return AiProvider::OpenAI;
  return std::unexpected(refusal("unknown AI provider `" + name + "`"));
}

// The common first step of the three helpers. The secret store is opened before the registry is
// entered, so a store that fails ends the call with its own error before any setting is read. The
// client is created only after the registry callback has returned.
CmdResult<AiClient> ai_client(AppState& state) {
  auto secrets = CV_TRY(secret_store());
  AiProvider provider = AiProvider::Anthropic;
  std::optional<std::string> key;
  std::optional<std::string> base;
  // The callback returns no value and fills the three locals above instead. The provider has to be
  // read first, because both the key and the base URL are looked up for that provider.
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    provider = CV_TRY(store::registry::get_ai_provider(reg));
    key = CV_TRY(store::registry::get_ai_api_key(reg, *secrets, provider));
    base = CV_TRY(store::registry::get_app_setting(reg, std::string(client::base_url_setting(provider))));
    return {};
  }));
  // An empty key counts as no key, so the user is pointed to Settings here and no request is made
  // with a blank credential.
  if (!key || key->empty()) {
    return std::unexpected(refusal(std::string(client::shown_name(provider)) + " API key not set — add it in Settings"));
  }
  // `base` may hold no value when it gets here; `resolve_base_url` turns the provider and that
  // optional setting into the address used.
  auto made = AiClient::create(provider, *key, client::resolve_base_url(provider, base));
  if (!made) return std::unexpected(refusal(std::move(made).error()));
  return std::move(made).value();
}

CmdResult<std::string> get_ai_provider(AppState& state) {
  const AiProvider provider =
      CV_TRY(state.with_registry([](store::Registry& reg) -> CmdResult<AiProvider> {
        return CV_TRY(store::registry::get_ai_provider(reg));
      }));
  return std::string(client::json_name(provider));
}

// The name is checked before the registry is touched, so an unknown provider leaves the stored
// choice as it was.
CmdResult<void> set_ai_provider(AppState& state, const std::string& provider) {
  const AiProvider chosen = CV_TRY(provider_named(provider));
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    CV_TRY_VOID(store::registry::set_ai_provider(reg, chosen));
    return {};
  });
}

// Reads the key of the named provider, which need not be the one currently chosen.
CmdResult<std::string> get_ai_api_key(AppState& state, const std::string& provider) {
  const AiProvider chosen = CV_TRY(provider_named(provider));
  auto secrets = CV_TRY(secret_store());
  return state.with_registry([&](store::Registry& reg) -> CmdResult<std::string> {
    auto key = CV_TRY(store::registry::get_ai_api_key(reg, *secrets, chosen));
    // A missing key is returned as an empty string and not as an error, so a caller cannot tell it
    // from a stored empty key.
    return key.value_or(std::string());
  });
}

CmdResult<void> set_ai_api_key(AppState& state, const std::string& provider, const std::string& api_key) {
  const AiProvider chosen = CV_TRY(provider_named(provider));
  auto secrets = CV_TRY(secret_store());
  // Blanks and line ends picked up when pasting are removed before storing. Input of blanks alone
  // becomes an empty string, which `ai_client` would treat as no key.
  const std::string trimmed = util::trim(api_key);
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    CV_TRY_VOID(store::registry::set_ai_api_key(reg, *secrets, chosen, trimmed));
    return {};
  });
}

CmdResult<std::string> explain_code(AppState& state, const std::string& repo, const std::string& path,
                                    const std::string& status, const std::string& diff,
                                    std::optional<std::uint32_t> start_line, std::optional<std::uint32_t> end_line,
                                    const std::optional<std::string>& commit_subject) {
  // When the diff has a fixed reason not to be explained, that text is returned as a successful
  // answer. The check comes before `ai_client`, so it works without an API key and sends no
  // request.
  if (auto fixed = types::non_explainable_reason(diff)) return *fixed;
  const AiClient client = CV_TRY(ai_client(state));
  std::optional<std::pair<std::uint32_t, std::uint32_t>> lines;
  // A selection made upwards arrives with its ends swapped, so 20 and 12 become 12 to 20. If only
  // one end is given, no range is passed to the prompt.
  if (start_line && end_line) lines = std::pair{std::min(*start_line, *end_line), std::max(*start_line, *end_line)};
  const std::string prompt = types::build_code_explanation_prompt(repo, path, status, diff, lines, commit_subject);
  // The model is chosen from the client's own provider and not by reading the registry again, so
  // the two agree even if the setting changes in between.
  const AssistModel m = explain_model(client.provider());
  auto reply = client.complete_with_limit(m.model, kExplainPreamble, prompt, m.max_tokens);
  if (!reply) return std::unexpected(refusal(std::move(reply).error()));
  return util::trim(*reply);
}

CmdResult<types::ToolCallAssessment> describe_tool_call(AppState& state, const std::string& tool_name,
                                                        const json::Value& tool_input, const std::string& cwd) {
  const AiClient client = CV_TRY(ai_client(state));
  // The input is printed as indented JSON after the tool's name and directory. The directory
  // matters to the rating, because the preamble scores edits inside it as safer than changes
  // beyond it.
  const std::string prompt =
      "Tool: " + tool_name + "\nWorking directory: " + cwd + "\nInput:\n" + json::to_string_pretty(tool_input);
  const AssistModel m = assess_model(client.provider());
  auto reply = client.complete_with_limit(m.model, kAssessPreamble, prompt, m.max_tokens);
  if (!reply) return std::unexpected(refusal(std::move(reply).error()));
  return types::ToolCallAssessment::from_completion(*reply);
}

CmdResult<std::vector<types::DiffAnnotation>> annotate_file_diff(AppState& state, const std::string& project_id,
                                                                 const std::string& task_id, const std::string& repo,
                                                                 const std::string& path, const std::string& status,
                                                                 const std::string& diff,
                                                                 const std::vector<std::string>& commit_shas) {
  // The same test as in `explain_code`, but the reason is dropped and the answer is an empty list,
  // since a fixed sentence has no lines to attach to.
  if (types::non_explainable_reason(diff)) return std::vector<types::DiffAnnotation>{};
  const AiClient client = CV_TRY(ai_client(state));
  // Without the task's checkout the notes are written without the commits' own words.
  std::vector<types::CommitMessage> commits;
  if (auto dir = git_commands::task_commit_dir(state, project_id, task_id, repo)) {
    // The path narrows the given commits to those that touched this file, so the prompt does not
    // carry messages about other files.
    commits = calvorine_machine::git::commit_messages_touching(*dir, commit_shas, path);
  }
  // One budget, worked out from the diff, goes both into the prompt and to the parser. Keep it a
  // single value, so that the maximum the model is told and the one the parser receives stay
  // equal.
  const std::uint32_t budget = types::annotation_budget(diff);
  const std::string prompt = types::build_diff_annotation_prompt(repo, path, status, diff, commits, budget);
  const AssistModel m = annotate_model(client.provider());
  auto reply = client.complete_with_limit(m.model, kAnnotatePreamble, prompt, m.max_tokens);
  if (!reply) return std::unexpected(refusal(std::move(reply).error()));
  return types::parse_diff_annotations(*reply, budget);
}

}  // namespace calvorine_lib::ai::assists
