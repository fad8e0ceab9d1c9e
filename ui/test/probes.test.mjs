// A change's probes as the Probes put to a Review session: their numbered places, one per anchor and
// at most seven, the card's sentence, and the session actions that carry them.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/probeModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

// As the change view answers them.
const empty = { architecture: { added: [], removed: [], grown: [] }, forgotten: [], deletedStillReferenced: [], contract: [], untested: [], checked: { languages: { rust: 1 }, noAnalyzer: ['Cargo.toml'], modules: 2, moduleEdges: 1 } };

test('a change whose probes found nothing puts no Probe to a session', () => {
  assert.deepEqual(m.changeProbes(empty), []);
  assert.deepEqual(m.changeProbes(null), []);
});

test('what a change may break is one Probe: its places numbered once per anchor, an added untested function one place', () => {
  const probes = {
    ...empty,
    deletedStillReferenced: [{ name: 'old_sum', kind: 'function', path: 'src/lib.rs', lineAtBase: 9, stillNamedIn: ['src/algo.rs', 'README.md'] }],
    contract: [{ id: 'src/lib.rs#twice@180', name: 'twice', path: 'src/lib.rs', kind: 'function', class: 'added', untouchedRefs: [] },
      { id: null, name: 'gone', path: 'src/gone.rs', kind: 'function', class: 'removed', untouchedRefs: ['src/a.rs#run@3', 'src/b.rs#go@1'] }],
    untested: ['src/lib.rs#twice@180', 'src/lib.rs#slice@170'],
  };
  const [breaks] = m.changeProbes(probes);
  assert.equal(breaks.key, 'breaks');
  assert.equal(breaks.reading, 'whole');
  assert.deepEqual(breaks.places.map((p) => [p.n, p.anchor, p.name, p.role, p.path, p.line]), [
    [1, 'src/lib.rs', 'old_sum', 'still named', 'src/lib.rs', null],
    [2, 'src/lib.rs#twice@180', 'twice', 'added, untested', 'src/lib.rs', 180],
    [3, 'src/gone.rs', 'gone', 'removed', 'src/gone.rs', null],
    [4, 'src/lib.rs#slice@170', 'slice', 'untested', 'src/lib.rs', 170],
  ]);
  assert.equal(breaks.places[2].note, 'removed function of the public contract, 2 callers the change did not touch');
  assert.equal(breaks.line, '1 removed name still in use, 2 changes to the public contract, 2 changed functions no test reaches.');
  assert.equal(breaks.checked, 'the code index at both revisions: 1 rust file; 1 changed file it cannot read');
  assert.equal(m.placeWords(breaks.places[1]), '2. twice — added, untested: added function of the public contract; no test reaches it (src/lib.rs:180)');
});

test('a Probe numbers at most seven places and its card says how many it found', () => {
  const untested = Array.from({ length: 9 }, (_, i) => `src/f${i}.rs#f${i}@${i + 1}`);
  const [breaks] = m.changeProbes({ ...empty, untested });
  assert.deepEqual(breaks.places.map((p) => p.n), [1, 2, 3, 4, 5, 6, 7]);
  assert.equal(breaks.line, '9 changed functions no test reaches. The first 7 of 9 are numbered.');
});

test('co-change partners and module dependencies are Probes of their own, in the card order', () => {
  const probes = {
    ...empty,
    forgotten: [{ path: 'src/algo.rs', partners: ['src/lib.rs'], support: 4, shared: { 'src/lib.rs': 4 }, of: { 'src/lib.rs': 6 } }],
    architecture: { added: [{ from: 'app', to: 'core', weightBase: 0, weightHead: 2, via: [{ from: 'app/main.rs#run@4', to: 'core/lib.rs#go@1', kind: 'reference' }] }], removed: [], grown: [] },
  };
  const got = m.changeProbes(probes, 'task:t1');
  assert.deepEqual(got.map((p) => p.key), ['arch', 'forgotten']);
  assert.deepEqual(got[0].places[0], { n: 1, anchor: 'app/main.rs#run@4', name: 'app → core', role: 'added', note: '0 → 2 edges between the modules', path: 'app/main.rs', line: 4, endLine: null });
  assert.deepEqual(got[1].places[0], { n: 1, anchor: 'src/algo.rs', name: 'src/algo.rs', role: 'unchanged', note: 'changed with src/lib.rs in 4 of its 6 commits', path: 'src/algo.rs', line: null, endLine: null });
  assert.equal(got[1].line, '1 file that usually changes with the changed ones did not change.');
  assert.ok(got.every((p) => p.reading === 'task:t1'));
});

test('each question is a one-key session action that carries the whole Probe', () => {
  const [probe] = m.changeProbes({ ...empty, untested: ['src/a.rs#a@1'] });
  assert.deepEqual(m.probeAction('verify', probe), { verify_probe: probe });
  assert.deepEqual(m.probeAction('explain', probe), { explain_probe: probe });
  assert.deepEqual(m.probeAction('ask', probe, '  why? '), { ask_probe: { probe, question: '  why? ' } });
});

test('a card shows the latest Verify recorded for its Probe of its task, place by place', () => {
  const [breaks] = m.changeProbes({ ...empty, untested: ['src/lib.rs#twice@180', 'src/lib.rs#slice@170'] });
  const check = (id, recordedAt, more = {}) => ({
    id, subject: { kind: 'task', id: 't1' }, probe: 'breaks', reading: 'whole', summary: `check ${id}`, recordedAt,
    places: [{ n: 1, anchor: 'src/lib.rs#twice@180', name: 'twice', verdict: 'does_not_hold', why: 'no test calls it' }],
    ...more,
  });
  const rows = [
    check('old', 10),
    check('new', 20),
    // Checks of another task, another Probe or another reading are not this card's.
    check('other-task', 30, { subject: { kind: 'task', id: 't2' } }),
    check('other-probe', 30, { probe: 'forgotten' }),
    check('other-reading', 30, { reading: 'since sign-off' }),
  ];
  const latest = m.recordedCheck(rows, 't1', breaks);
  assert.equal(latest?.id, 'new');
  assert.equal(m.recordedCheck(rows, 't3', breaks), null, 'a task never checked has no verdict');
  assert.equal(m.recordedCheck([], 't1', breaks), null);
  const cases = [
    [breaks.places[0], { verdict: 'does_not_hold', words: 'does not hold: no test calls it' }],
    // A place the check did not answer for (the Probe grew since) says nothing rather than a wrong verdict.
    [breaks.places[1], null],
  ];
  for (const [place, want] of cases) assert.deepEqual(m.placeVerdict(latest, place), want, place.anchor);
  const held = { ...latest, places: [{ n: 7, anchor: 'src/lib.rs#slice@170', name: 'slice', verdict: 'holds', why: '' }] };
  assert.deepEqual(m.placeVerdict(held, breaks.places[1]), { verdict: 'holds', words: 'holds' }, 'found by anchor, whatever its number was');
  assert.equal(m.placeVerdict(null, breaks.places[0]), null);
});
