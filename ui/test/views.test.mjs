// The models behind the project's and the task's own pages: their addresses, the keyboard's way
// between them, the review queue's facts, findings, sign-offs and reviewed tips, the plan on view
// and hand-off answers, the trigger board's wording, and the questions agents wait on the person for.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const load = async (file) => {
  const out = await build({
    entryPoints: [join(root, file)],
    bundle: true,
    write: false,
    format: 'esm',
    logLevel: 'silent',
  });
  return import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
};

let router, keys, review, plan, trig, commit, asks, tools, settings, circuits, rules;
before(async () => {
  [router, keys, review, plan, trig, commit, asks, tools, settings, circuits, rules] = await Promise.all([
    load('src/router.ts'),
    load('src/menuViews.ts'),
    load('src/reviewModel.ts'),
    load('src/planModel.ts'),
    load('src/triggerModel.ts'),
    load('src/commitModel.ts'),
    load('src/asksModel.ts'),
    load('src/toolsModel.ts'),
    load('src/settingsModel.ts'),
    load('src/circuitFiguresModel.ts'),
    load('src/houseRulesModel.ts'),
  ]);
});

test('every page has an address that reads back as the same page', () => {
  const routes = [
    { view: 'projects' },
    { view: 'agents' },
    { view: 'board', projectId: 'p1', taskId: null },
    { view: 'board', projectId: 'p1', taskId: 't1' },
    { view: 'reviews', projectId: 'p1', taskId: null },
    { view: 'reviews', projectId: 'p1', taskId: 't/1' },
    { view: 'chat', projectId: 'p 1', sessionId: null },
    { view: 'chat', projectId: 'p1', sessionId: 's1' },
    { view: 'triggers', projectId: 'p1' },
    { view: 'free-agents', projectId: 'p1' },
    { view: 'commits', projectId: 'p1', taskId: 't1', repo: null, sha: null },
    // A repository is a path: its slashes must not split the address.
    { view: 'commits', projectId: 'p1', taskId: 't1', repo: '/home/me/repo', sha: 'abc123' },
    { view: 'plan', projectId: 'p1', taskId: 't1' },
    { view: 'helpers', projectId: 'p1', taskId: 't1' },
    { view: 'terminal', projectId: 'p1', taskId: 't1' },
    { view: 'workspace', projectId: 'p1', taskId: 't 1' },
    { view: 'sessions', projectId: 'p1', taskId: 't1' },
    { view: 'disk' },
    { view: 'inbox' },
    { view: 'settings', projectId: 'p 1' },
    { view: 'imports', projectId: 'p1' },
    { view: 'templates', projectId: 'p1' },
    { view: 'house-rules', projectId: 'p 1' },
    { view: 'more', projectId: 'p1', taskId: 't/1' },
    { view: 'app-settings' },
  ];
  for (const r of routes) assert.deepEqual(router.parseRoute(router.href(r)), r, router.href(r));
});

test('addresses that name no page fall back to the nearest one', () => {
  const cases = [
    ['', { view: 'projects' }],
    ['#/p/', { view: 'projects' }],
    ['#/p/p1/nothing', { view: 'board', projectId: 'p1', taskId: null }],
    ['#/p/p1/t/t1/nothing', { view: 'board', projectId: 'p1', taskId: 't1' }],
    ['#/p/p1/t', { view: 'board', projectId: 'p1', taskId: null }],
    // A commit without its sha is the list of commits.
    ['#/p/p1/t/t1/commits/repo', { view: 'commits', projectId: 'p1', taskId: 't1', repo: null, sha: null }],
    // A broken escape is kept as written rather than throwing.
    ['#/p/%E0%A4%A/reviews', { view: 'reviews', projectId: '%E0%A4%A', taskId: null }],
  ];
  for (const [hash, want] of cases) assert.deepEqual(router.parseRoute(hash), want, hash);
});

test('"g" and a letter move between pages; task pages need a task', () => {
  const board = { view: 'board', projectId: 'p1', taskId: 't1' };
  const bare = { view: 'board', projectId: 'p1', taskId: null };
  const cases = [
    // route, keys, where the last key lands (null: nowhere)
    [board, ['g', 'r'], { view: 'reviews', projectId: 'p1', taskId: null }],
    [board, ['g', 'v'], { view: 'reviews', projectId: 'p1', taskId: 't1' }],
    [board, ['g', 'm'], { view: 'commits', projectId: 'p1', taskId: 't1', repo: null, sha: null }],
    [board, ['g', 'o'], { view: 'terminal', projectId: 'p1', taskId: 't1' }],
    [bare, ['g', 'p'], null],
    [bare, ['g', 't'], { view: 'triggers', projectId: 'p1' }],
    [{ view: 'chat', projectId: 'p1', sessionId: 's' }, ['g', 'b'], { view: 'board', projectId: 'p1', taskId: null }],
    [{ view: 'plan', projectId: 'p1', taskId: 't1' }, ['g', 'h'], { view: 'helpers', projectId: 'p1', taskId: 't1' }],
    [{ view: 'projects' }, ['g', 'r'], null],
    [{ view: 'projects' }, ['g', 'a'], { view: 'agents' }],
    [{ view: 'projects' }, ['g', 'd'], { view: 'disk' }],
    [board, ['g', 'w'], { view: 'workspace', projectId: 'p1', taskId: 't1' }],
    [board, ['g', 's'], { view: 'sessions', projectId: 'p1', taskId: 't1' }],
    [bare, ['g', 'w'], null],
    [{ view: 'disk' }, ['g', 's'], null],
    [bare, ['g', 'e'], { view: 'settings', projectId: 'p1' }],
    [bare, ['g', 'i'], { view: 'imports', projectId: 'p1' }],
    [{ view: 'settings', projectId: 'p1' }, ['g', 'l'], { view: 'templates', projectId: 'p1' }],
    [board, ['g', 'x'], { view: 'more', projectId: 'p1', taskId: 't1' }],
    [bare, ['g', 'x'], null],
    [{ view: 'projects' }, ['g', 'u'], { view: 'inbox' }],
    [{ view: 'inbox' }, ['g', 'e'], null],
    [bare, ['g', 'S'], { view: 'app-settings' }],
    [{ view: 'app-settings' }, ['g', 'e'], null],
    [{ view: 'app-settings' }, ['g', 'P'], { view: 'projects' }],
    [bare, ['g', 'H'], { view: 'house-rules', projectId: 'p1' }],
    [board, ['g', 'H'], { view: 'house-rules', projectId: 'p1' }],
    [{ view: 'house-rules', projectId: 'p1' }, ['g', 'e'], { view: 'settings', projectId: 'p1' }],
    [{ view: 'projects' }, ['g', 'H'], null],
    // Shift on its own, as a real keyboard sends it before a capital, keeps the chord.
    [bare, ['g', 'Shift', 'H'], { view: 'house-rules', projectId: 'p1' }],
    [{ view: 'projects' }, ['g', 'Shift', 'S'], { view: 'app-settings' }],
    [board, ['Shift', 'H'], null],
    // A letter alone does nothing; another key drops the chord.
    [board, ['r'], null],
    [board, ['r', 'b'], null],
    [board, ['g', 'x', 'r'], null],
    [board, ['g', 'g', 'r'], null],
  ];
  for (const [route, pressed, want] of cases) {
    let pending = false;
    let last = null;
    for (const k of pressed) {
      const step = keys.stepKey(pending, k, route);
      pending = step.pending;
      last = step.route;
    }
    assert.deepEqual(last, want, `${JSON.stringify(route)} ${pressed.join(' ')}`);
  }
});

test('the queue line says what is there and leaves out what is not', () => {
  const base = { taskId: 't', number: 1, title: 'x', state: 'in_review', waitingSince: 0, findings: 0, feedback: 0, verdict: null, commits: 1, filesTouched: 1, failingChecks: [] };
  const cases = [
    [base, ['1 commit', '1 file touched']],
    [{ ...base, commits: 3, filesTouched: 2, findings: 2, feedback: 1 }, ['3 commits', '2 files touched', '2 open findings', '1 answer to read']],
    [
      { ...base, verdict: { verdict: 'fail', summary: 's', notChecked: null, at: 0, findings: 3, unresolved: 2, commitsSince: 1 } },
      ['1 commit', '1 file touched', 'review failed, 2 unresolved, 1 commit since'],
    ],
    [{ ...base, verdict: { verdict: 'pass', summary: '', notChecked: null, at: 0, findings: 0, unresolved: 0, commitsSince: 0 } }, ['1 commit', '1 file touched', 'review passed']],
    [{ ...base, failingChecks: ['lint', 'unit'] }, ['1 commit', '1 file touched', 'failing: lint, unit']],
  ];
  for (const [entry, want] of cases) assert.deepEqual(review.queueFacts(entry), want);
  assert.equal(review.waited(120_000, 0), '2 minutes');
  assert.equal(review.waited(3_600_000, 0), '1 hour');
  assert.equal(review.waited(0, 5_000), '0 seconds', 'a clock behind the stamp does not go negative');
});

test('findings: open ones first by severity, each with what its comment said', () => {
  const findings = [
    { commentId: 'a', status: 'addressed', severity: 'blocker' },
    { commentId: 'b', status: 'open', severity: 'nit' },
    { commentId: 'c', kind: 'question', status: 'open' },
    { commentId: 'd', status: 'open', severity: 'blocker' },
    { commentId: 'e', status: 'open', severity: 'should_fix' },
  ];
  const added = (commentId, body, extra = {}) => ({ payload: { type: 'review_comment_added', commentId, body, file: null, line: null, endLine: null, ...extra } });
  const events = [
    { payload: { type: 'task_created', number: 1, title: 'x' } },
    added('a', 'A'),
    added('b', 'B', { file: 'src/x.ts', line: 3, endLine: 5 }),
    added('d', 'D', { file: 'src/y.ts', line: 7, endLine: 7 }),
    { payload: { type: 'review_comment_status_changed', commentId: 'a', status: 'addressed' } },
  ];
  const rows = review.findingRows(findings, review.reviewCommentTexts(events));
  assert.deepEqual(rows.map((r) => r.commentId), ['d', 'e', 'b', 'c', 'a']);
  assert.deepEqual(rows.map((r) => r.kind), ['change', 'change', 'change', 'question', 'change'], 'a finding without a kind is a change');
  assert.deepEqual(rows.map((r) => r.text?.body ?? null), ['D', null, 'B', null, 'A'], 'a comment whose event was not read has no text');
  assert.deepEqual(rows.map((r) => (r.text ? review.findingPlace(r.text) : null)), ['src/y.ts:7', null, 'src/x.ts:3-5', null, null]);
});

test('a commit list\'s repository name finds its path only when it is not in doubt', () => {
  const paths = ['/home/me/work/app', '/home/me/work/lib/', '/srv/other/lib'];
  const cases = [
    ['app', '/home/me/work/app'],
    ['/srv/other/lib', '/srv/other/lib'],
    ['lib', null],
    ['nothing', null],
  ];
  for (const [name, want] of cases) assert.equal(commit.repoPathOf(name, paths), want, name);
});

test('a sign-off sends each repository\'s tip and the fingerprint, or nothing without one', () => {
  const repo = (name, tip, fingerprint) => ({ whole: { repo: name, branch: 'b', base: 'main', hasChanges: true, files: [] }, point: 'p', tip, hasUncommitted: false, hunks: [], fingerprint });
  assert.deepEqual(review.signOffOf({ repos: [repo('/r', 'abc', ' v1:00ff ')] }), { tips: [{ repo: '/r', commit: 'abc' }], contentFingerprint: 'v1:00ff' });
  assert.deepEqual(review.signOffOf({ repos: [repo('/r', 'abc', 'v1:1'), repo('/s', 'def', 'v1:2')] }), {
    tips: [{ repo: '/r', commit: 'abc' }, { repo: '/s', commit: 'def' }],
    contentFingerprint: 'v1:1 v1:2',
  });
  assert.equal(review.signOffOf({ repos: [] }), null);
  assert.equal(review.signOffOf({ repos: [repo('/r', 'abc', '  ')] }), null);
  assert.equal(review.signOffOf({ repos: [repo('/r', 'abc', 'v1:1'), repo('/s', 'def', undefined)] }), null);
});

test('changes since review start from the latest sign-off of the whole', () => {
  const whole = (id, signedAt, commit) => ({ id, subject: { kind: 'whole' }, tips: [{ repo: '/r', commit }], contentFingerprint: 'v1', signedAt });
  const slice = { id: 's', subject: { kind: 'slice', taskId: 'x' }, tips: [{ repo: '/r', commit: 'slice' }], contentFingerprint: 'v1', signedAt: 99 };
  assert.deepEqual(review.reviewedTips([]), []);
  assert.deepEqual(review.reviewedTips([whole('a', 2, 'new'), whole('b', 1, 'old'), slice]), [{ repo: '/r', sha: 'new' }]);
  assert.deepEqual(review.reviewedTips([slice]), [], 'a slice\'s sign-off is not a review of the whole');
});

test('the plan on view is the newest proposed revision', () => {
  const r = (id, number, status) => ({ id, number, status, text: id, proposedAt: number });
  assert.equal(plan.planOnView([]), null);
  assert.equal(plan.planOnView([r('a', 1, 'superseded'), r('b', 2, 'approved')]), null);
  assert.equal(plan.planOnView([r('a', 3, 'proposed'), r('b', 2, 'proposed'), r('c', 4, 'set_aside')]).id, 'a');
});

test('hand-offs: each finding with its latest answer and whether it was reopened since', () => {
  const h = {
    id: 'h',
    handedAt: 0,
    findings: [
      { commentId: 'a', taskId: 't', body: 'A' },
      { commentId: 'b', taskId: 't', body: 'B' },
      { commentId: 'c', taskId: 't', body: 'C' },
    ],
    answers: [
      { commentId: 'a', answer: { kind: 'changed', summary: 'old' }, answeredAt: 1 },
      { commentId: 'a', answer: { kind: 'pushed_back', why: 'no' }, answeredAt: 5 },
      { commentId: 'b', answer: { kind: 'answered', text: 'yes' }, answeredAt: 2, reopened: { reply: 'r', at: 3 } },
    ],
  };
  assert.deepEqual(
    plan.handedRows(h).map((r) => [r.finding.commentId, r.answer, r.reopened]),
    [
      ['a', 'Pushed back: no', false],
      ['b', 'Answered: yes', true],
      ['c', null, false],
    ],
  );
});

test('the trigger board words what fires, what starts and the next fire', () => {
  const t = (source, extra = {}) => ({ id: 'x', name: 'n', description: '', enabled: true, source, target: { kind: 'start_task', taskId: 't' }, ...extra });
  const fmt = (ms) => `@${ms}`;
  const schedule = t({ kind: 'schedule', rule: 'every day at 9', timeZone: 'UTC' });
  const cases = [
    [sourceOf(t({ kind: 'manual' })), 'fired by hand'],
    [sourceOf(schedule), 'on the schedule "every day at 9" (UTC)'],
    [sourceOf(t({ kind: 'action', actionId: 'a', actionName: 'Deploy', on: 'failure' })), 'after a failed run of Deploy'],
    [sourceOf(t({ kind: 'action', actionId: 'a', actionName: '', on: 'either' })), 'after any run of an action'],
    [trig.nextFireWords(schedule, { triggerId: 'x', at: 10, skipped: null, description: '' }, false, fmt), 'next @10'],
    [trig.nextFireWords(schedule, { triggerId: 'x', at: 20, skipped: 10, description: '' }, false, fmt), 'next @20, the one of @10 skipped'],
    [trig.nextFireWords(schedule, { triggerId: 'x', at: 10, skipped: null, description: '' }, true, fmt), 'next @10, but all triggers are paused'],
    [trig.nextFireWords(schedule, undefined, false, fmt), 'no fire to come'],
    [trig.nextFireWords({ ...schedule, enabled: false }, { triggerId: 'x', at: 10, skipped: null, description: '' }, false, fmt), 'switched off'],
    [trig.nextFireWords(t({ kind: 'manual' }), undefined, false, fmt), 'fires when asked'],
    [
      trig.fireWords({ firedAt: 7, cause: 'manual', status: 'started', taskNumber: 4, taskTitle: 'Nightly' }, fmt),
      '@7 manual — started → #4 Nightly',
    ],
    [trig.fireWords({ firedAt: 7, cause: 'schedule', status: 'skipped', reason: 'the last run is still going' }, fmt), '@7 schedule — skipped: the last run is still going'],
  ];
  function sourceOf(x) {
    return trig.sourceWords(x);
  }
  for (const [got, want] of cases) assert.equal(got, want);
});

test('asks: each waiting question once, gone when answered anywhere, with the answers it takes', () => {
  const tool = (id, extra = {}) => ({ projectId: 'p', taskId: 't', requestId: id, toolName: 'Bash', toolInput: { command: 'rm -rf build' }, cwd: '/w', rule: 'Bash(rm:*)', humanOnly: false, autoAcceptable: true, crossTask: null, ...extra });
  const start = (id, extra = {}) => ({ projectId: 'p', taskId: 't', requestId: id, targetTaskId: 'u', targetTaskTitle: 'Write docs', reason: 'needs it', deferred: false, ...extra });
  const cases = [
    // what, events in turn, the request ids waiting after them
    ['a tool call and a start wait together', [['tool://approval-request', tool('a')], ['task://start-requested', start('b')]], ['a', 'b']],
    ['the same request told twice is one ask', [['tool://approval-request', tool('a')], ['tool://approval-request', tool('a')]], ['a']],
    ['answered, it goes', [['tool://approval-request', tool('a')], ['tool://approval-request', tool('c')], ['tool://approval-resolved', { requestId: 'a' }]], ['c']],
    ['a start ends with its own event', [['task://start-requested', start('b')], ['task://start-resolved', { requestId: 'b', projectId: 'p', taskId: 't' }]], []],
    ['a deferred start request waits on nobody', [['task://start-requested', start('b', { deferred: true })]], []],
    ['events without a request id, or of other kinds, change nothing', [['tool://approval-request', { toolName: 'Bash' }], ['task://updated', { requestId: 'x' }], ['tool://approval-request', null]], []],
  ];
  for (const [what, events, want] of cases) {
    let list = [];
    for (const [event, payload] of events) list = asks.nextAsks(list, event, payload);
    assert.deepEqual(list.map((a) => a.requestId), want, what);
  }
  const labels = (ask) => asks.askChoices(ask).map((c) => [c.label, c.args.decision, c.args.rule ?? null, c.args.auto ?? null]);
  const one = (event, payload) => asks.nextAsks([], event, payload)[0];
  assert.deepEqual(labels(one('tool://approval-request', tool('a'))), [
    ['Allow', 'allow', null, null],
    ['Allow and remember for this session', 'allow', true, null],
    ['Allow as accepted automatically', 'allow', null, true],
    ['Deny', 'deny', null, null],
  ]);
  // A call only the person may decide takes allow or deny alone; a write to another task may be remembered.
  assert.deepEqual(labels(one('tool://approval-request', tool('a', { humanOnly: true, autoAcceptable: false }))), [['Allow', 'allow', null, null], ['Deny', 'deny', null, null]]);
  const cross = one('tool://approval-request', tool('a', { autoAcceptable: false, toolName: 'mcp__calvorine__add_comment', toolInput: { task_id: 'u' }, crossTask: { taskId: 'u', intent: 'comment' } }));
  assert.deepEqual(labels(cross).map((l) => l[0]), ['Allow', 'Allow and remember for this session', 'Deny']);
  assert.equal(asks.askSummary(cross), 'mcp__calvorine__add_comment on another task (comment)');
  assert.equal(asks.askSummary(one('tool://approval-request', tool('a'))), 'Bash: rm -rf build');
  const startAsk = one('task://start-requested', start('b'));
  assert.deepEqual(asks.askChoices(startAsk).map((c) => [c.command, c.args.decision]), [['resolve_start_request', 'accept'], ['resolve_start_request', 'reject']]);
  assert.equal(asks.askSummary(startAsk), 'start “Write docs” — needs it');
});

test('an answer is shown as short lines of text: one per row or per field, ids left out', () => {
  const cases = [
    [null, ['Done.']],
    [[], ['None.']],
    ['calvorine/GRT-1-fix', ['calvorine/GRT-1-fix']],
    [3, ['3']],
    // A row is named by its title (or name, key, branch, path…), then a few short facts.
    [[{ id: 'x', taskId: 't', title: 'Fix <b>it</b>', bytes: 2048, dirty: true, nested: { a: 1 } }], ['Fix <b>it</b> — bytes 2048, dirty yes']],
    [[{ id: 'only-an-id' }], ['only-an-id']],
    [{ projectId: 'p', tasks: 4, since: null, repos: ['/a', '/b'], top: { name: 'x' } }, ['tasks: 4', 'repos: /a; /b', 'top: x']],
    [{ projectId: 'p' }, ['Done.']],
  ];
  for (const [value, want] of cases) assert.deepEqual(tools.answerLines(value), want, JSON.stringify(value));
  const many = Array.from({ length: 55 }, (_, i) => ({ name: `w${i}` }));
  const lines = tools.answerLines(many);
  assert.equal(lines.length, 51);
  assert.equal(lines.at(-1), '…and 5 more');
  assert.equal(tools.rowLine('x'.repeat(500)).length, 160, 'a long text is clipped');
  assert.equal(tools.rowLine('a\n\n b'), 'a b', 'a row is one line');
});

test('the fields of the settings and task pages are checked in the page\'s words', () => {
  for (const [text, ok] of [['octo/app', true], ['', true], ['  octo/app.js ', true], ['octo', false], ['https://github.com/octo/app', false], ['a/b/c', false]]) {
    assert.equal(tools.githubRepoError(text) === null, ok, text);
  }
  assert.deepEqual(tools.daysValue(''), { days: null });
  assert.deepEqual(tools.daysValue(' 3 '), { days: 3 });
  for (const bad of ['-1', '2.5', 'two', '99999']) assert.ok('error' in tools.daysValue(bad), bad);
});

test('a template is read back from its text, and only its parameters become arguments', () => {
  const t = { id: 'tp1', name: 'Weekly', description: '', projectId: 'p1', parameters: [{ name: 'topic', required: true }], task: { title: '{{ topic }}' }, subtasks: [], createdAt: 5, updatedAt: 6 };
  const back = tools.readTemplate(tools.templateText(t));
  assert.deepEqual(back, { template: t }, 'the stored fields come back unchanged');
  const cases = [
    ['{', /not valid JSON/],
    ['[]', /JSON object/],
    ['{"name": "  "}', /needs a name/],
    ['{"name": "x", "parameters": {}}', /parameters are a list/],
  ];
  for (const [text, want] of cases) assert.match(tools.readTemplate(text).error ?? '', want, text);
  assert.deepEqual(tools.readTemplate('{"name":"x"}').template.parameters, []);
  // The program stores a template as sent, so one begun on the page is saved under a fresh id.
  const begun = tools.readTemplate('{"name":"x"}').template;
  assert.equal(tools.templateToSave(begun, 'fresh-1').id, 'fresh-1');
  assert.equal(tools.templateToSave({ ...begun, id: '  ' }, 'fresh-1').id, 'fresh-1');
  assert.equal(tools.templateToSave(t, 'fresh-1').id, 'tp1', 'a stored id is kept');
  assert.deepEqual(tools.templateArguments(t, { topic: 'caching', other: 'dropped' }), { topic: 'caching' });
  assert.deepEqual(tools.templateArguments(t, { topic: '   ' }), {}, 'a blank argument is left out');
});

test('settings: a stored key is shown only as a mask, and what the fields accept', () => {
  const long = 'sk-ant-0123456789abcdefWXYZ';
  assert.equal(settings.maskKey(''), '');
  assert.ok(!settings.maskKey('short-secret').includes('secret'), 'a short key shows none of itself');
  assert.ok(settings.maskKey(long).endsWith('WXYZ') && !settings.maskKey(long).includes('0123'), 'a long key shows its last four only');
  assert.ok(!settings.keyLine(long).includes(long.slice(0, -4)));
  const keyLines = [
    // stored text, has-a-key answer, the line
    ['', undefined, 'No key is stored.'],
    ['', false, 'No key is stored.'],
    ['', true, 'An empty key is stored; the service will refuse it.'],
  ];
  for (const [key, has, want] of keyLines) assert.equal(settings.keyLine(key, has), want, `${key}/${has}`);

  const counts = [
    ['0', 0],
    [' 250 ', 250],
    ['4294967295', 4294967295],
    ['4294967296', null],
    ['-1', null],
    ['1.5', null],
    ['', null],
    ['12ms', null],
  ];
  for (const [text, want] of counts) {
    const got = settings.parseCount(text);
    assert.deepEqual('value' in got ? got.value : null, want, JSON.stringify(text));
  }
  assert.equal(settings.storedCount(-1), null, 'the getter answers -1 when nothing is stored');
  assert.equal(settings.storedCount(0), 0);

  const thresholds = [
    ['', { value: null }],
    ['0', { value: 0 }],
    ['10', { value: 10 }],
    ['11', 'error'],
    ['255', 'error'],
    ['7.5', 'error'],
  ];
  for (const [text, want] of thresholds) {
    const got = settings.parseThreshold(text);
    if (want === 'error') assert.ok('error' in got, text);
    else assert.deepEqual(got, want, text);
  }
});

test('a moved task names both ends; an attachment is read as text only when it is text', () => {
  const view = { projectKey: 'GRT', projectName: 'Greeter', number: 4, title: 'Say hi', state: 'in_progress', localProjectId: null };
  assert.deepEqual(tools.movedLines({ movedTo: null, movedFrom: null }), ['This task was never moved between projects.']);
  assert.deepEqual(tools.movedLines({ movedTo: view, movedFrom: { ...view, number: 9, state: null } }), [
    'Moved here from GRT-9 Say hi (Greeter)',
    'Moved to GRT-4 Say hi (Greeter, in progress)',
  ]);
  const enc = new TextEncoder();
  const cases = [
    [enc.encode('plain <b>text</b>\n'), 'plain <b>text</b>\n'],
    [enc.encode('héllo ✓'), 'héllo ✓'],
    [new Uint8Array([0x68, 0x00, 0x69]), null],
    [new Uint8Array([0xff, 0xfe, 0x41]), null],
  ];
  for (const [bytes, want] of cases) {
    const got = tools.attachmentText(bytes);
    assert.deepEqual('text' in got ? got.text : null, want, String(bytes));
  }
});

test('a Review session\u2019s status: spend, verdict, and each answer on one clipped line', () => {
  const base = { costUsd: 0.5, answers: [], verdict: null };
  assert.deepEqual(review.sessionStatusLines(base), ['Spent $0.50 so far.', 'No answer yet.']);
  const long = 'word '.repeat(100);
  const lines = review.sessionStatusLines({
    costUsd: 1.234,
    verdict: { verdict: 'pass', summary: 'looks right' },
    answers: [
      { id: 'a', text: 'It reads\n  the <b>config</b>', at: 1, context: { file: 'src/a.rs' } },
      { id: 'b', text: long, at: null, context: null },
    ],
  });
  assert.deepEqual(lines.slice(0, 3), ['Spent $1.23 so far.', 'Verdict: pass — looks right', 'Answer (about src/a.rs): It reads the <b>config</b>']);
  assert.ok(lines[3].length <= 'Answer: '.length + 200 && lines[3].endsWith('…'), lines[3]);
});

test('a Review session\u2019s status names its impact: pending, nothing reached, or the lists without the agent\u2019s guide', () => {
  const base = { costUsd: 0, answers: [], verdict: null };
  const impact =
    'Impact \u2014 what the index says these Changes may reach. Read the diff with `get_scope_diff`.\n\n' +
    '`repo`: 1 changed definition(s) or file(s); what they reach, most confident first:\nCallers:\n' +
    '- `escape` in `src/lib.rs:178` \u2014 reaches `escape_into` (confidence 0.95)';
  const cases = [
    [{ ...base }, []],
    [{ ...base, impactReady: false, impact: null }, ['Impact: still being read from the code index.']],
    [{ ...base, impactReady: true, impact: null }, ['Impact: the code index finds nothing these Changes reach.']],
    [{ ...base, impactReady: true, impact }, ['Impact:', '`repo`: 1 changed definition(s) or file(s); what they reach, most confident first:',
      'Callers:', '- `escape` in `src/lib.rs:178` \u2014 reaches `escape_into` (confidence 0.95)']],
  ];
  for (const [status, want] of cases) {
    assert.deepEqual(review.impactLines(status), want, JSON.stringify(status));
    assert.deepEqual(review.sessionStatusLines(status).slice(1, 1 + want.length), want);
  }
});

test('circuit figures: the counts that happened, and only the nodes a run reached', () => {
  const none = { circuitId: 'c', runs: 0, succeeded: 0, failed: 0, canceled: 0, live: 0, onEarlier: 0, nodes: [] };
  assert.equal(circuits.headline(none), 'Never run here.');
  assert.equal(circuits.headline({ ...none, live: 1 }), '0 finished runs, 1 running now.');
  const node = (id, over) => ({ nodeId: id, reached: 0, succeeded: 0, failed: 0, failedRoot: 0, reasons: [], ...over });
  const c = {
    ...none,
    runs: 3,
    succeeded: 2,
    failed: 1,
    breaksMost: { nodeId: 'tests', runs: 1 },
    nodes: [
      node('agent', { reached: 3, succeeded: 3, duration: { samples: 3, medianMs: 61_000, p90Ms: 90_000 }, spend: { usd: 1.5, runs: 3 } }),
      node('tests', { reached: 3, succeeded: 2, failed: 1, reasons: [{ code: 'exit', reason: 'tests failed', count: 1 }] }),
      node('on_failure', { reached: 0 }),
    ],
  };
  assert.deepEqual(circuits.nodeLines(c), [
    '3 finished runs, 2 succeeded, 1 failed; breaks most at tests (1 run).',
    'agent: reached in 3 runs, 3 succeeded, 0 failed, median 61 s, $1.50 spent',
    'tests: reached in 3 runs, 2 succeeded, 1 failed; most often: tests failed (1)',
  ]);
});

test('code references: where each points now, or that it no longer holds', () => {
  const ref = (over) => ({ repo: 'app', path: 'src/a.rs', symbol: null, stale: false, isDir: false, line: null, currentPath: null, ...over });
  assert.deepEqual(tools.codeRefLines([]), ['The task has no code reference.']);
  assert.deepEqual(
    tools.codeRefLines([
      ref({ symbol: 'parse', line: 12 }),
      ref({ stale: true }),
      ref({ symbol: 'parse', currentPath: 'src/b.rs', line: 3 }),
      ref({ path: 'src', isDir: true }),
      ref({}),
    ]),
    ['app/src/a.rs parse: line 12', 'app/src/a.rs: no longer there', 'app/src/a.rs parse: moved to src/b.rs:3', 'app/src: a folder', 'app/src/a.rs: still there'],
  );
});

test('house rules: edits checked before they are sent, scopes in words, and the files that can take them', () => {
  const base = { id: 'r1', text: 'Run the migration check', repos: [], paths: [], status: 'candidate', home: 'prompt', audience: 'agents', evidence: '', position: 3, createdAt: 7, updatedAt: 9 };
  const cases = [
    // text typed, what the page says is wrong (null: it may be sent)
    ['  ', 'Give the rule its text.'],
    ['x'.repeat(500), null],
    ['x'.repeat(501), 'A rule has 500 characters at most; this one has 501.'],
    // Characters, not UTF-16 units: an emoji is one.
    ['\u{1F600}'.repeat(500), null],
    ['  ' + 'y'.repeat(500) + '  ', null],
  ];
  for (const [text, want] of cases) assert.equal(rules.textProblem(text), want, text.slice(0, 20));

  assert.deepEqual(rules.parseList(' core, web ,\ncore,, '), ['core', 'web']);
  assert.deepEqual(['/w/core', '/w/web/', '/', 'a/..'].map(rules.repoName), ['core', 'web', 'repo', 'repo']);

  const lines = [
    [{ ...base, stale: false }, 'In every repository'],
    [{ ...base, repos: ['core'], paths: ['db', 'src/x'], stale: true }, 'In core, under db, src/x — stale: its repository or paths are gone'],
    [{ ...base, repos: ['core'], home: 'repo', stale: false }, 'In core; written into the repository\u2019s file'],
    [{ ...base, audience: 'steward', stale: false }, 'For the Steward'],
  ];
  for (const [row, want] of lines) assert.equal(rules.scopeLine(row), want);

  // Sent back whole, without the listing's flag; an edit keeps the place and times.
  const row = { ...base, stale: true };
  assert.deepEqual(rules.withStatus(row, 'accepted'), { ...base, status: 'accepted' });
  assert.equal('stale' in rules.withStatus(row, 'dismissed'), false);
  assert.deepEqual(rules.edited(row, { text: ' New text ', repos: 'core, core', paths: 'db\n' }), { ...base, text: 'New text', repos: ['core'], paths: ['db'] });
  const fresh = rules.newRule('n1', { text: 'Mine', repos: '', paths: 'src' });
  assert.deepEqual([fresh.id, fresh.status, fresh.home, fresh.audience, fresh.paths], ['n1', 'accepted', 'prompt', 'agents', ['src']]);

  const accepted = (text, repos, extra = {}) => ({ ...base, id: text, text, repos, status: 'accepted', ...extra });
  const all = [
    accepted('core only', ['core']),
    accepted('core and an unknown', ['core', 'nosuch']),
    accepted('both', ['core', 'web']),
    accepted('everywhere', []),
    accepted('web, steward', ['web'], { audience: 'steward' }),
    { ...base, id: 'c', repos: ['web'] },
  ];
  assert.deepEqual(rules.writableRepos(all, ['core', 'web']), [{ repo: 'core', rules: 2 }]);
  assert.deepEqual(rules.writableRepos([accepted('everywhere', [])], ['core']), [{ repo: 'core', rules: 1 }]);
  assert.deepEqual(rules.writableRepos(all, []), []);
});

test('an update check, download and install are told in the page words', () => {
  assert.deepEqual(settings.updateCheckLines({ available: false, currentVersion: '0.1.0' }), ['No update: 0.1.0 is the latest release.']);
  assert.deepEqual(
    settings.updateCheckLines({ available: true, currentVersion: '0.1.0', version: '0.2.0', notes: 'Faster boards', date: '2026-12-30T00:00:00Z' }),
    ['Version 0.2.0 is available (this is 0.1.0).', 'Released 2026-12-30.', 'Faster boards'],
  );
  // A release without notes or a date says only its version.
  assert.deepEqual(settings.updateCheckLines({ available: true, currentVersion: '0.1.0', version: '0.2.0', notes: '', date: '' }), [
    'Version 0.2.0 is available (this is 0.1.0).',
  ]);
  assert.deepEqual(settings.updateDownloadLines({ version: '0.2.0', bytes: 3 * 1024 * 1024 }), [
    'Version 0.2.0 downloaded (3.0 MiB) and its signature verified. Install it to use it.',
  ]);
  assert.deepEqual(settings.updateInstallLines({ version: '0.2.0', path: '/home/me/bin/calvorine' }), [
    'Version 0.2.0 is installed at /home/me/bin/calvorine. Restart Calvorine to run it.',
  ]);
});

test('the updates section learns from its opening check whether the build has a feed', () => {
  // Without a feed: the program's sentence once, as a sentence, and no buttons.
  assert.deepEqual(settings.updateFeed({ error: 'this build has no update feed: it is updated the way it was installed' }), {
    feed: false,
    sentence: 'This build has no update feed: it is updated the way it was installed.',
  });
  // A feed that answered: its buttons stay, with what the check found.
  assert.deepEqual(settings.updateFeed({ value: { available: false, currentVersion: '0.1.0' } }), {
    feed: true,
    lines: ['No update: 0.1.0 is the latest release.'],
  });
  // A feed that could not be read now keeps its buttons to try again with, and says nothing yet.
  assert.deepEqual(settings.updateFeed({ error: 'network error: could not connect' }), { feed: true, lines: [] });
});
