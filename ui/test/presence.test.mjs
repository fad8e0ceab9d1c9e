// The task panel's presence list reads the program's presence snapshot and its roster events into
// lines: this machine's own entry told apart and first, each person's open task in words, the one
// on the shown task marked, events for other projects or of the wrong shape ignored, and the live
// channel's state in words (nothing at all while no channel carries the project).
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/presenceModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const snap = (members, channel = { state: 'live' }, self = ['u-me', 'd-1']) => ({
  members,
  selfUserId: self[0],
  selfDeviceId: self[1],
  clockSkewMs: 12,
  channel,
});

test('members read as lines: self first and marked, tasks by title, the shown task marked', () => {
  const v = m.presenceView(
    snap([
      { userId: 'u-zoe', taskId: 't-2', editing: 'description', since: 5 },
      { userId: 'u-me', deviceId: 'd-1', taskId: 't-1', since: 3 },
      { userId: 'u-me', deviceId: 'd-2', since: 4 },
      { userId: 'u-abe-long-identifier', taskId: 't-9', since: 6 },
    ]),
    't-2',
    { 'u-zoe': 'Zoe', 'u-me': 'Me' },
    { 't-1': 'Fix login', 't-2': 'Write docs' },
  );
  assert.deepEqual(
    v.lines.map((l) => [l.who, l.where, l.here, l.self]),
    [
      ['Me (you)', 'on “Fix login”', false, true],
      // The same person on another machine is not this machine.
      ['Me', '', false, false],
      ['u-abe-lo', 'on another task', false, false],
      ['Zoe', 'on “Write docs”, editing description', true, false],
    ],
  );
  assert.deepEqual(v.channel, { tone: 'live', text: 'Live' });
});

test('the channel in words, and nothing for a project no channel carries', () => {
  const cases = [
    [{ state: 'off' }, null],
    [{ state: 'connecting' }, { tone: 'waiting', text: 'Connecting…' }],
    [{ state: 'refused', status: 401 }, { tone: 'down', text: 'Live updates refused (401); syncing every few seconds' }],
    [{ state: 'unreachable', message: 'Connection refused' }, { tone: 'down', text: 'Live updates unreachable: Connection refused' }],
    [{ state: 'failed', message: 'boom' }, { tone: 'down', text: 'Live updates stopped: boom' }],
  ];
  for (const [channel, words] of cases) assert.deepEqual(m.presenceView(snap([], channel), null).channel, words, channel.state);
  assert.deepEqual(m.presenceView(null, null), { channel: null, lines: [] });
});

test('a roster event counts only for its project and only when every member has a user id', () => {
  const members = [{ userId: 'u1', since: 1 }];
  assert.deepEqual(m.rosterFromEvent({ projectId: 'p1', members }, 'p1'), members);
  assert.deepEqual(m.rosterFromEvent({ projectId: 'p1', members: [] }, 'p1'), []);
  for (const bad of [
    { projectId: 'p2', members },
    { projectId: 'p1' },
    { projectId: 'p1', members: [{ since: 1 }] },
    { projectId: 'p1', members: 'everyone' },
    null,
    'p1',
  ])
    assert.equal(m.rosterFromEvent(bad, 'p1'), null, JSON.stringify(bad));
});
