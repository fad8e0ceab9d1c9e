// The feedback dialog's and the tracker connections' pure parts: the draft, a capture's Base64,
// the context's lines, a tracker's label and an edited mapping.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/feedbackModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

test('a draft leaves a blank description out and needs a title', () => {
  assert.deepEqual(m.draftOf('bug', ' Crash ', '  \n', '#/p/board'), { kind: 'bug', title: ' Crash ', description: null, screen: '#/p/board' });
  assert.equal(m.draftOf('idea', 'T', ' keep ', null).description, ' keep ');
  assert.equal(m.draftProblem(m.draftOf('bug', '   ', '', null)), 'A report needs a title.');
  assert.equal(m.draftProblem(m.draftOf('bug', 'x', '', null)), null);
});

test("a capture's Base64 is taken only from a PNG data address", () => {
  const cases = [
    ['data:image/png;base64,iVBORw0KGgo=', 'iVBORw0KGgo='],
    ['data:image/png;base64,', null],
    ['data:image/jpeg;base64,/9j/', null],
    ['data:image/png;base64,iVBO RW==', null],
    ['iVBORw0KGgo=', null],
  ];
  for (const [url, want] of cases) assert.equal(m.base64OfPngDataUrl(url), want, url);
});

test('the context says who sends and from where', () => {
  assert.deepEqual(m.contextLines({ installId: 'abc', appVersion: '1.0.0', os: 'Debian GNU/Linux 12 (bookworm)', email: null }), [
    'Sent anonymously (not signed in)',
    'Calvorine 1.0.0 on Debian GNU/Linux 12 (bookworm)',
    'Install abc',
  ]);
  assert.equal(m.contextLines({ installId: 'a', appVersion: '1', os: 'x', email: 'ann@example.com' })[0], 'Sent as ann@example.com');
});

test("a tracker's label, and the raw text for what is no reference", () => {
  const cases = [
    ['github:owner/repo', 'GitHub · owner/repo'],
    ['feedback:reports.example.com:8443', 'Feedback · reports.example.com:8443'],
    ['gitlab:x/y', 'gitlab:x/y'],
    ['github:', 'github:'],
    ['plain', 'plain'],
  ];
  for (const [ref, want] of cases) assert.equal(m.trackerLabel(ref), want, ref);
});

test('an edited mapping must be a JSON object; the other settings stay', () => {
  const s = { trackerRef: 'github:o/r', mapping: {}, offerFilter: 'all', autoSync: false };
  const ok = m.withMapping(s, '{"entries":{},"excludedLabels":["wip"]}');
  assert.deepEqual(ok, { settings: { ...s, mapping: { entries: {}, excludedLabels: ['wip'] } } });
  assert.match(m.withMapping(s, '{"entries":').error, /^The mapping is not JSON: /);
  for (const text of ['[]', 'null', '"x"', '3']) assert.match(m.withMapping(s, text).error, /must be an object/, text);
});

test('a GitHub connection says whether gh is signed in; other trackers say nothing of gh', () => {
  const out = { error: 'gh is not signed in \u2014 run `gh auth login`' };
  assert.deepEqual(m.ghLine('github:acme/app', out), { warn: 'gh must be signed in to reach this repository: gh is not signed in \u2014 run `gh auth login`', detail: null });
  // gh's call with its own words reads as a sentence; the call and the words go under Details.
  const called = { error: 'gh api user failed: To get started with GitHub CLI, please run:  gh auth login\nAlternatively, populate the GH_TOKEN environment variable.' };
  assert.deepEqual(m.ghLine('github:acme/app', called), {
    warn: 'gh is not signed in to GitHub: run `gh auth login` in a terminal, then try again.',
    detail: called.error,
  });
  assert.deepEqual(m.ghLine('github:acme/app', { login: 'octo' }), { ok: 'Reached through gh, signed in as octo.' });
  assert.equal(m.ghLine('github:acme/app', null), null);
  assert.equal(m.ghLine('feedback:reports.example.com', out), null);
  assert.equal(m.ghLine('jira:x', out), null);
});

test("a connection's mapping reads as sentences, state by state, with its fields and excluded labels", () => {
  const mapping = {
    entries: { todo: { open: true, labels: [] }, canceled: { open: false, labels: ['wontfix'] }, in_review: { open: true, labels: ['in review', ' '] }, bogus: { open: true } },
    fields: { priorityField: 'Priority', priorityOptions: { high: 'High', low: '' }, dueDateField: 'Due date' },
    excludedLabels: ['wip'],
  };
  assert.deepEqual(m.mappingLines(mapping), [
    'To do: an open issue',
    'In review: an open issue, labelled in review',
    'Canceled: a closed issue, labelled wontfix',
    'Priority: the issue\'s "Priority" field (high as High)',
    'Due date: the issue\'s "Due date" field',
    'Issues labelled wip are not imported',
  ]);
  assert.deepEqual(m.mappingLines({ entries: {} }), ['Every label is imported']);
  for (const odd of [null, [], 'x']) assert.deepEqual(m.mappingLines(odd), []);
});
