// Runs each real agent program (claude, codex, pi from e2e/agents) once against the scripted model
// provider and a minimal tool server, in a temporary git repository, and checks that the script's
// steps happened: the file was committed by the program's own shell tool and both tools were called
// with the bearer token. It tells whether a new version of a program still speaks what the
// provider answers, apart from the rest of the system.
//   node e2e/fake_model/selfcheck.mjs [claude|codex|pi ...]
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { startFakeModel } from './fake_model.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const bin = path.resolve(here, '..', 'agents', 'node_modules', '.bin');
const TOKEN = 'selfcheck_token_0123456789';

const script = [
  { shell: 'printf "hello\\n" > hello.txt && git add hello.txt && git -c user.name=Agent -c user.email=agent@example.invalid commit -q -m "Add hello"' },
  { tool: 'submit_case', args: { need: 'a greeting file', approach: 'wrote it' } },
  { tool: 'update_status', args: { status: 'in_review' } },
  { text: 'Done: the task is in review.' },
];

// A tool server of the least kind: JSON-RPC over HTTP with plain JSON answers.
function startToolServer() {
  const calls = [];
  const tools = ['submit_case', 'update_status'].map((name) => ({
    name, description: `The ${name} tool.`, inputSchema: { type: 'object', properties: {}, additionalProperties: true },
  }));
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      if (req.method !== 'POST') return res.writeHead(405).end();
      if (req.headers.authorization !== `Bearer ${TOKEN}`) return res.writeHead(401).end();
      const msg = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
      if (msg.id === undefined) return res.writeHead(202).end();
      const reply = (result) => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ jsonrpc: '2.0', id: msg.id, result }));
      };
      if (msg.method === 'initialize') {
        return reply({ protocolVersion: msg.params?.protocolVersion || '2025-06-18', capabilities: { tools: {} },
          serverInfo: { name: 'calvorine', version: '0' } });
      }
      if (msg.method === 'tools/list') return reply({ tools });
      if (msg.method === 'tools/call') {
        calls.push(msg.params.name);
        return reply({ content: [{ type: 'text', text: `${msg.params.name} recorded.` }] });
      }
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ jsonrpc: '2.0', id: msg.id, error: { code: -32601, message: 'method not found' } }));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ port: server.address().port, calls, server })));
}

const piBridge = (url) => `
const URL_ = ${JSON.stringify(url)};
let id = 0;
async function rpc(method, params) {
  const r = await fetch(URL_, { method: 'POST', headers: { 'content-type': 'application/json',
    accept: 'application/json, text/event-stream', authorization: 'Bearer ' + process.env.SELFCHECK_TOKEN },
    body: JSON.stringify({ jsonrpc: '2.0', id: ++id, method, params }) });
  return (await r.json()).result;
}
export default async function (pi) {
  await rpc('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bridge', version: '0' } });
  const listed = await rpc('tools/list', {});
  for (const tool of listed.tools) {
    pi.registerTool({ name: tool.name, label: tool.name, description: tool.description, parameters: tool.inputSchema,
      async execute(_id, args) { const r = await rpc('tools/call', { name: tool.name, arguments: args || {} });
        return { content: r.content, details: {} }; } });
  }
}
`;

// The providers live in this process, so the program runs asynchronously.
function runAsync(file, args, options) {
  return new Promise((resolve) => {
    const child = spawn(file, args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), options.timeout);
    child.on('close', (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr });
    });
  });
}

async function run(program, model, tools) {
  const t = fs.mkdtempSync(path.join(os.homedir(), '.calvorine-selfcheck-'));
  const work = path.join(t, 'work');
  fs.mkdirSync(work);
  spawnSync('git', ['init', '-q', work]);
  spawnSync('git', ['-C', work, '-c', 'user.name=t', '-c', 'user.email=t@example.invalid', 'commit', '-q', '--allow-empty', '-m', 'init']);
  const mcpUrl = `http://127.0.0.1:${tools.port}/mcp`;
  const env = { PATH: `${bin}:/usr/bin:/bin`, HOME: path.join(t, 'home'), TERM: 'dumb', SELFCHECK_TOKEN: TOKEN };
  fs.mkdirSync(env.HOME);
  let args;
  if (program === 'claude') {
    fs.writeFileSync(path.join(t, 'mcp.json'), JSON.stringify({ mcpServers: { calvorine: { type: 'http', url: mcpUrl,
      headers: { Authorization: 'Bearer ${SELFCHECK_TOKEN}' } } } }));
    Object.assign(env, { CLAUDE_CONFIG_DIR: path.join(t, 'home', 'cfg'), ANTHROPIC_BASE_URL: `http://127.0.0.1:${model.port}`,
      ANTHROPIC_API_KEY: 'sk-ant-fake', CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1' });
    args = ['-p', 'calvorine-scenario:default Do the task.', '--output-format', 'stream-json', '--verbose',
      '--mcp-config', path.join(t, 'mcp.json'), '--strict-mcp-config', '--allowedTools', 'Bash,mcp__calvorine'];
  } else if (program === 'codex') {
    const home = path.join(t, 'codex');
    fs.mkdirSync(home);
    fs.writeFileSync(path.join(home, 'config.toml'), [
      'model = "gpt-5.5"', 'model_provider = "fake"', 'approval_policy = "never"', 'sandbox_mode = "danger-full-access"',
      'check_for_update_on_startup = false', '[analytics]', 'enabled = false', '[features]', 'plugins = false',
      'remote_plugin = false', '[model_providers.fake]', 'name = "fake"', `base_url = "http://127.0.0.1:${model.port}/v1"`,
      'env_key = "FAKE_OPENAI_API_KEY"', 'wire_api = "responses"', 'stream_max_retries = 0', 'request_max_retries = 0',
      '[mcp_servers.calvorine]', `url = "${mcpUrl}"`, 'bearer_token_env_var = "SELFCHECK_TOKEN"', ''].join('\n'));
    Object.assign(env, { CODEX_HOME: home, FAKE_OPENAI_API_KEY: 'sk-fake' });
    args = ['exec', '--json', '--skip-git-repo-check', '-C', work, 'calvorine-scenario:default Do the task.'];
  } else {
    const dir = path.join(t, 'pi');
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'models.json'), JSON.stringify({ providers: { fakeanth: { baseUrl: `http://127.0.0.1:${model.port}`,
      api: 'anthropic-messages', apiKey: 'FAKE_KEY', models: [{ id: 'fake-claude' }] } } }));
    fs.writeFileSync(path.join(t, 'bridge.mjs'), piBridge(mcpUrl));
    Object.assign(env, { PI_CODING_AGENT_DIR: dir, FAKE_KEY: 'x', PI_OFFLINE: '1', PI_TELEMETRY: '0' });
    args = ['-p', '--mode', 'json', '--model', 'fakeanth/fake-claude', '--no-session', '-e', path.join(t, 'bridge.mjs'),
      'calvorine-scenario:default Do the task.'];
  }
  const started = Date.now();
  const out = await runAsync(path.join(bin, program), args, { cwd: work, env, timeout: 120_000 });
  const log = spawnSync('git', ['-C', work, 'log', '--format=%s', '-1'], { encoding: 'utf8' }).stdout.trim();
  fs.rmSync(t, { recursive: true, force: true });
  return { status: out.status, ms: Date.now() - started, log, stderr: (out.stderr || '').slice(-2000), stdout: (out.stdout || '').slice(-2000) };
}

const wanted = process.argv.slice(2).length ? process.argv.slice(2) : ['claude', 'codex', 'pi'];
let failed = 0;
for (const program of wanted) {
  const model = await startFakeModel({ scripts: { default: script } });
  const tools = await startToolServer();
  const result = await run(program, model, tools);
  const ok = result.status === 0 && result.log === 'Add hello' && tools.calls.join(',') === 'submit_case,update_status';
  console.log(`${ok ? 'ok' : 'FAILED'} ${program}: exit ${result.status}, ${result.ms} ms, commit "${result.log}", tools ${tools.calls.join(',') || 'none'}, ${model.requests.length} model requests`);
  if (!ok) {
    failed++;
    console.log(JSON.stringify(model.requests, null, 1).slice(0, 4000));
    console.log(result.stdout, result.stderr);
  }
  await model.close();
  tools.server.close();
}
process.exit(failed ? 1 : 0);
