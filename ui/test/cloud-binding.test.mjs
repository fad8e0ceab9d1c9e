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

test('the binding line names the cloud project and its server and says what the sync status says', () => {
  const b = { cloudProjectId: 'cp-1', serverUrl: 'https://c.example' };
  const now = 1_000_000;
  assert.equal(m.bindingLine(null, { status: 'disabled' }, now), 'This project is only on this machine.');
  const cases = [
    [{ status: 'synced', lastSyncedAt: now }, /^Synced with cloud project cp-1 on https:\/\/c\.example\.$/],
    [{ status: 'syncing' }, /^Syncing with cloud project cp-1 on https:\/\/c\.example…$/],
    [null, /^Bound to cloud project cp-1 on https:\/\/c\.example\.$/],
    [{ status: 'disabled' }, /^Bound to cloud project cp-1 .*; sync is not running on this machine\.$/],
    [{ status: 'error', message: 'allocate_number failed: server returned 404: {"error": "not found"}' }, /^Bound to cloud project cp-1 on https:\/\/c\.example\. Sync failed: The server does not know what was asked for/],
    [{ status: 'offline' }, /^Bound to cloud project cp-1 .*\. The cloud service cannot be reached\./],
    [{ status: 'forbidden', accountEmail: 'ann@example.com' }, /\. Sync paused: ann@example\.com is not a member of this cloud project\.$/],
  ];
  for (const [status, want] of cases) {
    const line = m.bindingLine(b, status, now);
    assert.match(line, want, JSON.stringify(status));
    if (status?.status !== 'synced') assert.doesNotMatch(line, /^Synced/, JSON.stringify(status));
  }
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

test("the status's turns to a failure are counted, not a return to sync nor sync switched on", () => {
  const steps = [
    [{ status: 'disabled' }, 0],
    [{ status: 'syncing' }, 0],
    [{ status: 'synced', lastSyncedAt: 1 }, 0],
    [{ status: 'error', message: 'refused' }, 1],
    [{ status: 'error', message: 'refused again' }, 1],
    [{ status: 'offline' }, 2],
    [{ status: 'syncing' }, 2],
    [null, 2],
    [{ status: 'unauthorized' }, 3],
  ];
  let turns = { failing: null, turns: 0 };
  for (const [status, want] of steps) {
    turns = m.statusTurns(turns, status);
    assert.equal(turns.turns, want, JSON.stringify(status));
  }
});
