// The models behind a task's shell and hand-run checks, its upstream waits, a project's files and
// the repositories its shared history names, the folder picker, and an agent's wait in minutes.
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

let m, settings;
before(async () => {
  [m, settings] = await Promise.all([load('src/shellModel.ts'), load('src/settingsModel.ts')]);
});

const outcome = (over) => ({
  name: 'tests', repo: 'app', command: 'make test', exitCode: 0, timedOut: false, stopped: false,
  durationMs: 1500, outputTail: '', commit: '0123456789abcdef', dirty: false, ...over,
});

test('a check run reads as passed, failed, out of time or stopped, never as a pass when it was not one', () => {
  const cases = [
    [{}, 'tests in app passed in 1.5 s on 01234567.'],
    [{ dirty: true }, 'tests in app passed in 1.5 s on 01234567 with uncommitted changes.'],
    [{ exitCode: 2, durationMs: 40 }, 'tests in app failed (exit code 2) after 40 ms on 01234567.'],
    // A time-out or a stop kills the check: its exit code says nothing of a pass.
    [{ timedOut: true, exitCode: 0 }, 'tests in app ran out of time after 1.5 s on 01234567.'],
    [{ stopped: true, exitCode: 0 }, 'tests in app was stopped after 1.5 s.'],
    [{ exitCode: null, commit: null }, 'tests in app ended without an exit code after 1.5 s.'],
  ];
  for (const [over, want] of cases) assert.equal(m.outcomeLine(outcome(over)), want, JSON.stringify(over));
  assert.deepEqual(m.outcomeLines([]), ['The project declares no checks, so nothing ran.']);
  assert.equal(m.outcomeLines([outcome({}), outcome({ name: 'lint' })])[0], 'All 2 passed.');
  assert.equal(m.outcomeLines([outcome({}), outcome({ name: 'lint', stopped: true })])[0], '1 of 2 did not pass.');
});

test('the chosen checks are sent by name; none or all chosen sends no list, so every check runs', () => {
  const declared = [
    { repo: 'app', name: 'tests', command: 'make test' },
    { repo: 'web', name: 'tests', command: 'npm test' },
    { repo: 'app', name: 'lint', command: 'make lint' },
  ];
  assert.equal(m.chosenNames(declared, new Set()), null);
  assert.equal(m.chosenNames(declared, new Set(['lint', 'tests'])), null);
  assert.deepEqual(m.chosenNames(declared, new Set(['lint'])), ['lint']);
  // A name two repositories declare is sent once; a stale choice is not sent.
  assert.deepEqual(m.chosenNames(declared.slice(0, 2).concat([{ repo: 'x', name: 'fmt', command: 'f' }]), new Set(['tests', 'gone'])), ['tests']);
});

test('open shells are told apart by the label of the place that opened them', () => {
  const shells = [
    { id: 's1', cwd: '/w/t1', label: 'Task shell · t1' },
    { id: 's2', cwd: '/w/t2', label: 'Task shell · t2' },
    { id: 's3', cwd: '/w/t1/sub', label: 'Task shell · t1' },
  ];
  assert.deepEqual(m.shellsLabelled(shells, 'Task shell · t1').map((s) => s.id), ['s1', 's3']);
  assert.deepEqual(m.shellsLabelled(shells, 'Task shell · t'), []);
});

test('an upstream wait names its task, and its project when known', () => {
  const w = { project: 'scope-1', projectKey: 'LIB', projectName: 'Library', taskId: 't9', number: 12, title: 'Export API' };
  assert.equal(m.upstreamWaitLine(w), 'LIB-12 Export API (in Library)');
  assert.equal(m.upstreamWaitLine({ ...w, projectKey: '', number: 0, projectName: '', title: '' }), 't9');
});

test('the folder picker walks down and up absolute folders and lists only folders, bounded', () => {
  assert.equal(m.childFolder('/home/me', 'code/'), '/home/me/code');
  assert.equal(m.childFolder('/', 'srv/'), '/srv');
  assert.equal(m.parentFolder('/home/me/code'), '/home/me');
  assert.equal(m.parentFolder('/home/'), '/');
  assert.equal(m.parentFolder('/'), '/');
  assert.deepEqual(m.foldersOf(['a/', 'b.txt', 'c/']), { folders: ['a', 'c'], more: 0 });
  const many = Array.from({ length: 305 }, (_, i) => `d${i}/`);
  assert.deepEqual([m.foldersOf(many).folders.length, m.foldersOf(many).more], [300, 5]);
  assert.equal(m.withPathLine('', '/r/a'), '/r/a');
  assert.equal(m.withPathLine('/r/a\n\n', '/r/b'), '/r/a\n/r/b');
  assert.equal(m.withPathLine(' /r/a \n/r/b', '/r/a'), '/r/a\n/r/b', 'a folder already listed is not added twice');
});

test('finding a file: every word must be in its path, any case, and a long list is cut', () => {
  const files = [
    { repo: 'app', path: 'src', isDir: true },
    { repo: 'app', path: 'src/Main.cpp', isDir: false },
    { repo: 'web', path: 'src/main.ts', isDir: false },
  ];
  assert.deepEqual(m.fileMatches(files, ''), { shown: [], line: '2 files in the repositories.' });
  assert.deepEqual(m.fileMatches(files, 'main').shown.map((f) => f.repo), ['app', 'web']);
  assert.deepEqual(m.fileMatches(files, 'web MAIN').shown.map((f) => f.path), ['src/main.ts']);
  assert.equal(m.fileMatches(files, 'nothing').line, 'No file or folder has that in its path.');
  const many = Array.from({ length: 60 }, (_, i) => ({ repo: 'r', path: `f${i}`, isDir: false }));
  const cut = m.fileMatches(many, 'f');
  assert.deepEqual([cut.shown.length, cut.line], [50, '60 found (the first 50 shown).']);
});

test('the shared history\u2019s repositories read as here, here but not as shared, or missing', () => {
  const e = (over) => ({ name: 'app', mentions: 3, boundPath: '/src/app', boundRemote: null, sharedRemote: null, candidates: [], status: 'ok', warning: null, ...over });
  assert.deepEqual(m.expectationLines([]), ['Nothing to match: the project is not shared through the cloud, or its history names no repository yet.']);
  assert.deepEqual(
    m.expectationLines([
      e({}),
      e({ mentions: 1, status: 'warning', warning: 'bound to another remote' }),
      e({ boundPath: null, status: 'missing', candidates: [{ path: '/x/app', folderName: 'app', remoteUrl: null, matchedBy: 'name' }] }),
    ]),
    [
      'app (named 3 times): here at /src/app.',
      'app (named 1 time): here at /src/app, but not as shared. Bound to another remote.',
      'app (named 3 times): not on this computer. It could be /x/app.',
    ],
  );
});

test('an agent\u2019s wait is a whole number of minutes from 1 to a week', () => {
  const cases = [['1', 1], [' 25 ', 25], ['10080', 10080], ['0', null], ['10081', null], ['-5', null], ['2.5', null], ['', null], ['ten', null]];
  for (const [text, want] of cases) {
    const got = settings.parseWaitMinutes(text);
    assert.deepEqual('value' in got ? got.value : null, want, JSON.stringify(text));
  }
  assert.match(settings.parseWaitMinutes('0').error, /1 to 10080/);
});
