/*
 * Answers which models a coding agent offers, either from a catalogue kept as JSON text in the
 * application settings or by asking the agent's program. list_ai_models reads the kept text
 * through cached_model_catalog, then answers it, answers it while a refresh starts behind, or
 * waits for refresh_model_catalog. A refresh reaches the program through Sources; for claude a
 * stored key lets the provider's own list stand in when the program fails. A success is written
 * back under the setting key it is read from, while a failure goes only into the answer.
 * warm_model_catalogs applies the same cache and freshness rules at start-up.
 */
#include "ai/catalog.h"

#include "ai/cli_models.h"
#include "harness/harness.h"
#include "json/source.h"
#include "json/write.h"
#include "secrets/secret_store.h"
#include "registry/registry_settings.h"
#include "util/clock.h"
#include "util/text.h"

namespace calvorine_lib::ai::catalog {

namespace json = calvorine_core::json;
namespace util = calvorine_core::util;
using commands::StoreError;

// The same text is kept in the settings and read back by read_catalog, which accepts only
// "anthropic" and "openai" as provider. If a key were renamed here alone, kept catalogues would no
// longer read back whole.
void write_json(std::string& out, const ModelCatalog& c) {
  out += "{\"harness\":";
  if (c.harness) json::write_string(out, *c.harness);
  else out += "null";
  out += ",\"provider\":";
  json::write_string(out, client::json_name(c.provider));
  out += ",\"models\":[";
  for (std::size_t i = 0; i < c.models.size(); ++i) {
    if (i > 0) out += ',';
    models::write_json(out, c.models[i]);
  }
  out += "],\"fetchedAt\":";
  if (c.fetched_at) json::write_i64(out, *c.fetched_at);
  else out += "null";
  out += ",\"error\":";
  if (c.error) json::write_string(out, *c.error);
  else out += "null";
  out += "}";
}

// One bad part refuses the whole text, so a caller gets a complete catalogue or none, and none
// makes list_ai_models fetch. The provider and the models must be there; harness, fetchedAt and
// error may be absent or null, which mean the same.
std::optional<ModelCatalog> read_catalog(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  ModelCatalog c;
  const json::Value* provider = value->find("provider");
  if (provider == nullptr || !provider->is_string()) return std::nullopt;
  if (provider->as_string() == "anthropic") c.provider = AiProvider::Anthropic;
  else if (provider->as_string() == "openai") c.provider = AiProvider::OpenAI;
  else return std::nullopt;
  if (const json::Value* h = value->find("harness"); h != nullptr && !h->is_null()) {
    if (!h->is_string()) return std::nullopt;
    c.harness = h->as_string();
  }
  const json::Value* list = value->find("models");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  for (const json::Value& m : list->as_array()) {
    // find is called only on objects; an entry of another kind leaves both pointers null and is
    // refused below.
    const json::Value* id = m.is_object() ? m.find("id") : nullptr;
    const json::Value* name = m.is_object() ? m.find("displayName") : nullptr;
    if (id == nullptr || name == nullptr || !id->is_string() || !name->is_string()) return std::nullopt;
    c.models.push_back({id->as_string(), name->as_string()});
  }
  if (const json::Value* at = value->find("fetchedAt"); at != nullptr && !at->is_null()) {
    // A whole number can be of either kind, so both are taken; any other kind refuses the
    // catalogue.
    if (at->kind() == json::Kind::U64) c.fetched_at = static_cast<std::int64_t>(at->as_u64());
    else if (at->kind() == json::Kind::I64) c.fetched_at = at->as_i64();
    else return std::nullopt;
  }
  if (const json::Value* e = value->find("error"); e != nullptr && !e->is_null()) {
    if (!e->is_string()) return std::nullopt;
    c.error = e->as_string();
  }
  return c;
}

std::string_view program_name(Program program) {
  switch (program) {
    case Program::Claude: return "claude";
    case Program::Codex: return "codex";
    case Program::Pi: return "pi";
  }
  return "claude";
}

// Names match exactly after trimming: " codex " gives Codex, while "Codex" and the empty text are
// refused. Only an absent name falls back to claude.
CmdResult<Program> program_named(const std::optional<std::string>& name) {
  if (!name) return Program::Claude;
  const std::string trimmed = util::trim(*name);
  for (Program p : kPrograms) {
    if (trimmed == program_name(p)) return p;
  }
  return std::unexpected(StoreError::other("unknown coding agent `" + *name + "`"));
}

AiProvider paired_provider(Program program) {
  return program == Program::Claude ? AiProvider::Anthropic : AiProvider::OpenAI;
}

// claude's key is built from the provider, the others' from the program, so for codex the key is
// "codex_model_catalog" whatever provider is passed. Reading and storing both go through here; a
// changed key would leave kept catalogues unfound.
std::string setting_key(Program program, AiProvider provider) {
  if (program == Program::Claude) return std::string(client::json_name(provider)) + "_model_catalog";
  return std::string(program_name(program)) + "_model_catalog";
}

bool is_fresh(const ModelCatalog& c, std::int64_t now) {
  if (!c.fetched_at) return false;
  // Fetched at 1,000, a catalogue has age 86,399,999 at 86,400,999 and is fresh; one millisecond
  // later its age equals kStaleAfterMs and it is stale. A fetch time ahead of the clock gives age
  // 0 instead of a negative one.
  const std::int64_t age = now > *c.fetched_at ? now - *c.fetched_at : 0;
  return age < kStaleAfterMs;
}

// The fetch time is not compared: a refresh that brings the same models and the same error is no
// difference, even though its time is new.
bool differs(const ModelCatalog& next, const std::optional<ModelCatalog>& previous) {
  if (!previous) return true;
  return next.models != previous->models || next.error != previous->error;
}

namespace {

calvorine_machine::harness::HarnessId harness_of(Program program) {
  using calvorine_machine::harness::HarnessId;
  switch (program) {
    case Program::Claude: return HarnessId::Claude;
    case Program::Codex: return HarnessId::Codex;
    case Program::Pi: return HarnessId::Pi;
  }
  return HarnessId::Claude;
}

// `install` is the whole answer when the program is not found; `stopped` is a lead-in that
// ask_program completes with the exception's text, hence its trailing colon and space.
struct Texts {
  const char* install;
  const char* stopped;
};

Texts texts_of(Program program) {
  switch (program) {
    case Program::Claude:
      return {"Install Claude Code to list the models available to its picker.", "Claude Code model discovery stopped: "};
    case Program::Codex:
      return {"Install Codex to list the models available to its picker.", "Codex model discovery stopped: "};
    case Program::Pi:
      return {"Install pi to list the models available to its picker.", "pi model discovery stopped: "};
  }
  return {"", ""};
}

// The program's own answer: its models, or the text of why there are none.
std::expected<std::vector<AiModel>, std::string> ask_program(Program program, const Sources& sources) {
  const Texts texts = texts_of(program);
  const std::optional<std::string> path = sources.locate(program);
  if (!path) return std::unexpected(texts.install);
  std::expected<std::vector<AiModel>, std::string> asked;
  // An exception from the source becomes an ordinary error text, so refresh_model_catalog can
  // still try the stored key or fall back on the previous models.
  try {
    asked = sources.ask(program, *path);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(texts.stopped) + e.what());
  }
  // An empty list from claude counts as a failure, which lets refresh_model_catalog turn to the
  // provider's list. An empty list from another program passes through as a success here.
  if (asked && asked->empty() && program == Program::Claude) return std::unexpected("Claude Code listed no models.");
  return asked;
}

// The provider key the Models API is asked with, or none when none is stored.
CmdResult<std::optional<std::string>> provider_key(AppState& state, AiProvider provider,
                                                   std::optional<std::string>& base) {
  // A secret store that cannot be opened ends the refresh with an error, just as a registry
  // failure does.
  auto secrets = secrets::default_store();
  if (!secrets) return std::unexpected(StoreError::other(secrets.error().display()));
  return state.with_registry([&](store::Registry& reg) -> CmdResult<std::optional<std::string>> {
    // The base address leaves through the out parameter, so address and key come from one registry
    // visit, and the request to the provider is made after that visit has ended.
    base = CV_TRY(store::registry::get_app_setting(reg, std::string(client::base_url_setting(provider))));
    auto key = CV_TRY(store::registry::get_ai_api_key(reg, **secrets, provider));
    // An empty key is treated as no key, so the provider is not asked and the program's own error
    // stands.
    if (key && key->empty()) key.reset();
    return key;
  });
}

}  // namespace

Sources program_sources() {
  return Sources{
      [](Program program) -> std::optional<std::string> {
        auto path = calvorine_machine::harness::driver(harness_of(program)).cli_path();
        if (!path) return std::nullopt;
        return path->string();
      },
      [](Program program, const std::string& path) -> std::expected<std::vector<AiModel>, std::string> {
        switch (program) {
          case Program::Claude: return models::fetch_claude_cli_models(path);
          case Program::Codex: return models::fetch_codex_models(path);
          case Program::Pi: return models::fetch_pi_models(path);
        }
        return std::unexpected("unknown coding agent");
      }};
}

std::optional<ModelCatalog> cached_model_catalog(AppState& state, Program program, AiProvider provider) {
  auto stored = state.with_registry([&](store::Registry& reg) -> CmdResult<std::optional<std::string>> {
    return CV_TRY(store::registry::get_app_setting(reg, setting_key(program, provider)));
  });
  // A registry failure and a missing setting look alike to the caller: both mean there is nothing
  // to answer from.
  if (!stored || !*stored) return std::nullopt;
  auto c = read_catalog(**stored);
  if (!c) return std::nullopt;
  // The name comes from the program asked for, whatever the stored text says or leaves out.
  c->harness = std::string(program_name(program));
  return c;
}

CmdResult<ModelCatalog> refresh_model_catalog(AppState& state, const std::optional<ModelCatalog>& previous,
                                              Program program, AiProvider provider, const Sources& sources) {
  auto fetched = ask_program(program, sources);
  if (!fetched && program == Program::Claude) {
    // The program could not say; a stored key lets the provider's own list stand in.
    std::optional<std::string> base;
    const std::optional<std::string> key = CV_TRY(provider_key(state, provider, base));
    if (key) {
      auto listed = models::fetch_models(provider, *key, client::resolve_base_url(provider, base));
      // When both ways fail, the answer carries both reasons, the program's first.
      if (listed) fetched = std::move(listed);
      else fetched = std::unexpected(fetched.error() + " " + listed.error());
    }
  }
  ModelCatalog out;
  out.harness = std::string(program_name(program));
  out.provider = provider;
  // A failure is not stored, so the kept catalogue and its time stay as they were and a later call
  // finds it just as stale. Without a previous catalogue the answer has no models and no fetch
  // time, only the error.
  if (!fetched) {
    if (previous) {
      out.models = previous->models;
      out.fetched_at = previous->fetched_at;
    }
    out.error = std::move(fetched).error();
    return out;
  }
  out.models = std::move(fetched).value();
  // Taken after the fetch, so a slow program does not use up part of the catalogue's fresh period.
  out.fetched_at = util::now_ms();
  std::string text;
  write_json(text, out);
  // If storing fails, the caller gets that error and not the models just fetched.
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    CV_TRY_VOID(store::registry::set_app_setting(reg, setting_key(program, provider), text));
    return {};
  }));
  return out;
}

void warm_model_catalogs(AppState& state, const BackgroundRefresh& refresh_behind) {
  const std::int64_t now = util::now_ms();
  for (Program program : kPrograms) {
    const AiProvider provider = paired_provider(program);
    std::optional<ModelCatalog> cached = cached_model_catalog(state, program, provider);
    if (cached && is_fresh(*cached, now)) continue;
    // The starter takes a catalogue, not an optional, so a missing one is replaced by an empty one
    // that still names its program and provider.
    ModelCatalog previous;
    if (cached) {
      previous = std::move(*cached);
    } else {
      previous.harness = std::string(program_name(program));
      previous.provider = provider;
    }
    refresh_behind(program, provider, std::move(previous));
  }
}

CmdResult<ModelCatalog> list_ai_models(AppState& state, const std::optional<std::string>& harness,
                                       std::optional<bool> force_refresh, const Sources& sources,
                                       const BackgroundRefresh& refresh_behind) {
  const Program program = CV_TRY(program_named(harness));
  const AiProvider provider = paired_provider(program);
  std::optional<ModelCatalog> cached = cached_model_catalog(state, program, provider);
  // A forced refresh waits for the program even when the kept catalogue is fresh; the kept one
  // goes along so that a failure can still answer its models.
  if (force_refresh.value_or(false)) return refresh_model_catalog(state, cached, program, provider, sources);
  if (!cached) return refresh_model_catalog(state, std::nullopt, program, provider, sources);
  // The refresh gets its own copy, because the kept catalogue is moved into the answer on the next
  // line.
  if (!is_fresh(*cached, util::now_ms())) refresh_behind(program, provider, *cached);
  return std::move(cached).value();
}

}  // namespace calvorine_lib::ai::catalog
