// The project's agent-program settings in the page's words: which program and model a task that
// names none runs, install and sign-in lines, quota windows and the configuration name checks.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/agentSetupModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const rows = [
  { id: 'claude', name: 'Claude Code', installed: true, isDefault: true },
  { id: 'codex', name: 'Codex', installed: false, installHint: 'npm i -g the codex package' },
];

test('the program a task that names none runs: the project choice wins over the machine default', () => {
  const cases = [
    { rows, chosen: '', want: "None chosen: tasks that name no program run Claude Code, this machine's default." },
    { rows, chosen: 'claude', want: 'Tasks that name no program run Claude Code.' },
    { rows, chosen: ' codex ', want: 'Tasks that name no program run Codex, which is not installed here.' },
    // A stored name the machine does not list is still what runs; it is shown as stored.
    { rows, chosen: 'pi', want: 'Tasks that name no program run pi.' },
    { rows: [], chosen: '', want: 'No agent program is installed; install one below.' },
  ];
  for (const c of cases) assert.equal(m.programLine(c.rows, c.chosen), c.want, JSON.stringify(c.chosen));
  assert.deepEqual(m.effectiveProgram(rows, ''), { id: 'claude', name: 'Claude Code', chosen: false });
});

test('model, install and sign-in lines', () => {
  assert.equal(m.modelLine('  opus ', 'Claude Code'), 'Tasks that name no model use opus.');
  assert.equal(m.modelLine(' ', 'Claude Code'), "None chosen: tasks use Claude Code's own default model.");
  assert.equal(m.installLine({ id: 'a', name: 'A', installed: true, version: '2.1' }), 'Installed (2.1)');
  assert.equal(m.installLine(rows[1]), 'Not installed: npm i -g the codex package');
  const signIn = [
    [{ signedIn: true, plan: 'Max' }, 'Signed in (Max)'],
    [{ signedIn: false, detail: 'no credentials file' }, 'Not signed in: no credentials file'],
    [{ signedIn: null, detail: '' }, 'Sign-in not known'],
    [undefined, 'Sign-in not known'],
  ];
  for (const [credentials, want] of signIn) assert.equal(m.signInLine({ id: 'a', name: 'A', credentials }), want);
});

test('quota lines: each window with its share and reset, or what is missing', () => {
  const resetsAt = Date.UTC(2026, 0, 2, 14, 30);
  assert.deepEqual(
    m.quotaLines({ id: 'claude', quota: { windows: [{ label: '5-hour', usedPercent: 41.6, resetsAt }, { label: 'Weekly', usedPercent: 3 }], note: 'read from the last turn' } }),
    ['5-hour: 42% used, resets 2026-01-02 14:30 UTC', 'Weekly: 3% used', 'read from the last turn'],
  );
  assert.deepEqual(m.quotaLines({ id: 'claude', quota: null, probeCost: 'one short request' }), ['No reading yet; asking costs one short request.']);
  assert.deepEqual(m.quotaLines({ id: 'claude', quota: { windows: [] } }), ['No limits reported.']);
  assert.deepEqual(m.quotaLines(null), ['No reading yet.']);
});

test('configuration names: blank and program refused, a rename onto another name of the program refused', () => {
  const configs = [
    { name: 'Work', harness: 'claude' },
    { name: 'home', harness: 'claude' },
    { name: 'Work', harness: 'codex' },
  ];
  assert.deepEqual(m.configsOf(configs, 'claude').map((c) => c.name), ['Work', 'home']);
  assert.equal(m.configNameError('  ', 'claude', configs), 'A configuration needs a name.');
  assert.equal(m.configNameError('x', '', configs), 'Choose the agent program the configuration is for.');
  // Saving under an existing name updates it, so it is no error.
  assert.equal(m.configNameError('work', 'claude', configs), null);
  assert.equal(m.configNameError('WORK', 'claude', configs, 'home'), 'claude already has a configuration named Work.');
  assert.equal(m.configNameError('Work', 'claude', configs, 'work'), null, 'a change of case alone is no clash');
  assert.equal(m.configNameError('Work', 'pi', configs, 'home'), null);
});
