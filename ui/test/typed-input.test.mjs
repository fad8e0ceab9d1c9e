// Typed keys reach the program in order, whatever order their requests would be answered in.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/typedInput.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const settle = () => new Promise((r) => setTimeout(r, 0));

test('keys typed while a request is out wait for it and go together, in order', async () => {
  const calls = [];
  const answer = [];
  const type = m.orderedSender((data) => {
    calls.push(data);
    return new Promise((resolve) => answer.push(resolve));
  }, () => assert.fail('nothing failed'));
  for (const k of 'echo walk') type(k);
  assert.deepEqual(calls, ['e']);  // one request at a time
  answer.shift()();
  await settle();
  assert.deepEqual(calls, ['e', 'cho walk']);
  type('\r');
  answer.shift()();
  await settle();
  assert.deepEqual(calls, ['e', 'cho walk', '\r']);
  assert.equal(calls.join(''), 'echo walk\r');
});

test('a failed request is reported and the keys after it still go', async () => {
  const calls = [];
  const failures = [];
  let fail = true;
  const type = m.orderedSender(async (data) => {
    calls.push(data);
    if (fail) {
      fail = false;
      throw new Error('gone');
    }
  }, (e) => failures.push(e.message));
  type('a');
  type('b');
  await settle();
  await settle();
  assert.deepEqual(calls, ['a', 'b']);
  assert.deepEqual(failures, ['gone']);
});
