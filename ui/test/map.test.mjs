// The models behind the code map, the Initiatives pages and a plan decision asked of another
// machine: their addresses and keys, the symbol search, a source line cut at its links, where a
// link leads, references by direction, the overview's progress, the picture's rectangles, the
// initiative's states, members, criteria, claims, proposals and history, and the request's words.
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

let router, keys, map, ini, req;
before(async () => {
  [router, keys, map, ini, req] = await Promise.all([
    load('src/router.ts'),
    load('src/menuViews.ts'),
    load('src/codeMapModel.ts'),
    load('src/initiativeModel.ts'),
    load('src/planRequestModel.ts'),
  ]);
});

// A tree as the program answers it for a small crate (cut down).
const file = (path, lines, outline = []) => ({ name: path.split('/').pop(), path, kind: 'file', module: path.includes('/') ? path.split('/')[0] : '.', lines, outline, children: [] });
const tree = {
  name: 'adler',
  path: '',
  kind: 'repo',
  children: [
    { name: '.', path: '', kind: 'package', module: '.', children: [file('Cargo.toml', 59), file('README.md', 39)] },
    {
      name: 'src',
      path: 'src',
      kind: 'package',
      module: 'src',
      children: [
        file('src/algo.rs', 146, [['compute', 'method', 5, 107], ['U32X4', 'class', 111, 111], ['from', 'method', 114, 121]]),
        file('src/lib.rs', 287, [['Adler32', 'class', 87, 90], ['new', 'method', 95, 97], ['adler32_slice', 'function', 170, 174], ['adler32', 'function', 206, 220]]),
        file('src/empty.rs', 0),
      ],
    },
  ],
};

test('the code map and initiative pages have addresses that read back as the same page', () => {
  const routes = [
    { view: 'code-map', projectId: 'p1', repo: null, taskId: null },
    { view: 'code-map', projectId: 'p 1', repo: 'api', taskId: null },
    { view: 'code-map', projectId: 'p1', repo: null, taskId: 't1' },
    { view: 'code-map', projectId: 'p1', repo: 'my repo', taskId: 't/1' },
    { view: 'initiatives', projectId: 'p1', initiativeId: null },
    // Initiatives known only from their tasks have ids made of their names.
    { view: 'initiatives', projectId: 'p1', initiativeId: 'initiative:Faster / sums' },
  ];
  for (const r of routes) assert.deepEqual(router.parseRoute(router.href(r)), r, router.href(r));
});

test('"g" then "M" opens the map, of the open task\'s change when there is one; "g" then "I" the initiatives', () => {
  const cases = [
    [{ view: 'board', projectId: 'p1', taskId: null }, 'M', { view: 'code-map', projectId: 'p1', repo: null, taskId: null }],
    [{ view: 'board', projectId: 'p1', taskId: 't1' }, 'M', { view: 'code-map', projectId: 'p1', repo: null, taskId: 't1' }],
    [{ view: 'reviews', projectId: 'p1', taskId: 't1' }, 'M', { view: 'code-map', projectId: 'p1', repo: null, taskId: 't1' }],
    [{ view: 'code-map', projectId: 'p1', repo: 'api', taskId: 't1' }, 'I', { view: 'initiatives', projectId: 'p1', initiativeId: null }],
    [{ view: 'initiatives', projectId: 'p1', initiativeId: 'i1' }, 'b', { view: 'board', projectId: 'p1', taskId: null }],
    [{ view: 'projects' }, 'M', null],
  ];
  for (const [from, key, to] of cases) {
    const first = keys.stepKey(false, 'g', from);
    assert.equal(first.pending, true);
    assert.deepEqual(keys.stepKey(true, key, from).route, to, `${from.view} then ${key}`);
  }
});

test('a repository is known by the last part of its path', () => {
  const cases = [
    ['/home/me/api', 'api'],
    ['/home/me/api/', 'api'],
    ['C:\\work\\web', 'web'],
    ['solo', 'solo'],
  ];
  for (const [path, name] of cases) assert.equal(map.repoName(path), name, path);
});

test('the symbol search ranks the name as typed, then in other capitals, then beginnings, then the rest', () => {
  const names = (q) => map.searchSymbols(tree, q).map((h) => `${h.name}@${h.path}:${h.line}`);
  const cases = [
    ['adler32', ['adler32@src/lib.rs:206', 'Adler32@src/lib.rs:87', 'adler32_slice@src/lib.rs:170']],
    ['  ADLER32_S ', ['adler32_slice@src/lib.rs:170']],
    // "from" is a name of its own and part of none other.
    ['fro', ['from@src/algo.rs:114']],
    ['e', ['new@src/lib.rs:95', 'compute@src/algo.rs:5', 'Adler32@src/lib.rs:87', 'adler32@src/lib.rs:206', 'adler32_slice@src/lib.rs:170']],
    // The name as typed comes before the same name in other capitals.
    ['Adler32', ['Adler32@src/lib.rs:87', 'adler32@src/lib.rs:206', 'adler32_slice@src/lib.rs:170']],
    ['', []],
    ['zzz', []],
  ];
  for (const [q, want] of cases) assert.deepEqual(names(q), want, JSON.stringify(q));
  assert.equal(map.searchSymbols(tree, 'a', 2).length, 2);
});

test('the search says why its list is empty, and answers a name of 10,000 characters at once', () => {
  const long = 'x'.repeat(10_000);
  assert.deepEqual(map.searchSymbols(tree, long), []);
  const cases = [
    ['', 0, null],
    ['   ', 0, null],
    ['zzz', 0, 'No definition\'s name holds “zzz”.'],
    ['new', 1, null],
    [long, 0, 'A name is at most 200 characters; this one has 10000.'],
  ];
  for (const [q, hits, note] of cases) assert.equal(map.searchNote(q, hits), note, q.slice(0, 10));
});

test('node ids come apart into path, name and line', () => {
  const cases = [
    ['src/map.rs#render@42', { path: 'src/map.rs', name: 'render', line: 42 }],
    ['src/map.rs#(top level)@0', { path: 'src/map.rs', name: '(top level)', line: 0 }],
    // A name with "@" in it: the line is after the last one.
    ['a/b.py#op@@7', { path: 'a/b.py', name: 'op@', line: 7 }],
    ['src/map.rs', null],
    ['src/map.rs#render', null],
    ['src/map.rs#render@x', null],
  ];
  for (const [id, want] of cases) assert.deepEqual(map.parseNodeId(id), want, id);
});

test('a source line is cut at its links, counted in UTF-16 units, overlaps and strays left out', () => {
  const l = (col, end, to = 'x') => ({ line: 1, col, end, to });
  const cut = (text, links) => map.lineSegments(text, links).map((s) => (s.link ? `[${s.text}]` : s.text)).join('|');
  const cases = [
    ['    let mut h = Adler32::new();', [l(16, 23), l(25, 28)], '    let mut h = |[Adler32]|::|[new]|();'],
    // Given out of order.
    ['a.b(c)', [l(4, 5), l(0, 1)], '[a]|.b(|[c]|)'],
    // A character beyond the basic plane is two units: the link after it starts at 5, not 4.
    ['/*😀*/ f()', [l(7, 8)], '/*😀*/ |[f]|()'],
    ['f(g)', [l(0, 4), l(2, 3)], '[f(g)]'],
    ['short', [l(3, 9), l(2, 2)], 'short'],
    ['', [], ''],
    ['whole', [l(0, 5)], '[whole]'],
  ];
  for (const [text, links, want] of cases) assert.equal(cut(text, links), want, text);
});

test('a link leads to its place in the file, the whole file, or the definition it names', () => {
  const defs = { 'src/lib.rs#Adler32@87': { path: 'src/lib.rs', name: 'Adler32', line: 87 }, 'src/algo.rs#(top level)@0': { path: 'src/algo.rs', name: '(top level)', line: 0 } };
  const cases = [
    [{ line: 161, col: 8, end: 12, to: 'src/lib.rs', name: 'self', at: { line: 160, col: 18, end: 22 } }, { path: 'src/lib.rs', line: 160 }],
    [{ line: 3, col: 0, end: 4, to: 'src/algo.rs', file: true, name: 'algo' }, { path: 'src/algo.rs', line: 1 }],
    [{ line: 171, col: 16, end: 23, to: 'src/lib.rs#Adler32@87' }, { path: 'src/lib.rs', line: 87 }],
    // A top level opens the file at its first line.
    [{ line: 2, col: 0, end: 1, to: 'src/algo.rs#(top level)@0' }, { path: 'src/algo.rs', line: 1 }],
    // A definition the answer did not carry is found by its id.
    [{ line: 2, col: 0, end: 1, to: 'src/x.rs#f@12' }, { path: 'src/x.rs', line: 12 }],
  ];
  for (const [link, want] of cases) assert.deepEqual(map.linkTarget(link, defs), want, link.to);
});

test("a definition's references are split into who uses it and what it uses, by place", () => {
  const def = (path, name, line) => ({ path, name, kind: 'function', line, endLine: line, test: false, module: 'src', sig: '', src: '' });
  const refs = {
    commit: 'c',
    id: 'src/lib.rs#new@95',
    defs: {
      'src/lib.rs#new@95': def('src/lib.rs', 'new', 95),
      'src/lib.rs#adler32_slice@170': def('src/lib.rs', 'adler32_slice', 170),
      'src/algo.rs#compute@5': def('src/algo.rs', 'compute', 5),
      'src/lib.rs#Adler32@87': def('src/lib.rs', 'Adler32', 87),
    },
    edges: [
      { from: 'src/lib.rs#adler32_slice@170', to: 'src/lib.rs#new@95', kind: 'reference', count: 1, confidence: 0.95 },
      { from: 'src/algo.rs#compute@5', to: 'src/lib.rs#new@95', kind: 'test', count: 2, confidence: 0.9 },
      { from: 'src/lib.rs#new@95', to: 'src/lib.rs#Adler32@87', kind: 'reference', count: 3, confidence: 0.95 },
      // Recursion, and an edge to a definition the answer lacks, are left out.
      { from: 'src/lib.rs#new@95', to: 'src/lib.rs#new@95', kind: 'reference', count: 1, confidence: 1 },
      { from: 'src/gone.rs#g@1', to: 'src/lib.rs#new@95', kind: 'reference', count: 1, confidence: 1 },
    ],
  };
  const { usedBy, uses } = map.splitReferences(refs);
  assert.deepEqual(usedBy.map((r) => `${r.def.name}:${r.kind}×${r.count}`), ['compute:test×2', 'adler32_slice:reference×1']);
  assert.deepEqual(uses.map((r) => `${r.def.name}:${r.kind}×${r.count}`), ['Adler32:reference×3']);
});

test('the source is asked for around the line of interest, never before the first', () => {
  const cases = [
    [1, { from: 1, to: 101 }],
    [0, { from: 1, to: 101 }],
    [170, { from: 150, to: 270 }],
    [21.7, { from: 1, to: 121 }],
  ];
  for (const [line, want] of cases) assert.deepEqual(map.sourceWindow(line), want, String(line));
});

test("the overview's progress says files done and left, and fills its bar only when counted", () => {
  const cases = [
    [{ phase: 'parsing', done: 12, total: 40 }, 'Reading the files: 12 of 40 files done, 28 left', 0.3],
    [{ phase: 'parsing', done: 40, total: 40 }, 'Reading the files: 40 of 40 files done, 0 left', 1],
    // A report past its total is shown as full rather than as a negative count.
    [{ phase: 'facets', done: 9, total: 8 }, 'Sorting the files by what they are: 8 of 8 files done, 0 left', 1],
    [{ phase: 'graph' }, 'Linking the definitions…', null],
    [{ phase: 'parsing', done: 0, total: 0 }, 'Reading the files…', null],
    [{ phase: 'something new' }, 'something new…', null],
  ];
  for (const [p, words, fraction] of cases) assert.deepEqual(map.progressShown(p), { words, fraction }, JSON.stringify(p));
});

test('a built overview stays when the page is left and visited again, and a build under way is joined', async () => {
  const keeper = new map.OverviewKeeper();
  let finish;
  let runs = 0;
  const run = () => {
    runs += 1;
    return new Promise((resolve) => (finish = resolve));
  };
  // The page starts the build, shows a report, and is left before the answer comes.
  const seen = [];
  const stop = keeper.watch('p1', 'alpha', (s) => seen.push(s));
  const first = keeper.build('p1', 'alpha', run);
  keeper.progress({ phase: 'parsing', done: 512, total: 4790, projectId: 'p1', repo: 'alpha' });
  // Reports of another repository, or without one, are not this build's.
  keeper.progress({ phase: 'parsing', done: 1, total: 2, projectId: 'p1', repo: 'beta' });
  keeper.progress({ phase: 'parsing', done: 1, total: 2 });
  stop();
  assert.deepEqual(keeper.state('p1', 'beta'), { overview: null, progress: null, busy: false, error: null });
  // Back on the page during the build: its progress is there, and asking again joins it.
  assert.deepEqual(keeper.state('p1', 'alpha').progress, { phase: 'parsing', done: 512, total: 4790, projectId: 'p1', repo: 'alpha' });
  const again = keeper.build('p1', 'alpha', run);
  assert.equal(runs, 1);
  finish({ value: { commit: 'c1' } });
  await Promise.all([first, again]);
  assert.equal(seen.length, 2, 'the page left hears nothing more');
  assert.deepEqual(keeper.state('p1', 'alpha'), { overview: { commit: 'c1' }, progress: null, busy: false, error: null });
  // No report is kept once no build runs.
  keeper.progress({ phase: 'ranking', projectId: 'p1', repo: 'alpha' });
  assert.equal(keeper.state('p1', 'alpha').progress, null);

  // A refused or failing rebuild says why and leaves the built overview in place.
  const cases = [
    ['refused', () => Promise.resolve({ error: 'the default branch `main` names no commit in this repo' }), 'the default branch `main` names no commit in this repo'],
    ['thrown', () => Promise.reject(new Error('connection lost')), 'connection lost'],
  ];
  for (const [what, failing, error] of cases) {
    await keeper.build('p1', 'alpha', failing);
    assert.deepEqual(keeper.state('p1', 'alpha'), { overview: { commit: 'c1' }, progress: null, busy: false, error }, what);
  }
  await keeper.build('p1', 'alpha', () => Promise.resolve({ value: { commit: 'c2' } }));
  assert.deepEqual(keeper.state('p1', 'alpha'), { overview: { commit: 'c2' }, progress: null, busy: false, error: null });
});

test('the text search says how many lines it found and where it stopped', () => {
  const hits = (n) => Array.from({ length: n }, (_, i) => ({ path: 'a', line: i + 1, text: 'x' }));
  const cases = [
    [{ hits: [], total: 0, capped: false }, 'No line holds that text.'],
    [{ hits: hits(1), total: 1, capped: false }, '1 line found.'],
    [{ hits: hits(34), total: 34, capped: false }, '34 lines found.'],
    [{ hits: hits(300), total: 10000, capped: true }, '10000 lines found; the first 300 are shown and the search stopped there.'],
  ];
  for (const [r, want] of cases) assert.equal(map.grepSummary(r), want);
});

test('the picture gives each file with lines a rectangle in proportion, inside the frame, none overlapping', () => {
  const cells = map.treemapCells(tree, 600, 320);
  assert.deepEqual(cells.map((c) => c.path).sort(), ['Cargo.toml', 'README.md', 'src/algo.rs', 'src/lib.rs']);
  for (const c of cells) assert.ok(c.x >= 0 && c.y >= 0 && c.x + c.w <= 600 && c.y + c.h <= 320, c.path);
  for (const a of cells) for (const b of cells) {
    if (a === b) continue;
    const apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
    assert.ok(apart, `${a.path} overlaps ${b.path}`);
  }
  const area = Object.fromEntries(cells.map((c) => [c.path, c.w * c.h]));
  // lib.rs has about twice the lines of algo.rs; padding and rounding blur it a little.
  const ratio = area['src/lib.rs'] / area['src/algo.rs'];
  assert.ok(ratio > 1.6 && ratio < 2.4, String(ratio));
  assert.equal(cells.find((c) => c.path === 'src/lib.rs').module, 'src');
  assert.deepEqual(map.treemapCells({ name: 'r', path: '', kind: 'repo', children: [file('a', 0)] }, 600, 320), []);
});

test("a definition's kind is said in its language's words: a Rust struct is no class", () => {
  const cases = [
    ['class', 'src/lib.rs', 'pub struct Adler32 {', 'struct'],
    ['class', 'src/lib.rs', 'pub(crate) enum Mode {', 'enum'],
    ['class', 'src/lib.rs', 'union Bits {', 'union'],
    ['class', 'src/algo.rs', '', 'type'],
    ['interface', 'src/lib.rs', 'pub trait Hasher {', 'trait'],
    ['function', 'src/lib.rs', 'pub fn adler32_slice(data: &[u8]) -> u32 {', 'function'],
    ['class', 'src/app.ts', 'export class Store {', 'class'],
    ['interface', 'src/app.ts', 'interface Props {', 'interface'],
  ];
  for (const [kind, path, sig, want] of cases) assert.equal(map.kindWord(kind, path, sig), want, `${kind} ${path} ${sig}`);
  // The search's hits carry no signature: the tree's Rust classes read as types.
  const hits = map.searchSymbols(tree, 'U32X4');
  assert.equal(map.kindWord(hits[0].kind, hits[0].path), 'type');
});

test("the change's probes and data model are put in a few words whatever their shape", () => {
  const cases = [
    ['plain', 'plain'],
    [{ name: 'render', path: 'src/map.rs', line: 42, kind: 'function' }, 'function · render · src/map.rs:42'],
    [{ from: 'api', to: 'db' }, 'api → db'],
    [{ path: 'src/a.rs', line: 0 }, 'src/a.rs'],
    [{ count: 3 }, '{"count":3}'],
    [7, '7'],
  ];
  for (const [item, want] of cases) assert.equal(map.itemWords(item), want, JSON.stringify(item));
});

test('an initiative moves among draft, active and paused, can end, and stays ended', () => {
  const cases = [
    ['draft', ['active', 'paused', 'reached', 'abandoned']],
    ['active', ['draft', 'paused', 'reached', 'abandoned']],
    ['paused', ['draft', 'active', 'reached', 'abandoned']],
    ['claimed', ['abandoned']],
    ['reached', []],
    ['abandoned', []],
  ];
  for (const [state, want] of cases) assert.deepEqual(ini.nextStates(state), want, state);
});

test('members are the tasks naming the initiative, capitals and blanks aside, in board columns', () => {
  const t = (number, state, initiative) => ({ id: `t${number}`, number, title: `T${number}`, state, initiative });
  const tasks = [t(3, 'todo', 'Faster sums'), t(1, 'todo', ' faster SUMS '), t(2, 'done', 'Faster sums'), t(4, 'todo', 'Other'), t(5, 'backlog', null), t(6, 'weird', 'Faster sums')];
  const cols = ini.memberColumns(tasks, 'Faster sums');
  assert.deepEqual(cols.map((c) => [c.state, c.tasks.map((x) => x.number)]), [['todo', [1, 3]], ['done', [2]], ['other', [6]]]);
  assert.equal(ini.isMember(undefined, 'x'), false);
  assert.equal(ini.isMember('', ''), false);
});

test('a name typed on a task joins the initiative of that name or makes a draft with the landing chosen', () => {
  const known = [{ name: 'Faster start' }, { name: 'Docs' }];
  assert.deepEqual(ini.namingOf('   ', known), { kind: 'none' });
  assert.deepEqual(ini.namingOf(' faster START ', known), { kind: 'existing', name: 'Faster start' });
  assert.deepEqual(ini.namingOf(' Search ', known), { kind: 'new', name: 'Search' });
  assert.deepEqual(ini.setInitiativeArgs('t1', ini.namingOf('', known), true), { taskId: 't1', initiative: null });
  assert.deepEqual(ini.setInitiativeArgs('t1', ini.namingOf('docs', known), true), { taskId: 't1', initiative: 'Docs' });
  assert.deepEqual(ini.setInitiativeArgs('t1', ini.namingOf('Search', known), false), { taskId: 't1', initiative: 'Search', landAsItGoes: false });
  assert.deepEqual(ini.setInitiativeArgs('t1', ini.namingOf('Search', known), true), { taskId: 't1', initiative: 'Search', landAsItGoes: true });
});

test("success criteria round-trip through the editor's lines", () => {
  const criteria = [
    { kind: 'check', check: 'unit tests' },
    { kind: 'command', command: 'cargo bench --bench sum', timeoutSecs: 600 },
    { kind: 'command', command: 'make check' },
    { kind: 'judged', sentence: 'Summing a slice takes one pass.' },
  ];
  const text = criteria.map(ini.criterionLine).join('\n');
  assert.equal(text, 'check: unit tests\nrun: cargo bench --bench sum (600s)\nrun: make check\nSumming a slice takes one pass.');
  assert.deepEqual(ini.criteriaFromText(`\n  ${text.replace(/\n/g, '\n\n   ')}  \n`), criteria);
  // Prefixes are read without regard to capitals; a line that only mentions one is a sentence.
  assert.deepEqual(ini.criteriaFromText('CHECK: lint\nRun:make\nwe check: nothing'), [
    { kind: 'check', check: 'lint' },
    { kind: 'command', command: 'make' },
    { kind: 'judged', sentence: 'we check: nothing' },
  ]);
});

test('spend is written in dollars and cents', () => {
  const cases = [[0, '$0.00'], [13, '$0.13'], [1234, '$12.34'], [100000, '$1000.00'], [-5, '$0.00'], [12.5, '$0.13']];
  for (const [cents, want] of cases) assert.equal(ini.dollars(cents), want, String(cents));
});

test('the page answers the open proposals, the waiting claim and the current plan only', () => {
  const base = { id: 'i', name: 'I', successCriteria: [], state: 'active', landAsItGoes: false, verdicts: [] };
  const proposals = [
    { id: 'p2', change: { kind: 'cancel', taskId: 't2' }, reason: 'r', at: 20 },
    { id: 'p1', change: { kind: 'file', taskId: 'new', title: 'Measure' }, reason: 'r', at: 10 },
    { id: 'p0', change: { kind: 'merge', taskId: 't1' }, reason: 'r', at: 5, answer: { accepted: true, at: 6 } },
  ];
  assert.deepEqual(ini.openProposals({ ...base, proposals }).map((p) => p.id), ['p1', 'p2']);
  assert.deepEqual(ini.openProposals(base), []);

  const claim = { at: 1, evidence: [] };
  const claims = [
    [undefined, false],
    [claim, true],
    [{ ...claim, rejected: { at: 2, missing: 'bench' } }, false],
    [{ ...claim, approvedAt: 3 }, false],
    [{ ...claim, acceptedAt: 4 }, false],
  ];
  for (const [c, waits] of claims) assert.equal(ini.waitingClaim({ ...base, claim: c }) !== null, waits, JSON.stringify(c));

  const rev = (id, number, status) => ({ id, number, status, text: '', proposedAt: 0 });
  const plans = [
    [[], null],
    [[rev('a', 1, 'superseded')], null],
    [[rev('a', 1, 'superseded'), rev('b', 2, 'proposed')], 'b'],
    [[rev('b', 2, 'approved'), rev('c', 3, 'superseded')], 'b'],
  ];
  for (const [revs, want] of plans) assert.equal(ini.currentPlan({ ...base, planRevisions: revs })?.id ?? null, want);
});

test('a proposal says what it asks, naming the tasks as the page does', () => {
  const name = (id) => ({ t1: 'ADL-1 Measure', t2: 'ADL-2 Unroll' })[id] ?? id;
  const p = (change) => ({ id: 'p', change, reason: '', at: 0 });
  const cases = [
    [{ kind: 'rewrite', taskId: 't1', title: 'Measure twice' }, 'Rewrite ADL-1 Measure as “Measure twice”'],
    [{ kind: 'cancel', taskId: 't2' }, 'Cancel ADL-2 Unroll'],
    [{ kind: 'add_task', taskId: 't1' }, 'Add ADL-1 Measure to the initiative'],
    [{ kind: 'file', taskId: 'n', title: 'Bench it', likelihoodPercent: 80 }, 'File a new task “Bench it”'],
    [{ kind: 'move', taskId: 't2', parentId: 't1' }, 'Move ADL-2 Unroll under ADL-1 Measure'],
    [{ kind: 'move', taskId: 't2' }, 'Move ADL-2 Unroll to the top level'],
    [{ kind: 'duplicate', taskId: 't2', of: 't1' }, 'Close ADL-2 Unroll as a duplicate of ADL-1 Measure'],
    // A criterion change shows what it changes, in the editor's own lines.
    [{ kind: 'criterion', from: { kind: 'command', command: 'tets -f a' }, to: { kind: 'command', command: 'test -f a' } }, 'Change the criterion “run: tets -f a” to “run: test -f a”'],
    [{ kind: 'criterion', to: { kind: 'judged', sentence: 'x' } }, 'Add the criterion “x”'],
    [{ kind: 'criterion', from: { kind: 'check', check: 'lint' } }, 'Remove the criterion “check: lint”'],
  ];
  for (const [change, want] of cases) assert.equal(ini.proposalWords(p(change), name), want, change.kind);
});

test("the initiative's history reads as sentences, by who did it", () => {
  const e = (type, extra = {}, actor = 'user') => ({ id: type, timestamp: 0, actor: { kind: actor }, payload: { type, initiativeId: 'i', ...extra } });
  const cases = [
    [e('initiative_created', { name: 'Faster sums' }), 'You created “Faster sums”.'],
    [e('initiative_goal_set', { goal: 'Sum in one pass' }), 'You set the goal: Sum in one pass'],
    [e('initiative_goal_set', {}), 'You cleared the goal.'],
    [e('initiative_commented', { body: 'Start with the measurement.' }), 'You wrote: Start with the measurement.'],
    [e('initiative_state_changed', { state: 'paused' }), 'You made it paused.'],
    [e('initiative_landing_set', { landAsItGoes: true }), 'You chose to land each member as it finishes.'],
    [e('initiative_steward_set', { steward: { width: 2 } }), 'You handed it to a Steward.'],
    [e('initiative_steward_set', {}), 'You took the Steward off.'],
    [e('initiative_plan_proposed', {}, 'agent'), 'The Steward proposed a plan.'],
    [e('initiative_claim_rejected', { missing: 'the bench' }), 'You rejected the Goal Claim: the bench'],
    [e('initiative_driver_claimed', {}, 'system'), 'Calvorine: driver claimed.'],
    [e('initiative_branch_pinned', { branch: 'calvorine/adl-initiative-x-1' }, 'system'), 'Calvorine pinned its branch, calvorine/adl-initiative-x-1.'],
    [e('initiative_claim_accepted', {}), 'You accepted the Goal Claim: the goal is reached.'],
  ];
  for (const [ev, want] of cases) assert.equal(ini.historyWords(ev), want, ev.payload.type);
});

test('a plan decision asked of another machine takes words where it needs them', () => {
  const cases = [
    ['implement', '  ', { decision: { kind: 'implement' } }],
    ['split', 'ignored', { decision: { kind: 'split' } }],
    ['leave', '', { decision: { kind: 'leave' } }],
    ['refine', '  shorter steps \n', { decision: { kind: 'refine', feedback: 'shorter steps' } }],
    ['refine', ' \n\t', { missing: 'Say what should change: the next plan is written from it.' }],
    // The program gives an Ask without a comment id the same fresh one on every machine.
    ['ask', ' why two passes? ', { decision: { kind: 'ask', question: 'why two passes?', commentId: '' } }],
    ['ask', '', { missing: 'Write the question to ask.' }],
  ];
  for (const [kind, words, want] of cases) assert.deepEqual(req.requestedDecision(kind, words), want, `${kind} ${JSON.stringify(words)}`);
});

test("a task's request waits until it is withdrawn, honoured or a day old", () => {
  const r = { id: 'pd-1', revisionId: 'r1', decision: { kind: 'refine', feedback: 'shorter' }, requestedAt: 1000, expiresAt: 1000 + 86_400_000, canceled: false };
  const cases = [
    [null, 2000, false],
    [undefined, 2000, false],
    [r, 2000, true],
    [r, r.expiresAt - 1, true],
    [r, r.expiresAt, false],
    [{ ...r, canceled: true }, 2000, false],
    [{ ...r, honoredAt: 1500 }, 2000, false],
  ];
  for (const [request, now, waits] of cases) assert.equal(req.waitingRequest(request, now) !== null, waits, JSON.stringify([request, now]));
  const words = [
    [r.decision, 'Refine: shorter'],
    [{ kind: 'ask', question: 'why?', commentId: 'c' }, 'Ask: why?'],
    [{ kind: 'implement' }, 'Implement'],
    [{ kind: 'split' }, 'Split into sub-tasks'],
  ];
  for (const [decision, want] of words) assert.equal(req.requestWhat({ ...r, decision }), want);
});

test("the initiative branch's status, refresh and landing read as lines, a blocked landing by its reason", () => {
  assert.deepEqual(ini.branchStatusLines({ aiRebasing: false, branch: null, exists: false, repos: [] }),
    ['It has no branch of its own: members land on the base as each finishes.']);
  assert.deepEqual(ini.branchStatusLines({ aiRebasing: false, branch: 'calvorine/x', exists: false, repos: [] }),
    ['calvorine/x has no worktree on this machine yet.']);
  assert.deepEqual(ini.branchStatusLines({ aiRebasing: true, branch: 'calvorine/x', exists: true, repos: [
    { repo: 'alpha', base: 'main', ahead: 1, behind: 2, dirty: 0, conflicts: ['README.md', 'a.rs'] },
    { repo: 'beta', base: 'main', ahead: 3, behind: 0, dirty: 2, conflicts: [] },
    { repo: 'gamma', base: 'dev', ahead: 0, behind: 1, dirty: 0, conflicts: null },
  ] }), [
    'alpha: 1 commit ahead of main, 2 behind; taking the base in would conflict in README.md, a.rs',
    'beta: 3 commits ahead of main, 0 behind; 2 uncommitted',
    'gamma: 0 commits ahead of dev, 1 behind; conflicts with the base could not be told',
    'An agent is rebasing it now.',
  ]);
  assert.deepEqual(ini.refreshLines({ repos: [
    { repo: 'alpha', base: 'main', outcome: 'undone', message: 'alpha: put back where it was, so every repo stays on one base' },
    { repo: 'beta', base: 'main', outcome: 'up_to_date' },
  ], members: [
    { taskId: 't', number: 7, title: 'Sums', repo: 'alpha', outcome: 'left', message: 'the worktree has uncommitted changes' },
    { taskId: 'u', number: 8, title: 'Loops', repo: 'alpha', outcome: 'moved' },
  ] }), [
    'alpha: put back where it was, so every repo stays on one base',
    'beta: already on main',
    '#7 Sums (alpha): left where it was — the worktree has uncommitted changes',
    '#8 Loops (alpha): moved onto the new tip',
  ]);
  assert.deepEqual(ini.refreshLines({ repos: [], members: [] }), ['There is no worktree of it on this machine to refresh.']);
  assert.deepEqual(ini.landingLines({ outcome: 'landed', repos: [] }), ['Reached. There was nothing to merge on this machine.']);
  assert.deepEqual(ini.landingLines({ outcome: 'landed', repos: [{ repo: 'alpha', base: 'main', sha: 'abcdef1234', shortSha: 'abcdef1' }] }),
    ['Landed.', 'alpha: merged into main at abcdef1']);
  assert.deepEqual(ini.landingLines({ outcome: 'blocked', message: 'beta: main has uncommitted changes', refresh: [], landed: [{ repo: 'alpha', base: 'main', sha: 's', shortSha: 's1' }] }),
    ['beta: main has uncommitted changes', 'alpha: merged into main at s1']);
});
