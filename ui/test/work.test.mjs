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

let git, refetch, run, sessions;
before(async () => {
  [git, refetch, run, sessions] = await Promise.all([
    load('src/gitWorkModel.ts'),
    load('src/refetchModel.ts'),
    load('src/runModel.ts'),
    load('src/sessionsModel.ts'),
  ]);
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

test('a burst of events is one read at the next frame, and events during a read are one more after it', async () => {
  const t = fakeTimers();
  let reads = 0;
  let finish;
  const c = refetch.coalesced(
    () => {
      reads++;
      return new Promise((r) => (finish = r));
    },
    { timers: t.timers, gapMs: 100 },
  );
  for (let i = 0; i < 300; i++) c.request();
  assert.equal(reads, 0, 'nothing is read before the frame');
  await t.frame();
  assert.equal(reads, 1, '300 events before the frame are one read');
  for (let i = 0; i < 50; i++) c.request();
  await t.frame();
  assert.equal(reads, 1, 'no second read starts while the first runs');
  finish();
  await t.frame();
  assert.equal(reads, 1, 'the next read waits out the gap after the last one started');
  await t.advance(100);
  assert.equal(reads, 2, 'the events during the read are one read after it');
  finish();
  await t.advance(1000);
  assert.equal(reads, 2, 'with no new event nothing is read again');
});

test('with no gap a read still never overlaps the one in flight', async () => {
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
    { timers: t.timers, gapMs: 0 },
  );
  c.request();
  await t.frame();
  for (let i = 0; i < 10; i++) {
    c.request();
    await t.frame();
  }
  assert.equal(reads, 1);
  finishes.shift()();
  await t.frame();
  await t.frame();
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
    { timers: t.timers, gapMs: 0 },
  );
  c.request();
  await t.frame();
  c.request();
  await t.frame();
  assert.equal(reads, 2);
  c.request();
  c.cancel();
  await t.frame();
  c.request();
  await t.frame();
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

  // A running agent step is running, not waiting.
  const working = { ...r, steps: [stepRun('1', 'work', 'running', { output: { error: 'x' } })], ready: [] };
  assert.deepEqual(run.stepLines(working).map((l) => [l.state, l.reason]), [['running', 'x']]);
  assert.equal(run.runWord(working), 'running');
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
