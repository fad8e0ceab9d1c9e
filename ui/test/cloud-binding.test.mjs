// A project's cloud binding in the settings' words: the binding line, what a binding or a key
// adoption did to the key, and the typed cloud project id.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/cloudBindingModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const outcome = (over = {}) => ({
  projectId: 'p1',
  projectName: 'Voyager',
  cloudProjectId: 'cp-1',
  key: 'VOQ',
  sharedKey: 'VOQ',
  previousKey: null,
  keyConflict: null,
  createdProject: false,
  ...over,
});

test('the binding line names the cloud project and its server, or says the project is local', () => {
  assert.equal(m.bindingLine(null), 'This project is only on this machine.');
  assert.equal(m.bindingLine({ cloudProjectId: 'cp-1', serverUrl: 'https://c.example' }), 'Synced with cloud project cp-1 on https://c.example.');
});

test('what became of the key is said only when there is something to say', () => {
  const cases = [
    [outcome(), ['Voyager is synced with cloud project cp-1.']],
    [outcome({ key: 'SHR', sharedKey: 'SHR', previousKey: 'VOQ' }), ['Voyager is synced with cloud project cp-1.', 'Its key changed from VOQ to SHR, as the cloud project names its tasks.']],
    [outcome({ sharedKey: 'shr', keyConflict: 'Alpha' }), ['Voyager is synced with cloud project cp-1.', 'Its key stays VOQ: Alpha already uses SHR on this machine.']],
    [outcome({ key: 'Shr', sharedKey: 'SHR' }), ['Voyager is synced with cloud project cp-1.']],
    [outcome({ sharedKey: 'SHR' }), ['Voyager is synced with cloud project cp-1.', "Its key is VOQ; the cloud project's is SHR."]],
  ];
  for (const [o, want] of cases) assert.deepEqual(m.joinLines(o), want, JSON.stringify(o));
});

test('a blank cloud project id asks for a new cloud project', () => {
  assert.equal(m.cloudProjectArg('   '), null);
  assert.equal(m.cloudProjectArg(' cp-9 '), 'cp-9');
});
