// The signed-in account's pure parts: the sign-in and sign-up forms checked and turned into calls,
// the lines about who is signed in, and where the tokens are kept.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/accountModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

const form = (over = {}) => ({ serverUrl: 'https://cloud.example', email: 'ann@example.com', password: 'pw-1234', name: '', ...over });

test('a form is sent only when it can be', () => {
  const cases = [
    [form(), 'signIn', null],
    [form({ serverUrl: '  ' }), 'signIn', 'Enter the address of the Calvorine server.'],
    [form({ serverUrl: 'cloud.example' }), 'signIn', 'The server address starts with http:// or https://.'],
    [form({ serverUrl: 'ftp://cloud.example' }), 'signIn', 'The server address starts with http:// or https://.'],
    [form({ email: 'ann' }), 'signIn', 'Enter your email address.'],
    [form({ password: '' }), 'signIn', 'Enter your password.'],
    // A short password may still sign in to an old account; a new one needs four characters.
    [form({ password: 'pw' }), 'signIn', null],
    [form({ password: 'pw' }), 'signUp', 'Choose a password of at least 4 characters.'],
  ];
  for (const [f, mode, want] of cases) assert.equal(m.formProblem(f, mode), want, JSON.stringify([f, mode]));
});

test('the calls trim the server and address but send the password as typed', () => {
  assert.deepEqual(m.signInCall(form({ serverUrl: ' https://c.example/ ', email: ' Ann@x.y ', password: ' p w ' }), 'signIn'), {
    command: 'account_login',
    args: { serverUrl: 'https://c.example/', email: 'Ann@x.y', password: ' p w ' },
  });
  assert.deepEqual(m.signInCall(form({ name: '  ' }), 'signUp').args, { serverUrl: 'https://cloud.example', email: 'ann@example.com', password: 'pw-1234' });
  assert.equal(m.signInCall(form({ name: ' Ann ' }), 'signUp').args.name, 'Ann');
  assert.equal(m.signInCall(form(), 'signUp').command, 'account_register');
});

test('the account lines say who, where, since when and whether it renews', () => {
  const a = {
    serverUrl: 'https://cloud.example',
    userId: 'u1',
    email: 'ann@example.com',
    name: 'Ann',
    signedInAt: Date.UTC(2026, 11, 30),
    memberSince: Date.UTC(2025, 0, 2),
    features: ['cloud_agents'],
    canRenew: true,
  };
  assert.deepEqual(m.accountLines(a), [
    'Signed in as Ann <ann@example.com> on https://cloud.example.',
    'Signed in on this computer 2026-12-30.',
    'Member since 2025-01-02.',
    'The session renews itself before it expires.',
    'Cloud agents are turned on for this account.',
  ]);
  assert.deepEqual(m.accountLines({ ...a, name: null, memberSince: null, features: [], canRenew: false }), [
    'Signed in as ann@example.com on https://cloud.example.',
    'Signed in on this computer 2026-12-30.',
    'This session cannot renew itself: sign in again when it expires.',
  ]);
});

test('the credential store line says where the tokens are', () => {
  assert.equal(m.credentialStoreLine({ kind: 'keyring', description: 'the keyring' }), 'Tokens and keys are kept in the keyring.');
  assert.equal(
    m.credentialStoreLine({ kind: 'file', description: 'a private file' }),
    'No keyring answered: tokens and keys are kept in a private file.',
  );
});

test('the account lists its machines only with cloud starts and both features', () => {
  const a = (features) => ({ serverUrl: 'https://c', userId: 'u', email: 'e@x', name: null, signedInAt: 0, memberSince: null, features, canRenew: true });
  const cases = [
    [['cloud_agents', 'self_hosted_machines'], true, true],
    [['cloud_agents', 'self_hosted_machines'], false, false],
    [['cloud_agents'], true, false],
    [['self_hosted_machines'], true, false],
    [[], true, false],
  ];
  for (const [features, available, want] of cases) assert.equal(m.offersMachines(a(features), available), want, JSON.stringify([features, available]));
});
