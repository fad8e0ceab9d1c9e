// The circuit editor's and the review impact's pure parts: editing steps and edges, validation
// messages by step, the drawing, the dry run's frames, and the impact, facets and Case links read
// into the review's words and requests.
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

let cm, im, changes, commits;
before(async () => {
  [cm, im, changes, commits] = await Promise.all([load('src/circuitModel.ts'), load('src/impactModel.ts'), load('src/changesModel.ts'), load('src/commitModel.ts')]);
});

const step = (id, kind, extra = {}) => ({ id, name: id.toUpperCase(), kind: { kind, ...extra }, x: 0, y: 0, join: 'all' });
const edge = (from, port, to) => ({ id: `${from}.${port}->${to}`, from, port, to });
const small = () => ({
  id: 'c1',
  name: 'Small',
  description: '',
  projectId: 'p',
  steps: [step('start', 'start'), step('work', 'agent_session'), step('ask', 'wait_for_user', { title: 'Go?' }), step('end', 'end', { outcome: 'success' })],
  edges: [edge('start', 'out', 'work'), edge('work', 'changes', 'ask'), edge('ask', 'approved', 'end')],
  maxStepRuns: 100,
  createdAt: 0,
  updatedAt: 0,
});

test('each kind finishes on the outputs the program knows, the success output first', () => {
  const cases = [
    ['start', ['out']],
    ['agent_session', ['changes', 'no_changes', 'failed']],
    ['agent_eval', ['pass', 'fail', 'failed']],
    ['gate', ['true', 'false']],
    ['wait_for_user', ['approved', 'rejected']],
    ['merge', ['merged', 'blocked']],
    ['action', ['passed', 'failed', 'rejected']],
    ['end', []],
    ['no_such_kind', []],
  ];
  for (const [kind, ports] of cases) assert.deepEqual([...cm.portsOf({ kind })], ports, kind);
  // Every kind a person can add has its outputs listed, and only `end` has none.
  for (const k of cm.STEP_KINDS) assert.equal(cm.portsOf({ kind: k.kind }).length === 0, k.kind === 'end', k.kind);
  // A drawn line says its outcome in words: never the program's name for it, nothing for the one way on.
  for (const k of [...cm.STEP_KINDS.map((s) => s.kind), 'start']) {
    for (const port of cm.portsOf({ kind: k })) assert.doesNotMatch(cm.portWords(port, k), /_|^out$/, `${k}.${port}`);
  }
  assert.equal(cm.portWords('no_changes', 'agent_session'), 'no changes');
  assert.equal(cm.portWords('out', 'notify'), '');
  assert.equal(cm.portWords('rejected', 'wait_for_user'), 'sent back');
  assert.equal(cm.portWords('rejected', 'action'), 'refused');
});

test('a new step takes a free id, a fresh copy of its kind\'s settings and a place below the others', () => {
  const c = small();
  c.steps[3].y = 420;
  const one = cm.addStep(c, 'agent_session');
  assert.equal(one.stepId, 'agent_session');
  const two = cm.addStep(one.circuit, 'agent_session');
  assert.equal(two.stepId, 'agent_session_2');
  const added = two.circuit.steps.filter((s) => s.kind.kind === 'agent_session' && s.id !== 'work');
  assert.equal(added.length, 2);
  assert.equal(added[0].y, 560);
  assert.equal(added[0].kind.goal, 'work');
  // The settings are each step's own: changing one leaves the other and the table alone.
  added[0].kind.prompt = 'changed';
  assert.equal(added[1].kind.prompt, null);
  assert.equal(cm.addStep(c, 'agent_session').circuit.steps.at(-1).kind.prompt, null);
  assert.equal(c.steps.length, 4, 'the circuit given is not changed');
  assert.throws(() => cm.addStep(c, 'no_such_kind'));
});

test('removing a step takes every edge into and out of it', () => {
  const c = cm.removeStep(small(), 'work');
  assert.deepEqual(c.steps.map((s) => s.id), ['start', 'ask', 'end']);
  assert.deepEqual(c.edges.map((e) => e.id), ['ask.approved->end']);
});

test('changing an edge: a new end keeps its place in the list, none removes it, a repeat is dropped', () => {
  const base = cm.addEdge(small(), 'work', 'changes', 'end');
  const cases = [
    ['work.changes->ask', 'start', ['start.out->work', 'work.changes->start', 'ask.approved->end', 'work.changes->end']],
    ['work.changes->ask', null, ['start.out->work', 'ask.approved->end', 'work.changes->end']],
    // Leading the first to where the second already goes leaves one edge, not two alike.
    ['work.changes->ask', 'end', ['start.out->work', 'ask.approved->end', 'work.changes->end']],
    ['no.such->edge', 'end', ['start.out->work', 'work.changes->ask', 'ask.approved->end', 'work.changes->end']],
  ];
  for (const [id, to, want] of cases) assert.deepEqual(cm.changeEdge(base, id, to).edges.map((e) => e.id), want, `${id} → ${to}`);
  const moved = cm.changeEdge(base, 'work.changes->ask', 'start').edges[1];
  assert.deepEqual(moved, { id: 'work.changes->start', from: 'work', port: 'changes', to: 'start' });
  assert.equal(cm.addEdge(base, 'work', 'changes', 'end'), base, 'an edge already there is not added twice');
});

test('a step\'s settings change without touching its kind\'s tag or the other steps', () => {
  const c = cm.updateStep(small(), 'ask', { name: 'Merge?', join: 'any', kind: { title: 'Merge this?', kind: 'merge' } });
  const ask = c.steps.find((s) => s.id === 'ask');
  assert.equal(ask.name, 'Merge?');
  assert.equal(ask.join, 'any');
  assert.deepEqual(ask.kind, { kind: 'wait_for_user', title: 'Merge this?' });
  assert.deepEqual(c.steps.find((s) => s.id === 'work'), small().steps[1]);
});

test('validation messages go to the step they name, the rest to the whole circuit', () => {
  const issues = [
    { stepId: null, message: 'this circuit has 2 start steps; it needs exactly one', blocking: true },
    { stepId: 'work', message: '"WORK" has nothing connected to its "failed" output', blocking: false },
    { stepId: 'work', message: '"WORK" has nothing connected to its "no_changes" output', blocking: false },
    { stepId: 'end', message: '"END" can never be reached', blocking: false },
  ];
  const { steps, whole } = cm.issuesByStep(issues);
  assert.deepEqual(whole.map((i) => i.message), [issues[0].message]);
  assert.deepEqual(steps.get('work').map((i) => i.message), [issues[1].message, issues[2].message]);
  assert.equal(steps.get('end').length, 1);
  assert.equal(steps.has('ask'), false);
});

test('the program\'s layout gives positions by step id; steps it does not name keep theirs', () => {
  const c = small();
  c.steps[1].x = 7;
  const laid = { ...small(), steps: [{ ...c.steps[0], x: 0, y: 0 }, { ...c.steps[2], x: 320, y: 280 }] };
  const placed = cm.withPositions(c, laid);
  assert.deepEqual(placed.steps.map((s) => [s.id, s.x, s.y]), [['start', 0, 0], ['work', 7, 0], ['ask', 320, 280], ['end', 0, 0]]);
});

test('the drawing moves the steps into view and draws each edge between two known steps', () => {
  const c = small();
  const at = { start: [-320, 0], work: [-320, 140], ask: [0, 280], end: [0, 420] };
  for (const s of c.steps) [s.x, s.y] = at[s.id];
  c.edges.push(edge('ask', 'rejected', 'work'), edge('ask', 'rejected', 'gone'));
  const d = cm.drawing(c);
  assert.deepEqual(d.nodes.map((n) => [n.id, n.x, n.y]), [['start', 24, 24], ['work', 24, 164], ['ask', 344, 304], ['end', 344, 444]]);
  assert.equal(d.width, 344 + cm.NODE_WIDTH + 24);
  assert.equal(d.height, 444 + cm.NODE_HEIGHT + 24);
  assert.deepEqual(d.lines.map((l) => l.id), ['start.out->work', 'work.changes->ask', 'ask.approved->end', 'ask.rejected->work'], 'an edge to a missing step is not drawn');
  const down = d.lines[0];
  assert.ok(down.d.startsWith(`M${24 + cm.NODE_WIDTH / 2},${24 + cm.NODE_HEIGHT} `), down.d);
  assert.ok(down.d.endsWith(` ${24 + cm.NODE_WIDTH / 2},164`), down.d);
  // A line back up bends out beside the boxes.
  const back = d.lines[3];
  assert.ok(back.d.includes(`${344 + cm.NODE_WIDTH / 2 + cm.NODE_WIDTH},`), back.d);
  assert.deepEqual(cm.drawing({ ...c, steps: [], edges: [] }), { width: 24, height: 24, nodes: [], lines: [] });

  // One column whose lower step loops back up: the bend reaches past the boxes, and the box holds it.
  const column = small();
  column.steps = column.steps.filter((s) => s.id === 'work' || s.id === 'ask');
  for (const s of column.steps) [s.x, s.y] = s.id === 'work' ? [0, 0] : [0, 140];
  column.edges = [edge('work', 'changes', 'ask'), edge('ask', 'rejected', 'work')];
  const looped = cm.drawing(column);
  const mid = 24 + cm.NODE_WIDTH / 2;
  // The curve's farthest point: three quarters of the way out to its control points.
  const farthest = 0.25 * mid + 0.75 * (mid + cm.NODE_WIDTH);
  assert.ok(farthest > 24 + cm.NODE_WIDTH, 'the bend leaves the column');
  assert.ok(looped.width >= farthest + 24 - 1 && looped.width <= farthest + 24 + 2, `${looped.width} ${farthest}`);
});

test('each line\'s label is drawn whole: clear of every box and label, inside the drawing', () => {
  const laid = (at, more = []) => {
    const c = small();
    for (const s of c.steps) [s.x, s.y] = at[s.id];
    c.edges.push(...more);
    return c;
  };
  const back = edge('ask', 'rejected', 'work');
  const cases = [
    // The person's step sends back up to the agent's step in the column beside it.
    ['a line back across columns', laid({ start: [-320, 0], work: [-320, 140], ask: [0, 280], end: [0, 420] }, [back])],
    // One column: the line down and the line back up meet between the same two boxes.
    ['a loop in one column', laid({ start: [0, 0], work: [0, 140], ask: [0, 280], end: [0, 420] }, [back])],
    // Boxes touching, with no gap for any label along the lines.
    ['boxes with no room between them', laid({ start: [0, 0], work: [0, 64], ask: [0, 128], end: [220, 128] }, [back])],
  ];
  for (const [name, c] of cases) {
    const d = cm.drawing(c);
    const boxes = d.nodes.map((n) => ({ x: n.x, y: n.y, w: cm.NODE_WIDTH, h: cm.NODE_HEIGHT }));
    const labels = d.lines.filter((l) => l.words).map((l) => ({ l, box: cm.labelBox(l.words, l.labelX, l.labelY) }));
    // "out", a step's one way on, carries no label; the rest carry their words.
    assert.deepEqual(labels.map(({ l }) => l.words).sort(), ['approved', 'changes made', 'sent back'], name);
    assert.ok(labels.some(({ l }) => l.words === 'sent back'), `${name}: the line back carries "sent back"`);
    const meets = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    for (const [i, { l, box }] of labels.entries()) {
      assert.ok(box.w >= l.words.length * 6, `${name}: ${l.words} is reckoned at its length`);
      for (const b of boxes) assert.ok(!meets(box, b), `${name}: "${l.words}" ${JSON.stringify(box)} runs under the box ${JSON.stringify(b)}`);
      for (const { l: o, box: ob } of labels.slice(i + 1)) assert.ok(!meets(box, ob), `${name}: "${l.words}" and "${o.words}" cover each other`);
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.w <= d.width && box.y + box.h <= d.height, `${name}: "${l.words}" ${JSON.stringify(box)} is cut by the drawing's edge ${d.width}x${d.height}`);
    }
  }
});

test('the dry run\'s frames hold each step\'s latest attempt after each moment', () => {
  const change = (stepId, attempt, status, port = null) => ({ stepRunId: `${stepId}-${attempt}`, stepId, attempt, status, started: true, port });
  const sim = {
    moments: [
      { action: null, changes: [change('start', 1, 'succeeded', 'out'), change('work', 1, 'running')], status: 'running', reason: null },
      { action: { action: 'finish', stepId: 'work', port: 'changes' }, changes: [change('work', 1, 'succeeded', 'changes'), change('work', 2, 'running')], status: 'running', reason: null },
      // A late report of an older attempt does not hide the newer one.
      { action: { action: 'cancel' }, changes: [change('work', 1, 'interrupted')], status: 'canceled', reason: 'canceled by you' },
    ],
    waiting: [],
    refused: null,
  };
  const frames = cm.dryRunFrames(sim);
  assert.equal(frames.length, 3);
  assert.deepEqual(frames[0].get('work'), { status: 'running', port: null, attempt: 1 });
  assert.deepEqual(frames[1].get('work'), { status: 'running', port: null, attempt: 2 });
  assert.deepEqual(frames[2].get('work'), { status: 'running', port: null, attempt: 2 });
  assert.deepEqual(frames[1].get('start'), { status: 'succeeded', port: 'out', attempt: 1 });
  assert.equal(frames[0].has('ask'), false);
  // Each frame is its own: a later moment does not change what an earlier frame shows.
  assert.notEqual(frames[0], frames[1]);
  const words = sim.moments.map((m) => cm.momentWords(m, small()));
  assert.deepEqual(words, ['The run starts', '"WORK" finishes on changes', 'You cancel the run — the run is canceled: canceled by you']);
  assert.equal(cm.momentWords({ action: { action: 'finish', stepId: 'ask', port: 'approved' }, changes: [], status: 'completed', reason: null }, small()), '"ASK" finishes on approved — the run completes');
});

test('a blank circuit is a start leading to an end, kept under its project', () => {
  const c = cm.blankCircuit('id-1', 'p-1', 'New');
  assert.equal(c.projectId, 'p-1');
  assert.deepEqual(c.steps.map((s) => s.kind.kind), ['start', 'end']);
  assert.deepEqual(c.edges, [{ id: 'start.out->end', from: 'start', port: 'out', to: 'end' }]);
});

// ---- the review's impact ----

const repoChanges = (files, point = 'aaa', tip = 'bbb') => ({
  whole: { repo: 'repo', branch: 'feature', base: 'main', hasChanges: files.length > 0, files },
  point,
  tip,
  hasUncommitted: false,
  hunks: [],
});
const libDiff =
  'diff --git a/src/lib.rs b/src/lib.rs\n--- a/src/lib.rs\n+++ b/src/lib.rs\n@@ -1,7 +1,11 @@\n pub fn greet(name: &str) -> String {\n-    format!("hello {}", name)\n+    format!("hello, {}!", name)\n+}\n+\n+pub fn shout(name: &str) -> String {\n+    greet(name).to_uppercase()\n }\n \n pub fn main() {\n-    println!("{}", greet("x"));\n+    println!("{}", shout("x"));\n }\n@@ -20,2 +24,3 @@ fn tail() {\n a\n+b\n c\n';
const sym = (name, line, endLine, kind = 'function') => ({ name, kind, line, endLine });
const changedItem = (name, line, endLine, change = 'modified', extra = {}) => ({
  path: 'src/lib.rs',
  change,
  symbol: sym(name, line, endLine),
  analyzed: true,
  test: false,
  tested: false,
  module: 'src',
  ...extra,
});

test('the range of a repository\'s change: fork point to tip, else base to branch, none without files', () => {
  const f = [{ path: 'a', status: 'M', diff: '' }];
  assert.deepEqual(im.rangeOf(repoChanges(f)), { from: 'aaa', to: 'bbb' });
  assert.deepEqual(im.rangeOf(repoChanges(f, '', '')), { from: 'main', to: 'feature' });
  assert.equal(im.rangeOf(repoChanges([])), null);
});

test('changed lines and their new line numbers, a removed line at the place it went', () => {
  const { hunks } = changes.splitHunks(libDiff);
  const first = im.changedLinesOf(hunks[0]);
  assert.deepEqual(first.newLines, [2, 2, 3, 4, 5, 6, 10, 10]);
  assert.equal(first.lines[0], '-    format!("hello {}", name)');
  assert.ok(first.lines.every((l) => l.startsWith('+') || l.startsWith('-')));
  assert.deepEqual(im.changedLinesOf(hunks[1]), { lines: ['+b'], newLines: [25] });
  assert.deepEqual(im.changedLinesOf({ lines: [' a', '\\ No newline at end of file', '+b'], oldStart: 1, newStart: 1 }).newLines, [2]);
});

test('a hunk\'s symbols are the changed definitions of its file whose lines it touches', () => {
  const changed = [changedItem('greet', 1, 3), changedItem('shout', 5, 7, 'added'), changedItem('main', 9, 11), { ...changedItem('other', 1, 50), path: 'src/other.rs' }, { ...changedItem('x', 1, 1), symbol: null }];
  const cases = [
    [[2], ['greet']],
    [[2, 6, 10], ['greet', 'shout', 'main']],
    [[4], []],
    [[3, 3], ['greet']],
    [[], []],
  ];
  for (const [lines, want] of cases) assert.deepEqual(im.hunkSymbols(changed, 'src/lib.rs', lines), want, JSON.stringify(lines));
});

test('the Case links request sends every hunk of every file, and the answer pairs back by position', () => {
  const kase = im.caseTextOf({ need: 'The `greet` needs a `shout`.', approach: 'Add it', implications: 7, rejected: [{ alternative: 'macro' }], evidence: [{ claim: 'tests', pointer: { kind: 'ran', command: 'x' } }, { claim: 'here', pointer: { kind: 'code', path: 'src/lib.rs' } }] });
  assert.deepEqual(kase, {
    need: 'The `greet` needs a `shout`.',
    approach: 'Add it',
    rejected: [{ alternative: 'macro', why: '' }],
    implications: '',
    evidence: [{ claim: 'tests', pointer: { path: null } }, { claim: 'here', pointer: { path: 'src/lib.rs' } }],
  });
  const repo = repoChanges([
    { path: 'src/lib.rs', status: 'M', diff: libDiff },
    { path: 'README.md', status: 'A', diff: '--- /dev/null\n+++ b/README.md\n@@ -0,0 +1 @@\n+hi\n' },
  ]);
  const cases = im.caseLinkRequest(repo, kase, [changedItem('greet', 1, 3), changedItem('shout', 5, 7, 'added')]);
  assert.equal(cases.length, 1);
  assert.equal(cases[0].slice, null);
  assert.deepEqual(cases[0].hunks.map((h) => [h.path, h.hunk, h.symbols]), [['src/lib.rs', 0, ['greet', 'shout']], ['src/lib.rs', 1, []], ['README.md', 0, []]]);
  assert.deepEqual(cases[0].hunks[2].lines, ['+hi']);
  const link = { section: 'need', sentence: 'The `greet` needs a `shout`.', mention: 'shout', via: 'symbol' };
  const answers = [{ path: 'src/lib.rs', hunk: 0, slice: null, links: [link] }, { path: 'src/lib.rs', hunk: 1, slice: null, links: [] }];
  const by = im.linksByHunk(cases[0].hunks, answers);
  assert.deepEqual(by.get('src/lib.rs#0'), [link]);
  assert.deepEqual(by.get('src/lib.rs#1'), []);
  assert.equal(by.has('README.md#0'), false, 'a hunk with no answer has no links, not another hunk\'s');
  assert.equal(im.linkLine(link), 'need: “The `greet` needs a `shout`.” (names shout)');
  assert.equal(im.linkLine({ ...link, via: 'file', mention: 'src/lib.rs' }), 'need: “The `greet` needs a `shout`.” (names the file)');
});

test('the impact in words: changed items, affected places, how they are reached, the headline', () => {
  const changedCases = [
    [changedItem('shout', 5, 7, 'added'), 'added function shout (src/lib.rs:5–7), no test reaches it'],
    [changedItem('greet', 1, 1, 'modified', { tested: true }), 'modified function greet (src/lib.rs:1), reached by a test'],
    [changedItem('old', 4, 9, 'removed'), 'removed function old (src/lib.rs:4–9)'],
    [changedItem('t', 1, 2, 'added', { test: true }), 'added function t (src/lib.rs:1–2), test code'],
    [{ ...changedItem('x', 1, 1, 'modified'), symbol: null, analyzed: false }, 'modified file (src/lib.rs), not analysed'],
  ];
  for (const [c, want] of changedCases) assert.equal(im.changedLine(c), want);
  const item = (reach, extra = {}) => ({ path: 'src/app.rs', symbol: sym('run', 10, 20), reach, confidence: 0.95, depth: 1, test: false, via: [{ path: 'src/lib.rs', name: 'greet' }], module: null, ...extra });
  const impactedCases = [
    [item({ kind: 'caller' }), 'run (src/app.rs:10–20) uses it, 95% sure, 1 hop'],
    [item({ kind: 'test' }, { depth: 2, via: [{ path: 'src/a.rs', name: 'mid' }, { path: 'src/lib.rs', name: 'greet' }] }), 'run (src/app.rs:10–20) a test of it, 95% sure, 2 hops through mid'],
    [item({ kind: 'rule', rule: 'routes', edge: 'handles' }, { confidence: 1.7 }), 'run (src/app.rs:10–20) tied by the rule routes (handles), 100% sure, 1 hop'],
    [item({ kind: 'coChange', support: 1 }, { symbol: null, confidence: 0.3 }), 'src/app.rs changes with it (1 commit), 30% sure, 1 hop'],
  ];
  for (const [i, want] of impactedCases) assert.equal(im.impactedLine(i), want);
  const impact = (changed, items, truncated = 0) => ({ base: 'a', head: 'b', changed, groups: items.length ? [{ dir: 'src', items }] : [], truncated, parsed: 1, millis: 1, problems: [] });
  assert.equal(im.impactSummary(impact([changedItem('a', 1, 1)], [])), '1 changed item, nothing else found that depends on them');
  assert.equal(im.impactSummary(impact([changedItem('a', 1, 1), changedItem('b', 2, 2)], [item({ kind: 'caller' })], 3)), '2 changed items, 1 place that may be affected, 3 more left out');
});

test('a shown hunk gathers the index\'s hunks inside it and says their labels with their lines', () => {
  // The index reads the change without context: the page's one hunk -1,7 +1,11 holds two of its hunks.
  const facets = [
    { path: 'src/lib.rs', oldStart: 2, oldLines: 1, newStart: 2, newLines: 5, facet: 'unknown', lines: [{ facet: 'unknown', lines: 4 }], rules: [] },
    { path: 'src/lib.rs', oldStart: 6, oldLines: 1, newStart: 10, newLines: 1, facet: 'unknown', lines: [{ facet: 'unknown', lines: 1 }], rules: [] },
    { path: 'src/lib.rs', oldStart: 21, oldLines: 0, newStart: 25, newLines: 1, lines: [{ facet: 'route_handler', framework: 'axum', lines: 1 }], rules: ['r1'] },
    { path: 'src/lib.rs', oldStart: 22, oldLines: 1, newStart: 25, newLines: 0, lines: [{ facet: 'test', lines: 1 }], rules: [] },
    { path: 'src/other.rs', oldStart: 2, oldLines: 1, newStart: 2, newLines: 1, facet: 'test', lines: [{ facet: 'test', lines: 1 }], rules: [] },
  ];
  const cases = [
    [{ oldStart: 1, oldLines: 7, newStart: 1, newLines: 11 }, [0, 1], 'unknown (no Analyzer rule labels this code)'],
    // One that adds and one that only removes, placed by its old lines.
    [{ oldStart: 19, oldLines: 4, newStart: 23, newLines: 4 }, [2, 3], 'route handler (axum): 1 line, test: 1 line'],
    // Unknown beside another label says why it is unknown, with its count.
    [{ oldStart: 1, oldLines: 25, newStart: 1, newLines: 30 }, [0, 1, 2, 3], 'unknown (no Analyzer rule labels this code): 5 lines, route handler (axum): 1 line, test: 1 line'],
    [{ oldStart: 40, oldLines: 3, newStart: 44, newLines: 3 }, [], ''],
  ];
  for (const [h, want, words] of cases) {
    const found = im.facetsWithin(facets, 'src/lib.rs', h);
    assert.deepEqual(found.map((f) => facets.indexOf(f)), want, JSON.stringify(h));
    assert.equal(im.facetLine(found), words);
  }
});

test('what get_review found, a line per repository', () => {
  const cases = [
    [[], ['The task has no diff in any repository.']],
    [[{ repo: 'a', branch: 'b', base: 'main', hasChanges: false, files: [] }], ['a: b on main — no changes']],
    [
      [{ repo: 'a', branch: 'b', base: 'main', hasChanges: true, files: [{ path: 'x', status: 'M', diff: '' }, { path: 'y', status: 'A', diff: '' }] }],
      ['a: b on main — 2 files: x (modified), y (added)'],
    ],
  ];
  for (const [repos, want] of cases) assert.deepEqual(changes.reviewDiffLines(repos), want);
});

test('a commit read whole: parents, author and each file\'s counts from its hunks only', () => {
  const commit = (parents, files) => ({ repo: 'r', sha: 's', shortSha: 's', parents, author: 'A <a@b>', date: 'today', subject: '', body: '', files });
  const file = { path: 'x', status: 'M', diff: '--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-a\n+b\n+++c\n ctx\n' };
  const cases = [
    [commit([], []), ['The first commit of the repository: no parent', 'By A <a@b> on today', 'It changes no file.']],
    [commit(['1234567890'], [file]), ['Parent 1234567', 'By A <a@b> on today', 'x: M, +2 −1']],
    [commit(['1111111aaa', '2222222bbb'], []), ['A merge of 1111111, 2222222', 'By A <a@b> on today', 'It changes no file.']],
  ];
  for (const [c, want] of cases) assert.deepEqual(commits.commitChangesLines(c), want);
});

test('a task\'s run on the drawing: each step\'s latest attempt, and the question that waits for the person', () => {
  const run = {
    steps: [
      { stepId: 'start', attempt: 1, status: 'succeeded', port: 'out' },
      { stepId: 'work', attempt: 2, status: 'running', port: null },
      { stepId: 'work', attempt: 1, status: 'succeeded', port: 'no_changes' },
      { stepId: 'ask', attempt: 1, status: 'running', port: null },
      { stepId: 'end', attempt: 1, status: 'skipped', port: null },
    ],
  };
  const { states, waiting } = cm.runStates(run, small());
  assert.deepEqual(states.get('work'), { status: 'running', port: null, attempt: 2 });
  assert.deepEqual(states.get('start'), { status: 'succeeded', port: 'out', attempt: 1 });
  assert.equal(states.get('end').status, 'skipped');
  // The agent at work is running; only the question asks for the person.
  assert.deepEqual([...waiting], ['ask']);
  assert.equal(cm.runStates({ steps: [] }, small()).states.size, 0);
});

test('a draft marks the steps the design agent added, changed or rewired, and counts those it removed', () => {
  const before = small();
  const table = [
    ['same circuit', before, [], 0],
    ['moved only', { ...before, steps: before.steps.map((s) => ({ ...s, x: s.x + 50 })) }, [], 0],
    ['same settings written in another order', { ...before, steps: before.steps.map((s) => (s.id === 'ask' ? { join: s.join, kind: { title: 'Go?', kind: 'wait_for_user' }, y: s.y, x: s.x, name: s.name, id: s.id } : s)) }, [], 0],
    ['renamed', { ...before, steps: before.steps.map((s) => (s.id === 'ask' ? { ...s, name: 'Merge it?' } : s)) }, ['ask'], 0],
    ['added and wired', { ...before, steps: [...before.steps, step('review', 'agent_eval')], edges: [...before.edges, edge('work', 'no_changes', 'review')] }, ['work', 'review'], 0],
    ['removed', { ...before, steps: before.steps.filter((s) => s.id !== 'ask'), edges: before.edges.filter((e) => e.to !== 'ask' && e.from !== 'ask') }, ['work'], 1],
  ];
  for (const [what, after, changed, removed] of table) {
    const d = cm.draftChanges(before, after);
    assert.deepEqual([...d.changed].sort(), [...changed].sort(), what);
    assert.equal(d.removed, removed, what);
  }
  const tree = (children) => ({ ...small(), steps: [], edges: [], tree: { id: 'root', name: 'In order', kind: 'in_order', children } });
  const leaf = (id, extra = {}) => ({ id, name: id, kind: 'notify', message: 'hi', ...extra });
  const d = cm.draftChanges(tree([leaf('a'), leaf('b')]), tree([leaf('a', { message: 'changed' }), leaf('c')]));
  assert.deepEqual([...d.changed].sort(), ['a', 'c']);
  assert.equal(d.removed, 1);
});
