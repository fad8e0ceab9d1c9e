// The initiative page's readings behind its ending, shaping, Changes and rebase controls: what fits
// each state, what an answer says, keeping an agent's draft command by command, the findings' words,
// and the fingerprint a sign-off sends, fed as the program feeds it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let ini;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/initiativeModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  ini = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

test('each state offers only the moves and endings that fit it', () => {
  const cases = [
    // state, set_initiative_state moves, mark reached, abandon, accept a claim
    ['draft', ['active', 'paused'], false, true, false],
    ['active', ['draft', 'paused'], true, true, false],
    ['paused', ['draft', 'active'], true, true, false],
    ['claimed', [], false, true, true],
    ['reached', [], false, false, false],
    ['abandoned', [], false, false, false],
  ];
  for (const [state, moves, markReached, abandon, acceptClaim] of cases) {
    assert.deepEqual(ini.stateMoves(state), moves, state);
    assert.deepEqual(ini.endingActs(state), { markReached, abandon, acceptClaim }, state);
  }
});

test('reaching and abandoning answers read as what happened to the branch and the members', () => {
  assert.deepEqual(ini.markedReachedLines({ initiative: {}, keptWorkspace: null }), ['Reached. Its branch stays as it is; nothing was merged.']);
  assert.deepEqual(ini.markedReachedLines({ initiative: {}, keptWorkspace: 'the worktree at /w/api has uncommitted changes (a.txt)' }), [
    'Reached. Its branch stays as it is; nothing was merged.',
    'Its worktrees here were kept: the worktree at /w/api has uncommitted changes (a.txt)',
  ]);
  const cases = [
    [
      { landing: null, keptBranch: 'inw-initiative-three-1a2b3c', canceled: ['t1'], released: ['t2', 't3'], warnings: ['#3 is running, so its branch is still on inw-initiative-three-1a2b3c — change its base branch once it stops'] },
      ['Abandoned.', 'Its worktrees here were removed; the branch inw-initiative-three-1a2b3c stays.', '1 task its Steward filed canceled.', '2 tasks taken out of it and kept.',
        '#3 is running, so its branch is still on inw-initiative-three-1a2b3c — change its base branch once it stops'],
    ],
    [
      { landing: { outcome: 'landed', repos: [{ repo: 'api', base: 'main', sha: 'abcdef0123', shortSha: 'abcdef0' }] }, keptBranch: null, canceled: [], released: [], warnings: [] },
      ['Abandoned.', 'api: merged into main at abcdef0'],
    ],
    // Blocked, it was not abandoned at all: the page must not say it was.
    [
      { landing: { outcome: 'blocked', message: 'api: the rebase onto main stopped on a conflict in a.txt', refresh: [], landed: [] }, keptBranch: null, canceled: [], released: [], warnings: [] },
      ['Not abandoned: landing what is there was blocked.', 'api: the rebase onto main stopped on a conflict in a.txt'],
    ],
  ];
  for (const [answer, want] of cases) assert.deepEqual(ini.abandonedLines(answer), want);
});

test("an agent rebase's end says why nothing followed or what the retried operation did, and retries what was blocked", () => {
  assert.deepEqual(ini.rebaseEndLines({ error: 'Rebase with AI was stopped, so the merge was not tried again.' }), ['Rebase with AI was stopped, so the merge was not tried again.']);
  assert.deepEqual(ini.rebaseEndLines({ landing: { outcome: 'landed', repos: [] } }), ['Reached. There was nothing to merge on this machine.']);
  assert.deepEqual(ini.rebaseEndLines({ refreshed: { repos: [{ repo: 'api', base: 'main', outcome: 'rebased' }], members: [] } }), ['api: rebased onto main']);
  const blockedRefresh = { repos: [{ repo: 'api', base: 'main', outcome: 'up_to_date' }, { repo: 'web', base: 'main', outcome: 'blocked' }], members: [] };
  assert.equal(ini.blockedRetry(blockedRefresh, null), 'refresh');
  assert.equal(ini.blockedRetry(null, { outcome: 'blocked', message: 'm', refresh: [], landed: [] }), 'land');
  assert.equal(ini.blockedRetry({ repos: [{ repo: 'api', base: 'main', outcome: 'rebased' }], members: [] }, null), null);
  assert.equal(ini.blockedRetry(null, { outcome: 'landed', repos: [] }), null);
});

test('a shaping run id is what the program accepts, and blank words are not sent', () => {
  const ids = new Set(Array.from({ length: 50 }, () => ini.shapeRunId()));
  assert.equal(ids.size, 50);
  for (const id of ids) assert.match(id, /^[A-Za-z0-9_-]{1,64}$/);
  // Even a random source at its very top stays inside the alphabet.
  assert.match(ini.shapeRunId(() => 0.9999999), /^shape-[0-9a-z]{12}$/);
  const parts = { goal: true, criteria: false, tasks: true };
  assert.deepEqual(ini.shapeArgs('  ', parts, null, 'ignored without a draft'), { parts, intent: null, previous: null, feedback: null });
  const previous = { goal: 'G', criteria: [], tasks: [] };
  assert.deepEqual(ini.shapeArgs(' Faster sums ', parts, previous, ' fewer tasks '), { parts, intent: 'Faster sums', previous, feedback: 'fewer tasks' });
});

test('a draft lists its parts, each task with the earlier tasks it waits for', () => {
  const shape = {
    name: 'Faster sums',
    goal: 'Summing takes one pass.',
    criteria: [{ kind: 'command', command: 'make bench' }, { kind: 'judged', sentence: 'No second pass remains.' }],
    tasks: [
      { title: 'Measure', description: '', dependsOn: [] },
      { title: 'Fuse the loops', description: 'd', dependsOn: [0, 5], model: 'sonnet', effort: 'low' },
    ],
    notes: 'Assumes one crate.',
  };
  assert.deepEqual(ini.shapeLines(shape), [
    'Name: Faster sums',
    'Goal: Summing takes one pass.',
    'Criterion: run: make bench',
    'Criterion: No second pass remains.',
    'Task 1: Measure',
    'Task 2: Fuse the loops (after 1) — sonnet · low',
    'Notes: Assumes one crate.',
  ]);
  assert.deepEqual(ini.shapeLines({ criteria: [], tasks: [] }), ['The draft is empty.']);
});

test("a pass without a draft points at the agent's last words only when it said something", () => {
  const said = (events) => events.reduce(ini.shapeWordsAfter, { current: '', last: '' }).last;
  // Streamed text joins into its block; a tool call closes it, and an empty block after it keeps the one before.
  assert.equal(said([{ event: 'text', value: 'I read ' }, { event: 'text', value: 'the README.' }]), 'I read the README.');
  assert.equal(said([{ event: 'text', value: 'First look.' }, { event: 'tool_input', value: 'ls' }, { event: 'text', value: '' }]), 'First look.');
  assert.equal(said([{ event: 'text', value: 'First.' }, { event: 'tool', value: 'Bash' }, { event: 'text', value: 'Then nothing fits.' }]), 'Then nothing fits.');
  assert.equal(said([{ event: 'tool_output', value: 'README.md' }, { event: 'text', value: '  ' }]), '');
  const noDraft = 'The agent finished without submitting a draft. Its last words are above — try again, or say more about what you are after.';
  assert.deepEqual(ini.shapeRefusal(noDraft, 'Nothing here to draft.'), { text: noDraft, words: 'Nothing here to draft.' });
  const silent = ini.shapeRefusal(noDraft, '');
  assert.equal(silent.words, null);
  assert.doesNotMatch(silent.text, /above/);
  assert.match(silent.text, /ended without saying anything/);
  // Any other refusal is the program's as it is.
  assert.deepEqual(ini.shapeRefusal('Stopped before it had a draft.', ''), { text: 'Stopped before it had a draft.', words: null });
});

test('keeping a draft sets what was asked for, files the tasks as members in order, and stops at a refusal', async () => {
  const base = { projectId: 'p1', initiativeId: 'i1' };
  const shape = {
    goal: 'One pass.',
    criteria: [{ kind: 'check', check: 'unit' }],
    tasks: [
      { title: 'A', description: 'do a', dependsOn: [] },
      { title: 'B', description: '  ', dependsOn: [0, 1] },
    ],
  };
  const calls = [];
  let n = 0;
  const call = async (command, args) => {
    calls.push([command, args]);
    if (command === 'create_task') return { value: { id: `t${++n}` } };
    return { value: null };
  };
  const kept = await ini.keepShape(base, shape, { goal: true, criteria: true, tasks: true }, call);
  assert.deepEqual(kept, { lines: ['The goal is set.', '1 success criterion set.', '2 tasks filed as members.'], refused: null });
  assert.deepEqual(calls, [
    ['set_initiative_goal', { ...base, goal: 'One pass.' }],
    ['set_initiative_criteria', { ...base, criteria: shape.criteria }],
    ['create_task', { projectId: 'p1', title: 'A' }],
    ['set_description', { projectId: 'p1', taskId: 't1', description: 'do a' }],
    ['set_initiative', { projectId: 'p1', taskId: 't1', initiative: 'i1' }],
    ['create_task', { projectId: 'p1', title: 'B' }],
    ['set_initiative', { projectId: 'p1', taskId: 't2', initiative: 'i1' }],
    // Only an earlier task: a task never waits for itself or a later one.
    ['add_dependency', { projectId: 'p1', taskId: 't2', dependsOn: 't1' }],
  ]);

  // Parts not asked for are left alone even when the draft holds them; a refusal ends it there.
  calls.length = 0;
  const refusing = async (command, args) => {
    calls.push([command, args]);
    return command === 'create_task' ? { error: 'a task needs a title' } : { value: null };
  };
  const half = await ini.keepShape(base, shape, { goal: false, criteria: true, tasks: true }, refusing);
  assert.deepEqual(half, { lines: ['1 success criterion set.'], refused: 'a task needs a title' });
  assert.deepEqual(calls.map((c) => c[0]), ['set_initiative_criteria', 'create_task']);
});

test("findings read their words from the initiative's history and say where and how serious", () => {
  const ev = (type, payload) => ({ id: payload.commentId ?? 'x', timestamp: 1, actor: { kind: 'user' }, payload: { type, ...payload } });
  const texts = ini.findingTexts([
    ev('initiative_review_comment_added', { commentId: 'c1', body: 'Name the constant.', file: 'src/a.rs', line: 4, endLine: 9 }),
    ev('initiative_review_comment_added', { commentId: 'c2', body: 'Why two passes?', file: null, line: null }),
    // A task's finding is not the initiative's.
    ev('review_comment_added', { commentId: 'c3', body: 'elsewhere' }),
  ]);
  assert.deepEqual([...texts.keys()], ['c1', 'c2']);
  const cases = [
    [{ commentId: 'c1', status: 'open', severity: 'blocker' }, 'Blocker at src/a.rs:4-9: Name the constant.'],
    [{ commentId: 'c2', status: 'open', kind: 'question' }, 'Question: Why two passes?'],
    [{ commentId: 'c9', status: 'dismissed', severity: 'nit' }, 'Nit: (its words were not read)'],
  ];
  for (const [f, want] of cases) assert.equal(ini.findingLine(f, texts.get(f.commentId)), want);
});

test('the newest sign-off counts, and it is current only while the fingerprint is the same', () => {
  const offs = [
    { id: 'a', contentFingerprint: 'v1:new', signedAt: 20 },
    { id: 'b', contentFingerprint: 'v1:old', signedAt: 10 },
  ];
  assert.equal(ini.signedOffNow([], 'v1:new'), null);
  assert.deepEqual(ini.signedOffNow(offs, 'v1:new'), { signedAt: 20, current: true });
  assert.deepEqual(ini.signedOffNow(offs, 'v1:old'), { signedAt: 20, current: false });
  assert.deepEqual(ini.signedOffNow(offs, null), { signedAt: 20, current: false });
});

test("a sign-off's fingerprint feeds what the program feeds: paths, statuses, header facts and changed lines", async () => {
  assert.equal(await ini.contentFingerprint([]), 'v1:e3b0c44298fc1c149afbf4c8996fb924');
  const diff = [
    'diff --git a/a.txt b/a.txt',
    'index 1111111..2222222 100644',
    '--- a/a.txt',
    '+++ b/a.txt',
    '@@ -1,3 +1,3 @@',
    ' kept',
    '-old',
    '+new',
    '\\ No newline at end of file',
    '',
  ].join('\n');
  const fed = 'file\0a.txt\0M\0hunk\0-old\n+new\n';
  const want = 'v1:' + createHash('sha256').update(fed).digest('hex').slice(0, 32);
  assert.equal(await ini.contentFingerprint([{ path: 'a.txt', status: 'M', diff }]), want);
  // The same edits at other lines, with other context and CRLF endings, are the same content.
  const moved = diff.replace('@@ -1,3 +1,3 @@', '@@ -40,4 +40,4 @@').replace(' kept', ' other\n more').replace(/\n/g, '\r\n');
  assert.equal(await ini.contentFingerprint([{ path: 'a.txt', status: 'M', diff: moved }]), want);
  // A rename's header line and a binary file's index line are part of the content.
  const renamed = 'diff --git a/a b/b\nsimilarity index 90%\nrename from a\nrename to b\n';
  assert.equal(await ini.contentFingerprint([{ path: 'b', status: 'R', diff: renamed }]),
    'v1:' + createHash('sha256').update('file\0b\0R\0rename from a\nrename to b\n').digest('hex').slice(0, 32));
  const binary = 'diff --git a/p.png b/p.png\nindex 1..2 100644\nBinary files a/p.png and b/p.png differ\n';
  assert.equal(await ini.contentFingerprint([{ path: 'p.png', status: 'M', diff: binary }]),
    'v1:' + createHash('sha256').update('file\0p.png\0M\0index 1..2 100644\nBinary files a/p.png and b/p.png differ\n').digest('hex').slice(0, 32));
});
