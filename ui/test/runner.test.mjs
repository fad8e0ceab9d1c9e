// The runner page's readings of the program's snapshot: the headline, the service and the
// container check in words, capacity, a session's name and what it does, and ages.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/runnerModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const service = (o = {}) => ({ manager: 'systemd', installed: true, loaded: true, pid: 7, lastExit: null, ...o });
const status = (o = {}) => ({ connection: 'connected', concurrency: 4, mode: 'container', updatedAt: 1000, activity: [], sessions: [], ...o });
const snap = (o = {}) => ({ paired: true, machine: { name: 'desk' }, computerName: 'box', status: status(), live: true, outdated: false, sessions: [], service: service(), ...o });

test('the headline says whether this computer runs, and why not', () => {
  const cases = [
    [{ paired: false, machine: null, status: null, live: false }, 'box — Not set up as a runner'],
    [{ status: null, live: false, outdated: true }, 'desk — The runner is an older one that writes no status'],
    [{ status: null, live: false }, 'desk — Not running'],
    [{ live: false }, 'desk — Not running'],
    [{ live: false, status: status({ connection: 'refused' }) }, 'desk — Removed from the account; pair it again'],
    [{}, 'desk — Connected'],
    [{ status: status({ connection: 'reconnecting' }) }, 'desk — Reconnecting'],
  ];
  for (const [o, want] of cases) assert.equal(m.headline(snap(o)), want, JSON.stringify(o));
});

test('the service line tells running, restarting after a crash and stopped apart', () => {
  const cases = [
    [{ installed: false }, 'Not installed as a systemd user service'],
    [{}, 'Running (pid 7)'],
    [{ pid: null, lastExit: 1 }, 'Restarting: the runner exited with status 1'],
    [{ pid: null }, 'Starting'],
    [{ loaded: false, pid: null, lastExit: 0 }, 'Stopped (last exit status 0)'],
    [{ loaded: false, pid: null }, 'Stopped'],
  ];
  for (const [o, want] of cases) assert.equal(m.serviceLine(service(o)), want, JSON.stringify(o));
});

test('capacity shows only while the runner is live', () => {
  assert.equal(m.capacityLine(snap({ sessions: [{}, {}] })), '2 of 4 running · container');
  assert.equal(m.capacityLine(snap({ live: false })), null);
});

test('a session is named by its local task, else by the runner project key and task id', () => {
  const s = { projectKey: 'APP', taskId: '0123456789', taskRef: null, taskTitle: null, taskState: null, progress: null, runStep: null, step: null };
  assert.equal(m.sessionLabel(s), 'APP task 01234567');
  assert.equal(m.sessionLabel({ ...s, taskRef: 'APP-4', taskTitle: 'Fix' }), 'APP-4  Fix');
  assert.equal(m.sessionDoing(s), null);
  assert.equal(m.sessionDoing({ ...s, step: 'tests' }), 'tests');
  assert.equal(m.sessionDoing({ ...s, step: 'tests', runStep: 'review' }), 'review');
  assert.equal(m.sessionDoing({ ...s, runStep: 'review', progress: {} }), 'review');
  assert.equal(m.sessionDoing({ ...s, progress: { percent: 40 } }), '40%');
  assert.equal(m.sessionDoing({ ...s, progress: { percent: 40, current: 'writing' } }), '40% · writing');
  assert.equal(m.sessionDoing({ ...s, progress: { percent: 40 }, taskState: 'needs_attention' }), 'Needs attention');
});

test('the container check and ages in words', () => {
  const c = { runtime: 'podman', installed: true, running: true, image: 'img:1', imagePresent: true };
  assert.equal(m.containerLine({ ...c, installed: false, running: false, imagePresent: false }), 'podman is not installed on this computer');
  assert.equal(m.containerLine({ ...c, running: false, imagePresent: false }), 'podman is installed but does not answer');
  assert.equal(m.containerLine({ ...c, imagePresent: false }), 'podman answers; the image img:1 is not there yet');
  assert.equal(m.containerLine(c), 'podman answers and has img:1');
  assert.equal(m.ago(1000, 20_999), '19 s ago');
  assert.equal(m.ago(5000, 1000), '0 s ago');
  assert.equal(m.ago(0, 125_000), '2 min ago');
  assert.deepEqual(m.newestFirst(status({ activity: [{ at: 1, text: 'a' }, { at: 2, text: 'b' }] })).map((a) => a.text), ['b', 'a']);
  assert.deepEqual(m.newestFirst(null), []);
});

test("a machine's state in one line: pairing, expired code, online, last seen", () => {
  const now = 1_000_000_000;
  const machine = (o = {}) => ({ id: 'm-1', name: 'desk', online: false, pairing: false, running: 0, ...o });
  const cases = [
    [{ pairing: true, pairingExpiresAt: 123 }, 'Waiting to be paired'],
    [{ pairing: true, pairingExpiresAt: null }, 'The pairing code expired before it was used — remove the machine and add it again'],
    [{ pairing: true }, 'The pairing code expired before it was used — remove the machine and add it again'],
    [{ online: true, host: 'desk.lan', running: 1, concurrency: 4, mode: 'process' }, 'Online on desk.lan · 1 of 4 running · process'],
    [{ online: true, running: 2, concurrency: null }, 'Online · 2 running'],
    [{ lastSeenAt: now / 1000 - 120 }, 'Offline · last seen 2 min ago'],
    [{ lastSeenAt: null }, 'Offline · never seen'],
  ];
  for (const [o, want] of cases) assert.equal(m.machineLine(machine(o), now), want, JSON.stringify(o));
});

test('machine names are trimmed and cut at 60 characters; a blank one is refused', () => {
  assert.deepEqual(m.machineName('  desk \t'), { name: 'desk' });
  assert.deepEqual(m.machineName(' \n '), { error: 'Give the machine a name.' });
  const long = 'é'.repeat(70);
  assert.deepEqual(m.machineName(long), { name: 'é'.repeat(60) });
});

test('a listing that is not a list of machines shows none', () => {
  assert.deepEqual(m.machineList({ machines: [] }), []);
  assert.deepEqual(m.machineList([{ id: 'm-1', name: 'a' }, 7, null, { name: 'no id' }]), [{ id: 'm-1', name: 'a' }]);
});
