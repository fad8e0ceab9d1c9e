// A task's cloud runs and a cloud project's environment in the page's words: a cloud start waits
// only until it is honoured, fails, is withdrawn or lapses; what became of it; the sandbox, diff and
// spend lines; and the copied files and variables the cloud still lacks, each offered once.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/cloudRunsModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const NOW = 1_700_000_000_000;
const req = (over = {}) => ({ id: 'r1', requestedAt: NOW - 1000, expiresAt: NOW + 1000, canceled: false, ...over });

test('a cloud start waits until honoured, failed, withdrawn or lapsed, and says what became of it', () => {
  const cases = [
    [null, false, null],
    [req(), true, 'Asked on a cloud machine; sending it to the control plane…'],
    [req({ sandboxId: 'sb-1' }), true, 'Sent on a cloud machine; waiting for it to start the agent.'],
    [req({ machine: { id: 'm', name: 'Attic box' }, sandboxId: 'sb' }), true, 'Sent on Attic box; waiting for it to start the agent.'],
    [req({ failure: 'No machine is free.' }), false, 'The cloud start on a cloud machine failed: No machine is free.'],
    [req({ failure: '' }), false, 'The cloud start on a cloud machine failed: '],
    [req({ canceled: true, sandboxId: 'sb' }), false, 'The cloud start on a cloud machine was withdrawn.'],
    [req({ honoredRunId: 'run-1' }), false, 'A cloud machine took the task.'],
    [req({ expiresAt: NOW }), false, 'The cloud start on a cloud machine lapsed before a machine took it.'],
  ];
  for (const [r, waiting, line] of cases) {
    assert.equal(m.cloudStartWaiting(r, NOW), waiting, JSON.stringify(r));
    assert.equal(m.cloudStartLine(r, NOW), line, JSON.stringify(r));
  }
});

test('the sandbox, diff and spend read as lines, with the control plane values as they came', () => {
  assert.equal(m.statusLine(null), 'No cloud machine has been given this task yet.');
  assert.equal(m.statusLine({ sandboxId: 'sb-1', state: 'running', reason: null, selfHosted: null }), 'Sandbox sb-1: running');
  assert.equal(m.statusLine({ sandboxId: 'sb-1', state: 'failed', reason: 'out of memory', selfHosted: true }), 'Sandbox sb-1 on a self-hosted machine: failed (out of memory)');
  assert.equal(m.statusLine({ sandboxId: 'sb-1', state: 7, reason: null, selfHosted: null }), 'Sandbox sb-1: unknown');
  assert.deepEqual(
    m.diffSummary([
      { repo: 'web', base: 'main', files: [{ path: 'a', status: 'M', diff: '' }] },
      { repo: 'api', base: 'trunk', files: [] },
    ]),
    ['web: 1 file changed against main', 'api: no changes against trunk'],
  );
  assert.deepEqual(m.diffSummary({ not: 'a list' }), []);
  assert.equal(m.dollars(1_234_567), '$1.23');
  assert.equal(m.dollars(undefined), '—');
  assert.equal(
    m.taskSpendLine({ sessions: [{ id: 's', launchedAt: 1, spentMicros: 5 }], sandboxSeconds: 600, modelRequests: 1, spentMicros: 2_500_000 }),
    '$2.50 over 1 cloud session, 10 min of machine time, 1 model request',
  );
  assert.equal(m.accountSpendLine({ spentMicros: 1_000_000, ceilingMicros: null, sessionCapMicros: 500_000 }), '$1.00 spent this month (no monthly limit); at most $0.50 a session');
  assert.equal(m.accountSpendLine({ spentMicros: 0, ceilingMicros: 20_000_000 }), '$0.00 spent this month of $20.00');
  assert.equal(m.accountSpendLine(null), 'The control plane reports no spend for this account.');
});

test('files and variables the cloud lacks are offered once, from the repo that has them', () => {
  const env = {
    base: null,
    files: [{ repo: 'web', path: '.env' }],
    variables: [{ name: 'TOKEN' }],
    repos: [
      { name: 'web', path: '/src/web', copyPaths: ['.env', 'config/local.json'], linkPaths: [], envNames: ['TOKEN', 'PORT'] },
      { name: 'api', path: '/src/api', copyPaths: ['.env'], linkPaths: [], envNames: ['PORT', 'DB_URL'] },
    ],
  };
  assert.deepEqual(m.missingFiles(env), [
    { repo: 'web', path: 'config/local.json' },
    { repo: 'api', path: '.env' },
  ]);
  assert.deepEqual(m.missingVariables(env), [
    { name: 'PORT', fromRepo: '/src/web', folder: 'web' },
    { name: 'DB_URL', fromRepo: '/src/api', folder: 'api' },
  ]);
  assert.deepEqual(m.missingFiles(null), []);
  // A change's answer has no repos of its own: the last read's are kept.
  const next = m.nextEnvironment(env, { base: 'jammy', files: [], variables: [] });
  assert.equal(next.base, 'jammy');
  assert.deepEqual(next.repos, env.repos);
  assert.equal(m.nextEnvironment(env, null), env);
});

test('unread cloud work reads as a line per repo, and only the shown heads are acknowledged', () => {
  assert.deepEqual(m.reviewLines([]), ['Nothing fetched from the cloud is waiting to be read.']);
  assert.deepEqual(m.reviewLines(null), ['Nothing fetched from the cloud is waiting to be read.']);
  const repos = [
    { repo: 'web', branch: 'calvorine/abc-1', head: '0123456789abcdef0123', runsOnItsOwn: ['Makefile', '.husky/pre-commit'] },
    { repo: 'api', branch: 'calvorine/abc-1', head: 'fedcba9876543210fedc', runsOnItsOwn: [] },
  ];
  assert.deepEqual(m.reviewLines(repos), [
    'web: calvorine/abc-1 at 0123456789ab is not read yet; it changes files that run by themselves: Makefile, .husky/pre-commit.',
    'api: calvorine/abc-1 at fedcba987654 is not read yet.',
  ]);
  assert.deepEqual(m.reviewHeads(repos), [
    { repo: 'web', head: '0123456789abcdef0123' },
    { repo: 'api', head: 'fedcba9876543210fedc' },
  ]);
  assert.deepEqual(m.reviewHeads(null), []);
});
