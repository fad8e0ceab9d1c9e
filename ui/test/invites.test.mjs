// Invitations in the settings' words: when one expires, who sent it, what accepting a waiting one
// would do here, and when a previewed link leaves something to accept.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/inviteModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const DAY = 24 * 60 * 60 * 1000;
const pending = (over = {}) => ({
  id: 'inv-1',
  token: 'ab'.repeat(32),
  link: 'calvorine://join?token=x&server=y',
  cloudProjectId: 'cp-1',
  projectName: 'Voyager',
  projectKey: 'VOQ',
  invitedByEmail: 'ann@example.com',
  invitedByName: null,
  expiresAt: 7 * DAY,
  alreadyJoinedAs: null,
  keyHeldBy: null,
  ...over,
});

test('expiry reads in whole days, under a day, or as expired', () => {
  for (const [at, want] of [
    [7 * DAY, 'expires in 7 days'],
    [DAY + 5, 'expires in 1 day'],
    [DAY - 1, 'expires in less than a day'],
    [0, 'expired'],
    [-DAY, 'expired'],
  ]) assert.equal(m.expiresIn(at, 0), want, String(at));
});

test('a sent invitation names the address and who invited, by name when there is one', () => {
  const sent = { id: 'i', email: 'bob@example.com', invitedByEmail: 'ann@example.com', invitedByName: null, createdAt: 0, expiresAt: 2 * DAY };
  assert.equal(m.outstandingLine(sent, 0), 'bob@example.com · invited by ann@example.com · expires in 2 days');
  assert.equal(m.outstandingLine({ ...sent, invitedByName: 'Ann' }, 0), 'bob@example.com · invited by Ann (ann@example.com) · expires in 2 days');
  assert.equal(m.outstandingLine({ ...sent, invitedByName: '  ' }, 0), 'bob@example.com · invited by ann@example.com · expires in 2 days');
  assert.deepEqual(m.createdLines({ id: 'i', email: 'bob@example.com', expiresAt: 2 * DAY, link: 'calvorine://join?token=t' }, 0), [
    'Invited bob@example.com (expires in 2 days). Send them this link:',
    'calvorine://join?token=t',
  ]);
});

test('a waiting invitation says where accepting it lands', () => {
  assert.equal(m.pendingLines(pending(), 0)[1], 'Accepting makes a new project here that syncs with it.');
  assert.equal(m.pendingLines(pending({ alreadyJoinedAs: 'Voyager', keyHeldBy: 'Voyager' }), 0)[1], 'You already have it here as Voyager; accepting syncs into that project.');
  assert.equal(m.pendingLines(pending({ keyHeldBy: 'Other' }), 0)[1], 'Other already uses the key VOQ here, so the joined project gets another key.');
  assert.equal(m.pendingLines(pending(), 0)[0], 'ann@example.com invited you to Voyager (VOQ) · expires in 7 days.');
});

test('a preview with a problem shows only the problem and leaves nothing to accept', () => {
  const problem = { invite: null, problem: 'That invite is for https://b, but you are signed in to https://a.', otherServer: 'https://b' };
  assert.deepEqual(m.previewLines(problem, 0), [problem.problem]);
  assert.equal(m.canAccept(problem), false);
  assert.equal(m.canAccept(null), false);
  const found = { invite: pending(), problem: null, otherServer: null };
  assert.deepEqual(m.previewLines(found, 0), m.pendingLines(pending(), 0));
  assert.equal(m.canAccept(found), true);
});
