// The in-app editor's readings of the program's answers: what a read shows, what a refused save
// says (the text stays), the git panel's rows and their acts, a commit's answer, and a file's
// language by its name.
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

let m;
before(async () => {
  m = await load('src/editorModel.ts');
});

test('a read shows text to edit, an image, or says why it shows nothing', () => {
  assert.deepEqual(m.readView({ kind: 'text', content: 'a\n', hash: 'h', size: 2 }), { show: 'text', content: 'a\n', hash: 'h' });
  assert.deepEqual(m.readView({ kind: 'image', mime: 'image/png', size: 3, hash: 'h', data: 'iVBO' }), {
    show: 'image',
    src: 'data:image/png;base64,iVBO',
    hash: 'h',
  });
  const cases = [
    [{ kind: 'binary', size: 2048, hash: 'h' }, 'A binary file (2.0 KB); it is not shown.'],
    [{ kind: 'notUtf8', size: 10, hash: 'h' }, 'Not UTF-8 text (10 bytes); it is not shown.'],
    [{ kind: 'tooLarge', size: 2147483648, limit: 5242880 }, 'Too large to open here: 2048.0 MB, the limit is 5.0 MB.'],
    [{ kind: 'missing' }, 'This file is no longer there.'],
    [{ kind: 'notAFile' }, 'This is a folder or another thing that is not a file.'],
  ];
  for (const [outcome, text] of cases) assert.deepEqual(m.readView(outcome), { show: 'message', text }, outcome.kind);
});

test('a save answers the new hash, or why it was refused, saying the text is kept', () => {
  assert.deepEqual(m.saveAnswer({ kind: 'written', hash: 'new' }), { hash: 'new' });
  const changed = m.saveAnswer({ kind: 'conflict', current: 'other' });
  assert.match(changed.refused, /changed on disk after you opened it/);
  assert.match(changed.refused, /Your text is still here/);
  const deleted = m.saveAnswer({ kind: 'conflict', current: null });
  assert.match(deleted.refused, /deleted on disk/);
});

test("the git panel lists conflicts first, and each side offers only the acts that apply", () => {
  const rows = m.panelRows({
    branch: 'main',
    head: 'abc',
    staged: [{ path: 'new.rs', change: 'renamed', origPath: 'old.rs' }],
    unstaged: [{ path: 'a.rs', change: 'modified' }],
    untracked: ['n.txt'],
    conflicted: ['c.rs'],
    rebasing: false,
  });
  assert.deepEqual(rows, [
    { path: 'c.rs', side: 'conflicted', label: 'conflicted', acts: ['stage'] },
    { path: 'new.rs', side: 'staged', label: 'renamed from old.rs', acts: ['unstage'] },
    { path: 'a.rs', side: 'unstaged', label: 'modified', acts: ['stage', 'discard'] },
    { path: 'n.txt', side: 'untracked', label: 'new', acts: ['stage', 'discard'] },
  ]);
  assert.deepEqual(m.PANEL_COMMANDS, { stage: 'editor_git_stage', unstage: 'editor_git_unstage', discard: 'editor_git_discard' });
});

test("a commit's answer is one sentence for each outcome", () => {
  assert.equal(m.commitText({ kind: 'committed', sha: 'abcdef1234', shortSha: 'abcdef1', author: 'T <t@e.com>' }), 'Committed abcdef1 as T <t@e.com>.');
  assert.equal(m.commitText({ kind: 'rejected', output: 'hook says no' }), 'git refused the commit: hook says no');
  for (const kind of ['nothingStaged', 'emptyMessage', 'noIdentity', 'rebaseInProgress']) {
    assert.ok(m.commitText({ kind }).length > 10, kind);
  }
});

test('a location the editor cannot open here says why', () => {
  assert.equal(m.unavailableText({ kind: 'onAnotherMachine', owner: 'Ada’s machine' }), "This task's work is on Ada’s machine, so its files are not here.");
  assert.equal(m.unavailableText({ kind: 'repoMissing', path: '/src/app' }), '/src/app is not on this machine.');
  assert.match(m.unavailableText({ kind: 'notStarted' }), /start it/);
  assert.deepEqual(m.taskLocation('p', 't'), { kind: 'workspace', projectId: 'p', taskId: 't' });
});

test('a file is edited in the language its extension names', () => {
  const cases = [
    ['src/main.rs', 'rust'],
    ['ui/src/App.tsx', 'typescript'],
    ['a.MJS', 'javascript'],
    ['core/x.cpp', 'cpp'],
    ['include/x.h', 'cpp'],
    ['package.json', 'json'],
    ['README.md', 'markdown'],
    ['Makefile', null],
    ['dir.rs/notes', null],
  ];
  for (const [path, language] of cases) assert.equal(m.languageOf(path), language, path);
  assert.deepEqual(
    m.openableEntries([
      { path: 'a', kind: 'file' },
      { path: 'sub', kind: 'repo' },
      { path: 'l', kind: 'symlink' },
    ]),
    [
      { path: 'a', kind: 'file' },
      { path: 'l', kind: 'symlink' },
    ],
  );
});

test("a batch of changes refreshes the list and the panel, and reads the open file again only when it is named", () => {
  const batch = (over) => ({ watchId: 'w', root: 'shop', paths: [], git: false, rescan: false, ...over });
  const cases = [
    [batch({ paths: ['src/a.ts'] }), 'src/a.ts', { list: true, status: true, reread: true }],
    [batch({ paths: ['src/b.ts'] }), 'src/a.ts', { list: true, status: true, reread: false }],
    [batch({ git: true }), 'src/a.ts', { list: false, status: true, reread: false }],
    [batch({ rescan: true }), 'src/a.ts', { list: true, status: true, reread: true }],
    [batch({ paths: ['src/a.ts'] }), null, { list: true, status: true, reread: false }],
    [batch({ watchId: 'other', paths: ['src/a.ts'] }), 'src/a.ts', null],
    [batch({ root: 'api', paths: ['src/a.ts'] }), 'src/a.ts', null],
  ];
  for (const [b, open, acts] of cases) assert.deepEqual(m.batchActs(b, 'w', 'shop', open), acts, JSON.stringify(b));
});

test('a file changed on disk is shown anew when unedited, and said so, with the text kept, when edited', () => {
  const disk = (content, hash) => ({ kind: 'text', content, hash, size: content.length });
  // The disk holds what was read: nothing to do, edited or not.
  assert.deepEqual(m.diskVerdict({ hash: 'h1', dirty: true, text: 'mine' }, disk('old', 'h1')), { kind: 'same' });
  // The disk holds the editor's own text (its save came back as a change): only the hash is new.
  assert.deepEqual(m.diskVerdict({ hash: 'h1', dirty: true, text: 'mine' }, disk('mine', 'h2')), { kind: 'adopt', hash: 'h2' });
  assert.deepEqual(m.diskVerdict({ hash: 'h1', dirty: false, text: 'old' }, disk('agent', 'h2')), {
    kind: 'replace',
    view: { show: 'text', content: 'agent', hash: 'h2' },
    hash: 'h2',
  });
  assert.deepEqual(m.diskVerdict({ hash: 'h1', dirty: false, text: 'old' }, { kind: 'missing' }), {
    kind: 'replace',
    view: { show: 'message', text: 'This file is no longer there.' },
    hash: null,
  });
  assert.deepEqual(m.diskVerdict({ hash: 'h1', dirty: true, text: 'mine' }, disk('agent', 'h2')), { kind: 'conflict', note: m.CHANGED_UNDERNEATH });
  assert.deepEqual(m.diskVerdict({ hash: 'h1', dirty: true, text: 'mine' }, { kind: 'missing' }), { kind: 'conflict', note: m.DELETED_UNDERNEATH });
  assert.deepEqual(m.diskVerdict({ hash: 'h1', dirty: true, text: 'mine' }, { kind: 'binary', size: 3, hash: 'h3' }), { kind: 'conflict', note: m.CHANGED_UNDERNEATH });
  assert.match(m.CHANGED_UNDERNEATH, /Your text is kept/);
});

test('a held exit says which window holds the unsaved changes', () => {
  assert.match(m.quitHeldText(['main'], 'main'), /in this window has unsaved changes/);
  assert.match(m.quitHeldText(['main-2'], 'main'), /in another window has unsaved changes/);
  assert.match(m.quitHeldText(['a', 'b'], 'main'), /in 2 other windows have/);
});

test("the frame shows only a proxy's address; anything the proxy does not stand in for opens in a tab", () => {
  const cases = [
    ['http://localhost:5173/app', 'http://127.0.0.1:27400/app', true],
    ['http://127.0.0.1:3000/', 'http://127.0.0.1:27401/', true],
    ['https://localhost:5173/', 'https://localhost:5173/', false],
    ['http://192.168.1.20:3000/', 'http://192.168.1.20:3000/', false],
    ['no url', 'no url', false],
    ['http://example.com/', 'http://example.com/x', false],
  ];
  for (const [asked, answered, framed] of cases) assert.equal(m.framesAnswer(asked, answered), framed, asked);
});

test('the view lets its watch go when it is left, moves to another location or closes, even before the watch answered', async () => {
  // The program answers each start only when the test says so; ends are recorded as sent.
  const sent = [];
  const pending = [];
  const call = (command, args) => {
    sent.push([command, args.watchId]);
    if (command === 'editor_unwatch') return Promise.resolve({ value: null });
    return new Promise((resolve) => pending.push(resolve));
  };
  const settle = () => new Promise((r) => setImmediate(r));
  const a = { kind: 'workspace', projectId: 'p', taskId: 'a' };
  const b = { kind: 'workspace', projectId: 'p', taskId: 'b' };

  const keeper = m.watchKeeper(call, 'main:editor');
  const first = keeper.watch(a);
  const idA = keeper.current();
  pending.shift()({ value: { status: 'ready', roots: [] } });
  assert.equal(await first, null);
  // Another location: the first watch ends, the next has an id of its own.
  const second = keeper.watch(b);
  const idB = keeper.current();
  assert.notEqual(idA, idB);
  assert.deepEqual(sent, [['editor_watch', idA], ['editor_unwatch', idA], ['editor_watch', idB]]);
  // Left while the start is still under way: the end goes at once, and again once the start lands.
  keeper.close();
  assert.equal(keeper.current(), null);
  pending.shift()({ value: { status: 'ready', roots: [] } });
  assert.equal(await second, null);
  await settle();
  assert.deepEqual(sent.slice(3), [['editor_unwatch', idB], ['editor_unwatch', idB]]);
  // Closing again sends nothing more.
  keeper.close();
  assert.equal(sent.length, 5);

  // A refusal is said while the watch is held; one that lands after leaving ends nothing further.
  const refused = keeper.watch(a);
  pending.shift()({ error: 'this task has no workspace yet' });
  assert.equal(await refused, 'this task has no workspace yet');
  const late = keeper.watch(b);
  keeper.close();
  pending.shift()({ error: 'gone' });
  assert.equal(await late, null);
  await settle();
  const tail = sent.slice(5).map(([c]) => c);
  assert.deepEqual(tail, ['editor_watch', 'editor_unwatch', 'editor_watch', 'editor_unwatch']);
});

test('a definition in another file, met with unsaved changes, is said with its place and the file left open', () => {
  assert.equal(m.definitionElsewhere('src/price.ts', 0),
    'Defined in src/price.ts at line 1. This file has unsaved changes: save them, then go to the definition again to open it.');
  assert.match(m.definitionElsewhere('a/b.rs', 41), /^Defined in a\/b\.rs at line 42\./);
});
