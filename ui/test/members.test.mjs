// A project's members and the account's devices in the settings' words: member lines with former
// members told apart, who can be removed, the names the presence list takes, device lines with this
// computer marked and first, and the question before signing one out.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/membersModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const member = (over = {}) => ({
  userId: 'u-ann',
  name: 'Ann Lee',
  email: 'ann@example.com',
  initials: 'AL',
  role: 'owner',
  known: true,
  former: false,
  ...over,
});

const device = (over = {}) => ({
  id: 'dev-1',
  label: null,
  platform: 'desktop',
  createdAt: Date.UTC(2026, 0, 2),
  lastUsedAt: null,
  expiresAt: Date.UTC(2026, 1, 1),
  current: false,
  ...over,
});

test('a member line names the person, their role, and says when they left', () => {
  const cases = [
    [member(), 'Ann Lee <ann@example.com> · owner'],
    [member({ name: 'ann', email: 'ann' }), 'ann · owner'],
    [member({ email: null, role: null }), 'Ann Lee'],
    [member({ former: true, role: 'member' }), 'Ann Lee <ann@example.com> · member · no longer a member'],
  ];
  for (const [given, want] of cases) assert.equal(m.memberLine(given), want);
});

test('only a current, known member other than yourself can be removed', () => {
  assert.equal(m.removable(member(), 'u-bob'), true);
  assert.equal(m.removable(member(), 'u-ann'), false);
  assert.equal(m.removable(member({ former: true }), null), false);
  assert.equal(m.removable(member({ known: false }), null), false);
});

test('the presence list takes the names of resolved ids only, each id asked once', () => {
  const names = m.namesOf([member(), member({ userId: 'u-x', name: 'Unknown member (u-x)', known: false })]);
  assert.deepEqual(names, { 'u-ann': 'Ann Lee' });
  assert.deepEqual(m.distinctIds(['b', 'a', 'b', 'c', 'a']), ['b', 'a', 'c']);
});

test('device lines name the device, mark this computer and give the dates', () => {
  assert.equal(m.deviceLine(device()), 'desktop — signed in 2026-01-02, not used since signing in, until 2026-02-01');
  assert.equal(
    m.deviceLine(device({ label: 'Work laptop', current: true, lastUsedAt: Date.UTC(2026, 0, 20) })),
    'Work laptop (this computer) — signed in 2026-01-02, last used 2026-01-20, until 2026-02-01',
  );
  assert.equal(m.deviceLine(device({ label: '  ' })).startsWith('desktop —'), true);
});

test('this computer is listed first, the others by last use; signing it out is asked in its own words', () => {
  const old = device({ id: 'old', lastUsedAt: 10 });
  const recent = device({ id: 'recent', lastUsedAt: 50 });
  const here = device({ id: 'here', current: true, lastUsedAt: 1 });
  assert.deepEqual(m.deviceOrder([old, recent, here]).map((d) => d.id), ['here', 'recent', 'old']);
  assert.match(m.revokeQuestion(here), /^Sign this computer out\?/);
  assert.equal(m.revokeQuestion(device({ label: 'Phone' })), 'Sign Phone out of the account?');
});
