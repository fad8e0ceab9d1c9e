/*
 * Builds the command lines and environment for running pi, and keeps on disk the extension script
 * that ties such a run to Calvorine. prepare() puts the script in place, the argv builders name it
 * with "-e", and inside pi the script reads the variables set by run_env and the --calvorine flags
 * the builders add. Those variable and flag names appear both in the script text and in the C++
 * below, so a rename has to be made on both sides. The builders share one set of small word
 * helpers: session, tool limits and model come as separate words, and the prompt goes last.
 */
#include "harness/pi/pi.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "discovery/discovery.h"
#include "git/names.h"
#include "harness/model_name.h"
#include "harness/tool_server.h"
#include "data_dir/data_paths.h"
#include "util/replace_file.h"

namespace calvorine_machine::harness::pi {

namespace fs = std::filesystem;
using calvorine_core::store::Result;
using calvorine_core::store::StoreError;
using Path = fs::path;

namespace {

// The raw string's TS delimiter lets quotes, backslashes and parentheses stand unescaped, so "\n"
// in the script reaches JavaScript as backslash and n. The text ends at the first closing
// parenthesis followed by TS and a quote, so the script must not contain that sequence. TOOL_NAMES
// holds the same pairs as tool_name in stream.cpp; if one changes alone, the hook payloads and the
// parsed stream name the same tool differently. The install step compares this text byte for byte,
// so even a changed comment in it causes a rewrite on disk.
constexpr std::string_view kExtension = R"TS(// Installed by Calvorine and loaded with `pi -e` on the runs Calvorine starts. Calvorine rewrites
// this file whenever it differs from what its build ships, so edits made here do not survive.
//
// Written as plain JavaScript (which is valid TypeScript too), so it loads without type stripping.
//
// It connects the run to Calvorine's tool server, reports the session's lifecycle to Calvorine's
// hook endpoint in the vocabulary Calvorine's gates read, and can hold a run's shell commands to a
// list of allowed prefixes. The endpoint and the task token come from the environment only.

const env = (name) => {
  const value = process.env[name];
  return value ? value : "";
};

const HOOK_URL = env("CALVORINE_HOOK_URL");
const MCP_URL = env("CALVORINE_MCP_URL");
const TOKEN = env("CALVORINE_TASK_TOKEN");

const TOOL_NAMES = {
  bash: "Bash",
  read: "Read",
  edit: "Edit",
  write: "Write",
  grep: "Grep",
  find: "Glob",
  ls: "LS",
};

const LONG_WAIT_MS = 590000;
const SHORT_WAIT_MS = 20000;
const SHELL_SYNTAX = [";", "&", "|", "<", ">", "`", "$", "\n", "\\"];
// Words that make an allowed read-only git command write files or run programs.
const WRITING_WORDS = ["--output", "-o", "--ext-diff", "-c"];

const mapped = (name) => {
  const text = typeof name === "string" ? name : "";
  return Object.prototype.hasOwnProperty.call(TOOL_NAMES, text) ? TOOL_NAMES[text] : text;
};

const toolInput = (input) => {
  const copy = input && typeof input === "object" && !Array.isArray(input) ? { ...input } : {};
  if (typeof copy.path === "string" && !("file_path" in copy)) copy.file_path = copy.path;
  return copy;
};

const post = async (payload, waitMs) => {
  if (!HOOK_URL) return undefined;
  try {
    const headers = { "content-type": "application/json" };
    if (TOKEN) headers.authorization = "Bearer " + TOKEN;
    const response = await fetch(HOOK_URL, {
      method: "POST",
      headers,
      body: JSON.stringify(payload),
      signal: AbortSignal.timeout(waitMs),
    });
    const text = (await response.text()).trim();
    if (!text.startsWith("{")) return undefined;
    return JSON.parse(text);
  } catch {
    return undefined;
  }
};

const lastAssistantText = (messages) => {
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i];
    if (!message || message.role !== "assistant" || !Array.isArray(message.content)) continue;
    const text = message.content
      .filter((item) => item && item.type === "text" && typeof item.text === "string")
      .map((item) => item.text)
      .join("");
    if (text) return text;
  }
  return "";
};

const shellRefusal = (prefixes, command) => {
  const trimmed = command.trim();
  const plain = !SHELL_SYNTAX.some((c) => trimmed.includes(c));
  const words = trimmed.split(/\s+/);
  const writes = words.some((w) => WRITING_WORDS.some((bad) => w === bad || w.startsWith(bad + "=")) || w.startsWith("-o"));
  const allowed = plain && !writes && prefixes.some((p) => trimmed === p || trimmed.startsWith(p + " "));
  if (allowed) return undefined;
  return "This run may only run these commands, one at a time and without pipes or redirects: " + prefixes.join(", ") + ".";
};

// pi has no client of its own for tool servers on some versions: then the server's tools are
// registered one by one and called over its HTTP JSON-RPC endpoint.
const bridgeTools = async (pi) => {
  let sessionId = "";
  let nextId = 1;
  const rpc = async (method, params, notify = false) => {
    const headers = {
      "content-type": "application/json",
      accept: "application/json, text/event-stream",
      authorization: "Bearer " + TOKEN,
    };
    if (sessionId) headers["mcp-session-id"] = sessionId;
    const body = { jsonrpc: "2.0", method };
    if (params !== undefined) body.params = params;
    if (!notify) body.id = nextId++;
    // A server that never answers must not hold pi's start for ever; a tool call may wait long.
    const signal = method === "tools/call" ? undefined : AbortSignal.timeout(15000);
    const response = await fetch(MCP_URL, { method: "POST", headers, body: JSON.stringify(body), signal });
    const assigned = response.headers.get("mcp-session-id");
    if (assigned) sessionId = assigned;
    if (notify) return undefined;
    let text = await response.text();
    if ((response.headers.get("content-type") || "").includes("text/event-stream")) {
      const data = text.split("\n").filter((l) => l.startsWith("data:")).map((l) => l.slice(5).trim());
      text = data.length ? data[data.length - 1] : "{}";
    }
    const answer = JSON.parse(text);
    if (answer.error) throw new Error(String(answer.error.message || "tool server error"));
    return answer.result;
  };
  try {
    await rpc("initialize", {
      protocolVersion: "2025-06-18",
      capabilities: {},
      clientInfo: { name: "calvorine-pi", version: "0.1.0" },
    });
    await rpc("notifications/initialized", undefined, true);
    const listed = await rpc("tools/list", {});
    for (const tool of listed && Array.isArray(listed.tools) ? listed.tools : []) {
      pi.registerTool({
        name: tool.name,
        label: tool.title || tool.name,
        description: tool.description || "",
        parameters: tool.inputSchema || { type: "object", properties: {} },
        async execute(_id, args) {
          const result = await rpc("tools/call", { name: tool.name, arguments: args || {} });
          const content = result && Array.isArray(result.content) ? result.content : [];
          return { content, details: {}, isError: Boolean(result && result.isError) };
        },
      });
    }
  } catch {
    // Without the tool server the run goes on with pi's own tools.
  }
};

// Async, so pi waits for the tool server's tools before the first prompt goes to the model.
export default async function (pi) {
  pi.registerFlag("calvorine-bash", {
    description: "Calvorine: the only shell commands this run may use, comma-separated prefixes",
    type: "string",
    default: "",
  });
  pi.registerFlag("calvorine-tools", {
    description: "Calvorine: pi's own tools this run gets beside Calvorine's, comma-separated",
    type: "string",
    default: "",
  });
  const listFlag = (name) => {
    const value = pi.getFlag(name);
    return (typeof value === "string" ? value : "").split(",").map((p) => p.trim()).filter((p) => p);
  };
  // pi's `--tools` list hides every tool it does not name, Calvorine's among them; a run that may
  // use only some of pi's own tools is started without them and given them here.
  const offerOwnTools = () => {
    const names = listFlag("calvorine-tools");
    if (!names.length || typeof pi.setActiveTools !== "function") return;
    const active = typeof pi.getActiveTools === "function" ? pi.getActiveTools() : [];
    pi.setActiveTools([...new Set([...(Array.isArray(active) ? active : []), ...names])]);
  };

  if (MCP_URL && TOKEN) {
    if (typeof pi.registerMcpServer === "function") {
      pi.registerMcpServer("calvorine", {
        url: MCP_URL,
        headers: { Authorization: "Bearer " + TOKEN },
        exposure: "direct",
        description: "Calvorine: the task this session is working on.",
      });
    } else if (typeof pi.registerTool === "function") {
      await bridgeTools(pi);
    }
  }

  let sessionId = "";
  let cwd = process.cwd();
  let messages = [];
  const payload = (name, rest = {}) => ({
    hook_event_name: name,
    session_id: sessionId,
    cwd,
    ...rest,
  });

  pi.on("session_start", async (_event, ctx) => {
    const manager = ctx && ctx.sessionManager;
    if (manager && typeof manager.getSessionId === "function") sessionId = manager.getSessionId() || "";
    if (manager && typeof manager.getCwd === "function") cwd = manager.getCwd() || cwd;
    offerOwnTools();
    await post(payload("SessionStart"), SHORT_WAIT_MS);
  });

  pi.on("before_agent_start", async (event) => {
    await post(payload("UserPromptSubmit", { prompt: event && typeof event.prompt === "string" ? event.prompt : "" }), SHORT_WAIT_MS);
  });

  pi.on("tool_call", async (event) => {
    const prefixes = listFlag("calvorine-bash");
    if (prefixes.length && event.toolName === "bash") {
      const command = event.input && typeof event.input.command === "string" ? event.input.command : "";
      const refusal = shellRefusal(prefixes, command);
      if (refusal) return { block: true, reason: refusal };
    }
    const answer = await post(
      payload("PreToolUse", { tool_name: mapped(event.toolName), tool_input: toolInput(event.input), tool_use_id: event.toolCallId }),
      LONG_WAIT_MS,
    );
    const output = answer && answer.hookSpecificOutput;
    if (output && output.permissionDecision === "deny") {
      return { block: true, reason: output.permissionDecisionReason || "Refused by Calvorine." };
    }
    return undefined;
  });

  pi.on("tool_result", async (event) => {
    const content = event && Array.isArray(event.content) ? event.content : null;
    const output = content
      ? content.filter((item) => item && item.type === "text" && typeof item.text === "string").map((item) => item.text).join("")
      : "";
    await post(
      payload("PostToolUse", {
        tool_name: mapped(event.toolName),
        tool_input: toolInput(event.input),
        tool_use_id: event.toolCallId,
        tool_response: { output, is_error: Boolean(event.isError) },
      }),
      SHORT_WAIT_MS,
    );
  });

  // The turn's end is posted once a run: pi versions that say when a run has settled (its retries
  // and compaction done) do so with "agent_settled"; the others end with "agent_end" alone, whose
  // end is final unless the run failed, which pi may still retry (its terminal shows the error it
  // gives up on).
  let turnPosted = false;
  const turnEnded = async (aborted) => {
    if (turnPosted) return;
    turnPosted = true;
    const answer = await post(
      payload("Stop", { stop_hook_active: false, aborted, last_assistant_message: lastAssistantText(messages) }),
      SHORT_WAIT_MS,
    );
    if (!answer || answer.decision !== "block" || typeof answer.reason !== "string" || !answer.reason) return;
    try {
      pi.sendUserMessage(answer.reason, { deliverAs: "followUp" });
    } catch {
      // A run of `pi -p` may have ended its session meanwhile: nobody is left to go on.
    }
  };

  pi.on("agent_start", async () => {
    turnPosted = false;
  });

  pi.on("agent_end", async (event) => {
    messages = event && Array.isArray(event.messages) ? event.messages : [];
    const last = [...messages].reverse().find((m) => m && m.role === "assistant");
    const stop = last && typeof last.stopReason === "string" ? last.stopReason : "";
    if (stop === "error") return;
    // Not awaited: pi finishes its own work on the run's end before the answer is acted on.
    void turnEnded(stop === "aborted");
  });

  pi.on("agent_settled", async (event) => {
    await turnEnded(Boolean(event && event.aborted));
  });
}
)TS";

std::string path_text(const Path& p) { return git::lossy_utf8(p.string()); }

// Takes the second list by value, so callers can pass a braced list and its strings are moved
// rather than copied again. Order is kept, which matters because a flag and its value must stay
// next to each other.
void append(std::vector<std::string>& words, std::vector<std::string> more) {
  for (auto& w : more) words.push_back(std::move(w));
}

// An empty text counts as blank too, since the search then finds nothing.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Only these of pi's own tools, beside the tool server's. Not through pi's `--tools`, which hides
// every tool it does not name, the tool server's among them: the extension hands them out instead.
// Without a tool server the run simply has these tools; without the extension it has none.
std::vector<std::string> own_tools_only(std::string names) {
  // The names form one comma-separated word, which the extension splits, trims and adds to the
  // tools already active. With "read,ls" a run gets read and ls beside whatever the tool server
  // registered.
  return {"--no-builtin-tools", "--calvorine-tools", std::move(names)};
}

}  // namespace

std::string_view extension_text() { return kExtension; }

// This is the one place that decides where the script lives. install_extension writes here and
// extension_args points pi here, so the two cannot drift apart.
std::optional<Path> extension_path() {
  auto data = store::paths::data_dir();
  if (!data) return std::nullopt;
  return *data / "pi" / "calvorine.ts";
}

// An empty list is a valid answer: callers append it like any other, and pi then starts without
// the extension.
std::vector<std::string> extension_args() {
  auto path = extension_path();
  if (!path) return {};
  return {"-e", path_text(*path)};
}

// Reads the present file first and writes only when it differs, so a start with an up-to-date
// script leaves the disk untouched. A missing, unreadable or changed file takes the same route to
// a full rewrite.
Result<Path> install_extension() {
  auto path = extension_path();
  if (!path) return std::unexpected(StoreError::other("no data directory"));
  {
    // The inner scope closes this stream before the file is replaced further down. Binary mode
    // keeps line endings as they are, without which the comparison could differ on platforms that
    // translate them.
    std::ifstream in(*path, std::ios::binary);
    if (in) {
      std::ostringstream buf;
      buf << in.rdbuf();
      // A read that broke off must not count as a match, hence the check of the stream as well as
      // the text. An empty file yields an empty string, which differs from the script, and so is
      // rewritten.
      if (!in.bad() && buf.str() == kExtension) return *path;
    }
  }
  // The "pi" folder does not exist on a first start. Folders that are already there are no error,
  // so this needs no check beforehand.
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(StoreError::io(ec));
  // Compared and written again on every start: a crash costs at most a rewrite.
  if (auto w = calvorine_core::util::replace_file(*path, kExtension, 0644, calvorine_core::util::Durability::Unsynced);
      !w) {
    return std::unexpected(StoreError::io(w.error()));
  }
  return *path;
}

// An empty path means there is no sessions folder, and session_words turns that into a run without
// a session. The name ends in an underscore, the id and ".jsonl", which is the ending
// live_transcript_path searches for, so changing the pattern here means changing it there as well.
Path session_file(std::string_view session_id) {
  const auto sessions = discovery::pi_sessions_dir();
  if (!sessions) return {};
  return *sessions / "calvorine" / ("calvorine_" + std::string(session_id) + ".jsonl");
}

// Gives either two words, "--session" and a path, or the single word "--no-session".
// interactive_argv tells the two cases apart by that count. For the id "a1-b2" the file is
// "calvorine_a1-b2.jsonl" in the "calvorine" folder; for "a/b" the answer is "--no-session",
// because the slash is not an accepted character.
std::vector<std::string> session_words(std::string_view session_id) {
  // pi names a session by its file: a path that does not exist yet starts a new session there, and
  // the same path later continues it. The id joins a path, so only a plain word may.
  const bool plain = !session_id.empty() && session_id.size() <= 128 &&
                     std::all_of(session_id.begin(), session_id.end(), [](char c) {
                       // The cast is needed because isalnum is undefined for negative values,
                       // which a plain char can hold for bytes above 127. With the cap of 128
                       // characters the file name stays at 144 at most: 10 for "calvorine_", 128
                       // for the id and 6 for ".jsonl".
                       return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
                     }) &&
                     session_id.find("..") == std::string_view::npos;
  const Path file = plain ? session_file(session_id) : Path();
  // Both a refused id and a missing sessions folder arrive here as an empty path, so one test
  // covers them.
  if (file.empty()) return {"--no-session"};
  std::error_code ec;
  // The folder is made before pi is handed a file inside it, since a first session may be the
  // first thing ever stored there.
  fs::create_directories(file.parent_path(), ec);
  return {"--session", path_text(file)};
}

// Only the first character decides: "-v fails" becomes " -v fails", while "why does -v fail" and
// an empty prompt pass unchanged. Each builder below sends its prompt through here.
std::string message_word(const std::string& prompt) {
  // pi has no end-of-options word: a message that starts like an option, or like "@file" (which
  // pi reads as a file to attach), is led by a space so it stays a message.
  if (!prompt.empty() && (prompt.front() == '-' || prompt.front() == '@')) return " " + prompt;
  return prompt;
}

// Flag and value are appended together, so a flag never stands without its value and swallows the
// next word. With neither a model nor a thinking level the list is empty, and no choice of either
// is passed to pi.
std::vector<std::string> model_args(const std::optional<std::string>& given, const std::optional<std::string>& thinking) {
  std::vector<std::string> words;
  const auto model = passable_model(given);
  // passable_model has the first say on the name. What it lets through is still tested for
  // blankness, as a blank word would otherwise follow "--model".
  if (model && !blank(*model)) append(words, {"--model", *model});
  if (thinking) append(words, {"--thinking", *thinking});
  return words;
}

// The address and the token are set independently, but the extension connects to the tool server
// only when it finds both. Without an address it has no hook endpoint either, and its posts return
// at once.
EnvPairs PiHarness::run_env(const McpAccess& mcp) const {
  EnvPairs out;
  if (mcp.url) {
    out.emplace_back("CALVORINE_MCP_URL", *mcp.url);
    // The hook endpoint is derived from the tool server's address, so callers supply only the one.
    out.emplace_back("CALVORINE_HOOK_URL", hook_url(*mcp.url));
  }
  if (mcp.token) out.emplace_back("CALVORINE_TASK_TOKEN", *mcp.token);
  return out;
}

// There is no return value to carry a failure, so it is printed to stderr and the caller goes on.
void PiHarness::prepare() const {
  auto r = install_extension();
  if (r) return;
  const auto& e = r.error();
  // An error with an underlying system cause is shown by that cause's message; the others, such as
  // the missing data directory, have only their own display text.
  const std::string text = e.io_cause() != nullptr ? e.io_cause()->message : e.display();
  std::fprintf(stderr, "[pi] could not write Calvorine's extension: %s\n", text.c_str());
}

// The same session words serve for a new session and a resumed one, because pi decides by whether
// the file exists. The words leave out the program itself, unlike pop_out_argv.
std::vector<std::string> PiHarness::interactive_argv(const SessionSpec& spec) const {
  std::vector<std::string> words = extension_args();
  append(words, session_words(spec.session_id));
  // A fork names the session to start from, so it applies only to a new session. On a resume the
  // session's own file already holds the conversation.
  if (spec.fork_from && !spec.resume) {
    const auto from = session_words(*spec.fork_from);
    // Two words mean the source id gave a usable path, and the second word is that path. If it
    // came back as "--no-session" alone, the fork is left out.
    if (from.size() == 2) append(words, {"--fork", from[1]});
  }
  // A planning session gets pi's reading tools only, beside the tool server's `submit_plan`.
  if (spec.plan_mode) append(words, own_tools_only("read,grep,find,ls"));
  append(words, model_args(spec.model, spec.effort));
  // An interactive session may open without a message, so an empty prompt adds no word at all.
  if (!spec.prompt.empty()) words.push_back(message_word(spec.prompt));
  return words;
}

bool PiHarness::reviews_own_approvals(const SessionSpec&) const { return false; }

// Runs pi for one prompt with JSON output, the form that parse_stream_line and parse_tool_details
// read. Bash is among the tools here, so the list of allowed prefixes must go along with it: the
// extension applies no prefix check when that flag is empty.
std::vector<std::string> PiHarness::headless_argv(const HeadlessSpec& spec) const {
  std::vector<std::string> words = extension_args();
  append(words, {"--mode", "json", "-p"});
  if (spec.session_id) append(words, session_words(*spec.session_id));
  else words.emplace_back("--no-session");
  append(words, own_tools_only("read,grep,find,ls,bash"));
  // The extension splits this at the commas and compares each prefix with the whole command or
  // with its start up to a space. "git log -5" passes through "git log", while "git logs" does
  // not. "git add" passes only when the run is not read-only. Commands with pipes, redirects, "$"
  // or a line break inside are refused even behind an allowed prefix.
  append(words, {"--calvorine-bash", spec.read_only ? "git log,git status,git diff,git show"
                                                    : "git log,git status,git diff,git show,git add,git commit"});
  append(words, model_args(spec.model, spec.effort));
  words.push_back(message_word(spec.prompt));
  return words;
}

// Each message of a conversation is a separate pi run on the same session file, which is how later
// runs see earlier messages. Bash is not offered, so no prefix list is needed.
std::vector<std::string> PiHarness::conversation_argv(const ConversationSpec& spec) const {
  std::vector<std::string> words = extension_args();
  append(words, {"--mode", "json", "-p"});
  append(words, session_words(spec.session_id));
  // With this flag alone pi's own tools are gone and nothing is handed back, leaving the tools the
  // extension brings from the tool server.
  if (spec.no_builtin_tools) words.emplace_back("--no-builtin-tools");
  else append(words, own_tools_only("read,grep,find,ls"));
  append(words, model_args(spec.model, std::nullopt));
  words.push_back(message_word(spec.prompt));
  return words;
}

// Here the program is the first word, so the result is a complete command line. No tool limits are
// added, which leaves pi's own tools as pi sets them up.
std::vector<std::string> PiHarness::pop_out_argv(const PopOutSpec& spec) const {
  std::vector<std::string> words{path_text(spec.program)};
  append(words, extension_args());
  append(words, session_words(spec.session_id));
  append(words, model_args(spec.model, std::nullopt));
  if (spec.prompt && !spec.prompt->empty()) words.push_back(message_word(*spec.prompt));
  return words;
}

// The user's own folder comes before those of the repositories, which follow in the order given.
// Without an agent folder only the repositories count. The folders are named here without checking
// that they exist.
std::vector<SkillRoot> PiHarness::skill_roots(const std::vector<Path>& repos, const std::optional<Path>&) const {
  std::vector<SkillRoot> out;
  if (auto dir = discovery::pi_agent_dir()) out.push_back(SkillRoot::tree(*dir / "skills", 2));
  for (const auto& repo : repos) out.push_back(SkillRoot::tree(repo / ".pi" / "skills", 2));
  return out;
}

// The quota methods answer "nothing known" for whatever they are given, so callers must be ready
// to go without figures for pi.
std::optional<quota::Quota> PiHarness::read_quota(const calvorine_core::json::Value&, std::int64_t) const {
  return std::nullopt;
}
std::optional<quota::Quota> PiHarness::quota_at_rest(std::int64_t) const { return std::nullopt; }
std::optional<quota::QuotaProbe> PiHarness::quota_probe() const { return std::nullopt; }
// No search is made: the session id is already in the specs, and session_words builds the file
// name from it.
std::optional<std::string> PiHarness::discover_session_id(const Path&, std::chrono::system_clock::time_point) const {
  return std::nullopt;
}
bool PiHarness::resume_lost(std::string_view) const { return false; }
std::vector<Path> PiHarness::subagent_transcript_paths(std::string_view) const { return {}; }

}  // namespace calvorine_machine::harness::pi
