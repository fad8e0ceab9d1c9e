// A waiting step's sub-task proposal: found in the output of the step it names, and the person's
// keep, discard and edit choices turned into the item-by-item review the answer sends.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/proposalModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

// As the program writes a proposal: "dependsOn" only when not empty, keys in alphabetical order.
const proposal = {
  parent: { description: 'All of it', key: 'parent', labels: ['docs'], title: 'Document it' },
  subtasks: [
    { description: '', key: '1', labels: ['docs'], title: 'Guide' },
    { dependsOn: ['1'], description: 'Two of them', key: '2', labels: ['docs', 'easy'], title: 'Examples' },
  ],
  summary: 'Why these',
};
const stepRun = (id, stepId, status, output) => ({ id, stepId, attempt: 1, status, port: null, output, startedAt: 1, finishedAt: null });
const runOf = (steps, proposalStep = 'propose') => ({
  runId: 'r',
  circuitId: 'c',
  circuitName: 'C',
  status: 'running',
  steps,
  ready: [],
  reason: null,
  startedAt: 1,
  finishedAt: null,
  circuit: {
    id: 'c',
    name: 'C',
    steps: [
      { id: 'propose', kind: { kind: 'propose_tasks', prompt: 'p', label: 'docs' } },
      { id: 'ask', kind: { kind: 'wait_for_user', title: 'File these?', ...(proposalStep === null ? {} : { proposal: proposalStep }) } },
    ],
  },
});

test('the waiting step shows the proposal of the latest attempt of the step it names, and none otherwise', () => {
  const older = { proposal: { ...proposal, summary: 'the first try' } };
  const waiting = stepRun('w', 'ask', 'running', null);
  const shown = m.waitingProposal(runOf([stepRun('a', 'propose', 'succeeded', older), stepRun('b', 'propose', 'succeeded', { proposal }), waiting]), waiting);
  assert.equal(shown.summary, 'Why these');
  assert.deepEqual(shown.subtasks.map((s) => [s.key, s.title, s.dependsOn]), [['1', 'Guide', []], ['2', 'Examples', ['1']]]);
  assert.deepEqual(shown.parent.labels, ['docs']);
  const cases = [
    ['the named step was replaced by an attempt still running', runOf([stepRun('a', 'propose', 'succeeded', { proposal }), stepRun('b', 'propose', 'running', null), waiting])],
    ['the only attempt was superseded', runOf([stepRun('a', 'propose', 'superseded', { proposal }), waiting])],
    ['the step names no step', runOf([stepRun('a', 'propose', 'succeeded', { proposal }), waiting], null)],
    ['the step names a step that never ran', runOf([waiting], 'elsewhere')],
    ['the proposing step failed', runOf([stepRun('a', 'propose', 'succeeded', { error: 'the agent ended without proposing anything' }), waiting])],
    ['an item lacks its title', runOf([stepRun('a', 'propose', 'succeeded', { proposal: { ...proposal, subtasks: [{ key: '1' }] } }), waiting])],
  ];
  for (const [name, run] of cases) assert.equal(m.waitingProposal(run, waiting), null, name);
});

test('the review carries only the items the person discarded or changed, with only what changed', () => {
  const fresh = m.freshChoices(proposal);
  assert.deepEqual(fresh['2'], { discard: false, title: 'Examples', description: 'Two of them', labels: 'docs, easy' });
  const cases = [
    ['nothing touched', {}, null],
    ['a title padded but the same, labels spaced otherwise', { 1: { title: '  Guide ', labels: 'docs' }, 2: { labels: 'docs,easy' } }, null],
    ['a sub-task discarded', { 2: { discard: true } }, { 2: { discard: true } }],
    ['a new title, sent as typed', { 1: { title: ' The guide ' } }, { 1: { discard: false, title: ' The guide ' } }],
    ['the description cleared', { parent: { description: '' } }, { parent: { discard: false, description: '' } }],
    ['the labels reordered, one blank dropped', { 2: { labels: 'easy, , docs' } }, { 2: { discard: false, labels: ['easy', 'docs'] } }],
    ['the step label taken off', { 1: { labels: '' } }, { 1: { discard: false, labels: [] } }],
    ['a kept item left without a title still goes, for the program to refuse', { 1: { title: '  ' } }, { 1: { discard: false, title: '  ' } }],
  ];
  for (const [name, changes, want] of cases) {
    const choices = m.freshChoices(proposal);
    for (const [k, c] of Object.entries(changes)) choices[k] = { ...choices[k], ...c };
    assert.deepEqual(m.reviewOf(proposal, choices), want === null ? null : { items: want }, name);
  }
});

test('the counts take the parent as an item, and an item waits on the sub-tasks it names', () => {
  const choices = m.freshChoices(proposal);
  assert.deepEqual(m.keptCount(proposal, choices), { kept: 3, discarded: 0 });
  choices.parent.discard = true;
  choices['2'].discard = true;
  assert.deepEqual(m.keptCount(proposal, choices), { kept: 1, discarded: 2 });
  const read = m.proposalOf({ proposal });
  assert.equal(m.afterWords(read.subtasks[0]), '');
  assert.equal(m.afterWords(read.subtasks[1]), 'after 1');
  assert.equal(m.afterWords({ ...read.subtasks[1], dependsOn: ['1', '3', '4'] }), 'after 1, 3 and 4');
});
