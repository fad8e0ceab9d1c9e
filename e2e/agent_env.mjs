// What the end-to-end runs of the real agent programs share: network isolation, the scripted
// agent's scenarios, and each program's environment as a signed-in person's would be.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const agentsBin = path.join(here, 'agents', 'node_modules', '.bin');

// Re-runs this script inside `unshare -rn` (a network of loopback only) when the machine allows it;
// answers nothing in the inner run and exits with the inner run's status in the outer one. With a
// hostname the inner run also gets a machine name of its own (a CI machine's may be long).
export function isolate({ hostname } = {}) {
  if (!process.env.CALVORINE_E2E_ISOLATED) {
    const flags = hostname ? '-rnu' : '-rn';
    const probe = spawnSync('unshare', [flags, 'true']);
    if (probe.status === 0) {
      const inner = spawnSync('unshare', [flags, '--', process.execPath, ...process.argv.slice(1)], {
        stdio: 'inherit',
        env: { ...process.env, CALVORINE_E2E_ISOLATED: 'namespace' },
      });
      process.exit(inner.status ?? 1);
    }
    console.log('# note: this machine does not allow `unshare -rn`; the run is not network-isolated');
    process.env.CALVORINE_E2E_ISOLATED = 'none';
  }
  if (process.env.CALVORINE_E2E_ISOLATED === 'namespace') {
    // A new network namespace has its loopback down.
    spawnSync('ip', ['link', 'set', 'lo', 'up']);
    console.log('# running in a network namespace of its own: only loopback exists');
    if (hostname && spawnSync('hostname', [hostname]).status === 0) console.log(`# this machine is named ${hostname}`);
  }
}

export function git(cwd, ...args) {
  const r = spawnSync('git', ['-C', cwd, '-c', 'user.name=Test', '-c', 'user.email=test@example.invalid', ...args], {
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

// The agent writes one line into a file of its own and commits it.
const commitLine = (file, line, subject) =>
  `printf "${line}\\n" > ${file} && git add ${file} && ` +
  `git -c user.name=Agent -c user.email=agent@example.invalid commit -q -m "${subject}"`;
const commitHello = commitLine('hello.txt', 'hello from the agent', 'Add hello');

// A task's whole work: a file committed, its Case filed, the task sent to review.
const workOn = (file, line, subject) => [
  { shell: commitLine(file, line, subject) },
  { tool: 'submit_case', args: {
    need: `The project needs \`${file}\`.`, approach: `Wrote \`${file}\` and committed it.`, implications: 'none',
    evidence: [{ claim: `The line is in ${file}`, kind: 'code', path: file, start_line: 1, end_line: 1 }],
  } },
  { tool: 'update_status', args: { status: 'in_review' } },
  { text: 'Done: the task is in review.' },
];

export const scripts = {
  default: [
    { shell: commitHello },
    { tool: 'submit_case', args: {
      need: 'The project needs a **greeting** file.', approach: 'Wrote `hello.txt` and committed it.', implications: 'none',
      evidence: [{ claim: 'The greeting is in hello.txt', kind: 'code', path: 'hello.txt', start_line: 1, end_line: 1 }],
    } },
    { tool: 'update_status', args: { status: 'in_review' } },
    { text: 'Done: the task is in review.' },
  ],
  // The agent ends its turn without changing anything.
  'no-work': [{ text: 'I looked and there is nothing to do.' }],
  // The model server fails every request of the task's conversation: the program prints the error
  // and waits for the person.
  'server-error': [{ fail: 500 }],
  overloaded: [{ fail: 529 }],
  // The agent is busy for a while before it gets anywhere: it is stopped, or the program killed.
  busy: [{ shell: 'sleep 40' }, { shell: commitHello }, { text: 'Done.' }],
  // Busy when the program is killed; the resumed conversation goes on to the end of the task.
  restart: [{ shell: 'sleep 42' }, ...workOn('hello.txt', 'hello from the agent', 'Add hello')],
  // The agent commits, then is busy before it files its Case: its program is killed meanwhile.
  'crash-after-commit': [
    { shell: commitHello },
    { shell: 'sleep 41' },
    { tool: 'submit_case', args: {
      need: 'The project needs a greeting file.', approach: 'Wrote `hello.txt` and committed it.', implications: 'none',
      evidence: [{ claim: 'The greeting is in hello.txt', kind: 'code', path: 'hello.txt', start_line: 1, end_line: 1 }],
    } },
    { tool: 'update_status', args: { status: 'in_review' } },
    { text: 'Done: the task is in review.' },
  ],
  // A reviewer reads the change and passes it.
  review: [
    { tool: 'submit_verdict', args: { verdict: 'pass', summary: 'Read hello.txt: it holds the greeting.', not_checked: 'No tests were run.' } },
    { text: 'Reviewed.' },
  ],
  // A reviewer whose verdict the model holds back until the test releases "reviewer": still at
  // work when the person cancels the review run.
  'review-hold': [
    { tool: 'submit_verdict', hold: 'reviewer', args: { verdict: 'pass', summary: 'Read hello.txt.', not_checked: 'Nothing else.' } },
    { text: 'Reviewed.' },
  ],
  // A shaping agent drafts an initiative and hands the draft back.
  // It reads first: a tool call as the very first step can come before the program has listed the
  // tool server's tools.
  shape: [
    { shell: 'ls' },
    { tool: 'submit_shape', args: {
      name: 'Greeting files', goal: 'The project greets its readers in a file of its own.',
      criteria: [{ kind: 'command', command: 'test -f hello.txt' }, { kind: 'check', check: 'no such check' }],
      tasks: [{ title: 'Add hello.txt' }, { title: 'Link it from the README', dependsOn: [0] }],
    } },
    { text: 'Drafted.' },
  ],
  // The agent looks at the repository, then asks the code index where a known item is defined.
  'find-symbol': [{ shell: 'git log --oneline -1' }, { tool: 'find_symbol', args: { name: 'escape_into' } },
    { text: 'Found the definition.' }],
  // Two sub-tasks of one parent, each with a file of its own, merged into the parent's branch.
  'slice-a': workOn('first.txt', 'the first slice', 'Add the first file'),
  'slice-b': workOn('second.txt', 'the second slice', 'Add the second file'),
};

// The scenarios that reuse another's script.
export const SCRIPT_OF = { 'dirty-base': 'default', 'review-guard': 'default', 'killed-merge': 'default', 'review-resume': 'default', stopped: 'busy', killed: 'busy', stop: 'busy', exit: 'busy', 'restart-resume': 'restart', crashed: 'crash-after-commit', unattended: 'default' };

export function environmentFor(harness, model, home, scenario) {
  const env = {
    PATH: `${agentsBin}:/usr/local/bin:/usr/bin:/bin`,
    HOME: home,
    TERM: 'xterm-256color',
    LANG: 'C.UTF-8',
  };
  if (harness === 'claude') {
    Object.assign(env, {
      ANTHROPIC_BASE_URL: `http://127.0.0.1:${model.port}`,
      ANTHROPIC_API_KEY: 'sk-ant-e2e',
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      CLAUDE_CONFIG_DIR: path.join(home, '.claude'),
      // Auto mode's server-side check cannot pass through a local provider; claude's own message
      // says to turn it off there, which makes claude grade actions through the model instead.
      CLAUDE_CODE_AUTO_MODE_SERVER: '0',
    });
    if (process.getuid?.() === 0) env.IS_SANDBOX = '1';
    // A failing server is given up on after one retry, as a person would see it after many.
    if (scenario === 'server-error' || scenario === 'overloaded') env.CLAUDE_CODE_MAX_RETRIES = '1';
    // A first interactive start shows the sign-up flow, which checks the vendor's servers.
    fs.mkdirSync(env.CLAUDE_CONFIG_DIR, { recursive: true });
    // A signed-in user has been through it and has used claude in their repository before, so its
    // worktrees are trusted too. The no-work run starts as a first-timer: the person answers
    // claude's trust question in the task's terminal.
    const trusted = { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true };
    const known = scenario === 'no-work' ? {} : { [path.join(home, '..', 'repo')]: trusted };
    fs.writeFileSync(path.join(env.CLAUDE_CONFIG_DIR, '.claude.json'),
      JSON.stringify({ hasCompletedOnboarding: true, theme: 'dark', bypassPermissionsModeAccepted: true,
        // A user who set the key in their environment has said yes to using it.
        customApiKeyResponses: { approved: [env.ANTHROPIC_API_KEY.slice(-20)], rejected: [] },
        projects: known }));
  } else if (harness === 'codex') {
    Object.assign(env, { CODEX_HOME: path.join(home, '.codex'), FAKE_OPENAI_API_KEY: 'sk-e2e' });
    fs.mkdirSync(env.CODEX_HOME, { recursive: true });
    // The provider the driver's own configuration points the model at.
    fs.writeFileSync(
      path.join(env.CODEX_HOME, 'config.toml'),
      [
        'model = "gpt-5.5"', 'model_provider = "fake"', 'check_for_update_on_startup = false',
        '[analytics]', 'enabled = false', '[features]', 'plugins = false', 'remote_plugin = false',
        '[model_providers.fake]', 'name = "fake"', `base_url = "http://127.0.0.1:${model.port}/v1"`,
        'env_key = "FAKE_OPENAI_API_KEY"', 'wire_api = "responses"', 'stream_max_retries = 0', 'request_max_retries = 0',
        // The person has used codex in their repository before; its worktrees count as the same project.
        `[projects.${JSON.stringify(path.join(home, '..', 'repo'))}]`, 'trust_level = "trusted"', '',
      ].join('\n'),
    );
  } else {
    const dir = path.join(home, '.pi', 'agent');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(
      path.join(dir, 'models.json'),
      JSON.stringify({ providers: { fakeanth: { baseUrl: `http://127.0.0.1:${model.port}`, api: 'anthropic-messages',
        apiKey: 'FAKE_KEY', models: [{ id: 'fake-claude' }] } } }),
    );
    Object.assign(env, { PI_CODING_AGENT_DIR: dir, FAKE_KEY: 'x', PI_OFFLINE: '1', PI_TELEMETRY: '0' });
    // As with claude, a failing server is given up on after one retry.
    if (scenario === 'server-error' || scenario === 'overloaded') {
      fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify({ retry: { maxRetries: 1, baseDelayMs: 500 } }));
    }
  }
  return env;
}

// A fresh folder with the person's home (their git identity) and a repository of one commit.
export function makeWorld(top) {
  const home = path.join(top, 'home');
  fs.mkdirSync(home);
  // The person's own git identity, which the merge commit on their base branch is made with.
  fs.writeFileSync(path.join(home, '.gitconfig'), '[user]\n\tname = Person\n\temail = person@example.invalid\n');
  const repo = path.join(top, 'repo');
  fs.mkdirSync(repo);
  git(repo, 'init', '-q', '-b', 'main');
  fs.writeFileSync(path.join(repo, 'README.md'), '# demo\n');
  git(repo, 'add', 'README.md');
  git(repo, 'commit', '-q', '-m', 'init');
  return { home, repo };
}

// The text of a process's command line, its words joined by blanks; empty once it is gone.
export function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim();
  } catch {
    return '';
  }
}

// The parent of a process, from its status; none once it is gone.
export function parentOf(pid) {
  try {
    return Number(/^PPid:\s*(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1]);
  } catch {
    return null;
  }
}

// The ids of the processes whose working folder lies in `dir`.
export function processesIn(dir) {
  return fs.readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/cwd`).startsWith(dir);
    } catch {
      return false;
    }
  });
}

// Nothing of a run may outlive it: every process working in its folder is killed.
export function endEverythingIn(dir) {
  for (const pid of processesIn(dir)) {
    try {
      process.kill(Number(pid), 'SIGKILL');
    } catch {
      /* gone already */
    }
  }
}

// The program the end-to-end runs start: CALVORINE_BIN, else the first build of it found.
export function findProgram() {
  if (process.env.CALVORINE_BIN) return process.env.CALVORINE_BIN;
  for (const dir of ['asan', 'release', 'debug']) {
    const p = path.join(here, '..', 'build', dir, 'app', 'calvorine');
    if (fs.existsSync(p)) return p;
  }
  throw new Error('the calvorine program is not built (or set CALVORINE_BIN)');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` every 250 ms until it answers something truthy, which it returns.
export async function until(what, ms, probe) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await probe();
    if (last) return last;
    await sleep(250);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Starts the program on a data folder and signs in as its page would: the launch address hands over
// the run's token. Answers `invoke(command, args)` through /ipc, the pushed events, `stop(signal)`,
// the program's output so far and its process id.
export async function startProgram(program, env, dataDir) {
  const child = spawn(program, [], { env: { ...env, CALVORINE_DATA_DIR: dataDir }, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  const launchUrl = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no window address within 30 s:\n${log}`)), 30_000);
    const onData = (chunk) => {
      log += chunk.toString();
      const m = /Calvorine window main: (http:\/\/127\.0\.0\.1:\d+\/\S+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => reject(new Error(`the program ended (${code}) before opening its window:\n${log}`)));
  });
  const res = await fetch(launchUrl, { redirect: 'manual' });
  const location = res.headers.get('location') ?? '';
  const token = /token=([A-Za-z0-9_-]+)/.exec(location)?.[1];
  if (!token) throw new Error(`the launch address handed over no token (${res.status} ${location})`);
  const base = new URL(launchUrl).origin;
  const events = [];
  const stream = new AbortController();
  void (async () => {
    try {
      const r = await fetch(`${base}/api/events?label=main`, { headers: { 'X-Calvorine-Token': token }, signal: stream.signal });
      const reader = r.body.getReader();
      let buffer = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += Buffer.from(value).toString('utf8');
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const data = block.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5).trimStart()).join('\n');
          if (!data) continue;
          try {
            events.push({ at: Date.now(), ...JSON.parse(data) });
          } catch {
            /* a comment or keep-alive */
          }
        }
      }
    } catch {
      /* stopped */
    }
  })();
  const invoke = async (command, args = {}) => {
    const r = await fetch(`${base}/ipc/${command}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Calvorine-Token': token, 'X-Calvorine-Window': 'main' },
      body: JSON.stringify(args),
    });
    const text = await r.text();
    const value = text ? JSON.parse(text) : null;
    if (r.headers.get('X-Calvorine-Outcome') !== 'ok') throw new Error(`${command}: ${typeof value === 'string' ? value : text}`);
    return value;
  };
  const stop = async (signal = 'SIGTERM') => {
    stream.abort();
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once('exit', r));
    child.kill(signal);
    const timer = setTimeout(() => child.kill('SIGKILL'), 15_000);
    await ended;
    clearTimeout(timer);
  };
  return { invoke, events, stop, log: () => log, pid: child.pid };
}
