// What a person may do with a task's circuit run, read from the run: the nodes a retry starts from,
// the action steps that wait for consent, whether it can be cancelled, and its budget spend.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/runControlsModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const tree = { root: { id: 'seq', name: 'Main', children: [{ id: 'build', name: 'Build it', kind: 'agent' }, { id: 'land', name: 'Land', kind: 'merge' }] } };
const runOf = (status, nodes, steps = [], circuitSteps = []) => ({
  runId: 'r1',
  circuitId: 'c',
  circuitName: 'C',
  status,
  steps,
  ready: [],
  reason: null,
  startedAt: 1,
  finishedAt: null,
  nodes,
  circuit: { id: 'c', name: 'C', steps: circuitSteps, tree },
});

test('retry is offered from each node that failed, was cut off or stopped, once, and only when the run ended so', () => {
  const nodes = [
    { nodeId: 'seq', status: 'failed' },
    { nodeId: 'build', status: 'succeeded' },
    { nodeId: 'land', status: 'failed', reason: 'merge conflict' },
    { nodeId: 'land', status: 'interrupted' },
    { nodeId: 'gone', status: 'stopped' },
  ];
  assert.deepEqual(m.retryableNodes(runOf('failed', nodes)), [
    { nodeId: 'seq', name: 'Main', reason: null },
    { nodeId: 'land', name: 'Land', reason: 'merge conflict' },
    { nodeId: 'gone', name: 'gone', reason: null },
  ]);
  assert.equal(m.retryableNodes(runOf('stalled', nodes)).length, 3);
  for (const status of ['running', 'completed', 'canceled']) assert.deepEqual(m.retryableNodes(runOf(status, nodes)), [], status);
  assert.deepEqual(m.retryableNodes(runOf('failed', undefined)), [], 'a run without node records offers none');
});

test('a running action step is offered for consent with its actions; other steps are not', () => {
  const circuitSteps = [
    { id: 'deploy', name: 'Deploy', kind: { kind: 'action', actions: ['ship', 7, 'notify'] } },
    { id: 'work', name: 'Work', kind: { kind: 'agent_session' } },
    { id: 'old', kind: { kind: 'action', actions: [] } },
  ];
  const steps = [
    { id: 's1', stepId: 'deploy', attempt: 1, status: 'running' },
    { id: 's2', stepId: 'work', attempt: 1, status: 'running' },
    { id: 's3', stepId: 'old', attempt: 1, status: 'succeeded' },
  ];
  assert.deepEqual(m.waitingActionSteps(runOf('running', [], steps, circuitSteps)), [{ stepRunId: 's1', name: 'Deploy', actions: ['ship', 'notify'] }]);
  assert.deepEqual(m.waitingActionSteps(runOf('failed', [], steps, circuitSteps)), [], 'an ended run waits for nothing');
  assert.deepEqual(
    ['running', 'stalled', 'failed', 'completed', 'canceled'].map((s) => m.canCancel(runOf(s, []))),
    [true, true, false, false, false],
  );
});

test('budget spend in dollars per budget node, over-spend and unreadable sessions said', () => {
  const run = runOf('running', []);
  assert.deepEqual(
    m.budgetLines(run, [
      { nodeId: 'build', usd: 5, spent: 1.254 },
      { nodeId: 'land', usd: 1, spent: 1.5, unreadable: true },
    ]),
    ['Build it: $1.25 of $5.00 spent', "Land: $1.50 of $1.00 spent (over budget); some sessions' spend could not be read"],
  );
  assert.deepEqual(m.budgetLines(run, []), ['This run has no budget.']);
  assert.deepEqual(m.budgetLines(null, { not: 'a list' }), ['This run has no budget.']);
});

test('a node name is found however deep, and a tree that loops back on itself is searched within bounds', () => {
  const deep = { a: [{ b: { c: [{ id: 'x', name: 'Deep' }] } }] };
  assert.equal(m.nodeName(deep, 'x'), 'Deep');
  const loop = { id: 'top', children: [] };
  loop.children.push(loop);
  assert.equal(m.nodeName(loop, 'missing'), 'missing');
});
