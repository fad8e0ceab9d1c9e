// The models behind a task's git work, its sessions and its run's progress, and the one refetch a
// burst of events costs: what each answer says in a person's words, which acts have anything to
// act on, which steps a run shows, and how many reads 300 quick events make.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const load = async (file) => {
  const out = await build({ entryPoints: [join(root, file)], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  return import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
};

let git, refetch, run, sessions, agents, wait;
before(async () => {
  [git, refetch, run, sessions, agents, wait] = await Promise.all([
    load('src/gitWorkModel.ts'),
    load('src/refetchModel.ts'),
    load('src/runModel.ts'),
    load('src/sessionsModel.ts'),
    load('src/agentsModel.ts'),
    load('src/waitModel.ts'),
  ]);
});

test('a waiting agent says why and where the person answers; a working one says nothing', () => {
  const cases = [
    // session, [line, detail, attention] or null
    [{ running: true, waitingForPermission: false }, null],
    [null, null],
    [{ waitingForPermission: true, waitingReason: 'model-error', waitingDetail: 'API Error: 500 boom' },
      ['The model server failed; the agent waits', 'API Error: 500 boom', false]],
    [{ waitingForPermission: true, waitingReason: 'terminal-question', waitingDetail: 'Trust this folder?', needsAttention: true },
      ['The agent asks a question in its terminal', 'Trust this folder?', true]],
    [{ waitingForPermission: true, waitingReason: 'question' }, ['The agent ended its turn and waits at its prompt', null, false]],
    // A reason this page does not know yet, or none: still shown as waiting.
    [{ waitingForPermission: true, waitingReason: 'later-reason' }, ['The agent waits for you', null, false]],
    [{ waitingForPermission: true }, ['The agent waits for you', null, false]],
  ];
  for (const [session, want] of cases) {
    const got = wait.waitShown(session);
    if (want === null) {
      assert.equal(got, null, JSON.stringify(session));
      continue;
    }
    assert.deepEqual([got.line, got.detail, got.attention], want, JSON.stringify(session));
    assert.ok(got.answer.length > 0);
  }
  assert.equal(wait.waitedFor(undefined, 1000), '');
  assert.equal(wait.waitedFor(1000, 1000 + 42_000), 'for 42 s');
  assert.equal(wait.waitedFor(1000, 1000 + 12 * 60_000), 'for 12 min');
});

const repo = (over) => ({ repo: 'app', worktree: true, dirtyFiles: [], branch: true, base: 'main', unmergedCommits: 0, ...over });
const status = (repos, over = {}) => ({ path: '/w/t', exists: true, bytes: 10, branch: 'calvorine/t-1', repos, blocked: null, ...over });

test('the workspace offers commit and discard only with uncommitted files, and clearing while anything is left', () => {
  const cases = [
    // repos, exists, [canCommit, canDiscard, canClean], totals [dirty, unmerged, worktrees]
    [[repo({})], true, [false, false, true], [0, 0, 1]],
    [[repo({ dirtyFiles: ['a.ts', 'b.ts'] }), repo({ repo: 'lib', unmergedCommits: 3 })], true, [true, true, true], [2, 3, 2]],
    // Nothing on disk but a branch left: the branch can still be deleted.
    [[repo({ worktree: false })], false, [false, false, true], [0, 0, 0]],
    [[repo({ worktree: false, branch: false })], false, [false, false, false], [0, 0, 0]],
    [[], false, [false, false, false], [0, 0, 0]],
  ];
  for (const [repos, exists, can, totals] of cases) {
    const f = git.workspaceFacts(status(repos, { exists }));
    assert.deepEqual([f.canCommit, f.canDiscard, f.canClean], can, JSON.stringify(repos));
    assert.deepEqual([f.dirty, f.unmerged, f.worktrees], totals, JSON.stringify(repos));
  }
});

test('each repository of the workspace, and its drift from the base, reads as a line', () => {
  const leftovers = [
    [repo({}), 'worktree on disk · nothing beyond main'],
    [repo({ dirtyFiles: ['a'], unmergedCommits: 1 }), 'worktree on disk · 1 uncommitted file · 1 commit not in main'],
    [repo({ worktree: false, branch: false }), 'no worktree · no branch'],
    [repo({ dirtyFiles: ['a', 'b'], unmergedCommits: 4, base: '' }), 'worktree on disk · 2 uncommitted files · 4 commits not in the base'],
  ];
  for (const [r, want] of leftovers) assert.equal(git.leftoverLine(r), want);
  const drift = [
    [{ repo: 'a', base: 'main', behind: 0, ahead: 0, commits: [] }, 'level with main'],
    [{ repo: 'a', base: 'main', behind: 1, ahead: 0, commits: [] }, '1 commit of main not taken in'],
    [{ repo: 'a', base: 'dev', behind: 2, ahead: 5, commits: [] }, '2 commits of dev not taken in, 5 commits of its own'],
    [{ repo: 'a', base: 'main', behind: 0, ahead: 1, commits: [] }, '1 commit of its own'],
  ];
  for (const [d, want] of drift) assert.equal(git.driftLine(d), want);
});

test('freshness and pulling the base say what is behind, what was pulled and why one was not', () => {
  assert.match(git.freshnessLines(null)[0], /has its workspace/);
  assert.deepEqual(git.freshnessLines({ repos: [], behind: 0, pullable: 0, checked: 2, fetchedAt: 1 }), [
    'Every base branch is up to date with its remote (2 repositories checked).',
  ]);
  const behind = {
    repos: [
      { repo: 'app', baseBranch: 'main', upstream: 'origin/main', behind: 3, ahead: 0, block: null },
      { repo: 'lib', baseBranch: 'main', upstream: 'origin/main', behind: 0, ahead: 0, block: null },
      { repo: 'web', baseBranch: 'dev', upstream: 'origin/dev', behind: 1, ahead: 2, block: 'diverged' },
    ],
    behind: 2,
    pullable: 1,
    checked: 3,
    fetchedAt: 1,
  };
  assert.deepEqual(git.freshnessLines(behind), [
    'app: main is 3 commits behind origin/main; it can be pulled',
    'web: dev is 1 commit behind origin/dev; it has commits of its own, so it cannot be fast-forwarded',
  ]);
  assert.deepEqual(git.pullLines([]), ['Nothing to pull: every base branch is up to date.']);
  assert.deepEqual(
    git.pullLines([
      { repo: 'app', baseBranch: 'main', pulled: 3, block: null, error: null },
      { repo: 'lib', baseBranch: 'main', pulled: 0, block: 'uncommitted', error: null },
      { repo: 'web', baseBranch: 'dev', pulled: 0, block: null, error: 'git fetch failed: no remote' },
    ]),
    ['app: main took 3 commits', 'lib: main was not pulled: its checkout has uncommitted changes', 'web: git fetch failed: no remote'],
  );
});

test('a rebase report names what moved, and a conflict offers the agent', () => {
  const cases = [
    [{ ok: true, message: '', repos: [{ repo: 'app', status: 'rebased', detail: '' }] }, ['app: moved onto its base'], false],
    [
      {
        ok: false,
        message: 'The rebase stopped in one repository.',
        repos: [
          { repo: 'app', status: 'up_to_date', detail: '' },
          { repo: 'lib', status: 'conflict', detail: 'src/x.ts' },
          { repo: 'web', status: 'blocked', detail: 'x', block: { message: 'uncommitted changes in the worktree' } },
        ],
      },
      [
        'The rebase stopped in one repository.',
        'app: already on its base',
        'lib: stopped on conflicts and was put back as it was (src/x.ts)',
        'web: not rebased (uncommitted changes in the worktree)',
      ],
      true,
    ],
  ];
  for (const [report, lines, conflicts] of cases) assert.deepEqual(git.rebaseLines(report), { lines, conflicts });
});

test('commit, discard and clean-up results list their files, the rest counted', () => {
  assert.deepEqual(git.commitLines({ task: {}, commits: [{ repo: 'app', sha: 'abcdef0123', shortSha: 'abcdef0', files: ['a', 'b'], more: 3 }] }), [
    'app: committed abcdef0: a, b and 3 more',
  ]);
  assert.deepEqual(git.commitLines({ task: {}, commits: [{ repo: 'app', sha: 'abcdef0123', shortSha: '', files: [], more: 0 }] }), ['app: committed abcdef01']);
  assert.deepEqual(git.discardLines({ task: {}, discards: [{ repo: 'lib', files: ['x'], more: 0 }] }), ['lib: discarded: x']);
  const size = (n) => `${n} B`;
  assert.deepEqual(
    git.cleanupLines(
      {
        task: {},
        repos: [
          { repo: 'app', removedWorktree: true, deletedBranch: false, warnings: [] },
          { repo: 'lib', removedWorktree: false, deletedBranch: true, warnings: ['lib: branch was not merged'] },
        ],
        freedBytes: 2048,
        warnings: ['lib: branch was not merged'],
      },
      size,
    ),
    ['app: worktree removed, branch kept', 'lib: no worktree to remove, branch deleted', '2048 B freed', 'lib: branch was not merged'],
  );
});

test('cost and tokens read as a person reads them, and no usage says so', () => {
  const costs = [
    [0, '$0.00'],
    [-1, '$0.00'],
    [NaN, '$0.00'],
    [0.0042, '$0.004'],
    [0.01, '$0.01'],
    [12.345, '$12.35'],
  ];
  for (const [usd, want] of costs) assert.equal(git.formatCost(usd), want, String(usd));
  const tokens = [
    [999, '999'],
    [1000, '1.0k'],
    [15_400, '15.4k'],
    [2_500_000, '2.50M'],
  ];
  for (const [n, want] of tokens) assert.equal(git.formatTokens(n), want);
  const none = { inputTokens: 0, outputTokens: 0, cacheCreationTokens: 0, cacheReadTokens: 0, totalCostUsd: 0, byModel: [] };
  assert.equal(git.usageLine(none), null);
  // With nothing told, the section still says whether an agent worked here.
  assert.equal(git.noUsageLine(0), 'No agent has worked on this task yet.');
  for (const n of [1, 3]) assert.match(git.noUsageLine(n), /^Its (3 )?agent sessions? told no cost or tokens/, String(n));
  assert.equal(git.usageLine({ ...none, inputTokens: 1200, outputTokens: 300, cacheReadTokens: 40_000, totalCostUsd: 0.5 }), '$0.50 · 1.2k in, 300 out, 40.0k read from cache');
});

/** Timers the test drives: frames and delays run when the test says. */
function fakeTimers() {
  let now = 0;
  let frames = [];
  const delays = [];
  return {
    timers: {
      now: () => now,
      later: (fn, ms) => delays.push({ at: now + ms, fn }),
      frame: (fn) => frames.push(fn),
    },
    /** Runs the frames due now, then lets the reads' promises settle. */
    async frame() {
      const due = frames;
      frames = [];
      for (const f of due) f();
      await new Promise((r) => setImmediate(r));
    },
    async advance(ms) {
      now += ms;
      for (const d of delays.filter((d) => d.at <= now)) {
        delays.splice(delays.indexOf(d), 1);
        d.fn();
      }
      await this.frame();
    },
  };
}

test('a burst of events is one read once they pause, and events during a read are one more after it', async () => {
  const t = fakeTimers();
  let reads = 0;
  let finish;
  const c = refetch.coalesced(
    () => {
      reads++;
      return new Promise((r) => (finish = r));
    },
    { timers: t.timers, quietMs: 100, maxWaitMs: 1000 },
  );
  for (let i = 0; i < 300; i++) c.request();
  await t.advance(99);
  assert.equal(reads, 0, 'nothing is read while the burst has not paused');
  await t.advance(1);
  assert.equal(reads, 1, '300 events are one read');
  for (let i = 0; i < 50; i++) c.request();
  await t.advance(500);
  assert.equal(reads, 1, 'no second read starts while the first runs');
  finish();
  await t.frame();
  assert.equal(reads, 1);
  await t.advance(100);
  assert.equal(reads, 2, 'the events during the read are one read after it');
  finish();
  await t.advance(5000);
  assert.equal(reads, 2, 'with no new event nothing is read again');
});

test('a steady stream of events is read at least once a second, not once per event', async () => {
  const t = fakeTimers();
  let reads = 0;
  const c = refetch.coalesced(() => void reads++, { timers: t.timers, quietMs: 100, maxWaitMs: 1000 });
  // An event every 50 ms for 4.6 seconds never pauses for 100 ms.
  for (let ms = 0; ms < 4600; ms += 50) {
    c.request();
    await t.advance(50);
  }
  await t.advance(200);
  assert.ok(reads >= 4 && reads <= 6, `${reads} reads`);
});

test('a long steady stream is read ever more seldom, never less than every 16 s, and a pause starts again at 1 s', async () => {
  const t = fakeTimers();
  const at = [];
  let now = 0;
  const c = refetch.coalesced(() => void at.push(now), { timers: t.timers, quietMs: 100, maxWaitMs: 1000 });
  // 300 changes spread over 40 s (a slow machine) never pause for 100 ms.
  for (; now < 40_000; now += 50) {
    c.request();
    await t.advance(50);
  }
  await t.advance(200);
  now += 200;
  assert.ok(at.length >= 7 && at.length < 10, `${at.length} reads at ${at.join(', ')}`);
  const gaps = at.slice(1).map((x, i) => x - at[i]);
  assert.ok(gaps.every((g) => g <= 16_000 + 200), `gaps ${gaps.join(', ')}`);
  assert.ok(gaps.slice(0, 3).every((g) => g <= 1_100), 'the first seconds are still read every second');
  // After the pause the next burst is read within a second again.
  const before = at.length;
  for (let i = 0; i < 24; i++, now += 50) {
    c.request();
    await t.advance(50);
  }
  assert.equal(at.length, before + 1, 'a new steady stream gets its read after one second');
});

test('with no pause asked for, a read still never overlaps the one in flight', async () => {
  const t = fakeTimers();
  let reads = 0;
  let open = 0;
  let most = 0;
  const finishes = [];
  const c = refetch.coalesced(
    () => {
      reads++;
      most = Math.max(most, ++open);
      return new Promise((r) => finishes.push(() => (open--, r())));
    },
    { timers: t.timers, quietMs: 0 },
  );
  c.request();
  await t.advance(0);
  for (let i = 0; i < 10; i++) {
    c.request();
    await t.advance(0);
  }
  assert.equal(reads, 1);
  finishes.shift()();
  await t.advance(0);
  await t.advance(0);
  assert.deepEqual([reads, most], [2, 1]);
});

test('a failed read does not stop the next, and a cancelled one reads no more', async () => {
  const t = fakeTimers();
  let reads = 0;
  const c = refetch.coalesced(
    async () => {
      reads++;
      throw new Error('refused');
    },
    { timers: t.timers, quietMs: 10 },
  );
  c.request();
  await t.advance(10);
  c.request();
  await t.advance(10);
  assert.equal(reads, 2);
  c.request();
  c.cancel();
  await t.advance(10);
  c.request();
  await t.advance(10);
  assert.equal(reads, 2, 'nothing is read once the view is gone, even what was asked before');
});

const circuit = (steps) => ({ id: 'c', name: 'Default', steps });
const stepRun = (id, stepId, status, over = {}) => ({ id, stepId, attempt: 1, status, port: null, output: null, startedAt: 0, finishedAt: null, ...over });

test('the run shows the steps that ran, run or wait, never the paths it did not take', () => {
  const steps = [
    { id: 'work', name: 'Agent works', kind: { kind: 'agent' } },
    { id: 'agent_failed', name: 'Agent failed', kind: { kind: 'notify' } },
    { id: 'ws_failed', name: 'Workspace failed', kind: { kind: 'notify' } },
    { id: 'review', name: 'Review', kind: { kind: 'agent' } },
    { id: 'approve', name: 'Merge this work?', kind: { kind: 'wait_for_user' } },
    { id: 'merge', name: 'Merge', kind: { kind: 'merge' } },
  ];
  const r = {
    runId: 'r',
    circuitId: 'c',
    circuitName: 'Default',
    status: 'running',
    reason: null,
    startedAt: 0,
    finishedAt: null,
    circuit: circuit(steps),
    steps: [
      stepRun('1', 'work', 'succeeded'),
      stepRun('2', 'agent_failed', 'skipped'),
      stepRun('3', 'ws_failed', 'skipped'),
      stepRun('4', 'review', 'superseded'),
      stepRun('5', 'review', 'succeeded', { attempt: 2, port: 'review_failed' }),
      stepRun('6', 'approve', 'running'),
    ],
    ready: [{ stepId: 'merge', attempt: 1 }],
  };
  assert.deepEqual(
    run.stepLines(r).map((l) => [l.name, l.state]),
    [
      ['Agent works', 'done'],
      ['Review', 'replaced by a later attempt'],
      ['Review', 'failed (review_failed)'],
      ['Merge this work?', 'waiting for you'],
      ['Merge', 'next'],
    ],
  );
  assert.equal(run.runWord(r), 'waiting for you');
  assert.equal(run.waitsForPerson(r), true);

  // Once the run is over, its open steps ended with it and nothing is next.
  const ended = { ...r, status: 'canceled' };
  assert.deepEqual(
    run.stepLines(ended).map((l) => l.state),
    ['done', 'replaced by a later attempt', 'failed (review_failed)', 'stopped with the run'],
  );
  assert.equal(run.runWord(ended), 'canceled');
  assert.equal(run.waitsForPerson(ended), false);

  // A finished step shows the port it ended on, unless it has only the one way on.
  const ports = { ...r, steps: [stepRun('1', 'work', 'succeeded', { port: 'changes' }), stepRun('2', 'merge', 'succeeded', { port: 'blocked' }),
    stepRun('3', 'approve', 'succeeded', { port: 'out' })], ready: [] };
  assert.deepEqual(run.stepLines(ports).map((l) => l.state), ['done (changes)', 'failed (blocked)', 'done']);

  // A state step that ran says the task went there, not that the state is done.
  const states = {
    ...r,
    circuit: circuit([...steps, { id: 'in_review', name: 'In review', kind: { kind: 'set_state', state: 'in_review' } }]),
    steps: [stepRun('1', 'in_review', 'succeeded', { port: 'out' })],
    ready: [],
  };
  assert.deepEqual(run.stepLines(states).map((l) => [l.name, l.state]), [['In review', 'the task went there']]);
  // The task's state now: only the last state step the run took says where the task went since.
  const moved = {
    ...states,
    circuit: circuit([...states.circuit.steps, { id: 'changes', name: 'Changes requested', kind: { kind: 'set_state', state: 'changes_requested' } }]),
    steps: [stepRun('1', 'in_review', 'succeeded', { port: 'out' }), stepRun('2', 'changes', 'succeeded', { port: 'out' }), stepRun('3', 'in_review', 'succeeded', { port: 'out' })],
  };
  for (const [taskState, last] of [
    ['in_review', 'the task went there'],
    ['needs_attention', 'the task went there, then on to Needs attention'],
    ['done', 'the task went there, then on to Done'],
  ]) {
    assert.deepEqual(run.stepLines(moved, null, taskState).map((l) => l.state), ['the task went there', 'the task went there', last], taskState);
  }

  // With no step asking, the verdicts say what became of the task rather than promise a question.
  const asking = "approving comes when it asks \"Merge this work?\"";
  const lineCases = [
    ['done', { ...r, status: 'completed' }, /^The task is done: nothing is left to approve\.$/],
    ['canceled', null, /^The task was canceled/],
    ['in_review', { ...r, status: 'failed', reason: 'merge conflict' }, /^The run failed \(merge conflict\) and asks nothing more; "Merge now" lands the work\.$/],
    ['in_review', { ...r, status: 'canceled' }, /^The run was canceled and asks nothing more/],
    ['in_review', null, /^No run works on this task; "Merge now" lands its work\.$/],
    ['in_review', { ...r, status: 'running' }, new RegExp(asking.replace(/[?"]/g, '\\$&'))],
  ];
  for (const [taskState, runState, want] of lineCases) assert.match(run.noQuestionLine(taskState, runState), want, `${taskState} ${runState?.status}`);

  // A running agent step is running, not waiting.
  const working = { ...r, steps: [stepRun('1', 'work', 'running', { output: { error: 'x' } })], ready: [] };
  assert.deepEqual(run.stepLines(working).map((l) => [l.state, l.reason]), [['running', 'x']]);
  assert.equal(run.runWord(working), 'running');
});

test('a waiting step asks with its texts as the run filled them in, else as the circuit has them', () => {
  const steps = [
    { id: 'offer', name: 'Rebase with AI?', kind: { kind: 'wait_for_user', title: 'Merge blocked — rebase with AI?', body: 'The merge was blocked: {{node.merge.output.error}}' } },
    { id: 'plain', name: 'Go on?', kind: { kind: 'wait_for_user' } },
  ];
  const r = { runId: 'r', circuitId: 'c', circuitName: 'Default', status: 'running', reason: null, startedAt: 0, finishedAt: null, circuit: circuit(steps), steps: [], ready: [] };
  const cases = [
    [stepRun('1', 'offer', 'running', { expanded: { body: 'The merge was blocked: an agent session is still running' } }),
      ['Merge blocked — rebase with AI?', 'The merge was blocked: an agent session is still running']],
    [stepRun('2', 'offer', 'running'), ['Merge blocked — rebase with AI?', 'The merge was blocked: {{node.merge.output.error}}']],
    [stepRun('3', 'plain', 'running', { expanded: { body: '  ' } }), ['Go on?', null]],
  ];
  for (const [s, want] of cases) {
    const q = run.questionOf(r, s);
    assert.deepEqual([q.title, q.body], want, s.id);
  }
});

const ev = (seq, type, fields = {}) => ({ id: `e${seq}`, taskId: 't', seq, actor: { kind: 'system' }, timestamp: seq * 1000, payload: { type, ...fields } });

test('a task\'s sessions come from its events, once each, with the id the program gave later', () => {
  const events = [
    ev(5, 'session_stopped', { sessionId: 's1', reason: 'agent finished' }),
    ev(1, 'session_started', { sessionId: 's1', harness: 'claude', workspace: '/w' }),
    ev(6, 'session_started', { sessionId: '', harness: 'codex', workspace: '/w' }),
    ev(7, 'session_id_assigned', { sessionId: 's2' }),
    ev(8, 'comment_added', { body: 'x' }),
    // The first conversation resumed: the same row, running again.
    ev(9, 'session_started', { sessionId: 's1', harness: 'claude', workspace: '/w' }),
    ev(10, 'session_started', { sessionId: '', workspace: '/w' }),
  ];
  assert.deepEqual(sessions.sessionsOf(events), [
    { sessionId: 's1', harness: 'claude', startedAt: 1000, stoppedAt: null },
    { sessionId: 's2', harness: 'codex', startedAt: 6000, stoppedAt: null },
  ]);
  assert.deepEqual(sessions.sessionsOf([ev(1, 'session_started', { sessionId: 's1' }), ev(2, 'session_stopped', { sessionId: 's1' })]), [
    { sessionId: 's1', harness: null, startedAt: 1000, stoppedAt: 2000 },
  ]);
});

test('the last start, resume or end of a session is found by sequence, whatever order the events come in', () => {
  const cases = [
    // events, [kind, at, reason] or null
    [[ev(1, 'comment_added', { body: 'x' })], null],
    [[ev(1, 'session_started', { sessionId: 's' }), ev(2, 'session_paused', { sessionId: 's' })], ['paused', 2000, null]],
    [[ev(3, 'session_resumed', { sessionId: 's' }), ev(2, 'session_paused', { sessionId: 's' }), ev(4, 'comment_added', {})], ['resumed', 3000, null]],
    [[ev(1, 'session_started', {}), ev(2, 'session_stopped', { sessionId: 's', reason: 'process exited' })], ['stopped', 2000, 'process exited']],
  ];
  for (const [events, want] of cases) {
    const got = sessions.lastSessionChange(events);
    assert.deepEqual(got && [got.kind, got.at, got.reason], want, JSON.stringify(events.map((e) => e.payload.type)));
  }
});

test('a run held at its agent step with no agent at work reads as stopped; a live, held-open or waiting one does not', () => {
  const steps = [
    { id: 'work', name: 'Coding agent', kind: { kind: 'agent_session' } },
    { id: 'approve', name: 'Merge this work?', kind: { kind: 'wait_for_user' } },
  ];
  const r = (status, runs) => ({ runId: 'r', circuitId: 'c', circuitName: 'Default', status, reason: null, startedAt: 0, finishedAt: null,
    circuit: circuit(steps), steps: runs, ready: [] });
  const atAgent = r('running', [stepRun('1', 'work', 'running')]);
  const cases = [
    // run, session, stopped?
    [atAgent, { running: false, standby: false }, true],
    [atAgent, { running: true, standby: false }, false],
    [atAgent, { running: false, standby: true }, false],
    [atAgent, null, false],
    [r('canceled', [stepRun('1', 'work', 'running')]), { running: false, standby: false }, false],
    [r('running', [stepRun('1', 'work', 'succeeded'), stepRun('2', 'approve', 'running')]), { running: false, standby: false }, false],
    [null, { running: false }, false],
  ];
  for (const [runState, session, want] of cases) {
    assert.equal(run.stoppedAtAgent(runState, session), want, JSON.stringify({ steps: runState?.steps, session }));
  }
});

test('after Stop the run reads as stopped at its agent step, and a person\'s Send back reads as an answer, not a failure', () => {
  const steps = [
    { id: 'work', name: 'Coding agent', kind: { kind: 'agent_session' } },
    { id: 'approve', name: 'Approve the diff', kind: { kind: 'wait_for_user' } },
  ];
  const r = (runs) => ({ runId: 'r', circuitId: 'c', circuitName: 'Default', status: 'running', reason: null, startedAt: 0, finishedAt: null,
    circuit: circuit(steps), steps: runs, ready: [] });
  const atAgent = r([stepRun('1', 'work', 'running')]);
  const cases = [
    // run, session, run word, step states
    [atAgent, { running: false, standby: false }, 'stopped', ['stopped']],
    [atAgent, { running: true, standby: false }, 'running', ['running']],
    [atAgent, { running: false, standby: true }, 'running', ['running']],
    [atAgent, undefined, 'running', ['running']],
    [r([stepRun('1', 'approve', 'succeeded', { port: 'rejected' }), stepRun('2', 'work', 'running')]), { running: true }, 'running', ['sent back', 'running']],
    [r([stepRun('1', 'approve', 'succeeded', { port: 'approved' })]), null, 'running', ['approved']],
  ];
  for (const [runState, session, word, states] of cases) {
    const label = JSON.stringify({ steps: runState.steps.map((s) => [s.stepId, s.status, s.port]), session });
    assert.equal(run.runWord(runState, session), word, label);
    assert.deepEqual(run.stepLines(runState, session).map((l) => l.state), states, label);
  }
});

test('the agent panel offers only the controls that fit the task\'s state, each once', () => {
  const steps = [
    { id: 'work', name: 'Coding agent', kind: { kind: 'agent_session' } },
    { id: 'approve', name: 'Approve the diff', kind: { kind: 'wait_for_user' } },
  ];
  const r = (status, runs) => ({ runId: 'r', circuitId: 'c', circuitName: 'Default', status, reason: null, startedAt: 0, finishedAt: null,
    circuit: circuit(steps), steps: runs, ready: [] });
  const atAgent = r('running', [stepRun('1', 'work', 'running')]);
  const cases = [
    // task, offers
    [{ state: 'todo' }, ['start']],
    [{ state: 'in_progress', session: { running: true }, run: atAgent }, ['stop', 'cancel', 'finish']],
    [{ state: 'in_progress', session: { running: false, standby: false }, run: atAgent }, ['resume', 'cancel', 'fresh', 'message']],
    [{ state: 'in_progress', session: { running: false, standby: false } }, ['resume', 'fresh', 'message']],
    [{ state: 'in_progress', session: { running: false, standby: true }, run: atAgent }, ['continue', 'fresh', 'message']],
    [{ state: 'review', session: { running: false, standby: false }, run: r('succeeded', []) }, ['continue', 'fresh', 'message']],
    [{ state: 'todo', session: { running: false }, run: r('canceled', [stepRun('1', 'work', 'running')]) }, ['start']],
    [{ state: 'review', session: { running: false }, run: r('running', [stepRun('1', 'approve', 'running')]) }, []],
    [{ state: 'done', session: { running: false } }, []],
  ];
  for (const [task, want] of cases) {
    const got = run.agentOffers(task);
    assert.deepEqual(got, want, JSON.stringify(task));
    assert.ok(!(got.includes('start') && (got.includes('resume') || got.includes('continue'))), 'Start beside Resume or Continue');
    assert.ok(!(got.includes('resume') && got.includes('continue')), 'Resume beside Continue');
  }
});

test('an agent\'s comment is signed by the program and number of the session at work when it was written', () => {
  const rows = [
    { sessionId: 's1', harness: 'claude', startedAt: 1000, stoppedAt: 5000 },
    { sessionId: 's2', harness: 'codex', startedAt: 6000, stoppedAt: null },
  ];
  const cases = [
    [3000, 't', 'claude, session 1'],
    [5000, 't', 'claude, session 1'],
    [9000, 't', 'codex, session 2'],
    // Between sessions, or before any: no session to name.
    [5500, 't', 'Agent'],
    [10, null, 'Agent'],
    // An agent acts under its own task's id: another id is another task's agent.
    [3000, 'other', "Another task's agent"],
  ];
  for (const [at, actor, want] of cases) assert.equal(sessions.agentSignature(at, actor, 't', rows), want, `${at} ${actor}`);
});

test('the Agents page names a task\'s agent by its key, number, title and project, and others by their kind', () => {
  const projects = new Map([['p1', { key: 'GRT', name: 'Greeter' }]]);
  const tasks = new Map([[agents.taskKey('p1', 't1'), { number: 12, title: 'Say hello' }]]);
  const row = (over) => ({ kind: 'session', subject: 't1', projectId: 'p1', reviewKind: null, ...over });
  const cases = [
    [row({}), { name: 'GRT-12', title: 'Say hello', project: 'Greeter', kind: null }],
    [row({ kind: 'review', reviewKind: 'ai_review' }), { name: 'GRT-12', title: 'Say hello', project: 'Greeter', kind: 'Review (ai_review)' }],
    [row({ kind: 'ask' }), { name: 'GRT-12', title: 'Say hello', project: 'Greeter', kind: 'Quick question' }],
    // Not read yet, or a chat: the kind of work, with the project when it is known.
    [row({ subject: 't2' }), { name: 'Task agent', title: '', project: 'Greeter', kind: null }],
    [row({ kind: 'chat', subject: 'c1' }), { name: 'Chat', title: '', project: 'Greeter', kind: null }],
    [row({ projectId: 'p9' }), { name: 'Task agent', title: '', project: '', kind: null }],
  ];
  for (const [r, want] of cases) assert.deepEqual(agents.workName(r, projects, tasks), want, JSON.stringify(r));
  assert.equal(agents.taskOf(row({ kind: 'chat' })), null);
  assert.deepEqual(agents.taskOf(row({ kind: 'ask' })), { projectId: 'p1', taskId: 't1' });
});

let diff;
before(async () => {
  diff = await load('src/diffModel.ts');
});

const hunk = (oldStart, newStart, lines) => ({ oldStart, newStart, lines });

test('a hunk\'s lines get their old and new numbers, and side by side a removed run sits beside the added run', () => {
  const rows = diff.numberRows(hunk(10, 20, [' keep', '-old a', '-old b', '+new a', ' tail', '+only new', '\\ No newline at end of file']));
  assert.deepEqual(
    rows.map((r) => [r.kind, r.oldNo, r.newNo, r.text]),
    [
      ['context', 10, 20, 'keep'],
      ['del', 11, null, 'old a'],
      ['del', 12, null, 'old b'],
      ['add', null, 21, 'new a'],
      ['context', 13, 22, 'tail'],
      ['add', null, 23, 'only new'],
      ['note', null, null, '\\ No newline at end of file'],
    ],
  );
  const side = diff.splitRows(rows).map((s) => [s.left?.text ?? null, s.right?.text ?? null]);
  assert.deepEqual(side, [
    ['keep', 'keep'],
    ['old a', 'new a'],
    ['old b', null],
    ['tail', 'tail'],
    [null, 'only new'],
    ['\\ No newline at end of file', '\\ No newline at end of file'],
  ]);
  // Word marks pair a removed line with the added line at the same place in its run only.
  assert.deepEqual([...diff.changedPairs(rows)].sort(), [[1, 3], [3, 1]]);
});

test('changed words are found on each side and cut into the syntax tokens', () => {
  assert.deepEqual(diff.wordRanges('let total = a + b;', 'let sum = a + b;'), { old: [[4, 9]], new: [[4, 7]] });
  assert.deepEqual(diff.wordRanges('same', 'same'), { old: [], new: [] });
  const long = 'x'.repeat(3000);
  assert.deepEqual(diff.wordRanges(long, long + 'y'), { old: [[0, 3000]], new: [[0, 3001]] }, 'a very long line is marked whole');

  const tokens = [
    { text: 'let', cls: ['hljs-keyword'] },
    { text: ' total = ', cls: [] },
    { text: '1', cls: ['hljs-number'] },
  ];
  assert.deepEqual(diff.markChanged(tokens, [[4, 9]]), [
    { text: 'let', cls: ['hljs-keyword'] },
    { text: ' ', cls: [] },
    { text: 'total', cls: [], changed: true },
    { text: ' = ', cls: [] },
    { text: '1', cls: ['hljs-number'] },
  ]);
  // A range across two tokens marks the part of each inside it.
  assert.deepEqual(diff.markChanged(tokens, [[2, 5]]).map((t) => [t.text, Boolean(t.changed)]), [
    ['le', false],
    ['t', true],
    [' t', true],
    ['otal = ', false],
    ['1', false],
  ]);
  assert.equal(diff.markChanged(tokens, []), tokens);
});

test('a highlighted text becomes one token list per line, and each row gets its side\'s colours', () => {
  const tree = {
    type: 'root',
    children: [
      { type: 'element', tagName: 'span', properties: { className: ['hljs-comment'] }, children: [{ type: 'text', value: '/* a\nb */' }] },
      { type: 'text', value: '\nx' },
    ],
  };
  assert.deepEqual(diff.splitTokenLines(diff.flatten(tree)), [
    [{ text: '/* a', cls: ['hljs-comment'] }],
    [{ text: 'b */', cls: ['hljs-comment'] }],
    [{ text: 'x', cls: [] }],
  ]);

  // A highlighter that marks each line with the side it came from shows which text was coloured.
  const rows = diff.numberRows(hunk(1, 1, [' same', '-gone one', '+came one']));
  const seenTexts = [];
  const out = diff.rowTokens(rows, (text) => {
    seenTexts.push(text);
    return text.split('\n').map((l) => [{ text: l, cls: [`side-${seenTexts.length}`] }]);
  });
  assert.deepEqual(seenTexts, ['same\ngone one', 'same\ncame one'], 'each side is coloured whole, in one call');
  assert.deepEqual(out[0], [{ text: 'same', cls: ['side-2'] }]);
  assert.deepEqual(out[1].map((t) => [t.text, t.cls[0], Boolean(t.changed)]), [['gone', 'side-1', true], [' one', 'side-1', false]]);
  assert.deepEqual(out[2].map((t) => [t.text, t.cls[0], Boolean(t.changed)]), [['came', 'side-2', true], [' one', 'side-2', false]]);
});

test('files name their highlighter language, and a viewed mark ends when the file\'s change changes', () => {
  const cases = [
    ['src/a.ts', 'typescript'],
    ['lib/x.CPP', 'cpp'],
    ['Makefile', 'makefile'],
    ['.gitignore', null],
    ['README', null],
    ['notes.unknown', null],
  ];
  for (const [path, want] of cases) assert.equal(diff.languageOf(path), want, path);
  const a = diff.viewedMark('app', 'src/a.ts', '@@ -1 +1 @@\n-a\n+b\n');
  assert.equal(a, diff.viewedMark('app', 'src/a.ts', '@@ -1 +1 @@\n-a\n+b\n'));
  assert.notEqual(a, diff.viewedMark('app', 'src/a.ts', '@@ -1 +1 @@\n-a\n+c\n'));
  assert.notEqual(a, diff.viewedMark('lib', 'src/a.ts', '@@ -1 +1 @@\n-a\n+b\n'));
});

test('the highlighter colours known languages and leaves others plain', async () => {
  const syntax = await load('src/syntax.ts');
  const lines = syntax.highlightLines('typescript', 'const x = "a"; // note\nreturn x;');
  assert.equal(lines.length, 2);
  const classOf = (line, text) => line.find((t) => t.text.includes(text))?.cls ?? null;
  assert.deepEqual(classOf(lines[0], 'const'), ['hljs-keyword']);
  assert.deepEqual(classOf(lines[0], '"a"'), ['hljs-string']);
  assert.deepEqual(classOf(lines[0], '// note'), ['hljs-comment']);
  assert.equal(lines.map((l) => l.map((t) => t.text).join('')).join('\n'), 'const x = "a"; // note\nreturn x;', 'no text is lost or added');
  assert.deepEqual(syntax.highlightLines(null, 'a <b>\n\nc'), [[{ text: 'a <b>', cls: [] }], [], [{ text: 'c', cls: [] }]]);
  assert.deepEqual(syntax.highlightLines('no-such-language', 'x'), [[{ text: 'x', cls: [] }]]);
});

test('Undo and Redo say what they took back or brought back', async () => {
  const undo = await load('src/undoModel.ts');
  const t = { title: 'a', description: '', state: 'todo', priority: 'none', dueDate: undefined, labels: ['x'], updatedAt: 1 };
  const cases = [
    ['undo_edit', t, { ...t }, 'Nothing to undo'],
    ['redo_edit', t, { ...t }, 'Nothing to redo'],
    ['undo_edit', t, { ...t, title: 'b', updatedAt: 2 }, 'Undid the title'],
    ['undo_edit', t, { ...t, state: 'backlog', updatedAt: 2 }, 'Undid the state (back to Backlog)'],
    ['redo_edit', t, { ...t, labels: [], description: 'd', updatedAt: 2 }, 'Redid the description and the label “x”'],
    ['undo_edit', t, { ...t, labels: ['x', 'y'], priority: 'high', dueDate: '2027-01-01', updatedAt: 2 }, 'Undid the priority (now high), the due date and the label “y” back'],
    // Something changed that the note has no words for.
    ['undo_edit', t, { ...t, updatedAt: 2 }, 'Undid the last edit'],
    ['undo_edit', undefined, { ...t, updatedAt: 2 }, 'Undid the last edit'],
  ];
  for (const [command, before, after, want] of cases) assert.equal(undo.undoNote(command, before, after), want, want);
});

test('the repository field is read line by line, each path once, and the form waits for every one to be ready', async () => {
  const repo = await load('src/repoCheckModel.ts');
  assert.deepEqual(repo.repoLines('  /a/b \n\n/c\n/a/b\n   '), ['/a/b', '/c']);
  assert.deepEqual(repo.repoLines(''), []);
  const ready = { input: '/a', path: '/a', status: 'ready', message: null, occupied: true };
  const relative = { input: 'x/y', path: 'x/y', status: 'error', message: 'use an absolute path (starting with / or ~)', occupied: false };
  const missing = { input: '~/new', path: '/home/me/new', status: 'needsInit', message: 'this folder does not exist yet', occupied: false };
  assert.deepEqual(repo.checkLine(ready), { ok: true, text: '/a: a git repository, ready' });
  assert.deepEqual(repo.checkLine(relative), { ok: false, text: 'x/y: use an absolute path (starting with / or ~)' });
  assert.deepEqual(repo.checkLine(missing), { ok: false, text: '/home/me/new: this folder does not exist yet' });
  assert.deepEqual(repo.checkLine({ ...missing, message: null }), { ok: false, text: '/home/me/new: needsInit' });
  assert.equal(repo.allReady([]), true);
  assert.equal(repo.allReady([ready]), true);
  assert.equal(repo.allReady([ready, missing]), false);
});

test('only requests still waiting for their machine can be withdrawn', () => {
  const start = { id: 's', requestedAt: 10, expiresAt: 100, canceled: false };
  const session = { id: 'r', action: 'pause', requestedAt: 10, expiresAt: 100, canceled: false };
  const cases = [
    // task, now, the commands offered
    [{}, 50, []],
    [{ startRequest: start }, 50, ['cancel_start_request']],
    [{ startRequest: start }, 100, []],
    [{ startRequest: { ...start, canceled: true } }, 50, []],
    [{ startRequest: { ...start, honoredRunId: 'run1' } }, 50, []],
    [{ sessionRequest: session }, 50, ['cancel_session_request']],
    [{ sessionRequest: { ...session, honoredAt: 60 } }, 70, []],
    [{ sessionRequest: { ...session, honoredAt: 0 } }, 70, []],
    [{ startRequest: start, sessionRequest: session }, 99, ['cancel_start_request', 'cancel_session_request']],
  ];
  for (const [task, now, want] of cases) {
    assert.deepEqual(sessions.pendingRequests(task, now).map((p) => p.command), want, `${JSON.stringify(task)} at ${now}`);
  }
  assert.equal(sessions.pendingRequests({ sessionRequest: { ...session, action: 'resume' } }, 1)[0].what, 'Resume the session');
  assert.equal(sessions.pendingRequests({ startRequest: { ...start, plan: true } }, 1)[0].what, 'Start with a plan first');
});

test('an evidence pointer of the Case lands on the changed file it names, at its first line', () => {
  const changed = [{ repo: 'repo', path: 'hello.txt' }, { repo: 'repo', path: 'src/a.rs' }, { repo: 'other', path: 'src/a.rs' }];
  const cases = [
    // pointer, spot
    [{ kind: 'code', repo: 'repo', path: 'hello.txt', range: { start: 1, end: 1 }, note: '' }, { repo: 'repo', path: 'hello.txt', line: 1 }],
    [{ kind: 'test', path: 'hello.txt' }, { repo: 'repo', path: 'hello.txt', line: null }],
    [{ kind: 'code', path: './hello.txt', range: { start: 3, end: 9 } }, { repo: 'repo', path: 'hello.txt', line: 3 }],
    [{ kind: 'code', repo: 'other', path: 'src/a.rs', range: { start: 2, end: 2 } }, { repo: 'other', path: 'src/a.rs', line: 2 }],
    // A path in two repositories, with none named, is not guessed.
    [{ kind: 'code', path: 'src/a.rs', range: { start: 2, end: 2 } }, null],
    [{ kind: 'code', repo: 'repo', path: 'untouched.txt', range: { start: 1, end: 1 } }, null],
    [{ kind: 'ran', command: 'make test', outcome: 'passed' }, null],
    [{ kind: 'none' }, null],
  ];
  for (const [pointer, want] of cases) assert.deepEqual(diff.evidenceSpot(pointer, changed), want, JSON.stringify(pointer));
});
