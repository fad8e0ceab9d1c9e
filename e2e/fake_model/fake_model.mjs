// A scripted model provider on 127.0.0.1 for the end-to-end runs of the real agent programs:
// Anthropic Messages (claude, pi) and OpenAI Responses (codex), both streamed. What it answers is
// decided by the request's content, never by how many requests came before: the programs send side
// requests of their own and load tools from the tool server lazily behind their tool-search tools.
//
// The script is a list of steps. Each answer looks at the calls it made earlier in the same
// conversation (their ids carry the step's number) and makes the first step not yet done:
//   {shell: "<command>"}                   the program's own shell tool
//   {tool: "<name>", args: {...}}          a tool of the tool server ("submit_case", …)
//   {text: "<final words>"}                ends the turn
//   {fail: <status>}                       the server fails the request with that HTTP status
//                                          (500: an internal error, 529: overloaded), every time
// A step with `hold: "<name>"` is answered only once the test releases that name: the program waits
// on its request as on a slow model (a reviewer still at work), and a program that is stopped
// meanwhile drops the request unanswered, which the provider counts.
// A conversation whose text contains "calvorine-scenario:<name>" runs the script of that name.
//
// `oneShot(body, headers)`, when given, answers the application's own single requests (the AI
// assists: Messages without streaming) by their content before any script: it returns
// {text: "<reply>"}, {status, message} for a failure in the provider's words (either with
// `delayMs` to answer late), or null to let
// the scripts answer. `judge(body, headers)` answers the judgement service's POST /v1/systemone the
// same way ({answers} or {status, message}). `pick(body)`, when given, names the script of a
// conversation from its content before the "calvorine-scenario:" mark is looked for (a Steward's
// wake, whose prompt quotes its members' texts, marks and all): a script's name, or null.
import http from 'node:http';
import fs from 'node:fs';

let counter = 0;
const fresh = (prefix) => `${prefix}_${Date.now().toString(36)}${(counter++).toString(36)}`;

// The ids of the calls this provider makes: "<prefix>_s<step>_<unique>".
const stepOf = (id) => {
  const m = /_s(\d+)_/.exec(id || '');
  return m ? Number(m[1]) : -1;
};

// A script named in the conversation is marked `named`: a conversation that names one is the
// task's own even when the program gives it no shell tool (a reviewer's read-only run).
function pickScript(scripts, text) {
  const m = /calvorine-scenario:([a-z0-9-]+)/.exec(text);
  if (m && scripts[m[1]]) return Object.assign([...scripts[m[1]]], { named: true });
  return scripts.default;
}

// ---- Anthropic Messages ----

function anthropicView(body) {
  const tools = (body.tools || []).map((t) => t.name);
  const done = new Set();
  let searched = false;
  for (const msg of body.messages || []) {
    if (msg.role !== 'user' || !Array.isArray(msg.content)) continue;
    for (const block of msg.content) {
      if (block.type !== 'tool_result') continue;
      const step = stepOf(block.tool_use_id);
      if (block.tool_use_id?.startsWith('toolu_search')) searched = true;
      if (step >= 0) done.add(step);
    }
  }
  return { tools, done, searched };
}

// What the program answered to the provider's last call: kept in the log for a failed run's reader.
function lastToolResult(body) {
  const last = (body?.messages || []).at(-1);
  if (!last || !Array.isArray(last.content)) return undefined;
  const result = last.content.find((b) => b.type === 'tool_result');
  if (!result) return undefined;
  const text = typeof result.content === 'string' ? result.content : JSON.stringify(result.content);
  return text.slice(0, 600);
}

// Only the step's own answer waits; the tool search that loads its tool does not.
function holding(step, answer) {
  if (!step.hold || answer.name === 'ToolSearch' || answer.kind === 'search') return answer;
  return { ...answer, hold: step.hold };
}

function findTool(names, wanted) {
  return names.find((n) => n === wanted || n.endsWith(`__${wanted}`) || n.endsWith(`_${wanted}`));
}

function anthropicAnswer(body, script, log) {
  const text = JSON.stringify(body);
  const view = anthropicView(body);
  // claude's auto mode asks the model itself to grade each action's harm when it runs behind a
  // gateway; the scripted actions are the task's own work, so they are graded harmless.
  if (text.includes('<severity>N</severity>')) return { kind: 'text', text: '<severity>3</severity>' };
  const shellTool = findTool(view.tools, 'Bash') || view.tools.find((n) => n === 'bash');
  // Side requests (titles, summaries, probes) carry no shell tool, or no tools at all: a short
  // text ends them.
  if (!shellTool && (!script.named || view.tools.length === 0)) return { kind: 'text', text: 'OK' };
  const index = script.findIndex((_, i) => !view.done.has(i));
  if (index < 0) return { kind: 'text', text: 'All done.' };
  const step = script[index];
  return holding(step, anthropicStep(step, index, view, text, script, shellTool, log));
}

function anthropicStep(step, index, view, text, script, shellTool, log) {
  if (step.fail !== undefined) return { kind: 'fail', status: step.fail };
  if (step.text !== undefined) return { kind: 'text', text: step.text };
  if (step.shell !== undefined) {
    if (!shellTool) return { kind: 'text', text: 'There is no shell here.' };
    const input = shellTool === 'Bash' ? { command: step.shell, description: 'Run the step' } : { command: step.shell };
    return { kind: 'tool', id: fresh(`toolu_s${index}`), name: shellTool, input };
  }
  const direct = findTool(view.tools, step.tool);
  if (direct) return { kind: 'tool', id: fresh(`toolu_s${index}`), name: direct, input: step.args || {} };
  // Deferred behind the tool search: load every tool of the script at once.
  const full = new RegExp(`mcp__[A-Za-z0-9_-]+?__${step.tool}\\b`).exec(text);
  if (view.tools.includes('ToolSearch') && full) {
    const names = script
      .filter((s) => s.tool)
      .map((s) => new RegExp(`mcp__[A-Za-z0-9_-]+?__${s.tool}\\b`).exec(text)?.[0])
      .filter(Boolean);
    return { kind: 'tool', id: fresh('toolu_search'), name: 'ToolSearch', input: { query: `select:${names.join(',')}` } };
  }
  log({ problem: `tool ${step.tool} is not offered`, tools: view.tools });
  return { kind: 'text', text: `The tool ${step.tool} is not available.` };
}

// The error body the Messages API answers with when it fails.
function failAnthropic(res, status) {
  const error = status === 529
    ? { type: 'overloaded_error', message: 'Overloaded' }
    : { type: 'api_error', message: 'Internal server error' };
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ type: 'error', error }));
}

// The error body the Responses API answers with when it fails; 529 is not one of its own statuses,
// but a gateway in front of it answers it when overloaded.
function failResponses(res, status) {
  const error = status === 529
    ? { message: 'Overloaded', type: 'server_error', param: null, code: 'overloaded' }
    : { message: 'The server had an error while processing your request.', type: 'server_error', param: null, code: null };
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ error }));
}

// A request without `stream: true` (claude's action grading is one) wants the whole message at once.
function wholeAnthropic(res, answer) {
  const content = answer.kind === 'text'
    ? [{ type: 'text', text: answer.text }]
    : [{ type: 'tool_use', id: answer.id, name: answer.name, input: answer.input }];
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify({
    id: fresh('msg'), type: 'message', role: 'assistant', model: 'fake', content,
    stop_reason: answer.kind === 'text' ? 'end_turn' : 'tool_use', stop_sequence: null,
    usage: { input_tokens: 100, output_tokens: 5 },
  }));
}

function streamAnthropic(res, answer) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const ev = (type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
  ev('message_start', {
    message: { id: fresh('msg'), type: 'message', role: 'assistant', model: 'fake', content: [], stop_reason: null,
      usage: { input_tokens: 100, output_tokens: 1 } },
  });
  if (answer.kind === 'text') {
    ev('content_block_start', { index: 0, content_block: { type: 'text', text: '' } });
    ev('content_block_delta', { index: 0, delta: { type: 'text_delta', text: answer.text } });
    ev('content_block_stop', { index: 0 });
    ev('message_delta', { delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: 5 } });
  } else {
    ev('content_block_start', { index: 0, content_block: { type: 'tool_use', id: answer.id, name: answer.name, input: {} } });
    ev('content_block_delta', { index: 0, delta: { type: 'input_json_delta', partial_json: JSON.stringify(answer.input) } });
    ev('content_block_stop', { index: 0 });
    ev('message_delta', { delta: { stop_reason: 'tool_use', stop_sequence: null }, usage: { output_tokens: 20 } });
  }
  ev('message_stop', {});
  res.end();
}

// ---- OpenAI Responses ----

function responsesView(body) {
  const functions = [];
  for (const t of body.tools || []) {
    if (t.type === 'function') functions.push({ name: t.name });
    if (t.type === 'namespace') for (const f of t.tools || []) functions.push({ name: f.name, namespace: t.name });
  }
  const done = new Set();
  let searched = false;
  for (const item of body.input || []) {
    if (item.type === 'function_call_output' || item.type === 'custom_tool_call_output') {
      const step = stepOf(item.call_id);
      if (step >= 0) done.add(step);
    }
    if (item.type === 'tool_search_output') {
      searched = true;
      // Found tools come back in the search's answer, not in the request's tool list.
      for (const t of item.tools || []) {
        if (t.type === 'function') functions.push({ name: t.name });
        if (t.type === 'namespace') for (const f of t.tools || []) functions.push({ name: f.name, namespace: t.name });
      }
    }
  }
  const hasSearch = (body.tools || []).some((t) => t.type === 'tool_search');
  return { functions, done, searched, hasSearch };
}

function responsesAnswer(body, script, log) {
  const view = responsesView(body);
  const shell = view.functions.find((f) => f.name === 'exec_command' || f.name === 'shell');
  if (!shell) return { kind: 'text', text: 'OK' };
  const index = script.findIndex((_, i) => !view.done.has(i));
  if (index < 0) return { kind: 'text', text: 'All done.' };
  const step = script[index];
  return holding(step, responsesStep(step, index, view, script, shell, log));
}

function responsesStep(step, index, view, script, shell, log) {
  if (step.fail !== undefined) return { kind: 'fail', status: step.fail };
  if (step.text !== undefined) return { kind: 'text', text: step.text };
  if (step.shell !== undefined) {
    const args = shell.name === 'exec_command' ? { cmd: step.shell } : { command: ['bash', '-lc', step.shell] };
    return { kind: 'call', callId: fresh(`call_s${index}`), name: shell.name, args };
  }
  const tool = view.functions.find((f) => f.name === step.tool || f.name.endsWith(`__${step.tool}`));
  if (tool) return { kind: 'call', callId: fresh(`call_s${index}`), name: tool.name, namespace: tool.namespace, args: step.args || {} };
  if (view.hasSearch && !view.searched) {
    const query = script.filter((s) => s.tool).map((s) => s.tool).join(' ');
    return { kind: 'search', callId: fresh('call_search'), query };
  }
  log({ problem: `tool ${step.tool} is not offered`, tools: view.functions });
  return { kind: 'text', text: `The tool ${step.tool} is not available.` };
}

function streamResponses(res, answer) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const ev = (type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
  const id = fresh('resp');
  let item;
  if (answer.kind === 'text') {
    item = { type: 'message', id: fresh('msg'), role: 'assistant', status: 'completed',
      content: [{ type: 'output_text', text: answer.text, annotations: [] }] };
  } else if (answer.kind === 'search') {
    item = { type: 'tool_search_call', id: fresh('ts'), call_id: answer.callId, execution: 'client', status: 'completed',
      arguments: { query: answer.query, limit: 8 } };
  } else {
    item = { type: 'function_call', id: fresh('fc'), call_id: answer.callId, name: answer.name,
      arguments: JSON.stringify(answer.args), status: 'completed' };
    if (answer.namespace) item.namespace = answer.namespace;
  }
  ev('response.created', { response: { id, object: 'response', status: 'in_progress', output: [] } });
  ev('response.output_item.added', { output_index: 0, item });
  ev('response.output_item.done', { output_index: 0, item });
  ev('response.completed', {
    response: { id, object: 'response', status: 'completed', output: [item],
      usage: { input_tokens: 100, input_tokens_details: { cached_tokens: 0 }, output_tokens: 20,
        output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 120 } },
  });
  res.end();
}

// ---- The server ----

// Starts the provider; resolves to {port, close(), requests, holds} once it listens. `holds` tells
// about the answers held back by name: `waiting(name)` and `dropped(name)` count the requests that
// wait and those whose program went away unanswered, `whenWaiting(name)` resolves once one waits,
// and `release(name)` sends the waiting answers.
export function startFakeModel({ scripts, logFile, oneShot = null, judge = null, pick = null } = {}) {
  const requests = [];
  const log = (entry) => {
    requests.push(entry);
    if (logFile) fs.appendFileSync(logFile, JSON.stringify(entry) + '\n');
  };
  const held = new Map();
  const holdOf = (name) => {
    if (!held.has(name)) held.set(name, { waiting: new Set(), dropped: 0, wake: [] });
    return held.get(name);
  };
  const hold = (name, res, send) => {
    const h = holdOf(name);
    const entry = { send };
    h.waiting.add(entry);
    res.on('close', () => {
      if (!h.waiting.delete(entry)) return;
      h.dropped++;
      log({ hold: name, dropped: true });
    });
    for (const wake of h.wake.splice(0)) wake();
  };
  const holds = {
    waiting: (name) => holdOf(name).waiting.size,
    dropped: (name) => holdOf(name).dropped,
    whenWaiting: (name) => new Promise((resolve) => {
      const h = holdOf(name);
      if (h.waiting.size > 0) resolve();
      else h.wake.push(resolve);
    }),
    release: (name) => {
      const h = holdOf(name);
      const all = [...h.waiting];
      h.waiting.clear();
      for (const entry of all) entry.send();
    },
  };
  const answerOrHold = (res, answer, send) => {
    if (answer.hold === undefined) send();
    else hold(answer.hold, res, send);
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      let body = null;
      try {
        body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : null;
      } catch {
        res.writeHead(400).end('not JSON');
        return;
      }
      const path = req.url.split('?')[0];
      const text = JSON.stringify(body ?? {});
      const picked = pick && body ? pick(body) : null;
      const script = picked && scripts[picked] ? Object.assign([...scripts[picked]], { named: true }) : pickScript(scripts, text);
      const own = req.method === 'POST' && path === '/v1/messages' && body?.stream !== true && oneShot ? oneShot(body, req.headers) : null;
      if (own) {
        log({ api: 'one-shot', system: String(body.system ?? '').slice(0, 60), status: own.status ?? 200 });
        const send = () => {
          if (own.status) {
            res.writeHead(own.status, { 'content-type': 'application/json' });
            res.end(JSON.stringify({ type: 'error', error: { type: 'authentication_error', message: own.message } }));
          } else {
            wholeAnthropic(res, { kind: 'text', text: own.text });
          }
        };
        // A slow model, so the page's waiting can be seen.
        if (own.delayMs) setTimeout(send, own.delayMs);
        else send();
      } else if (req.method === 'POST' && path === '/v1/systemone' && judge) {
        const verdict = judge(body, req.headers);
        log({ api: 'judge', status: verdict.status ?? 200 });
        res.writeHead(verdict.status ?? 200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(verdict.status ? { error: { message: verdict.message } } : { answers: verdict.answers }));
      } else if (req.method === 'POST' && path === '/v1/messages') {
        const answer = anthropicAnswer(body, script, log);
        // Whether the program's turn end was sent back to it: the block's reason reaches the model.
        const sentBack = text.includes('nobody is reading this session');
        // Whether the program was told, on reopening its conversation, that the tools are back.
        const resumed = text.includes('its tools are available again');
        // The tools the program offered the model, by name: what a session may call.
        const tools = (body?.tools || []).map((t) => t.name);
        log({ api: 'messages', host: req.headers.host, answer, sentBack, resumed, lastResult: lastToolResult(body), tools });
        if (answer.kind === 'fail') {
          failAnthropic(res, answer.status);
          return;
        }
        answerOrHold(res, answer, () => (body?.stream === true ? streamAnthropic(res, answer) : wholeAnthropic(res, answer)));
      } else if (req.method === 'POST' && path === '/v1/responses') {
        const answer = responsesAnswer(body, script, log);
        log({ api: 'responses', host: req.headers.host, answer, resumed: text.includes('its tools are available again') });
        if (answer.kind === 'fail') {
          failResponses(res, answer.status);
          return;
        }
        answerOrHold(res, answer, () => streamResponses(res, answer));
      } else {
        log({ api: 'unknown', method: req.method, path });
        res.writeHead(404).end();
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const close = () => new Promise((r) => {
        server.close(r);
        // Held answers would keep their connections, and so the server, open for ever.
        server.closeAllConnections();
      });
      resolve({ port: server.address().port, requests, holds, close });
    });
  });
}

// Standalone: `node fake_model.mjs <script.json> <port file> [log file]` writes its port and serves
// until killed.
if (import.meta.url === `file://${process.argv[1]}`) {
  const [scriptFile, portFile, logFile] = process.argv.slice(2);
  const scripts = JSON.parse(fs.readFileSync(scriptFile, 'utf8'));
  startFakeModel({ scripts, logFile }).then(({ port }) => fs.writeFileSync(portFile, String(port)));
}
