// A task carried out end to end by each real agent program (claude, codex, pi), through the
// program's own commands: a project on a fresh git repository, a task, Start on the default
// circuit; the agent works in its worktree against the scripted model provider, commits, files its
// Case and moves the task to review; the person approves; the branch lands on the base, the
// worktree goes, the task is done, its token revoked and the run ended on its success port.
// Failure paths run through the same harness. Nothing but 127.0.0.1 may be contacted: the whole
// run is re-executed inside `unshare -rn` when the machine allows it.
//
//   node e2e/agent_flow.mjs [claude|codex|pi ...]     (CALVORINE_BIN overrides the program)
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startFakeModel } from './fake_model/fake_model.mjs';
import { agentsBin, commandLine, findProgram, endEverythingIn, environmentFor, git, isolate, makeWorld, parentOf, processesIn, SCRIPT_OF, scripts, sleep, startProgram as startSharedProgram, until } from './agent_env.mjs';

isolate();

// ---- The program --------------------------------------------------------------------------------


// The program started on a data folder, through the start the end-to-end runs share.
function startProgram(env, dataDir) {
  return startSharedProgram(findProgram(), env, dataDir);
}

// The tool server's address and the task token from a running agent program's environment.
function sessionAccess(workspaces) {
  for (const pid of processesIn(workspaces)) {
    try {
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      const token = env.find((kv) => kv.startsWith('CALVORINE_TASK_TOKEN='))?.slice('CALVORINE_TASK_TOKEN='.length);
      const hook = env.find((kv) => kv.startsWith('CALVORINE_HOOK_URL='))?.slice('CALVORINE_HOOK_URL='.length);
      if (!token) continue;
      if (hook) return { token, url: hook.replace(/\/hook$/, '/mcp') };
      // claude is given the address in its tool-server file instead.
      const dir = path.join(workspaces, '..', 'claude');
      for (const f of fs.readdirSync(dir).filter((n) => n.startsWith('mcp-'))) {
        const url = /"url":"([^"]+)"/.exec(fs.readFileSync(path.join(dir, f), 'utf8'))?.[1];
        if (url) return { token, url };
      }
    } catch {
      /* gone */
    }
  }
  return null;
}

// ---- The code index through the tool server ----------------------------------------------------

// A real crate nobody here wrote (Debian's regex-syntax sources), committed onto the repository.
const REAL_CRATE = '/usr/share/cargo/registry/regex-syntax-0.6.27';

function addRealCrate(repo) {
  if (!fs.existsSync(REAL_CRATE)) throw new Error(`${REAL_CRATE} is not installed (scripts/install-deps installs it)`);
  fs.cpSync(path.join(REAL_CRATE, 'src'), path.join(repo, 'src'), { recursive: true });
  fs.copyFileSync(path.join(REAL_CRATE, 'Cargo.toml'), path.join(repo, 'Cargo.toml'));
  git(repo, 'add', '-A');
  git(repo, 'commit', '-q', '-m', 'Import regex-syntax');
}

// Where the crate's own text defines `name` as a function: its line (1-based) and that line.
function definitionLine(file, name) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const at = lines.findIndex((l) => new RegExp(`^\\s*pub fn ${name}\\b`).test(l));
  return at < 0 ? null : { line: at + 1, text: lines[at].trim() };
}

// A tool result as the program handed it back: a text, or a list of text blocks.
function toolText(result) {
  try {
    const blocks = JSON.parse(result);
    if (Array.isArray(blocks)) return blocks.map((b) => b?.text ?? '').join('');
  } catch {
    /* plain text */
  }
  return result;
}

// The person indexes the repository from its overview; the agent then asks `find_symbol` for a
// known function through the tool server and gets its definition back from the program.
async function findsSymbol(app, model, project, task, repo, expect) {
  const overview = await app.invoke('repo_overview', { projectId: project.id, repo: path.basename(repo) });
  expect('the repository overview answers for the imported crate', JSON.stringify(overview).includes('src/'),
    JSON.stringify(overview).slice(0, 300));
  const known = definitionLine(path.join(repo, 'src', 'lib.rs'), 'escape_into');
  expect('the crate defines the known function', known !== null);
  const answered = await until('the agent to read the answer of find_symbol', WAIT_MS, async () =>
    model.requests.find((r) => r.answer?.text === 'Found the definition.' && typeof r.lastResult === 'string') ?? null);
  const reply = toolText(answered.lastResult);
  expect('find_symbol names the one definition of the function', /1 definition named `escape_into`/.test(reply), reply);
  expect('find_symbol gives the definition\'s file and line',
    known !== null && new RegExp(`(^|\\n)src/lib\\.rs:${known.line}  \\S+ escape_into `).test(reply), reply);
  expect('find_symbol gives the definition\'s signature', known !== null && reply.includes(known.text.replace(/\s*\{$/, '')), reply);
  const row = await until('the Agents page to count the call', 30_000, async () => {
    const snap = await app.invoke('agents_snapshot');
    const r = snap.rows.find((x) => x.kind === 'session' && x.subject === task.id);
    return r?.indexCalls?.findSymbol ? r : null;
  }).catch(() => null);
  expect('the Agents page counts one find_symbol call of the session', row?.indexCalls?.findSymbol === 1,
    JSON.stringify(row?.indexCalls ?? null));
}

// ---- One run ------------------------------------------------------------------------------------

// The model server's error as each program prints it once it has given up (codex words a 500 as
// high demand).
const PRINTED_ERROR = {
  claude: { 'server-error': /^API Error: 500/, overloaded: /^API Error: .*(529|Overloaded)/ },
  codex: { 'server-error': /high demand/, overloaded: /^unexpected status 529/ },
  pi: { 'server-error': /^Error: (Retry failed after \d+ attempts: )?500 /, overloaded: /^Error: (Retry failed after \d+ attempts: )?529 / },
};

// How long one stage may take; a shorter wait helps when looking into a failure.
const WAIT_MS = Number(process.env.CALVORINE_E2E_WAIT_MS ?? 180_000);


function waitingStep(task) {
  const run = task.run;
  if (!run || run.status !== 'running') return null;
  const kinds = new Map(run.circuit.steps.map((s) => [s.id, s.kind?.kind]));
  return run.steps.find((s) => s.status === 'running' && kinds.get(s.stepId) === 'wait_for_user') ?? null;
}


// Each task works in a new worktree, and the programs ask in their terminal before they go on in a
// folder or with hooks they have not seen. The person watching answers there, as they would in the
// page's terminal: claude's trust question for a first-timer, codex's review of Calvorine's hooks.
const PROMPTS = {
  claude: [{ screen: /Trustthis(folder|repository)\?.*entertoconfirm/, keys: ['\x1b[B', '\r'] }],
  codex: [
    { screen: /Hooksneedreview.*Trustallandcontinue/, keys: ['\x1b[B', '\r'] },
    // A new model's announcement, shown once: the person keeps the model they chose.
    { screen: /Trynewmodel.*Useexistingmodel/, keys: ['\x1b[B', '\r'], optional: true },
  ],
};

// `onPrompt` looks at the task while the question waits, before the person answers it.
async function answerPrompts(app, taskId, harness, onPrompt) {
  let seen = 0;
  for (const prompt of PROMPTS[harness] ?? []) {
    const end = Date.now() + (prompt.optional ? 15_000 : 60_000);
    while (Date.now() < end) {
      const screen = terminalText(app.events).replace(/\s+/g, '');
      if (prompt.screen.test(screen.slice(seen))) {
        if (onPrompt) await onPrompt(prompt);
        // The menu takes keys once it has drawn itself whole.
        await sleep(700);
        for (const data of prompt.keys) {
          await app.invoke('session_input', { taskId, data });
          await sleep(300);
        }
        seen = screen.length;
        break;
      }
      await sleep(200);
    }
  }
}

function terminalText(events) {
  return events
    .filter((ev) => ev.event === 'session://output')
    .map((ev) => ev.payload?.data ?? '')
    .join('')
    .replace(/\x1b\[[0-9;?<>=]*[A-Za-z]|\x1b\][^\x07]*\x07/g, '');
}

// A Review session's agent reads the task's work and may run things in its own worktree, but a
// program it starts cannot change the coding agent's worktree, however it opens its files: python3
// appending to the task's hello.txt fails, a build writing into the review's own worktree works,
// and the work stays as the coding agent left it, so the approval after it merges.
async function reviewCannotChangeTheWork(app, model, project, task, harness, top, repo, expect) {
  const coding = path.join(top, 'data', 'workspaces', task.id, path.basename(repo));
  const before = fs.readFileSync(path.join(coding, 'hello.txt'), 'utf8');
  const append = `open('${path.join(coding, 'hello.txt')}', 'a').write('the reviewer was here\\n')`;
  const build = "import os; os.makedirs('build', exist_ok=True); open('build/out.txt', 'w').write('built'); print(open('build/out.txt').read(), os.getcwd())";
  // The model's script names the task's worktree, which is known only now.
  scripts['review-guard-reader'] = [
    { shell: `python3 -c "${append}"; echo "coding write exited $?"` },
    { shell: `python3 -c "${build}"; echo "build exited $?"` },
    { text: 'Read the work without changing it.' },
  ];
  // The review conversation picks its script by the title the briefing names; the branch stays.
  await app.invoke('set_title', { projectId: project.id, taskId: task.id, title: 'calvorine-scenario:review-guard-reader Add a greeting' });
  const session = await app.invoke('start_review_session', { projectId: project.id, subject: { kind: 'task', id: task.id }, harness });
  expect('the Review session starts', typeof session?.id === 'string', JSON.stringify(session));
  // What the shell steps printed: as the model was sent it, and as claude's transcript keeps it (a
  // side request of claude's can come between a result and the next step).
  const results = () => [...model.requests.map((r) => (typeof r.lastResult === 'string' ? toolText(r.lastResult) : '')),
    ...transcriptCalls(top).calls.map((c) => c.text ?? '')].join('\n');
  await until('the review agent to end its turn', WAIT_MS, async () =>
    model.requests.some((r) => r.answer?.text === 'Read the work without changing it.'));
  const seen = results();
  expect('python3\'s write into the coding agent\'s worktree fails on a read-only file system',
    /Read-only file system/.test(seen) && /coding write exited 1/.test(seen), seen.slice(-1500));
  expect('the task\'s file is as the coding agent left it', fs.readFileSync(path.join(coding, 'hello.txt'), 'utf8') === before,
    fs.readFileSync(path.join(coding, 'hello.txt'), 'utf8'));
  expect('the coding agent\'s worktree has no change', git(coding, 'status', '--porcelain') === '', git(coding, 'status', '--porcelain'));
  const own = path.join(top, 'data', 'review-worktrees', session.id, path.basename(repo));
  expect('a build in the review\'s own worktree writes there', /build exited 0/.test(seen) && seen.includes(`built ${own}`),
    seen.slice(-1500));
  await app.invoke('stop_review_session', { id: session.id });
}

async function carryOut(harness, scenario, checks) {
  const top = fs.mkdtempSync(path.join(os.homedir(), '.calvorine-e2e-'));
  const model = await startFakeModel({ scripts, logFile: path.join(top, 'model.jsonl') });
  const { home, repo } = makeWorld(top);
  const env = environmentFor(harness, model, home, scenario);
  let app = await startProgram(env, path.join(top, 'data'));
  const result = { harness, scenario, ok: true, notes: [] };
  const expect = (name, ok, detail = '') => {
    checks.push({ name: `${harness} ${scenario}: ${name}`, ok, detail });
    if (!ok) {
      result.ok = false;
      console.log(`# failed: ${harness} ${scenario}: ${name}: ${detail}`);
    }
  };
  try {
    if (scenario === 'find-symbol') addRealCrate(repo);
    const project = await app.invoke('create_project', { name: `E2E ${harness}`, key: 'EEE', repoPaths: [repo] });
    const task = await app.invoke('create_task', { projectId: project.id, title: 'Add a greeting' });
    // The scripted model reads which scenario it plays from the task's text, which the prompt carries.
    await app.invoke('set_description', {
      projectId: project.id, taskId: task.id, description: `calvorine-scenario:${SCRIPT_OF[scenario] ?? scenario} Add a greeting file.`,
    });
    await app.invoke('set_task_harness', { projectId: project.id, taskId: task.id, harness });
    const started = Date.now();
    const circuitId = scenario === 'unattended' ? 'builtin:unattended' : undefined;
    await app.invoke('start_task', { projectId: project.id, taskId: task.id, plan: false, ...(circuitId ? { circuitId } : {}) });
    const read = () => app.invoke('get_task', { projectId: project.id, taskId: task.id });
    if (scenario === 'find-symbol') {
      await findsSymbol(app, model, project, task, repo, expect);
      return result;
    }
    // The task, the card and the Agents page say what a waiting agent waits for.
    const waitsFor = async (what, reason) => until(what, 30_000, async () => {
      const t = await read();
      return t.session?.waitingForPermission && t.session.waitingReason === reason ? t : null;
    }).catch(async () => read());
    const agentRow = async () => {
      const snap = await app.invoke('agents_snapshot');
      return snap.rows.find((r) => r.kind === 'session' && r.subject === task.id) ?? null;
    };
    let asked = null;
    const onPrompt = scenario !== 'no-work' || harness !== 'claude' ? undefined : async () => {
      asked = await waitsFor('the task to say its agent asks in its terminal', 'terminal-question');
      const row = await agentRow();
      asked.row = row;
    };
    if (harness === 'codex' || scenario === 'no-work') void answerPrompts(app, task.id, harness, onPrompt);
    if (scenario === 'server-error' || scenario === 'overloaded') {
      // The program prints the server's error and waits at its prompt for the person to try again.
      const t = await waitsFor('the task to say its agent waits after the model server failed', 'model-error');
      const printed = PRINTED_ERROR[harness][scenario];
      expect('get_task says the agent waits for the person', t.session?.waitingForPermission === true, JSON.stringify(t.session ?? null));
      expect('it gives the model server\'s error as the program printed it', printed.test(t.session?.waitingDetail ?? ''),
        JSON.stringify(t.session ?? null));
      expect('the wait has a start', typeof t.session?.waitingSince === 'number' && t.session.waitingSince <= Date.now());
      const row = await agentRow();
      expect('the Agents page shows it waiting on the failed server', row?.waiting === true && row.waitingReason === 'model-error'
        && printed.test(row.waitingDetail ?? ''), JSON.stringify(row));
      // The person sends a message: the wait the terminal showed is answered. The server fails every
      // time, so the program may print the error again before the next look: a wait that began
      // after the answer is a new one.
      const answeredAt = Date.now();
      await app.invoke('session_input', { taskId: task.id, data: 'try again\r' });
      const answered = (s) => s?.waitingReason !== 'model-error' || (s.waitingSince ?? 0) >= answeredAt;
      const after = await until('the answered wait to clear', WAIT_MS, async () => {
        const now = await read();
        return answered(now.session) ? now : null;
      }).catch(async () => read());
      expect('typing into the terminal answers the wait it showed', answered(after.session),
        JSON.stringify({ answeredAt, session: after.session ?? null }));
      expect('the task is not taken for done work', after.state !== 'in_review' && after.state !== 'done', after.state);
      return result;
    }
    if (scenario === 'unattended') {
      const done = await until('the unattended run to finish', WAIT_MS, async () => {
        const t = await read();
        return t.run && t.run.status !== 'running' ? t : null;
      });
      expect('the run ended on its success port', done.run.status === 'completed', `${done.run.status} ${done.run.reason ?? ''}`);
      expect('the task is done', done.state === 'done', `${done.state} ${done.attentionReason ?? ''}`);
      expect('the agent\'s commit landed on the base branch', git(repo, 'log', 'main', '--format=%s').split('\n').includes('Add hello'));
      const sentBack = model.requests.filter((r) => r.sentBack).length;
      expect('the turn that handed the work in was let through, not sent back', sentBack === 0, `${sentBack} request(s) carried the block`);
      return result;
    }
    if (scenario === 'no-work') {
      // An agent that ends its turn without moving the task to review leaves it with the person.
      // Either the agent ends its turn with nothing done, or its program ends with nothing done.
      const endedEarly = await until('the agent to end its turn or its run', WAIT_MS, async () => {
        if (model.requests.some((r) => r.answer?.text === 'I looked and there is nothing to do.')) return 'turn';
        const t = await read();
        return t.run && t.run.status !== 'running' ? 'run' : null;
      });
      if (endedEarly === 'turn') await sleep(5000);
      if (harness === 'claude') {
        expect('while claude asks whether to trust the folder, the task says its agent asks in its terminal',
          asked?.session?.waitingReason === 'terminal-question' && /trust/i.test(asked.session.waitingDetail ?? ''),
          JSON.stringify(asked?.session ?? null));
        expect('the Agents page shows the question too', asked?.row?.waiting === true && asked.row.waitingReason === 'terminal-question',
          JSON.stringify(asked?.row ?? null));
      }
      if (endedEarly === 'turn') {
        const idle = await waitsFor('the task to say its agent waits at its prompt', 'question');
        expect('after a turn without work, the task says its agent waits at its prompt',
          idle.session?.waitingForPermission === true && idle.session.waitingReason === 'question', JSON.stringify(idle.session ?? null));
        const row = await agentRow();
        expect('the Agents page shows it waiting, not working', row?.waiting === true && row.waitingReason === 'question',
          JSON.stringify(row));
        expect('the wait does not need attention yet', idle.session?.needsAttention === false, JSON.stringify(idle.session ?? null));
      }
      const ended = await read();
      expect('the task is not taken for done work', ended.run?.status !== 'completed' && ended.state !== 'in_review' && ended.state !== 'done',
        `${ended.run?.status} ${ended.state} ${ended.attentionReason ?? ''}`);
      expect('nothing was merged', git(repo, 'log', '--format=%s', '-1') === 'init');
      return result;
    }
    const onBase = () => git(repo, 'log', 'main', '--format=%s').split('\n');
    if (scenario === 'crashed') {
      // The agent program dies by a signal after its commit and before its Case: its step takes its
      // failure path and the half-done work does not go to review.
      const workspaces = path.join(top, 'data', 'workspaces');
      const worktree = path.join(workspaces, task.id, path.basename(repo));
      await until('the agent to commit and then be busy', WAIT_MS, async () => {
        // While git adds the worktree its folder is there before its HEAD names a commit: a log
        // read then fails ("bad object HEAD"), which means not yet.
        let committed = false;
        try {
          committed = fs.existsSync(worktree) && git(worktree, 'log', '--format=%s').split('\n').includes('Add hello');
        } catch {
          // not yet
        }
        return committed && processesIn(workspaces).some((pid) => /^(\S*\/)?sleep 41$/.test(commandLine(pid)));
      });
      const program = processesIn(workspaces).find((pid) => parentOf(pid) === app.pid);
      expect('the agent program runs in the task\'s worktree', program !== undefined, processesIn(workspaces).map(commandLine).join(' | '));
      if (program) process.kill(Number(program), 'SIGKILL');
      const ended = await until('the run to end', WAIT_MS, async () => {
        const t = await read();
        return t.run && t.run.status !== 'running' ? t : null;
      });
      const kinds = new Map((ended.run?.circuit?.steps ?? []).map((s) => [s.id, s.kind?.kind]));
      const agentStep = ended.run.steps.find((s) => kinds.get(s.stepId) === 'agent_session');
      expect('the agent step ended on its failure port', agentStep?.port === 'failed', JSON.stringify(agentStep ?? null));
      expect('the run failed', ended.run.status === 'failed', `${ended.run.status} ${ended.run.reason ?? ''}`);
      expect('the task needs attention, with the reason', ended.state === 'needs_attention' &&
        (ended.attentionReason ?? '').startsWith('The agent session could not be started or ended in error.') &&
        /process ended by signal 9 \(SIGKILL\)/.test(ended.attentionReason ?? ''), `${ended.state} ${ended.attentionReason ?? ''}`);
      const stops = (await app.invoke('list_events', { projectId: project.id, taskId: task.id }))
        .filter((e) => JSON.stringify(e).includes('session_stopped'));
      expect('the session is recorded as killed, not as exited', JSON.stringify(stops).includes('process ended by signal 9 (SIGKILL)'),
        JSON.stringify(stops));
      expect('no Case was filed', (ended.caseRevisions ?? []).length === 0);
      expect('nothing was merged', !onBase().includes('Add hello'));
      return result;
    }
    if (scenario === 'review-resume') {
      // In review, the program restarts; the person resumes the agent's conversation and then
      // approves: the merge lands instead of refusing over the resumed session.
      const waiting = await until('the task to wait for review', WAIT_MS, async () => {
        const t = await read();
        return waitingStep(t) ? t : null;
      });
      expect('the task is in review', waiting.state === 'in_review', waiting.state);
      await app.stop();
      app = await startProgram(env, path.join(top, 'data'));
      await app.invoke('resume_task', { projectId: project.id, taskId: task.id });
      const resumed = await until('the resumed session to run', WAIT_MS, async () => {
        const t = await read();
        return t.session?.running ? t : null;
      });
      const step = waitingStep(resumed);
      expect('the run still waits for the approval', step !== null, JSON.stringify(resumed.run?.steps ?? null));
      if (!step) return result;
      await app.invoke('resolve_circuit_step', { projectId: project.id, taskId: task.id, stepRunId: step.id, approved: true });
      const done = await until('the run to finish', WAIT_MS, async () => {
        const t = await read();
        return t.run && t.run.status !== 'running' ? t : null;
      });
      const kinds = new Map(done.run.circuit.steps.map((s) => [s.id, s.kind?.kind]));
      const merge = done.run.steps.find((s) => kinds.get(s.stepId) === 'merge');
      expect('the merge step ended on "merged"', merge?.port === 'merged', JSON.stringify(merge ?? null));
      expect('the run ended on its success port', done.run.status === 'completed', `${done.run.status} ${done.run.reason ?? ''}`);
      expect('the task is done', done.state === 'done', done.state);
      expect('the agent\'s commit landed on the base branch', onBase().includes('Add hello'));
      expect('the resumed session was closed by the approval', !done.session?.running, JSON.stringify(done.session ?? null));
      const stops = (await app.invoke('list_events', { projectId: project.id, taskId: task.id }))
        .filter((e) => JSON.stringify(e).includes('session_stopped'));
      expect('the timeline says why the session was closed', JSON.stringify(stops).includes('closed because the work was approved'),
        JSON.stringify(stops));
      return result;
    }
    const workspaces = path.join(top, 'data', 'workspaces');
    // The agent program itself: the child of the Calvorine process that works in the task's worktree.
    const agentProgram = () => processesIn(workspaces).find((pid) => parentOf(pid) === app.pid);
    const listEvents = async () => app.invoke('list_events', { projectId: project.id, taskId: task.id });
    const agentStepOf = (t) => {
      const kinds = new Map((t.run?.circuit?.steps ?? []).map((s) => [s.id, s.kind?.kind]));
      return [...(t.run?.steps ?? [])].reverse().find((s) => kinds.get(s.stepId) === 'agent_session' && s.status !== 'skipped');
    };
    if (scenario === 'restart-resume') {
      // The program is killed while the agent is in the middle of its turn, and started again; the
      // person resumes the agent, which is told to carry on and finishes the task.
      await until('the agent to be busy', WAIT_MS, async () => processesIn(workspaces).some((pid) => /^(\S*\/)?sleep 42$/.test(commandLine(pid))));
      const before = await read();
      await app.stop('SIGKILL');
      app = await startProgram(env, path.join(top, 'data'));
      await until('the cut-off session to be shown as ended', 30_000, async () => {
        const now = await read();
        return now.session && !now.session.running ? now : null;
      });
      const asked = model.requests.length;
      const resumedTask = await app.invoke('resume_task', { projectId: project.id, taskId: task.id });
      // codex names its conversation to nobody Calvorine can ask, so Resume starts it afresh in the
      // same worktree, from the task's own prompt.
      const keepsConversation = harness !== 'codex';
      expect(keepsConversation ? 'the agent\'s own conversation is reopened, not a new one' : 'a new conversation starts in the same worktree',
        resumedTask.session?.running === true && resumedTask.session?.workspace === before.session?.workspace &&
          (!keepsConversation || (Boolean(before.session?.sessionId) && resumedTask.session?.sessionId === before.session?.sessionId)),
        `${JSON.stringify(before.session ?? null)} -> ${JSON.stringify(resumedTask.session ?? null)}`);
      const review = await until('the resumed agent to hand its work in', WAIT_MS, async () => {
        const t = await read();
        return waitingStep(t) ? t : null;
      }).catch(async () => read());
      const later = model.requests.slice(asked).filter((r) => r.api);
      if (keepsConversation) {
        expect('the resumed program sends the turn it lost to the model, told that its tools are back',
          later.some((r) => r.resumed), `${later.length} request(s) after the resume`);
      }
      expect('the resumed turn carries the task to review', review.state === 'in_review' && waitingStep(review) !== null,
        `${review.state} ${review.run?.status} ${JSON.stringify(review.run?.steps?.map((s) => [s.stepId, s.status, s.port]) ?? null)}`);
      expect('a Case was filed', (review.caseRevisions ?? []).some((c) => !c.superseded));
      expect('the agent committed on the task\'s branch after the resume',
        git(path.join(workspaces, task.id, path.basename(repo)), 'log', '--format=%s').split('\n').includes('Add hello'));
      const types = (await listEvents()).map((e) => e.payload?.type);
      if (keepsConversation) {
        expect('the timeline records that the session was resumed', types.includes('session_resumed'), types.join(','));
      } else {
        expect('the timeline records the second session\'s start', types.filter((t) => t === 'session_started').length === 2, types.join(','));
      }
      return result;
    }
    if (scenario === 'exit') {
      // The person quits the program while the agent works: the orderly exit ends the agent's
      // program and what its shell started, so nothing of it goes on in the worktree unwatched.
      await until('the agent to be busy', WAIT_MS, async () => processesIn(workspaces).some((pid) => /^(\S*\/)?sleep 40$/.test(commandLine(pid))));
      const program = agentProgram();
      const asked = Date.now();
      await app.stop();
      const took = Date.now() - asked;
      expect('the program ends on its own, without the kill that follows 15 s later', took < 14_000, `${took} ms`);
      await sleep(500);
      expect('the agent program ended with it', program !== undefined && parentOf(program) === null,
        `program ${program}: ${commandLine(program ?? 0).slice(0, 120)}`);
      const lingering = processesIn(workspaces);
      expect('no process the agent started is left in the task\'s worktree', lingering.length === 0,
        lingering.map((pid) => `${pid} ${commandLine(pid).slice(0, 120)}`).join('; '));
      return result;
    }
    if (scenario === 'stop') {
      // The person stops the agent from the Agents page: its program ends, the task and the run say
      // the session stopped, and the person can resume it or cancel the task.
      await until('the agent to be busy', WAIT_MS, async () => processesIn(workspaces).some((pid) => /^(\S*\/)?sleep 40$/.test(commandLine(pid))));
      const program = agentProgram();
      // The person has the Agents page open: it lists the agent at work before they stop it.
      const seen = (await app.invoke('agents_snapshot')).rows.find((r) => r.kind === 'session' && r.subject === task.id);
      expect('the Agents page lists the agent at work', seen !== undefined);
      await app.invoke('agents_stop_session', { projectId: project.id, taskId: task.id });
      const stopped = await until('the session to be shown as stopped', 30_000, async () => {
        const t = await read();
        return t.session && !t.session.running ? t : null;
      }).catch(async () => read());
      await sleep(1000);
      expect('the agent program ended', program !== undefined && parentOf(program) === null, `program ${program}: ${commandLine(program ?? 0)}`);
      expect('the session is neither running nor held open', stopped.session?.running === false && stopped.session?.standby === false,
        JSON.stringify(stopped.session ?? null));
      const step = agentStepOf(stopped);
      expect('the run waits at its agent step for the person to resume it', stopped.run?.status === 'running' && step?.status === 'running',
        `${stopped.run?.status} ${JSON.stringify(step ?? null)}`);
      expect('the task is not moved on as if the agent had finished', stopped.state === 'in_progress', `${stopped.state} ${stopped.attentionReason ?? ''}`);
      const types = (await listEvents()).map((e) => e.payload?.type);
      expect('the timeline records the stop', types.at(-1) === 'session_paused' || types.includes('session_paused'), types.join(','));
      const snap = await app.invoke('agents_snapshot');
      const row = snap.rows.find((r) => r.kind === 'session' && r.subject === task.id);
      const ended = snap.ended.find((r) => r.kind === 'session' && r.subject === task.id);
      expect('the Agents page lists the agent as stopped, not at work', !row && ended?.how === 'stopped',
        JSON.stringify({ row: row ?? null, ended: ended ?? null }));
      // Resume puts the agent back to work on the same conversation.
      const resumed = await app.invoke('resume_task', { projectId: project.id, taskId: task.id });
      expect('Resume starts the agent again', resumed.session?.running === true, JSON.stringify(resumed.session ?? null));
      await app.invoke('agents_stop_session', { projectId: project.id, taskId: task.id });
      // Cancel ends the task and its run.
      const canceled = await app.invoke('cancel_task', { projectId: project.id, taskId: task.id });
      expect('Cancel ends the task', canceled.state === 'canceled', canceled.state);
      const after = await read();
      expect('Cancel ends the run', after.run?.status !== 'running', after.run?.status);
      expect('nothing was merged', !onBase().includes('Add hello'));
      return result;
    }
    if (scenario === 'stopped' || scenario === 'killed') {
      await until('the agent to be busy', WAIT_MS, async () => /sleep40/.test(terminalText(app.events).replace(/\s+/g, '')));
      if (scenario === 'stopped') {
        await app.invoke('stop_session', { projectId: project.id, taskId: task.id });
        await until('the agent to stop', WAIT_MS, async () =>
          app.events.some((e) => e.event === 'session://exit' && e.payload?.taskId === task.id));
      } else {
        await app.stop('SIGKILL');
        app = await startProgram(env, path.join(top, 'data'));
        // The new process runs no agent: the session the ledger still showed live is paused as cut
        // off, and the run stays parked at its agent step for the person to resume or restart.
        const t = await until('the cut-off session to be shown as ended', 30_000, async () => {
          const now = await read();
          return now.session && !now.session.running ? now : null;
        }).catch(() => null) ?? (await read());
        const kinds = new Map((t.run?.circuit?.steps ?? []).map((s) => [s.id, s.kind?.kind]));
        const agentStep = [...(t.run?.steps ?? [])].reverse().find((s) => kinds.get(s.stepId) === 'agent_session' && s.status !== 'skipped');
        expect('the run is parked at its agent step, not finished', t.run?.status === 'running' && agentStep?.status === 'running',
          `${t.run?.status} ${JSON.stringify(agentStep ?? null)}`);
        expect('the session is no longer shown as live', !t.session?.running, JSON.stringify(t.session ?? null));
        // The start-up pass did the work; the page that opens the project later still learns of the
        // cut-off agent, and keeps learning of it until the person takes it up.
        for (const call of ['first', 'second']) {
          const again = await app.invoke('reconcile_project', { projectId: project.id }).catch((e) => ({ error: e.message }));
          const listed = Array.isArray(again?.interrupted) ? again.interrupted.filter((a) => a.taskId === task.id) : [];
          expect(`the ${call} reconciliation after the restart has nothing left to do`, again?.reconciled === 0, JSON.stringify(again));
          expect(`the ${call} reconciliation after the restart still reports the cut-off agent, parked at its step`,
            listed.length === 1 && listed[0].parkedStep !== null && listed[0].number === task.number, JSON.stringify(again));
        }
      }
      const after = await read();
      expect('nothing half-done is reported as success', after.run?.status !== 'completed' && after.state !== 'done',
        `${after.run?.status} ${after.state} ${after.run?.reason ?? ''}`);
      expect('nothing was merged', !onBase().includes('Add hello'));
      // A stopped agent is paused for a later resume; a killed program's agent must not live on.
      await sleep(1000);
      const workspaces = path.join(top, 'data', 'workspaces');
      const lingering = processesIn(workspaces);
      // A stopped claude's shell commands run in sessions of their own and may outlive it; only a
      // killed program's are checked here.
      if (scenario === 'killed') {
        expect('no agent program is left running in the task\'s worktree', lingering.length === 0, lingering.join(','));
      } else if (lingering.length) {
        console.log(`# note: ${lingering.length} process(es) of the stopped agent's shell still run in its worktree`);
      }
      return result;
    }
    // The session's key to the tool server, as the agent program holds it, and where it points.
    let access = null;
    const waiting = await until('the task to wait for review', WAIT_MS, async () => {
      access ??= sessionAccess(path.join(top, 'data', 'workspaces'));
      const t = await read();
      return waitingStep(t) ? t : null;
    });
    const output = app.events.filter((e) => e.event === 'session://output');
    result.firstOutputMs = output.length ? output[0].at - started : null;
    expect('the agent\'s terminal output reached the page', output.length > 0);
    expect('the task is in review', waiting.state === 'in_review', waiting.state);
    expect('a Case was filed', (waiting.caseRevisions ?? []).some((c) => !c.superseded));
    const step = waitingStep(waiting);
    if (scenario === 'review-guard') await reviewCannotChangeTheWork(app, model, project, task, harness, top, repo, expect);
    if (scenario === 'killed-merge') {
      // The program is killed while git is still at the merge: the repository's post-merge hook holds
      // git a few seconds after the merge commit, and git ends alone.
      const hook = path.join(repo, '.git', 'hooks', 'post-merge');
      const marker = path.join(top, 'merged-by-git');
      fs.writeFileSync(hook, `#!/bin/sh\ntouch '${marker}'\nsleep 4\n`, { mode: 0o755 });
      await app.invoke('resolve_circuit_step', { projectId: project.id, taskId: task.id, stepRunId: step.id, approved: true });
      await until('git to be at the merge', WAIT_MS, async () => fs.existsSync(marker));
      await app.stop('SIGKILL');
      fs.rmSync(hook);
      app = await startProgram(env, path.join(top, 'data'));
      const done = await until('the run to finish after the restart', WAIT_MS, async () => {
        const t = await read();
        return t.run && t.run.status !== 'running' ? t : null;
      });
      const kinds = new Map((done.run?.circuit?.steps ?? []).map((s) => [s.id, s.kind?.kind]));
      const mergeSteps = done.run.steps.filter((s) => kinds.get(s.stepId) === 'merge');
      expect('the merge git finished alone is recorded as merged', mergeSteps.length === 1 && mergeSteps[0].port === 'merged',
        JSON.stringify(mergeSteps));
      expect('the run ended on its success port', done.run.status === 'completed', `${done.run.status} ${done.run.reason ?? ''}`);
      expect('the task is done', done.state === 'done', done.state);
      expect('the merge is on the task', (done.mergeCommits ?? []).length === 1, JSON.stringify(done.mergeCommits ?? null));
      expect('no rebase is offered for work already in the base', !(done.comments ?? []).some((c) => /Merge blocked/.test(c.body ?? '')),
        JSON.stringify((done.comments ?? []).map((c) => c.body)));
      const merges = git(repo, 'log', '--merges', '--format=%s', 'main').split('\n').filter(Boolean);
      expect('main holds the one merge', merges.length === 1 && onBase().filter((x) => x === 'Add hello').length === 1, merges.join(','));
      expect('the main checkout is clean and on main', git(repo, 'status', '--porcelain') === '' && git(repo, 'rev-parse', '--abbrev-ref', 'HEAD') === 'main',
        git(repo, 'status', '--porcelain'));
      const worktrees = git(repo, 'worktree', 'list', '--porcelain').split('\n').filter((l) => l.startsWith('worktree '));
      expect('the task\'s worktree was removed', worktrees.length === 1, worktrees.join(', '));
      return result;
    }
    if (scenario === 'dirty-base') {
      // The person has an edit of their own in the main checkout: the merge must not touch it.
      fs.writeFileSync(path.join(repo, 'README.md'), '# demo\nmy own edit\n');
    }
    // Approving the step, or merging by hand, which answers the run's waiting approval and waits for
    // the run's own merge: pi and the blocked merge take the second way.
    const byMerge = scenario === 'dirty-base' || harness === 'pi';
    let merged = null;
    if (byMerge) {
      merged = await app.invoke('merge_task', { projectId: project.id, taskId: task.id });
    } else {
      await app.invoke('resolve_circuit_step', { projectId: project.id, taskId: task.id, stepRunId: step.id, approved: true });
    }
    if (scenario === 'dirty-base') {
      expect('merging by hand answers the run\'s refusal to merge', typeof merged?.blocked?.message === 'string' && merged.blocked.repo !== '',
        JSON.stringify(merged?.blocked ?? null));
      const blocked = await until('the merge to be refused', WAIT_MS, async () => {
        const t = await read();
        const again = waitingStep(t);
        const said = (t.comments ?? []).some((c) => /uncommitted|blocked/i.test(c.body ?? ''));
        return t.run?.status !== 'running' || (again && again.id !== step.id) || said ? t : null;
      });
      expect('the task is not done', blocked.state !== 'done', blocked.state);
      expect('nothing was merged', !onBase().includes('Add hello'));
      expect('the person\'s own edit is untouched', fs.readFileSync(path.join(repo, 'README.md'), 'utf8') === '# demo\nmy own edit\n');
      expect('the refusal is said on the task', (blocked.comments ?? []).some((c) => /uncommitted|blocked/i.test(c.body ?? '')),
        JSON.stringify((blocked.comments ?? []).map((c) => c.body)));
      return result;
    }
    if (byMerge) {
      expect('merging by hand answers a landing', merged?.blocked === null, JSON.stringify(merged?.blocked ?? null));
      expect('merging by hand answers the task once its run has merged it', (merged?.task?.mergeCommits ?? []).length > 0,
        JSON.stringify(merged?.task?.mergeCommits ?? null));
    }
    const done = await until('the run to finish', WAIT_MS, async () => {
      const t = await read();
      return t.run && t.run.status !== 'running' ? t : null;
    });
    expect('the run ended on its success port', done.run.status === 'completed', `${done.run.status} ${done.run.reason ?? ''}`);
    expect('the task is done', done.state === 'done', done.state);
    expect('the agent\'s commit landed on the base branch', git(repo, 'log', 'main', '--format=%s').split('\n').includes('Add hello'));
    expect('the greeting is on the base branch', git(repo, 'show', 'main:hello.txt') === 'hello from the agent');
    const worktrees = git(repo, 'worktree', 'list', '--porcelain').split('\n').filter((l) => l.startsWith('worktree '));
    expect('the task\'s worktree was removed', worktrees.length === 1, worktrees.join(', '));
    expect('the agent program was given a key to the tool server', access !== null);
    if (access) {
      const r = await fetch(access.url, {
        method: 'POST',
        headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', authorization: `Bearer ${access.token}` },
        body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list', params: {} }),
      }).catch((e) => ({ status: 0, text: async () => String(e) }));
      const body = await r.text();
      const refused = r.status === 401 || r.status === 403 || /"code":-32001/.test(body);
      expect('the session\'s key is revoked once the task is done', refused, `${r.status} ${body.slice(0, 200)}`);
    }
    const hosts = new Set(model.requests.map((r) => r.host).filter(Boolean));
    expect('the model was reached on 127.0.0.1 only', [...hosts].every((h) => h.startsWith('127.0.0.1:')), [...hosts].join(','));
    return result;
  } catch (e) {
    const terminal = app.events
      .filter((ev) => ev.event === 'session://output')
      .map((ev) => ev.payload?.data ?? '')
      .join('')
      .replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '');
    expect('the run went through', false,
      `${e.message}\n--- agent terminal ---\n${terminal.slice(-3000)}\n--- program log ---\n${app.log().slice(-4000)}`);
    return result;
  } finally {
    await app.stop();
    await model.close();
    endEverythingIn(top);
    if (result.ok) fs.rmSync(top, { recursive: true, force: true });
    else console.log(`# kept ${top} for a look`);
  }
}

// ---- Main ---------------------------------------------------------------------------------------

const wanted = process.argv.slice(2).length ? process.argv.slice(2) : ['claude', 'codex', 'pi'];
// CALVORINE_E2E_SCENARIOS="no-work,unattended" runs only those failure paths, without the main ones.
const only = process.env.CALVORINE_E2E_SCENARIOS ? process.env.CALVORINE_E2E_SCENARIOS.split(',') : null;
const checks = [];
// Each run has a world and a program of its own, so they are queued here and run at the end, all
// of them or the share that CALVORINE_E2E_PART="k/n" names (every n-th, from the k-th): a check
// runs the shares side by side.
const jobs = [];
const job = (name, run) => jobs.push({ name, run });
for (const harness of only ? [] : wanted) {
  if (!fs.existsSync(path.join(agentsBin, harness))) {
    checks.push({ name: `${harness}: the program is installed in e2e/agents`, ok: false, detail: 'run scripts/test, which installs it' });
    continue;
  }
  job(`${harness} default`, async () => {
    const r = await carryOut(harness, 'default', checks);
    if (r.firstOutputMs !== undefined && r.firstOutputMs !== null) console.log(`# ${harness}: first terminal output ${r.firstOutputMs} ms after start_task`);
  });
  // Each program's own way of dying must reach the task the same.
  job(`${harness} crashed`, () => carryOut(harness, 'crashed', checks));
}
// The failure paths, with the one program.
if (wanted.includes('claude')) {
  for (const scenario of ['no-work', 'server-error', 'overloaded', 'unattended', 'dirty-base', 'killed-merge', 'stopped', 'stop', 'exit', 'killed', 'restart-resume', 'review-resume', 'find-symbol']) {
    if (!only || only.includes(scenario)) job(`claude ${scenario}`, () => carryOut('claude', scenario, checks));
  }
}
// A Review session of each program that has no sandbox of its own cannot change the work it reads.
for (const harness of wanted.filter((h) => h === 'claude' || h === 'pi')) {
  if (!only || only.includes('review-guard')) job(`${harness} review-guard`, () => carryOut(harness, 'review-guard', checks));
}
// An agent idle at its prompt, and one whose model server failed, waits for the person in every
// program, each telling it its own way.
for (const harness of wanted.filter((h) => h !== 'claude')) {
  for (const scenario of ['no-work', 'server-error', 'overloaded']) {
    if (!only || only.includes(scenario)) job(`${harness} ${scenario}`, () => carryOut(harness, scenario, checks));
  }
}
// A resumed conversation goes on with the turn the restart cut off, in each program that keeps one.
for (const harness of wanted.filter((h) => h !== 'claude')) {
  if (!only || only.includes('restart-resume')) job(`${harness} restart-resume`, () => carryOut(harness, 'restart-resume', checks));
}
// A person has an agent draft a new initiative: the draft the agent submitted is the answer.
async function shapeAnInitiative(checks) {
  const top = fs.mkdtempSync(path.join(os.homedir(), '.calvorine-e2e-'));
  const model = await startFakeModel({ scripts, logFile: path.join(top, 'model.jsonl') });
  const { home, repo } = makeWorld(top);
  const app = await startProgram(environmentFor('claude', model, home, 'shape'), path.join(top, 'data'));
  let ok = true;
  const expect = (name, pass, detail = '') => {
    checks.push({ name: `claude shaping: ${name}`, ok: pass, detail });
    if (!pass) ok = false;
  };
  try {
    const project = await app.invoke('create_project', { name: 'E2E shaping', key: 'SHP', repoPaths: [repo] });
    await app.invoke('create_task', { projectId: project.id, title: 'Tidy the docs' });
    const shape = await app.invoke('shape_initiative_draft', {
      projectId: project.id, runId: 'e2e-shape-1', name: '', criteria: [],
      intent: 'calvorine-scenario:shape Greet the readers.', parts: { goal: true, criteria: true, tasks: true },
    }).catch((e) => ({ error: String(e.message ?? e) }));
    expect('the draft comes back with the goal the agent wrote', shape.goal === 'The project greets its readers in a file of its own.',
      JSON.stringify(shape));
    expect('and the name it was asked for', shape.name === 'Greeting files', JSON.stringify(shape));
    expect('a check the project does not declare is dropped', JSON.stringify(shape.criteria) === JSON.stringify([{ kind: 'command', command: 'test -f hello.txt' }]),
      JSON.stringify(shape.criteria));
    expect('the tasks keep their order and dependency', shape.tasks?.length === 2 && shape.tasks[1].dependsOn?.[0] === 0,
      JSON.stringify(shape.tasks));
    const again = await app.invoke('stop_initiative_shaping', { runId: 'e2e-shape-1' });
    expect('the run is over once the draft is in', again === false, JSON.stringify(again));
  } finally {
    await app.stop();
    await model.close();
    endEverythingIn(top);
    if (ok) fs.rmSync(top, { recursive: true, force: true });
    else console.log(`# kept ${top} for a look`);
  }
}
if (wanted.includes('claude') && (!only || only.includes('shape'))) job('claude shape', () => shapeAnInitiative(checks));
if (wanted.includes('claude') && (!only || only.includes('design'))) job('claude design', () => designACircuit(checks));
// ---- the circuit designer's chat with claude ----
// A person asks the design agent for a change of a tree circuit of no project: claude reads the
// draft and replaces it through the tool server, the designer hears of the new draft, and the
// chat keeps the person's message and the agent's reply.
async function designACircuit(checks) {
  scripts.design = [
    { tool: 'get_circuit', args: {} },
    { tool: 'update_circuit', args: { tree: { id: 'root', kind: 'in_order', children: [{ id: 'ping', kind: 'notify', message: 'Ready for review' }] } } },
    { text: 'Added a notification.' },
  ];
  const top = fs.mkdtempSync(path.join(os.homedir(), '.calvorine-e2e-'));
  const model = await startFakeModel({ scripts, logFile: path.join(top, 'model.jsonl') });
  const { home } = makeWorld(top);
  const app = await startProgram(environmentFor('claude', model, home, 'design'), path.join(top, 'data'));
  let ok = true;
  const expect = (name, pass, detail = '') => {
    checks.push({ name: `claude design chat: ${name}`, ok: pass, detail });
    if (!pass) ok = false;
  };
  try {
    const circuit = { id: 'e2e-design', name: 'Designed', description: '', projectId: null, steps: [], edges: [],
      tree: { id: 'root', name: 'In order', kind: 'in_order', children: [] }, maxStepRuns: 100, createdAt: 0, updatedAt: 0 };
    const started = await app.invoke('circuit_design_message', { circuit, message: 'calvorine-scenario:design Tell me when it is ready.' })
      .catch((e) => ({ error: String(e.message ?? e) }));
    expect('the message starts a turn', started === null, JSON.stringify(started));
    const done = await until('the end of the design turn', 90_000, async () =>
      app.events.find((e) => e.event === 'circuit://done' && e.payload?.circuitId === 'e2e-design')).catch(() => null);
    const draft = app.events.find((e) => e.event === 'circuit://draft' && e.payload?.circuitId === 'e2e-design');
    const ping = draft?.payload?.circuit?.tree?.children?.[0];
    expect('the agent\'s edit reaches the designer as a new draft, the new leaf named by its kind',
      done && ping?.id === 'ping' && ping?.name === 'Notify', JSON.stringify(draft?.payload ?? null).slice(0, 300));
    const transcript = await app.invoke('circuit_design_transcript', { circuitId: 'e2e-design' });
    expect('the chat keeps the message and the reply', transcript.length === 2 && transcript[0].role === 'user' &&
      transcript[1].role === 'assistant' && transcript[1].text.includes('Added a notification.'), JSON.stringify(transcript).slice(0, 300));
  } finally {
    await app.stop();
    await model.close();
    endEverythingIn(top);
    if (ok) fs.rmSync(top, { recursive: true, force: true });
    else console.log(`# kept ${top} for a look`);
  }
}
// ---- end of the circuit designer's chat with claude ----
// ---- The project tools through the tool server (set_priority, search_tasks, get_diff) ----------
// The person connects an outside claude to the project; claude, driven by the scripted model, sets
// a task's priority, searches the board and reads the task's diff, each through the tool server
// with the connection's token. The answers come back to the model as the tool server gave them.
async function projectToolsAnswer(checks) {
  const top = fs.mkdtempSync(path.join(os.homedir(), '.calvorine-e2e-'));
  const model = await startFakeModel({ scripts, logFile: path.join(top, 'model.jsonl') });
  const { home, repo } = makeWorld(top);
  const env = environmentFor('claude', model, home, 'project-tools');
  const app = await startProgram(env, path.join(top, 'data'));
  let ok = true;
  const expect = (name, pass, detail = '') => {
    checks.push({ name: `claude project tools: ${name}`, ok: pass, detail });
    if (!pass) ok = false;
  };
  try {
    const project = await app.invoke('create_project', { name: 'E2E tools', key: 'TLS', repoPaths: [repo] });
    const task = await app.invoke('create_task', { projectId: project.id, title: 'Add a greeting banner' });
    // The task's work sits on its own branch of the repository.
    await app.invoke('set_task_branch', { projectId: project.id, taskId: task.id, branch: 'e2e-greeting' });
    git(repo, 'checkout', '-q', '-b', 'e2e-greeting');
    fs.writeFileSync(path.join(repo, 'hello.txt'), 'hello from the branch\n');
    git(repo, 'add', 'hello.txt');
    git(repo, 'commit', '-q', '-m', 'Add hello');
    git(repo, 'checkout', '-q', 'main');
    scripts['project-tools'] = [
      { shell: 'git log --oneline -1' },
      { tool: 'set_priority', args: { task_id: task.id, priority: 'high' } },
      { tool: 'search_tasks', args: { query: 'greeting banner' } },
      { tool: 'get_diff', args: { task_id: task.id } },
      { text: 'Read the board.' },
    ];
    const connection = await app.invoke('connect_global_session', { projectId: project.id });
    const config = path.join(top, 'mcp.json');
    fs.writeFileSync(config, JSON.stringify({
      mcpServers: { calvorine: { type: 'http', url: connection.url, headers: { Authorization: `Bearer ${connection.token}` } } },
    }));
    const allowed = ['set_priority', 'search_tasks', 'get_diff'].map((t) => `mcp__calvorine__${t}`).join(',');
    // Started without waiting in this thread: the scripted model and the program's pipes are served here.
    const run = await new Promise((resolve) => {
      const child = spawn(path.join(agentsBin, 'claude'), ['-p', 'calvorine-scenario:project-tools Look after the board.',
        '--output-format', 'stream-json', '--verbose', '--mcp-config', config, '--strict-mcp-config', '--allowedTools', `Bash,${allowed}`],
      { cwd: repo, env, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      child.stdout.on('data', (c) => { out += c; });
      child.stderr.on('data', (c) => { out += c; });
      const timer = setTimeout(() => child.kill('SIGKILL'), 120_000);
      child.on('exit', (status) => {
        clearTimeout(timer);
        resolve({ status, out });
      });
    });
    expect('claude ran the turn to its end', run.status === 0, `${run.status} ${run.out.slice(0, 600)}`);
    // What each tool answered, as claude's own stream reports it: the call's name by its id, then the result.
    const names = new Map();
    const results = new Map();
    for (const line of run.out.split('\n')) {
      let ev;
      try {
        ev = JSON.parse(line);
      } catch {
        continue;
      }
      for (const block of ev?.message?.content ?? []) {
        if (block.type === 'tool_use') names.set(block.id, block.name);
        if (block.type === 'tool_result') {
          const text = typeof block.content === 'string' ? block.content : (block.content ?? []).map((b) => b?.text ?? '').join('');
          results.set(names.get(block.tool_use_id), text);
        }
      }
    }
    const answerOf = (tool) => results.get(`mcp__calvorine__${tool}`) ?? '';
    const priority = answerOf('set_priority');
    expect('set_priority answers the change', /^Priority of task \S+ set to high\.$/.test(priority), priority);
    const after = await app.invoke('get_task', { projectId: project.id, taskId: task.id });
    expect('the task now has the priority the agent set', after.priority === 'high', after.priority);
    const found = answerOf('search_tasks');
    expect('search_tasks finds the task by its words', found.includes('Add a greeting banner'), found);
    const diff = answerOf('get_diff');
    expect('get_diff reads the task\'s branch against its base', diff.includes('e2e-greeting') && diff.includes('hello.txt'), diff);
    expect('and names the added file', /added hello\.txt/.test(diff), diff);
  } catch (e) {
    expect('the run went through', false, String(e?.stack ?? e));
  } finally {
    await app.stop();
    await model.close();
    endEverythingIn(top);
    if (ok) fs.rmSync(top, { recursive: true, force: true });
    else console.log(`# kept ${top} for a look`);
  }
}
// ---- end of the project tools through the tool server ------------------------------------------
if (wanted.includes('claude') && (!only || only.includes('project-tools'))) job('claude project-tools', () => projectToolsAnswer(checks));
// ---- A Review session read through every reader tool, and a house rule derived from it ----------

// The task's agent changes `escape_into` of the real crate, whose caller `escape` the index knows,
// and files its Case on the changed line.
const RESERVE_LINE = 189;
scripts['review-change'] = [
  { shell: "sed -i 's/buf.reserve(text.len());/buf.reserve(text.len() + 1);/' src/lib.rs && git add src/lib.rs && " +
    'git -c user.name=Agent -c user.email=agent@example.invalid commit -q -m "Reserve room for one escape more"' },
  { tool: 'submit_case', args: {
    need: 'Escaping should not grow the buffer twice for one meta character.', approach: 'Reserve one byte more in `escape_into`.',
    implications: 'none',
    evidence: [{ claim: 'The reserve is one byte larger', kind: 'code', path: 'src/lib.rs', start_line: RESERVE_LINE, end_line: RESERVE_LINE }],
  } },
  { tool: 'update_status', args: { status: 'in_review' } },
  { text: 'Done: the task is in review.' },
];
// The Review session's agent: a read first (a tool call as the first step can come before the
// program has listed the tool server's tools), then every reader tool in turn.
const READER_STEPS = [
  { tool: 'Read', args: { file_path: 'Cargo.toml' } },
  { tool: 'get_review_context', args: {} },
  { tool: 'get_scope_diff', args: { scope: 'whole' } },
  { tool: 'get_slice', args: {} },
  { tool: 'get_slice_transcript', args: { max_messages: 5 } },
  { tool: 'check_evidence', args: { evidence_index: 0, verdict: 'holds', note: 'Line 189 reserves one byte more.' } },
  { tool: 'add_evidence', args: { claim: 'The caller goes through the changed function', kind: 'code', path: 'src/lib.rs',
    start_line: 178, end_line: 182, note: '`escape` calls `escape_into`.' } },
  { tool: 'record_tour', args: { stops: [{ path: 'src/lib.rs', start_line: 188, end_line: 196, note: 'The changed reserve.' }] } },
  { tool: 'verify_probe', args: { probe: 'forgotten', places: [], summary: 'Nothing asked.' } },
  { tool: 'draw_overlay', args: { caption: 'Where the reserve changed', anchors: [{ path: 'src/lib.rs', start_line: 188, end_line: 196, note: 'changed' }] } },
  { tool: 'add_review_comment', args: { body: 'Say in a comment why the buffer reserves a byte more than the text.', file: 'src/lib.rs',
    line: RESERVE_LINE, severity: 'nit', kind: 'change' } },
  { tool: 'get_findings', args: {} },
  { tool: 'get_fix_report', args: {} },
  { tool: 'check_answer', args: { comment_id: 'no-such-finding', verdict: 'holds', note: 'Nothing to check.' } },
  { text: 'Read every reader tool.' },
];
scripts['review-reader'] = READER_STEPS;
scripts['rules-read'] = [{ text: 'Read the house rules.' }];

const DERIVED_RULE = 'Say in a comment why a buffer reserves more room than the text needs.';

// The one-shot AI client's derivation of house rules is answered with one scoped rule.
function houseRuleReply(body) {
  if (!String(body.system ?? '').startsWith('You distill a software project')) return null;
  return { text: JSON.stringify({ rules: [{ text: DERIVED_RULE, repos: ['repo'], paths: ['src/'], evidence: 'One nit on src/lib.rs.' }] }) };
}

// Every tool call claude recorded in its transcripts under `dir`: (name, input, result text).
function transcriptCalls(dir) {
  const files = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.jsonl') && e.name !== 'model.jsonl') files.push(p);
    }
  };
  walk(dir);
  const uses = new Map();
  const results = new Map();
  const userTexts = [];
  for (const f of files) {
    for (const line of fs.readFileSync(f, 'utf8').split('\n')) {
      let entry;
      try {
        entry = JSON.parse(line);
      } catch {
        continue;
      }
      const content = entry?.message?.content;
      if (typeof content === 'string' && entry.type === 'user') userTexts.push(content);
      if (!Array.isArray(content)) continue;
      for (const b of content) {
        if (b.type === 'tool_use') uses.set(b.id, { name: String(b.name ?? '').replace(/^mcp__[^_]+(?:_[^_]+)*?__/, ''), input: b.input });
        if (b.type === 'tool_result') {
          const text = typeof b.content === 'string' ? b.content : (b.content ?? []).map((c) => c?.text ?? '').join('');
          results.set(b.tool_use_id, { text, error: b.is_error === true });
        }
        if (b.type === 'text' && entry.type === 'user') userTexts.push(b.text);
      }
    }
  }
  const calls = [...uses].map(([id, u]) => ({ ...u, ...(results.get(id) ?? { text: null }) }));
  return { calls, userTexts };
}

// What `pick` finds in claude's transcripts under `dir`, once it finds something. claude writes its
// transcript on its own time: a busy machine has answered the turn before the entry reached the file.
async function fromTranscript(dir, what, pick) {
  return until(`claude's transcript to hold ${what}`, WAIT_MS, async () => {
    const found = pick(transcriptCalls(dir));
    return found.length > 0 ? found : null;
  }).catch(() => pick(transcriptCalls(dir)));
}

async function reviewThroughEveryReaderTool(checks) {
  const top = fs.mkdtempSync(path.join(os.homedir(), '.calvorine-e2e-'));
  const model = await startFakeModel({ scripts, logFile: path.join(top, 'model.jsonl'), oneShot: houseRuleReply });
  const { home, repo } = makeWorld(top);
  addRealCrate(repo);
  const env = environmentFor('claude', model, home, 'review-reader');
  const app = await startProgram(env, path.join(top, 'data'));
  let ok = true;
  const expect = (name, pass, detail = '') => {
    checks.push({ name: `claude review session: ${name}`, ok: pass, detail });
    if (!pass) {
      ok = false;
      console.log(`# failed: claude review session: ${name}: ${detail}`);
    }
  };
  try {
    const project = await app.invoke('create_project', { name: 'E2E review', key: 'REV', repoPaths: [repo] });
    const task = await app.invoke('create_task', { projectId: project.id, title: 'Reserve room for one escape more' });
    await app.invoke('set_description', { projectId: project.id, taskId: task.id, description: 'calvorine-scenario:review-change Reserve one byte more.' });
    await app.invoke('set_task_harness', { projectId: project.id, taskId: task.id, harness: 'claude' });
    await app.invoke('start_task', { projectId: project.id, taskId: task.id, plan: false });
    const read = () => app.invoke('get_task', { projectId: project.id, taskId: task.id });
    const inReview = await until('the change to wait for review', WAIT_MS, async () => {
      const t = await read();
      return waitingStep(t) ? t : null;
    });
    expect('the task agent\'s change is in review with its Case', inReview.state === 'in_review' && (inReview.caseRevisions ?? []).length > 0,
      inReview.state);
    // The review conversation picks its script by the title the briefing names; the branch stays.
    await app.invoke('set_title', { projectId: project.id, taskId: task.id, title: 'calvorine-scenario:review-reader Reserve room' });
    const session = await app.invoke('start_review_session', { projectId: project.id, subject: { kind: 'task', id: task.id }, harness: 'claude' });
    expect('the Review session starts with claude', typeof session?.id === 'string', JSON.stringify(session));
    await until('the review agent to end its turn', WAIT_MS, async () =>
      model.requests.some((r) => r.answer?.text === 'Read every reader tool.'));
    // The last reader tool's answer in the transcript means the ones before it are there too.
    const calls = await fromTranscript(top, 'the last reader tool\'s answer', (t) =>
      (t.calls.some((c) => c.name === 'check_answer' && c.text !== null) ? t.calls : []));
    const answer = (name) => calls.find((c) => c.name === name && c.text !== null) ?? null;
    const known = definitionLine(path.join(repo, 'src', 'lib.rs'), 'escape');
    const context = answer('get_review_context');
    let parsed = null;
    try {
      parsed = JSON.parse(context?.text ?? '');
    } catch {
      /* shown below */
    }
    expect('get_review_context names the task under review and its one repository',
      parsed?.reviewing?.kind === 'task' && parsed?.reviewing?.task?.taskId === task.id && parsed?.reviewing?.task?.hasCase === true && parsed?.repos?.[0]?.repo === 'repo',
      (context?.text ?? 'not called').slice(0, 400));
    expect('its impact section names the changed function\'s known caller',
      known !== null && typeof parsed?.impact === 'string' && parsed.impact.startsWith('Impact \u2014') &&
        parsed.impact.includes(`Callers:\n- \`escape\` in \`src/lib.rs:${known.line}\` \u2014 reaches \`escape_into\``), String(parsed?.impact ?? context?.text ?? '').slice(0, 1500));
    const table = [
      ['get_scope_diff', (t) => t.includes('+    buf.reserve(text.len() + 1);') && t.includes('-    buf.reserve(text.len());')],
      ['get_slice', (t) => t.startsWith(`# Task #${task.number} \u2014 calvorine-scenario:review-reader Reserve room`) && t.includes('State:')],
      ['get_slice_transcript', (t) => new RegExp(`^The last \\d+ of \\d+ lines of task #${task.number} `).test(t)],
      ['check_evidence', (t) => t.startsWith(`Recorded on task #${task.number} `) && t.includes('\'s Case, Evidence')],
      ['add_evidence', (t) => t.startsWith(`Added to task #${task.number} `) && t.includes('\'s Case as Evidence')],
      ['record_tour', (t) => t.startsWith('Recorded a Tour of 1 stop')],
      ['verify_probe', (t, refused) => refused && t.includes('the reader has not asked you about the forgotten')],
      ['draw_overlay', (t) => t.startsWith('Drawn on the reader\'s Code Map as your reading: 1 numbered place')],
      ['get_findings', (t) => t.includes('Say in a comment why the buffer reserves a byte more than the text.')],
      ['get_fix_report', (t) => t.includes('nothing has been handed back on these Changes yet, so there is no Fix Report')],
      // Nothing was handed back, so there is no answer to check.
      ['check_answer', (t, refused) => refused && t.includes('nothing has been handed back on these Changes yet')],
    ];
    for (const [name, holds] of table) {
      const a = answer(name);
      expect(`${name} answers as the review expects`, a !== null && holds(a.text, a.error), (a?.text ?? 'not called').slice(0, 600));
    }
    const status = await app.invoke('review_session_status', { id: session.id });
    expect('the session\'s status carries the overlay the agent drew', status?.overlay?.caption === 'Where the reserve changed',
      JSON.stringify(status?.overlay ?? null));
    expect('the session\'s status carries the impact its agent read, naming the caller',
      status?.impactReady === true && typeof status.impact === 'string' && status.impact === parsed?.impact,
      JSON.stringify({ impactReady: status?.impactReady, impact: String(status?.impact ?? '').slice(-300) }));
    await app.invoke('stop_review_session', { id: session.id });

    // The finding the agent filed is what a house rule is derived from.
    await app.invoke('set_ai_api_key', { provider: 'anthropic', apiKey: 'sk-ant-e2e' });
    const derived = await app.invoke('derive_house_rules', { projectId: project.id });
    const rule = derived?.candidates?.[0];
    expect('the derivation reads the review\'s finding and proposes the scripted rule', derived?.findings >= 1 && rule?.text === DERIVED_RULE,
      JSON.stringify(derived));
    if (!rule) return;
    await app.invoke('upsert_house_rule', { projectId: project.id, rule: { ...rule, status: 'accepted' } });
    // The next agent session of the project is told the rule in its first prompt.
    const next = await app.invoke('create_task', { projectId: project.id, title: 'Tidy the escapes' });
    await app.invoke('set_description', { projectId: project.id, taskId: next.id, description: 'calvorine-scenario:rules-read Tidy.' });
    await app.invoke('set_task_harness', { projectId: project.id, taskId: next.id, harness: 'claude' });
    await app.invoke('start_task', { projectId: project.id, taskId: next.id, plan: false });
    await until('the next session to read its prompt', WAIT_MS, async () =>
      model.requests.some((r) => r.answer?.text === 'Read the house rules.'));
    const prompts = await fromTranscript(top, 'the next session\'s prompt', (t) =>
      t.userTexts.filter((u) => u.includes('calvorine-scenario:rules-read')));
    expect('the next session\'s prompt carries the rule under "## House rules" with its scope',
      prompts.some((t) => t.includes('\n\n## House rules\n\n') && t.includes(`\n- ${DERIVED_RULE} (applies in repo under: src)\n`)),
      prompts.map((t) => t.slice(t.indexOf('## House rules'), t.indexOf('## House rules') + 600)).join(' | ').slice(0, 1200));
    // Written into the repository's own file, between its markers.
    const written = await app.invoke('write_house_rules_to_repo', { projectId: project.id, repo: 'repo', fileName: 'CLAUDE.md' });
    const file = fs.existsSync(path.join(repo, 'CLAUDE.md')) ? fs.readFileSync(path.join(repo, 'CLAUDE.md'), 'utf8') : '';
    expect('the repository\'s file block holds the rule between its markers',
      file.startsWith('<!-- calvorine:house-rules start -->') && file.includes(`\n- ${DERIVED_RULE} (applies under: src)\n`) &&
        /<!-- calvorine:house-rules end -->$/.test(file.trimEnd()), `${JSON.stringify(written)}\n${file}`);
  } catch (e) {
    expect('the run went through', false, `${e.message}\n--- program log ---\n${app.log().slice(-4000)}`);
  } finally {
    await app.stop();
    await model.close();
    endEverythingIn(top);
    if (ok) fs.rmSync(top, { recursive: true, force: true });
    else console.log(`# kept ${top} for a look`);
  }
}
// ---- end of the Review session read through every reader tool ----
if (wanted.includes('claude') && (!only || only.includes('review-reader'))) job('claude review-reader', () => reviewThroughEveryReaderTool(checks));

// ---- Planning and Review sessions keep the tool server's tools ----------------------------------

const PLAN = '1. Write `hello.txt` with the greeting.\n2. Commit it.';
// A planning agent reads the repository with its program's own reading tool, then hands its plan in.
scripts['plan-pi'] = [
  { tool: 'read', args: { path: 'README.md' } },
  { tool: 'submit_plan', args: { plan: PLAN } },
  { text: 'The plan is submitted.' },
];
// The project's chat with the same program searches the board through the tool server.
scripts['chat-pi'] = [
  { tool: 'search_tasks', args: { query: 'greeting' } },
  { text: 'Searched the board.' },
];
// claude's own plan tool hands in a plan file the scripted model cannot write: only its first
// prompt is looked at.
scripts['plan-claude'] = [{ text: 'I will investigate and write the plan.' }];
// A reviewer reads the change through the review tools and files its verdict.
scripts['review-pi'] = [
  { tool: 'get_review_context', args: {} },
  { tool: 'get_scope_diff', args: { scope: 'whole' } },
  { tool: 'submit_verdict', args: { verdict: 'pass', summary: 'hello.txt holds the greeting.', not_checked: 'No tests.' } },
  { text: 'Read the review context.' },
];

// The tools the model was offered over the run, by name.
const offered = (model) => new Set(model.requests.flatMap((r) => r.tools ?? []));

// A task started in plan mode: the agent investigates with reading tools only and hands in its plan,
// which the task records for the person to decide on.
async function planATask(harness, checks) {
  const top = fs.mkdtempSync(path.join(os.homedir(), '.calvorine-e2e-'));
  const model = await startFakeModel({ scripts, logFile: path.join(top, 'model.jsonl') });
  const { home, repo } = makeWorld(top);
  const app = await startProgram(environmentFor(harness, model, home, 'plan'), path.join(top, 'data'));
  let ok = true;
  const expect = (name, pass, detail = '') => {
    checks.push({ name: `${harness} planning: ${name}`, ok: pass, detail });
    if (!pass) {
      ok = false;
      console.log(`# failed: ${harness} planning: ${name}: ${detail}`);
    }
  };
  try {
    const project = await app.invoke('create_project', { name: `E2E plan ${harness}`, key: 'PLN', repoPaths: [repo] });
    const task = await app.invoke('create_task', { projectId: project.id, title: 'Add a greeting' });
    await app.invoke('set_description', { projectId: project.id, taskId: task.id, description: `calvorine-scenario:plan-${harness} Add a greeting file.` });
    await app.invoke('set_task_harness', { projectId: project.id, taskId: task.id, harness });
    await app.invoke('start_task', { projectId: project.id, taskId: task.id, plan: true });
    const read = () => app.invoke('get_task', { projectId: project.id, taskId: task.id });
    if (harness === 'pi') {
      const planned = await until('the plan to be handed in', WAIT_MS, async () => {
        const t = await read();
        return (t.planRevisions ?? []).length > 0 ? t : null;
      }).catch(async () => read());
      const revision = (planned.planRevisions ?? []).at(-1);
      expect('the agent\'s plan is recorded on the task', revision?.text === PLAN, JSON.stringify(planned.planRevisions ?? null));
      expect('the task stays in planning, waiting for the person\'s decision', planned.state === 'planning' && planned.planAwaitsUser === true,
        `${planned.state} ${planned.planAwaitsUser}`);
      const tools = offered(model);
      expect('pi was offered the plan tool and its own reading tools',
        ['submit_plan', 'read', 'grep', 'find', 'ls'].every((t) => tools.has(t)), [...tools].join(','));
      expect('pi was offered none of its tools that write or run commands', !['bash', 'edit', 'write'].some((t) => tools.has(t)),
        [...tools].join(','));
      // A chat turn of the same program keeps the tool server's tools beside the same reading
      // tools: the project's chat, with pi as its agent, searches the board through them.
      await app.invoke('set_agent_harness', { projectId: project.id, harness: 'pi' });
      const asked = model.requests.length;
      const chat = await app.invoke('global_chat_message', { projectId: project.id, message: 'calvorine-scenario:chat-pi Find the greeting task.' });
      await until('the end of the chat turn', WAIT_MS, async () =>
        app.events.find((e) => e.event === 'chat://done' && e.payload?.sessionId === chat?.id)).catch(() => null);
      const later = model.requests.slice(asked);
      const chatTools = new Set(later.flatMap((r) => r.tools ?? []));
      expect('pi\'s chat turn was offered the tool server\'s tools beside its reading tools',
        ['search_tasks', 'read', 'grep', 'find', 'ls'].every((t) => chatTools.has(t)), [...chatTools].join(','));
      expect('pi\'s chat turn was offered none of its tools that write or run commands',
        chatTools.size > 0 && !['bash', 'edit', 'write'].some((t) => chatTools.has(t)), [...chatTools].join(','));
      const answered = later.find((r) => r.answer?.text === 'Searched the board.');
      expect('search_tasks answered pi\'s chat turn with the task', toolText(answered?.lastResult ?? '').includes('Add a greeting'),
        String(answered?.lastResult ?? 'not called').slice(0, 400));
      expect('no tool the chat script calls was missing', later.every((r) => !r.problem), JSON.stringify(later.filter((r) => r.problem)));
    } else {
      // claude plans with its own plan mode: its first prompt names its own plan tool, not the tool
      // server's, and promises no read-only sandbox it does not have.
      await until('claude to end its first turn', WAIT_MS, async () =>
        model.requests.some((r) => r.answer?.text === 'I will investigate and write the plan.'));
      const prompts = await fromTranscript(top, 'its prompt', (t) =>
        t.userTexts.filter((u) => u.includes('calvorine-scenario:plan-claude')));
      expect('claude\'s prompt has it present the plan with ExitPlanMode',
        prompts.length > 0 && prompts.every((t) => t.includes('present it by calling `ExitPlanMode` with the full plan as markdown')),
        prompts.map((t) => t.slice(t.indexOf('You are in plan mode'), t.indexOf('You are in plan mode') + 400)).join(' | '));
      expect('claude\'s prompt promises no read-only sandbox', prompts.every((t) => !t.includes('sandbox is read-only')),
        prompts.map((t) => t.slice(t.indexOf('You are in plan mode'), t.indexOf('You are in plan mode') + 400)).join(' | '));
    }
  } catch (e) {
    expect('the run went through', false, `${e.message}\n--- program log ---\n${app.log().slice(-4000)}`);
  } finally {
    await app.stop();
    await model.close();
    endEverythingIn(top);
    if (ok) fs.rmSync(top, { recursive: true, force: true });
    else console.log(`# kept ${top} for a look`);
  }
}

// A pi Review session on a pi task in review: its agent is offered the review tools its prompt names
// and reads the review through them.
async function reviewWithPi(checks) {
  const top = fs.mkdtempSync(path.join(os.homedir(), '.calvorine-e2e-'));
  const model = await startFakeModel({ scripts, logFile: path.join(top, 'model.jsonl') });
  const { home, repo } = makeWorld(top);
  const app = await startProgram(environmentFor('pi', model, home, 'review-pi'), path.join(top, 'data'));
  let ok = true;
  const expect = (name, pass, detail = '') => {
    checks.push({ name: `pi review session: ${name}`, ok: pass, detail });
    if (!pass) {
      ok = false;
      console.log(`# failed: pi review session: ${name}: ${detail}`);
    }
  };
  try {
    const project = await app.invoke('create_project', { name: 'E2E pi review', key: 'PRV', repoPaths: [repo] });
    const task = await app.invoke('create_task', { projectId: project.id, title: 'Add a greeting' });
    await app.invoke('set_description', { projectId: project.id, taskId: task.id, description: 'calvorine-scenario:default Add a greeting file.' });
    await app.invoke('set_task_harness', { projectId: project.id, taskId: task.id, harness: 'pi' });
    await app.invoke('start_task', { projectId: project.id, taskId: task.id, plan: false });
    const read = () => app.invoke('get_task', { projectId: project.id, taskId: task.id });
    await until('the change to wait for review', WAIT_MS, async () => (waitingStep(await read()) ? true : null));
    // The review conversation picks its script by the title the briefing names.
    await app.invoke('set_title', { projectId: project.id, taskId: task.id, title: 'calvorine-scenario:review-pi Add a greeting' });
    const asked = model.requests.length;
    const session = await app.invoke('start_review_session', { projectId: project.id, subject: { kind: 'task', id: task.id }, harness: 'pi' });
    expect('the Review session starts with pi', typeof session?.id === 'string', JSON.stringify(session));
    await until('the review agent to end its turn', WAIT_MS, async () =>
      model.requests.slice(asked).some((r) => r.answer?.text === 'Read the review context.')).catch(() => null);
    const later = model.requests.slice(asked);
    const tools = new Set(later.flatMap((r) => r.tools ?? []));
    expect('pi was offered the review tools', ['get_review_context', 'get_scope_diff', 'submit_verdict'].every((t) => tools.has(t)),
      [...tools].join(','));
    // What each review tool answered: the result the request after its call carries.
    const answers = new Map();
    const asking = later.filter((r) => r.api === 'messages');
    asking.forEach((r, i) => {
      if (r.answer?.kind === 'tool' && asking[i + 1]) answers.set(r.answer.name, asking[i + 1].lastResult ?? '');
    });
    const table = [
      ['get_review_context', (t) => t.startsWith('{') && t.includes('"branch": "calvorine/prv-1-')],
      ['get_scope_diff', (t) => t.includes('+hello from the agent')],
      ['submit_verdict', (t) => t.startsWith('Verdict recorded: pass.')],
    ];
    for (const [name, holds] of table) {
      const a = answers.get(name);
      expect(`${name} answered the review`, typeof a === 'string' && holds(a), String(a ?? 'not called').slice(0, 400));
    }
    const refused = later.filter((r) => r.problem);
    expect('no tool the script calls was missing', refused.length === 0, JSON.stringify(refused));
    await app.invoke('stop_review_session', { id: session.id });
  } catch (e) {
    expect('the run went through', false, `${e.message}\n--- program log ---\n${app.log().slice(-4000)}`);
  } finally {
    await app.stop();
    await model.close();
    endEverythingIn(top);
    if (ok) fs.rmSync(top, { recursive: true, force: true });
    else console.log(`# kept ${top} for a look`);
  }
}
for (const harness of wanted.filter((h) => h === 'pi' || h === 'claude')) {
  if (!only || only.includes('plan')) job(`${harness} plan`, () => planATask(harness, checks));
}
if (wanted.includes('pi') && (!only || only.includes('review-pi'))) job('pi review-pi', () => reviewWithPi(checks));
// ---- end of Planning and Review sessions keeping the tool server's tools ----

const [part, parts] = (process.env.CALVORINE_E2E_PART ?? '1/1').split('/').map(Number);
if (!(Number.isInteger(part) && Number.isInteger(parts) && part >= 1 && part <= parts)) {
  console.error(`CALVORINE_E2E_PART must read k/n with 1 <= k <= n, not "${process.env.CALVORINE_E2E_PART}"`);
  process.exit(2);
}
for (const [i, j] of jobs.entries()) {
  if (i % parts !== part - 1) continue;
  const started = Date.now();
  await j.run();
  console.log(`# ${j.name}: ${Math.round((Date.now() - started) / 1000)} s`);
}
let failed = 0;
for (const c of checks) {
  console.log(`${c.ok ? 'ok' : 'not ok'} - ${c.name}${!c.ok && c.detail ? `: ${c.detail}` : ''}`);
  if (!c.ok) failed++;
}
console.log(`# ${checks.length - failed} of ${checks.length} passed`);
process.exit(failed ? 1 : 0);
