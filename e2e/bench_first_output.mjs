// Benchmark: `start_task` until the agent's first terminal output, with the real claude program,
// against the same claude command (its words and environment read from the running process)
// started directly in a pseudo-terminal. Prints the medians of a few rounds and their ratio.
// The direct start runs twice: in a second world made the same way and untouched by any claude
// run (the state the program's claude met: claude's first start in a configuration folder and a
// worktree writes there, which a later start in the same folder finds done), and in the program's
// own world after its claude ran, as a lower bound.
// The figure swings with the machine's load, so it prints the load average at the start and the
// end, and beside the ratio of the medians the median of each round's own ratio (the two sides of
// a round run back to back, under much the same load).
// With CALVORINE_BENCH_TRACE=1 the program traces its side of each start (CALVORINE_TRACE_START)
// and the bench prints each round's marks.
// Needs python3 for the direct start's pseudo-terminal. Not part of the tests: a benchmark.
//
//   node e2e/bench_first_output.mjs [rounds]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { endEverythingIn, environmentFor, isolate, makeWorld, processesIn, scripts } from './agent_env.mjs';
import { startFakeModel } from './fake_model/fake_model.mjs';
import { startProgram } from '../ui/e2e/harness.mjs';

isolate();
const rounds = Number(process.argv[2] ?? 9);
const traced = Boolean(process.env.CALVORINE_BENCH_TRACE);
const program = process.env.CALVORINE_BIN ?? path.resolve('build', 'release', 'app', 'calvorine');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts argv with env in a pseudo-terminal of 40x120 and answers the milliseconds to its first byte.
const DIRECT = `
import os, pty, sys, time, json, fcntl, termios, struct, select, signal
spec = json.load(sys.stdin)
start = time.monotonic()
pid, fd = pty.fork()
if pid == 0:
    os.chdir(spec["cwd"])
    os.execve(spec["argv"][0], spec["argv"], spec["env"])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
r, _, _ = select.select([fd], [], [], 30)
took = (time.monotonic() - start) * 1000 if r else -1
os.kill(pid, signal.SIGKILL)
print(took)
`;

function claudeProcess(workspaces) {
  for (const pid of processesIn(workspaces)) {
    try {
      const argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter((w, i, all) => i < all.length - 1);
      if (!/claude/.test(argv[0] ?? '') && !/claude/.test(argv[1] ?? '')) continue;
      const env = Object.fromEntries(
        fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]),
      );
      return { argv: [fs.readlinkSync(`/proc/${pid}/exe`), ...argv.slice(1)], env, cwd: fs.readlinkSync(`/proc/${pid}/cwd`) };
    } catch {
      /* gone */
    }
  }
  return null;
}

// The middle value; the mean of the two middle ones for an even count.
const median = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const loadText = () => os.loadavg().map((l) => l.toFixed(2)).join(', ');
const startDirect = (spec) => Number(spawnSync('python3', ['-c', DIRECT], { input: JSON.stringify(spec), encoding: 'utf8' }).stdout.trim());

// The same command in a fresh world like the program's: its folders moved from `top` to `twin`,
// the task's worktree cut there on the same branch, the program's claude files copied.
function twinStart(seen, top, model) {
  const twin = fs.mkdtempSync(path.join(os.homedir(), '.calvorine-bench-'));
  try {
    const world = makeWorld(twin);
    environmentFor('claude', model, world.home, 'default');
    const moved = (text) => text.split(top).join(twin);
    const spec = {
      argv: seen.argv.map(moved),
      env: Object.fromEntries(Object.entries(seen.env).map(([k, v]) => [k, moved(v)])),
      cwd: moved(seen.cwd),
    };
    const branch = spawnSync('git', ['-C', seen.cwd, 'branch', '--show-current'], { encoding: 'utf8' }).stdout.trim();
    fs.mkdirSync(path.dirname(spec.cwd), { recursive: true });
    const cut = spawnSync('git', ['-C', world.repo, 'worktree', 'add', '-q', '-b', branch, spec.cwd, 'main']);
    if (cut.status !== 0) return -1;
    fs.cpSync(path.join(top, 'data', 'claude'), path.join(twin, 'data', 'claude'), { recursive: true });
    return startDirect(spec);
  } finally {
    endEverythingIn(twin);
    fs.rmSync(twin, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

const viaStart = [];
const direct = [];
const directUsed = [];
// Each round's own ratios, where its direct start gave a figure.
const roundRatios = [];
const roundRatiosUsed = [];
console.log(`load average at the start: ${loadText()} (${os.cpus().length} processors)`);
for (let i = 0; i < rounds; i++) {
  const top = fs.mkdtempSync(path.join(os.homedir(), '.calvorine-bench-'));
  const model = await startFakeModel({ scripts });
  const { home, repo } = makeWorld(top);
  const env = environmentFor('claude', model, home, 'default');
  if (traced) env.CALVORINE_TRACE_START = '1';
  const app = await startProgram(program, { dataDir: path.join(top, 'data'), env });
  const base = app.baseUrl;
  const res = await fetch(app.launchUrl, { redirect: 'manual' });
  const token = /token=([A-Za-z0-9_-]+)/.exec(res.headers.get('location') ?? '')?.[1];
  const headers = { 'Content-Type': 'application/json', 'X-Calvorine-Token': token, 'X-Calvorine-Window': 'main' };
  const invoke = async (command, args) => (await fetch(`${base}/ipc/${command}`, { method: 'POST', headers, body: JSON.stringify(args) })).json();
  let firstOutput = 0;
  const stream = new AbortController();
  void fetch(`${base}/api/events?label=main`, { headers: { 'X-Calvorine-Token': token }, signal: stream.signal })
    .then(async (r) => {
      const reader = r.body.getReader();
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        if (!firstOutput && Buffer.from(value).toString('utf8').includes('session://output')) firstOutput = performance.now();
      }
    })
    .catch(() => {});
  const project = await invoke('create_project', { name: 'Bench', key: 'BEN', repoPaths: [repo] });
  const task = await invoke('create_task', { projectId: project.id, title: 'Add a greeting' });
  await invoke('set_task_harness', { projectId: project.id, taskId: task.id, harness: 'claude' });
  await sleep(300);
  const started = performance.now();
  await invoke('start_task', { projectId: project.id, taskId: task.id, plan: false });
  while (!firstOutput && performance.now() - started < 30_000) await sleep(5);
  const took = firstOutput ? firstOutput - started : -1;
  if (took > 0) viaStart.push(took);
  const seen = claudeProcess(path.join(top, 'data', 'workspaces'));
  stream.abort();
  let line = `round ${i + 1}: start_task ${took.toFixed(0)} ms`;
  if (seen && took > 0) {
    // A fresh conversation id, as a new start would have.
    const at = seen.argv.indexOf('--session-id');
    if (at > 0) seen.argv[at + 1] = crypto.randomUUID();
    const fresh = twinStart(seen, top, model);
    if (fresh > 0) {
      direct.push(fresh);
      roundRatios.push(took / fresh);
      line += `, direct ${fresh.toFixed(0)} ms (${(took / fresh).toFixed(2)}x)`;
    }
    const used = startDirect(seen);
    if (used > 0) {
      directUsed.push(used);
      roundRatiosUsed.push(took / used);
      line += `, again in its world ${used.toFixed(0)} ms`;
    }
  }
  console.log(`${line}; load ${loadText()}`);
  if (traced) {
    const marks = app.log().split('\n').filter((l) => l.startsWith('start trace: '));
    for (const mark of marks) console.log(`  ${mark}`);
  }
  await app.stop();
  await model.close();
  endEverythingIn(top);
  fs.rmSync(top, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
console.log(`load average at the end: ${loadText()}`);
if (!viaStart.length) {
  console.log('no start reached its first output');
  process.exit(1);
}
console.log(`start_task to first output: median ${median(viaStart).toFixed(0)} ms over ${viaStart.length} rounds`);
if (direct.length) {
  console.log(`the same claude command started directly in a pseudo-terminal, in a fresh world like the program's: median ${median(direct).toFixed(0)} ms over ${direct.length} rounds`);
  console.log(`ratio of the medians: ${(median(viaStart) / median(direct)).toFixed(2)}x; median of the rounds' ratios: ${median(roundRatios).toFixed(2)}x`);
  if (directUsed.length) {
    console.log(`the same command again in the program's world, after its claude ran there: median ${median(directUsed).toFixed(0)} ms (ratio of the medians ${(median(viaStart) / median(directUsed)).toFixed(2)}x; median of the rounds' ratios ${median(roundRatiosUsed).toFixed(2)}x)`);
  }
} else {
  console.log('the claude process could not be read for the direct start');
}
