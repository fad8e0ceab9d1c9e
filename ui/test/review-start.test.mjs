// What the review starts and the trigger form send: the circuit's one-key form, the run's request,
// the agent choice, the slices one can sign off, the records of one task, and a trigger's
// definition from the form and back.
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

let rs, trig;
before(async () => {
  [rs, trig] = await Promise.all([load('src/reviewStartModel.ts'), load('src/triggerModel.ts')]);
});

test('a review run names a saved circuit by id, and the built-in panel by its one key', () => {
  assert.deepEqual(rs.circuitRefOf('c-1'), { id: 'c-1' });
  assert.deepEqual(rs.circuitRefOf(''), { panel: {} });
});

test('a review request keeps the program\'s aspect order and leaves out what was not given', () => {
  const none = { harness: '', model: '', effort: '' };
  const cases = [
    [{ aspects: [], depth: '', nits: false, instructions: '   ' }, none, { nits: false }],
    [
      { aspects: ['tests', 'security', 'correctness'], depth: 'deep', nits: true, instructions: '  look at the parser ' },
      { harness: 'codex', model: ' gpt-5 ', effort: '' },
      { nits: true, aspects: ['correctness', 'security', 'tests'], depth: 'deep', instructions: 'look at the parser', harness: 'codex', model: 'gpt-5' },
    ],
    [{ aspects: ['nonsense'], depth: '', nits: false, instructions: '' }, { harness: '', model: '', effort: 'high' }, { nits: false, effort: 'high' }],
  ];
  for (const [form, choice, want] of cases) assert.deepEqual(rs.reviewRequestOf(form, choice), want);
});

test('the map question is sent as typed, blank question included, for the program to judge', () => {
  assert.deepEqual(rs.askMapAction(' the store ', '', '  '), { ask_map: { about: 'the store', context: '', question: '  ' } });
});

test('slices group by their task across repositories, and one without a fingerprint cannot be signed', () => {
  const repo = (name, slices) => ({ whole: { repo: name }, tip: 't', hunks: [], slices });
  const changes = {
    repos: [
      repo('app', [
        { taskId: 'A', merge: 'm1', fingerprint: ' fa ' },
        { taskId: 'B', merge: 'm2', fingerprint: '' },
      ]),
      repo('lib', [
        { taskId: 'A', merge: 'm3', fingerprint: 'fb' },
        { taskId: 'C', merge: 'm4', fingerprint: 'fc' },
      ]),
      repo('docs', undefined),
    ],
  };
  assert.deepEqual(rs.sliceSignOffs(changes), [
    { taskId: 'A', tips: [{ repo: 'app', commit: 'm1' }, { repo: 'lib', commit: 'm3' }], contentFingerprint: 'fa fb' },
    { taskId: 'C', tips: [{ repo: 'lib', commit: 'm4' }], contentFingerprint: 'fc' },
  ]);
});

test('a slice counts as signed by the latest sign-off of that slice, current only at the same merges and fingerprint', () => {
  const slice = { taskId: 'A', tips: [{ repo: 'app', commit: 'm1' }, { repo: 'lib', commit: 'm3' }], contentFingerprint: 'fa fb' };
  const off = (id, subject, signedAt, tips = slice.tips, contentFingerprint = slice.contentFingerprint) =>
    ({ id, subject, tips, contentFingerprint, signedAt });
  const ofA = { kind: 'slice', taskId: 'A' };
  const cases = [
    ['nobody signed', [], null],
    ['the whole and another task\'s slice do not count', [off('1', { kind: 'whole' }, 5), off('2', { kind: 'slice', taskId: 'B' }, 6)], null],
    ['the same merges in another order', [off('1', ofA, 5, [...slice.tips].reverse())], { signedAt: 5, current: true }],
    ['the latest decides, not the list order', [off('2', ofA, 9), off('1', ofA, 5, [{ repo: 'app', commit: 'old' }])], { signedAt: 9, current: true }],
    ['an older merge commit', [off('1', ofA, 5), off('2', ofA, 9, [{ repo: 'app', commit: 'm0' }, { repo: 'lib', commit: 'm3' }])], { signedAt: 9, current: false }],
    ['one repository fewer', [off('1', ofA, 5, [{ repo: 'app', commit: 'm1' }])], { signedAt: 5, current: false }],
    ['another fingerprint', [off('1', ofA, 5, slice.tips, 'fa fc')], { signedAt: 5, current: false }],
  ];
  for (const [name, signOffs, want] of cases) assert.deepEqual(rs.sliceSigned(signOffs, slice), want, name);
});

test('tours and probe checks of one task keep the program\'s order; other subjects are left out', () => {
  const rows = [
    { id: '1', subject: { kind: 'task', id: 'T' }, recordedAt: 5 },
    { id: '2', subject: { kind: 'initiative', id: 'T' }, recordedAt: 9 },
    { id: '3', subject: { kind: 'task', id: 'U' }, recordedAt: 7 },
    { id: '4', subject: { kind: 'task', id: 'T' }, recordedAt: 8 },
  ];
  assert.deepEqual(rs.recordsOfTask(rows, 'T').map((r) => r.id), ['1', '4']);
  const cases = [
    [{ repo: 'app', path: 'src/a.ts', range: { start: 3, end: 9 }, note: '' }, 'app/src/a.ts:3-9'],
    [{ path: 'b.ts', range: { start: 4, end: 4 }, note: '' }, 'b.ts:4'],
  ];
  for (const [stop, want] of cases) assert.equal(rs.stopPlace(stop), want);
  assert.equal(rs.probeTally([{ verdict: 'holds' }, { verdict: 'does_not_hold' }, { verdict: 'holds' }]), '2 hold, 1 do not hold');
  assert.equal(rs.probeTally([]), 'no places');
});

test('a trigger form becomes the definition the program reads, and an edited trigger comes back as it was', () => {
  const form = {
    ...trig.emptyTriggerForm('t-1', 'Europe/Oslo'),
    name: 'Nightly',
    rule: 'every day at 2am',
    target: 'make_task',
    templateId: 'tpl',
    arguments: 'area=parser\n\nnote=a=b\nflag',
  };
  assert.deepEqual(trig.triggerOfForm(form, 'p'), {
    id: 't-1',
    projectId: 'p',
    name: 'Nightly',
    description: '',
    enabled: true,
    source: { kind: 'schedule', rule: 'every day at 2am', timeZone: 'Europe/Oslo' },
    target: { kind: 'make_task', templateId: 'tpl' },
    circuitId: null,
    arguments: { area: 'parser', note: 'a=b', flag: '' },
    allowOverlap: false,
    createdAt: 0,
  });
  const stored = {
    id: 't-2', projectId: 'p', name: 'After deploy', description: 'd', enabled: false,
    source: { kind: 'action', actionId: 'a1', actionName: 'Deploy', on: 'failure' },
    target: { kind: 'start_task', taskId: 'task-9' }, circuitId: 'c', arguments: {}, allowOverlap: true,
    createdAt: 11, updatedAt: 12, armedAt: null,
  };
  const back = trig.triggerOfForm(trig.formOfTrigger(stored), 'p');
  const { updatedAt, armedAt, ...kept } = stored;
  assert.deepEqual(back, kept);
});

test('a field\'s findings include those about its parts, and no other field\'s', () => {
  const issues = [
    { message: 'a', blocking: true, field: 'name' },
    { message: 'b', blocking: true, field: 'source.rule' },
    { message: 'c', blocking: false, field: 'sourceless' },
    { message: 'd', blocking: true },
  ];
  assert.deepEqual(trig.issuesAt(issues, 'source').map((i) => i.message), ['b']);
  assert.deepEqual(trig.issuesAt(issues, 'name').map((i) => i.message), ['a']);
});
