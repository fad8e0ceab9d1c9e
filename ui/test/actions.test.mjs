// The model behind the Actions page: its address and key, a run's outcome in words, the recent runs
// kept in step with progress events, a run's log joined from its file and its streamed output, the
// agents' asks kept in step with their events, what a launch sends, and the form that declares an
// action read back as the action the program stores.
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

let router, keys, m;
before(async () => {
  [router, keys, m] = await Promise.all([load('src/router.ts'), load('src/menuViews.ts'), load('src/actionsModel.ts')]);
});

const run = (over = {}) => ({
  id: 'r1',
  actionId: 'a1',
  actionName: 'Build',
  repo: '/src/app',
  mode: 'checkout',
  command: 'make',
  commit: 'abc',
  branch: 'main',
  dirty: false,
  requestedBy: 'user',
  taskId: null,
  startedAt: 10_000,
  finishedAt: 14_500,
  exitCode: 0,
  timedOut: false,
  stopped: false,
  outputTail: '',
  ...over,
});

const action = (over = {}) => ({
  id: 'a1',
  name: 'Deploy',
  description: 'Ships it',
  repo: '/src/app',
  command: 'deploy --env {{env}} --tag {{ tag }}',
  mode: 'worktree',
  interactive: false,
  parameters: [
    { name: 'env', label: 'Environment', default: 'staging', required: true },
    { name: 'tag' },
  ],
  confirm: true,
  env: [
    { name: 'TOKEN_FILE', value: '/run/secret' },
    { name: 'ARGS', value: 'a=b' },
  ],
  timeoutSecs: 0,
  position: 3,
  createdAt: 100,
  updatedAt: 200,
  ...over,
});

test('the Actions page has an address and a key of its own', () => {
  const r = { view: 'actions', projectId: 'p 1' };
  assert.deepEqual(router.parseRoute(router.href(r)), r);
  assert.equal(router.href({ view: 'actions', projectId: 'p1' }), '#/p/p1/actions');
  let step = keys.stepKey(false, 'g', { view: 'board', projectId: 'p1', taskId: null });
  step = keys.stepKey(step.pending, 'Shift', { view: 'board', projectId: 'p1', taskId: null });
  assert.deepEqual(keys.stepKey(step.pending, 'A', { view: 'board', projectId: 'p1', taskId: null }).route, { view: 'actions', projectId: 'p1' });
  // Capital A is the hub; small a stays the Agents page.
  assert.deepEqual(keys.stepKey(true, 'a', { view: 'board', projectId: 'p1', taskId: null }).route, { view: 'agents' });
  const lines = keys.keyHelp().find((g) => g.group === 'In a project').lines;
  assert.ok(lines.some((l) => l.keys === 'g then A' && l.does === 'Actions'));
  assert.equal(new Set(keys.PROJECT_KEYS.map((k) => k.key)).size, keys.PROJECT_KEYS.length, 'every project key once');
});

test("a run's outcome reads as the program sums it up", () => {
  const cases = [
    [{ timedOut: true, exitCode: 1 }, 'timed out', 'failed'],
    [{ stopped: true, exitCode: null }, 'was stopped', 'failed'],
    [{ finishedAt: null, exitCode: null }, 'running', 'running'],
    // A stop asked while the record still runs reads as under way; the run still runs.
    [{ finishedAt: null, stopped: true, exitCode: null }, 'stopping', 'running'],
    [{ exitCode: 0 }, 'succeeded', 'passed'],
    [{ exitCode: 2 }, 'failed (exit 2)', 'failed'],
    [{ exitCode: null }, 'failed to start', 'failed'],
  ];
  for (const [over, words, cls] of cases) {
    assert.equal(m.outcomeWords(run(over)), words, JSON.stringify(over));
    assert.equal(m.outcomeClass(run(over)), cls, JSON.stringify(over));
  }
  // The person's Stop shows at once, before the record has it, and its end when it comes.
  assert.equal(m.outcomeWords(run({ finishedAt: null, exitCode: null }), true), 'stopping');
  assert.equal(m.outcomeWords(run({ stopped: true, exitCode: null }), true), 'was stopped');
  assert.equal(m.outcomeWords(run({ exitCode: 0 }), true), 'succeeded', 'a run that ended before the stop keeps its outcome');
  assert.equal(m.runSeconds(run(), 0), 4);
  assert.equal(m.runSeconds(run({ finishedAt: null }), 22_999), 12, 'a running run counts to now');
  assert.equal(m.runSeconds(run({ finishedAt: 5_000 }), 0), 0, 'never negative');
  assert.equal(m.runLine(run({ requestedBy: 'agent', branch: 'dev' }), 0), 'Build on dev, asked by an agent — succeeded in 4s');
  assert.equal(m.runLine(run({ branch: null, requestedBy: 'circuit', exitCode: 3 }), 0), 'Build, asked by a circuit — failed (exit 3) in 4s');
});

test('the recent runs follow the progress events, newest first', () => {
  const older = run({ id: 'r0', startedAt: 1_000 });
  const started = run({ id: 'r2', startedAt: 20_000, finishedAt: null, exitCode: null });
  let runs = m.withRun([older], started);
  assert.deepEqual(runs.map((r) => r.id), ['r2', 'r0']);
  const finished = { ...started, finishedAt: 21_000, exitCode: 1 };
  runs = m.withRun(runs, finished);
  assert.deepEqual(runs.map((r) => [r.id, r.exitCode]), [['r2', 1], ['r0', 0]], 'the finished record replaces the started one');
  // A started event that crossed a fresh listing never takes a finished run back to running.
  assert.equal(m.withRun(runs, started), runs);
  // Equal start times are ordered by id, descending, as the program lists them.
  const twin = run({ id: 'r3', startedAt: 20_000 });
  assert.deepEqual(m.withRun(runs, twin).map((r) => r.id), ['r3', 'r2', 'r0']);
  assert.deepEqual(m.withRun(runs, twin, 2).map((r) => r.id), ['r3', 'r2'], 'at most the kept number');

  const latest = m.latestRuns([older, run({ id: 'r9', actionId: 'a2', startedAt: 5 }), run({ id: 'r4', startedAt: 30_000 })]);
  assert.equal(latest.get('a1').id, 'r4');
  assert.equal(latest.get('a2').id, 'r9');
});

test("a run's log is its file joined with what streamed in meanwhile, and stays bounded", () => {
  const cases = [
    ['nothing held', 'line 1\n', '', 'line 1\n'],
    ['the file already has all of it', 'one\ntwo\n', 'two\n', 'one\ntwo\n'],
    ['the file has the start of it', 'one\ntw', 'two\nthree\n', 'one\ntwo\nthree\n'],
    ['the file has none of it', 'one\n', 'two\n', 'one\ntwo\n'],
    ['an empty file', '', 'two\n', 'two\n'],
  ];
  for (const [name, file, held, want] of cases) assert.equal(m.joinRead(file, held), want, name);

  assert.equal(m.appendLog('ab', 'cd', 10), 'abcd');
  const cut = m.appendLog('abcdefgh', 'ijkl', 10);
  assert.equal(cut, m.TRUNCATED + 'cdefghijkl', 'the last characters with the note in front');
  // The note stays one note, however often the log is cut again.
  assert.equal(m.appendLog(cut, 'mn', 10), m.TRUNCATED + 'efghijklmn');

  assert.equal(m.plainLog('\u001b[1;32mok\u001b[0m done\r\n'), 'ok done\n');
  assert.equal(m.plainLog('\u001b]0;title\u0007prompt\u001b[K> '), 'prompt> ');
});

test("the agents' asks follow their events: pending ones oldest first, answered ones gone", () => {
  const ask = (id, createdAt, kind = 'pending') => ({ id, projectId: 'p1', actionId: 'a1', actionName: 'Deploy', command: 'deploy', params: {}, branch: null, createdAt, status: kind === 'launched' ? { kind, runId: 'r1' } : { kind } });
  let asks = m.withRequest([], ask('q2', 20));
  asks = m.withRequest(asks, ask('q1', 10));
  assert.deepEqual(asks.map((a) => a.id), ['q1', 'q2']);
  assert.deepEqual(m.withRequest(asks, ask('q1', 10, 'launched')).map((a) => a.id), ['q2']);
  assert.deepEqual(m.withRequest(asks, ask('q2', 20, 'denied')).map((a) => a.id), ['q1']);
  assert.deepEqual(m.withRequest(asks, ask('q9', 5, 'denied')).map((a) => a.id), ['q1', 'q2'], 'an answer to an ask not shown changes nothing');
  assert.deepEqual(m.requestParams({ ...ask('q3', 1), params: { env: 'prod', extra: 'x' } }), ['env = prod', 'extra = x']);
});

test('an ask shows all that decides what would run: the folder, the ground and every variable in order', () => {
  const ask = (more) => ({ id: 'q1', projectId: 'p1', actionId: 'a1', actionName: 'Test', command: 'make test', params: {}, branch: null, createdAt: 1, status: { kind: 'pending' }, env: [], mode: 'checkout', repo: '/src/app', ...more });
  const cases = [
    ['no variables', ask(), "in /src/app, in the repository's own checkout", []],
    ['a PATH put first', ask({ env: [{ name: 'PATH', value: '/tmp/agent:$PATH' }] }), "in /src/app, in the repository's own checkout", ['PATH=/tmp/agent:$PATH']],
    ['two, the later winning', ask({ mode: 'worktree', repo: '/src/lib', env: [{ name: 'A', value: '1' }, { name: 'A', value: '2' }] }), 'in /src/lib, in a fresh worktree per run', ['A=1', 'A=2']],
  ];
  for (const [name, request, where, env] of cases) {
    assert.equal(m.requestWhere(request), where, name);
    assert.deepEqual(m.requestEnv(request), env, name);
  }
});

test('a launch sends the declared parameters and, for a worktree action, the chosen branch', () => {
  const a = action();
  assert.deepEqual(m.initialValues(a), { env: 'staging', tag: '' });
  assert.deepEqual(m.launchParams(a, { env: ' prod ', tag: 'v1', other: 'x' }), { env: ' prod ', tag: 'v1' });
  assert.equal(m.launchBranch(a, ' feature '), 'feature');
  assert.equal(m.launchBranch(a, '  '), null);
  assert.equal(m.launchBranch(action({ mode: 'checkout' }), 'feature'), null, 'a checkout action runs where the checkout is');
  assert.equal(m.paramLabel(a.parameters[0]), 'Environment');
  assert.equal(m.paramLabel(a.parameters[1]), 'tag');

  const checkout = action({ mode: 'checkout' });
  assert.deepEqual(m.launchWords(checkout, { dirty: true, running: 'Deploy', branch: 'main', branches: [] }), [
    'The checkout is on main.',
    'It has uncommitted changes.',
    '"Deploy" is running there now.',
  ]);
  assert.deepEqual(m.launchWords(checkout, { dirty: false, running: null, branch: null, branches: [] }), ['The checkout is on a detached HEAD.']);
  assert.deepEqual(m.launchWords(a, { dirty: false, running: null, branch: 'main', branches: ['main', 'dev'] }), ['Cut from main unless you pick another branch.']);
});

test("a task's action is said to run in the task's worktree, with no branch to pick", () => {
  const cases = [
    [{ hasWorktree: false, running: null, branch: null }, ['This task has no worktree here yet: start the task first.']],
    [{ hasWorktree: true, running: null, branch: 'calvorine/act-3' }, ["Runs in this task's worktree, on calvorine/act-3."]],
    [{ hasWorktree: true, running: 'Greet', branch: null }, ["Runs in this task's worktree, on a detached HEAD.", '"Greet" is running there now.']],
  ];
  for (const [info, words] of cases) assert.deepEqual(m.taskLaunchWords(info), words, JSON.stringify(info));
});

test('the form reads an action and gives it back as the program stores it', () => {
  const a = action();
  const form = m.formOf(a);
  assert.equal(form.env, 'TOKEN_FILE=/run/secret\nARGS=a=b');
  assert.equal(form.timeout, '0');
  assert.deepEqual(m.actionOfForm(form, a), a, 'an untouched form gives the same action');

  const fresh = {
    ...m.emptyForm(['/src/app', '/src/lib']),
    name: 'Test',
    command: 'make test {{target}} {{ missing }}',
    params: [
      { name: ' target ', label: ' ', defaultValue: 'all', required: false },
      { name: '   ', label: 'blank row', defaultValue: '', required: true },
    ],
    env: '\n CI=1 \n\n',
    timeout: ' ',
  };
  assert.equal(fresh.repo, '/src/app');
  const made = m.actionOfForm(fresh);
  assert.deepEqual(made.parameters, [{ name: 'target', default: 'all' }], 'blank rows dropped, names trimmed');
  assert.deepEqual(made.env, [{ name: 'CI', value: '1' }]);
  assert.equal(made.timeoutSecs, null, 'blank keeps the default deadline');
  assert.equal(made.id, '', 'the program gives a new action its id');
  assert.deepEqual(m.undeclaredHoles(fresh), ['missing']);
  assert.deepEqual(m.formProblems(fresh), []);

  assert.deepEqual(m.formProblems({ ...fresh, timeout: '1.5', env: 'CI=1\nNOVALUE\n=x' }), [
    'The time limit is a whole number of seconds (0 for none), or blank for 30 minutes.',
    '"NOVALUE" is not NAME=value.',
    '"=x" is not NAME=value.',
  ]);
});
