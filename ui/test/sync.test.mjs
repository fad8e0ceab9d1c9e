// The board's sync indicator reads the program's sync status and waiting count into words: each
// state its tone and line, the waiting changes counted, the paused states with their reason, and
// nothing at all for a project that is not synced with the cloud.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/syncModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const NOW = 1_700_000_000_000;

test('each state reads as its tone and line, with the changes still to push', () => {
  const cases = [
    [{ status: 'synced', lastSyncedAt: NOW - 5_000 }, 0, 'ok', 'Synced'],
    [{ status: 'synced', lastSyncedAt: NOW - 5_000 }, 3, 'busy', 'Synced · 3 changes to push'],
    [{ status: 'syncing' }, 1, 'busy', 'Syncing… · 1 change to push'],
    [{ status: 'offline' }, 2, 'offline', 'Offline · 2 changes to push'],
    [{ status: 'offline' }, null, 'offline', 'Offline'],
    [{ status: 'unauthorized' }, 0, 'paused', 'Sync paused'],
    [{ status: 'forbidden', accountEmail: null }, 0, 'paused', 'Sync paused'],
    [{ status: 'error', message: 'server returned 500: boom' }, 0, 'error', 'Sync failed'],
  ];
  for (const [status, pending, tone, text] of cases) {
    const v = m.syncView(status, pending, NOW);
    assert.equal(v.tone, tone, JSON.stringify(status));
    assert.equal(v.text, text, JSON.stringify(status));
  }
});

test('a project without sync shows no indicator, and one not yet asked shows none either', () => {
  assert.equal(m.syncView({ status: 'disabled' }, 4, NOW), null);
  assert.equal(m.syncView(null, null, NOW), null);
});

test('a pause says why, naming the account the cloud project does not know', () => {
  assert.match(m.syncView({ status: 'unauthorized' }, 0, NOW).detail, /server rejected our token/);
  assert.match(m.syncView({ status: 'forbidden', accountEmail: 'ann@example.com' }, 0, NOW).detail, /ann@example\.com is not a member/);
  assert.match(m.syncView({ status: 'forbidden', accountEmail: null }, 0, NOW).detail, /this account is not a member/);
});

test("a failure says what went wrong in a sentence, keeping the engine's own text for its details", () => {
  const failed = m.syncView({ status: 'error', message: 'allocate_number failed: server returned 404: {"error": "no such project"}' }, 0, NOW);
  assert.match(failed.detail, /^Sync failed: The server does not know what was asked for/);
  assert.doesNotMatch(failed.detail, /allocate_number|server returned/);
  assert.equal(failed.raw, 'allocate_number failed: server returned 404: {"error": "no such project"}');
  const own = m.syncView({ status: 'error', message: 'the ledger is locked' }, 0, NOW);
  assert.equal(own.detail, 'Sync failed: the ledger is locked');
  assert.equal(own.raw, undefined);
});

test('a refused token that is renewed again says why and when, the one without a renewal asks to sign in', () => {
  const cases = [
    [{ status: 'unauthorized', message: 'pull: server returned 401: expired', retryAt: NOW + 35_000 }, 'Sync paused: the server rejected our token (pull: server returned 401: expired). Renewing it again in 35 s; if that keeps failing, sign in to your Calvorine account again.'],
    [{ status: 'unauthorized', message: 'push: server returned 401: x', retryAt: NOW + 4 * 60_000 + 1 }, /Renewing it again in 5 min;/],
    [{ status: 'unauthorized', message: 'push: server returned 401: x', retryAt: NOW - 1_000 }, /Renewing it again now;/],
    [{ status: 'unauthorized', message: '', retryAt: NOW + 10_000 }, /rejected our token\. Renewing it again in 10 s;/],
    [{ status: 'unauthorized' }, 'Sync paused: the server rejected our token. Sign in to your Calvorine account again.'],
  ];
  for (const [status, detail] of cases) {
    const v = m.syncView(status, 0, NOW);
    assert.equal(v.tone, 'paused');
    assert.equal(v.text, 'Sync paused');
    if (typeof detail === 'string') assert.equal(v.detail, detail);
    else assert.match(v.detail, detail);
  }
});

test('a sync can be asked for except while one runs, and the last sync is told by its age', () => {
  assert.equal(m.syncView({ status: 'syncing' }, 0, NOW).canForce, false);
  for (const s of [{ status: 'offline' }, { status: 'unauthorized' }, { status: 'synced', lastSyncedAt: NOW }]) {
    assert.equal(m.syncView(s, 0, NOW).canForce, true, s.status);
  }
  assert.match(m.syncView({ status: 'synced', lastSyncedAt: NOW - 10_000 }, 0, NOW).detail, /just now/);
  assert.match(m.syncView({ status: 'synced', lastSyncedAt: NOW - 5 * 60_000 }, 0, NOW).detail, /5 min ago/);
});

test('only the events about this project make the indicator ask again', () => {
  assert.equal(m.concernsProject({ projectId: 'p-1', serverUrl: 'x' }, 'p-1'), true);
  assert.equal(m.concernsProject({ projectId: 'p-2' }, 'p-1'), false);
  for (const p of [null, undefined, 'p-1', {}]) assert.equal(m.concernsProject(p, 'p-1'), false);
});

test('the countdown to a renewal redraws just past the moment its count turns, and only while there is one', () => {
  const at = (retryAt) => ({ status: 'unauthorized', message: 'x', retryAt });
  // [retryAt, now, wait]: the count shown (whole seconds left, rounded up) is one less after the wait.
  const cases = [
    [NOW + 25_300, NOW, 305],
    [NOW + 25_000, NOW, 1_005],
    [NOW + 1_001, NOW, 6],
    [NOW + 90_999, NOW, 1_004],
  ];
  for (const [retryAt, now, wait] of cases) {
    assert.equal(m.countdownStep(at(retryAt), now), wait, String(retryAt - now));
    const shown = (t) => Math.ceil((retryAt - t) / 1000);
    assert.equal(shown(now + wait), shown(now) - 1, String(retryAt - now));
  }
  for (const s of [null, at(NOW), at(NOW - 500), { status: 'unauthorized' }, { status: 'synced', lastSyncedAt: NOW }, { status: 'error', message: 'x' }]) {
    assert.equal(m.countdownStep(s, NOW), null, JSON.stringify(s));
  }
});
