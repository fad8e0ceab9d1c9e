// The words the code map and the review make of the code index's further answers: ways in to a
// definition, a change's contract delta, who wrote lines and modules, an agent's trail, and a quick
// question's answer as its events arrive.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/codeIntelModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const hop = (name, path, line, extra = {}) => ({ path, name, kind: 'function', line, endLine: line + 3, link: null, confidence: 1, entry: null, ...extra });

test('a trace reads as its ways in, where each starts, how sure, and what was left out', () => {
  const trace = {
    target: hop('adler32_slice', 'src/lib.rs', 170),
    paths: [
      { hops: [hop('main', 'src/main.rs', 1, { entry: { kind: 'main' } }), hop('run', 'src/run.rs', 4, { confidence: 0.5 }), hop('adler32_slice', 'src/lib.rs', 170)], outermost: 'entry', weakest: 0.5, cost: 1, also: [hop('serve', 'src/web.rs', 9)], alsoMore: 2 },
      { hops: [hop('handler', 'src/web.rs', 30, { entry: { kind: 'frameworkGlue', framework: 'axum', rule: 'axum-route' } }), hop('adler32_slice', 'src/lib.rs', 170)], outermost: 'entry', weakest: 1, cost: 0, also: [], alsoMore: 0 },
      { hops: [hop(null, 'build.rs', 1), hop('adler32_slice', 'src/lib.rs', 170)], outermost: 'topLevel', weakest: 1, cost: 0, also: [], alsoMore: 0 },
    ],
    others: 1,
    note: null,
  };
  assert.deepEqual(m.traceLines(trace), [
    'main → run → adler32_slice (src/main.rs:1): starts at the entry point, 50% sure at its weakest step; also from serve and 2 more.',
    'handler → adler32_slice (src/web.rs:30): starts at an entry point of axum (rule axum-route).',
    'build.rs → adler32_slice (build.rs:1): starts in the top-level code of build.rs.',
    '1 more way in not shown.',
  ]);
  const alone = { target: hop('lonely', 'src/a.rs', 3), paths: [{ hops: [hop('lonely', 'src/a.rs', 3)], outermost: 'none', weakest: 1, cost: 0, also: [], alsoMore: 0 }], others: 0, note: 'Nothing calls this and no entry point covers it: no entry point above it that the index knows of.' };
  assert.deepEqual(m.traceLines(alone), ['lonely (src/a.rs:3): starts at lonely, which nothing calls.', alone.note]);
  // No definition at the place: only the index's note.
  assert.deepEqual(m.traceLines({ target: null, paths: [], others: 0, note: 'The index has no definition at src/a.rs:99.' }), ['The index has no definition at src/a.rs:99.']);
  assert.deepEqual(m.traceLines({ target: null, paths: [], others: 0, note: null }), ['The index found no way in.']);
});

test('the changed definitions are traced once each, at most twenty, and each answer is named', () => {
  const changed = [
    { path: 'src/lib.rs', name: 'a', line: 3 },
    { path: 'src/lib.rs', name: 'a', line: 3 },
    { path: 'src/lib.rs', name: 'whole', line: 0 },
    ...Array.from({ length: 30 }, (_, i) => ({ path: 'src/many.rs', name: `f${i}`, line: i + 1 })),
  ];
  const targets = m.traceTargets(changed);
  assert.equal(targets.length, m.MOST_TRACED);
  assert.deepEqual(targets.slice(0, 2), [{ path: 'src/lib.rs', line: 3, name: 'a' }, { path: 'src/many.rs', line: 1, name: 'f0' }]);

  const asked = [{ path: 'src/lib.rs', line: 3, name: 'a' }, { path: 'src/lib.rs', line: 40, name: 'gone' }, { path: 'src/lib.rs', line: 9, name: 'alone' }];
  const traces = [
    { target: hop('a', 'src/lib.rs', 3), paths: [{ hops: [hop('main', 'src/main.rs', 1, { entry: { kind: 'main' } }), hop('a', 'src/lib.rs', 3)], outermost: 'entry', weakest: 1, cost: 0, also: [], alsoMore: 0 }], others: 0, note: null },
    { target: null, paths: [], others: 0, note: 'The index has no definition at src/lib.rs:40.' },
    { target: hop('alone', 'src/lib.rs', 9), paths: [{ hops: [hop('alone', 'src/lib.rs', 9)], outermost: 'none', weakest: 1, cost: 0, also: [], alsoMore: 0 }], others: 0, note: 'Nothing calls this and no entry point covers it.' },
  ];
  assert.deepEqual(m.traceManyLines(traces, asked), [
    'a: main → a (src/main.rs:1): starts at the entry point.',
    'gone: The index has no definition at src/lib.rs:40.',
    'alone: Nothing calls this and no entry point covers it.',
  ]);
  assert.deepEqual(m.traceManyLines([], []), ['The change touches no definition to trace.']);
});

test("a contract delta lists each item and member changed and the places the change left untouched", () => {
  const item = {
    path: 'src/lib.rs', oldPath: 'src/old.rs', name: 'Adler32', kind: 'struct', visibility: 'public', change: 'widened', line: 12, before: null, after: null,
    members: [
      { name: 'seed', kind: 'field', change: 'added', optional: true, before: null, after: 'seed: u32' },
      { name: 'a', kind: 'field', change: 'changed', optional: false, before: 'a: u16', after: 'a: u32' },
      { name: 'b', kind: 'field', change: 'removed', optional: false, before: 'b: u16', after: null },
    ],
    untouched: [{ path: 'src/algo.rs', line: 8, name: 'compute', kind: 'function', reach: 'caller', branches: true, confidence: 0.9 }, { path: 'tests/t.rs', line: 2, name: null, kind: null, reach: 'test', branches: false, confidence: 1 }],
    untouchedMore: 3,
  };
  const delta = { repo: 'adler', contract: { base: 'a', head: 'b', items: [item], millis: 4, problems: ['a pack failed to load'] }, error: null };
  assert.deepEqual(m.contractLines(delta), [
    'Widened: public struct Adler32 (src/lib.rs:12, moved from src/old.rs)',
    '  added optional field seed: seed: u32',
    '  changed field a: a: u16 → a: u32',
    '  removed field b: was b: u16',
    '  Left untouched by the change: compute (src/algo.rs:8, a caller that branches on it), tests/t.rs (tests/t.rs:2, a test) and 3 more',
    'a pack failed to load',
  ]);
  const cases = [
    [{ repo: 'adler', contract: null, error: '`zzz` names no commit in this repo' }, ['The code index could not weigh the contract: `zzz` names no commit in this repo.']],
    [{ repo: 'adler', contract: null, error: null }, ['The code index gave no contract delta for this range.']],
    [{ repo: 'adler', contract: { base: 'a', head: 'b', items: [], millis: 1, problems: [] }, error: null }, ['The change leaves the public contract as it was.']],
  ];
  for (const [answer, want] of cases) assert.deepEqual(m.contractLines(answer), want, JSON.stringify(answer));
});

test('who wrote the lines: the task that merged them, how it was matched, or the commit alone', () => {
  const run = (start, end, extra) => ({ start, end, source: 'none', taskId: null, number: null, title: null, need: null, commit: 'c'.repeat(40), shortSha: 'ccccccc', date: 0, subject: 'first import', ...extra });
  assert.deepEqual(
    m.authorLines('ADL', [
      run(1, 20, { source: 'recorded', taskId: 't1', number: 3, title: 'Sum faster' }),
      run(21, 21, { source: 'patchId', taskId: 't2', number: 4, title: 'Fix the seed' }),
      run(22, 30, { source: 'commitMessage', taskId: 't3', number: 5, title: 'Rename' }),
      run(31, 40, {}),
    ]),
    [
      'Lines 1–20: ADL-3 Sum faster (ccccccc “first import”)',
      'Line 21: ADL-4 Fix the seed (ccccccc “first import”, matched by its patch)',
      'Lines 22–30: ADL-5 Rename (ccccccc “first import”, named in the commit message)',
      'Lines 31–40: ccccccc “first import”, by no task of this project',
    ],
  );
  assert.deepEqual(m.authorLines('ADL', []), ['Git has nothing to say of who wrote these lines.']);
});

test("a module's lines are shared among its tasks, the most first, with what no task wrote", () => {
  const tasks = [
    { taskId: 'a', number: 7, title: 'Small fix', need: null, lines: 10 },
    { taskId: 'b', number: 2, title: 'The core', need: null, lines: 150 },
    { taskId: 'c', number: 1, title: 'Tie', need: null, lines: 10 },
  ];
  assert.deepEqual(m.moduleAuthorLines('ADL', { lines: 200, unattributed: 30, tasks, files: 4 }), [
    '4 files, 200 lines.',
    'ADL-2 The core: 150 lines (75%)',
    'ADL-1 Tie: 10 lines (5%)',
    'ADL-7 Small fix: 10 lines (5%)',
    'By no task of this project: 30 lines (15%)',
  ]);
  assert.deepEqual(m.moduleAuthorLines('ADL', { lines: 1, unattributed: 1, tasks: [], files: 1 }), ['1 file, 1 line.', 'By no task of this project: 1 line (100%)']);
  assert.deepEqual(m.moduleAuthorLines('ADL', { lines: 0, unattributed: 0, tasks: [], files: 0 }), ['None of its lines is in git yet.']);
  assert.equal(m.moduleProgressWords({ done: 3, total: 9 }), 'Reading who wrote it: 3 of 9 files…');
  assert.equal(m.moduleProgressWords({ done: 0, total: 0 }), 'Reading who wrote it…');
  assert.equal(m.moduleProgressWords(null), 'Reading who wrote it…');
});

test("an agent's trail keeps each step once, in order, the latest only, however the steps arrive", () => {
  const step = (seq, extra = {}) => ({ seq, at: 1000 + seq, kind: 'read', repo: 'adler', path: 'src/lib.rs', lines: null, defs: [], ...extra });
  // The answer of agent_trail and a live event overlap, and the event came first.
  const merged = m.mergeTrail([step(3), step(4)], [step(1), step(2), step(3, { kind: 'edited' })]);
  assert.deepEqual(merged.map((s) => s.seq), [1, 2, 3, 4]);
  assert.equal(merged[2].kind, 'edited');
  const long = m.mergeTrail([], Array.from({ length: m.TRAIL_KEPT + 50 }, (_, i) => step(i + 1)));
  assert.equal(long.length, m.TRAIL_KEPT);
  assert.equal(long[0].seq, 51);
  assert.equal(long.at(-1).seq, m.TRAIL_KEPT + 50);

  const cases = [
    [step(1), 'Read adler/src/lib.rs'],
    [step(1, { kind: 'edited', lines: [7, 7], defs: ['checksum'] }), 'Edited adler/src/lib.rs, line 7 (checksum)'],
    [step(1, { kind: 'named', lines: [3, 40], defs: ['Adler32', 'new'] }), 'Named adler/src/lib.rs, lines 3–40 (Adler32, new)'],
    [step(1, { lines: [120, 4294967295] }), 'Read adler/src/lib.rs, from line 120 to the end'],
  ];
  for (const [s, want] of cases) assert.equal(m.trailWords(s), want);
});

test("a quick question's answer streams in, is replaced by the whole reply, and ends with its done", () => {
  let s = { ...m.ASK_IDLE, busy: true };
  const events = [
    { event: 'output', data: 'It adds ' },
    { event: 'status', tool: 'Read' },
    { event: 'output', data: 'the bytes' },
  ];
  for (const e of events) s = m.askFold(s, e);
  assert.deepEqual(s, { text: 'It adds the bytes', tool: 'Read', busy: true, stopped: false });
  s = m.askFold(s, { event: 'reply', text: 'It adds the bytes modulo 65521 (src/algo.rs:12).', stopped: false });
  s = m.askFold(s, { event: 'done', stopped: false });
  assert.deepEqual(s, { text: 'It adds the bytes modulo 65521 (src/algo.rs:12).', tool: null, busy: false, stopped: false });
  // Forgotten while it ran: the turn ends stopped, with no reply of its own.
  const stopped = m.askFold(m.askFold({ ...m.ASK_IDLE, busy: true }, { event: 'output', data: 'It' }), { event: 'done', stopped: true });
  assert.deepEqual(stopped, { text: 'It', tool: null, busy: false, stopped: true });
  // An answer that never ends stops growing.
  let flood = { ...m.ASK_IDLE, busy: true };
  for (let i = 0; i < 30; i++) flood = m.askFold(flood, { event: 'output', data: 'x'.repeat(1000) });
  assert.equal(flood.text.length, m.LONGEST_ANSWER);
});

test('a question is about the place on show, with the source around it cut to a bound', () => {
  const source = { start: 10, lines: Array.from({ length: 41 }, (_, i) => `line ${10 + i}`) };
  const { about, context } = m.askAbout('src/lib.rs', 20, { name: 'checksum' }, source);
  assert.equal(about, 'checksum (src/lib.rs:20)');
  const lines = context.split('\n');
  assert.equal(lines[0], '10: line 10');
  assert.ok(lines.includes('20: line 20'));
  assert.equal(lines.at(-1), '50: line 50');
  assert.deepEqual(m.askAbout('README.md', 1, null, null), { about: 'README.md:1', context: '' });
  // A huge file: the lines nearest the place are kept, the line of interest first of all.
  const huge = { start: 1, lines: Array.from({ length: 5000 }, (_, i) => `${'y'.repeat(60)} ${i + 1}`) };
  const cut = m.askAbout('big.rs', 2500, null, huge).context;
  assert.ok(cut.length <= m.ASK_CONTEXT_CHARS);
  assert.ok(cut.includes(`2500: ${'y'.repeat(60)} 2500`));
  assert.ok(!cut.includes(`1: ${'y'.repeat(60)} 1\n`));
});
