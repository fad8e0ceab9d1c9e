// The editor's language-server client in the page: the URIs it names files by (as the program
// does), diagnostics and definitions read from a server's messages, and one file's session
// speaking only through the program's commands and events, against a stand-in program.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const load = async (file) => {
  const out = await build({ entryPoints: [join(root, file)], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  return import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
};

let m;
before(async () => {
  m = await load('src/editor/lspModel.ts');
});

test('file URIs are encoded as the program encodes them, and read back inside the root only', () => {
  assert.equal(m.fileUri('/tmp/my project/ä.rs'), 'file:///tmp/my%20project/%C3%A4.rs');
  assert.equal(m.fileUri('C:\\x\\y'), 'file:///C:/x/y');
  assert.equal(m.fileUri('/a#b?c'), 'file:///a%23b%3Fc');
  assert.equal(m.documentUri('/w/app/', 'src/a b.ts'), 'file:///w/app/src/a%20b.ts');
  assert.equal(m.pathInRoot('file:///w/app/src/a%20b.ts', ['/w/app']), 'src/a b.ts');
  assert.equal(m.pathInRoot('file:///w/application/x.ts', ['/w/app']), null);
  assert.equal(m.pathInRoot('file:///real/app/x.ts', ['/w/app', '/real/app']), 'x.ts');
});

test('positions and offsets count UTF-16 units per line', () => {
  const text = 'ab\nc😀d\n';
  assert.equal(m.offsetOf(text, { line: 1, character: 3 }), 6);
  assert.equal(m.offsetOf(text, { line: 1, character: 99 }), 7); // kept on its line
  assert.equal(m.offsetOf(text, { line: 9, character: 0 }), text.length);
  assert.deepEqual(m.positionOf(text, 6), { line: 1, character: 3 });
});

test('diagnostics are read for their own document only', () => {
  const text = "const x: number = 'text';\n";
  const message = {
    jsonrpc: '2.0',
    method: 'textDocument/publishDiagnostics',
    params: {
      uri: 'file:///w/a.ts',
      diagnostics: [
        { range: { start: { line: 0, character: 6 }, end: { line: 0, character: 7 } }, severity: 1, code: 2322, source: 'typescript', message: 'Type is wrong.' },
        { range: { start: { line: 0, character: 0 } }, message: 'no end: dropped' },
        { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 5 } }, severity: 2, message: 'careful' },
      ],
    },
  };
  assert.deepEqual(m.diagnosticsFor(message, 'file:///w/a.ts', text), [
    { from: 6, to: 7, severity: 'error', message: 'Type is wrong. (typescript 2322)' },
    { from: 0, to: 5, severity: 'warning', message: 'careful' },
  ]);
  assert.equal(m.diagnosticsFor(message, 'file:///w/b.ts', text), null);
  assert.equal(m.diagnosticsFor({ method: 'window/logMessage' }, 'file:///w/a.ts', text), null);
});

test('definitions are read from locations and location links', () => {
  const range = { start: { line: 3, character: 2 }, end: { line: 3, character: 9 } };
  assert.deepEqual(m.definitionTarget([{ uri: 'file:///a.ts', range }]), { uri: 'file:///a.ts', line: 3, character: 2 });
  assert.deepEqual(m.definitionTarget({ uri: 'file:///a.ts', range }), { uri: 'file:///a.ts', line: 3, character: 2 });
  assert.deepEqual(m.definitionTarget([{ targetUri: 'file:///b.ts', targetRange: range, targetSelectionRange: { start: { line: 4, character: 0 } } }]), {
    uri: 'file:///b.ts',
    line: 4,
    character: 0,
  });
  assert.equal(m.definitionTarget([]), null);
  assert.equal(m.definitionTarget(null), null);
});

test('status words, and a restart offered only for a server that is gone', () => {
  assert.equal(m.statusText('ts', { kind: 'indexing', title: 'Loading', percent: 40 }), 'ts: Loading 40%');
  // A server installed since the start is found only after Calvorine restarts: the line says so.
  assert.equal(m.statusText('ts', { kind: 'missing', hint: 'npm i', detail: null }),
    'ts is not installed: npm i. A server installed since Calvorine started is found after restarting Calvorine.');
  assert.equal(m.statusText('ts', { kind: 'missing', hint: 'npm i', detail: '/x: exited' }),
    'ts is not installed: npm i (/x: exited). A server installed since Calvorine started is found after restarting Calvorine.');
  assert.equal(m.statusText('ts', { kind: 'crashed', stderr: 'a\nb\nc\nd' }), 'ts stopped working: b c d');
  assert.deepEqual(['starting', 'ready', 'crashed', 'missing', 'stopped'].map((kind) => m.canRestart({ kind })), [false, false, true, true, true]);
});

/** The program as the session sees it: commands answered by `answers`, events pushed by the test. */
function standIn(answers = {}) {
  const calls = [];
  const handlers = new Map();
  return {
    calls,
    invoke: async (command, args) => {
      calls.push([command, args]);
      const a = answers[command];
      return typeof a === 'function' ? a(args) : (a ?? null);
    },
    listen: (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    push: (event, payload) => handlers.get(event)?.(payload),
    listening: () => [...handlers.keys()],
  };
}

const location = { kind: 'workspace', projectId: 'p', taskId: 't' };
const info = (status) => ({ serverKey: 'k', serverId: 'typescript', name: 'typescript-language-server', root: 'app', rootPath: '/w/app', rootAlias: null, status, capabilities: null });

test('a session opens its file once the server is ready, follows edits, jumps and closes', async () => {
  const program = standIn({ editor_lsp_ensure: info({ kind: 'starting' }) });
  const statuses = [];
  const diagnostics = [];
  const s = new m.LspSession(program.invoke, program.listen, location, 'app', '/w/app', 'src/a.ts', 'let a = 1;', {
    onStatus: (x) => statuses.push(x.status.kind),
    onDiagnostics: (list) => diagnostics.push(list),
  });
  assert.equal(await s.start(), true);
  assert.deepEqual(program.calls.slice(0, 3).map(([c]) => c), ['editor_lsp_attach', 'editor_lsp_repo_programs', 'editor_lsp_ensure']);
  assert.deepEqual(program.calls[2][1], { location, rootName: 'app', language: 'typescript', client: s.client });
  // Sent at once: the program holds it until the server's handshake.
  const opened = program.calls[3];
  assert.equal(opened[0], 'editor_lsp_send');
  assert.equal(opened[1].message.method, 'textDocument/didOpen');
  assert.equal(opened[1].message.params.textDocument.uri, 'file:///w/app/src/a.ts');

  program.push('editor://lsp-status', { serverKey: 'other', status: { kind: 'crashed', stderr: '' } });
  program.push('editor://lsp-status', { serverKey: 'k', status: { kind: 'ready' } });
  assert.deepEqual(statuses, ['starting', 'ready']);
  assert.equal(program.calls.filter(([c, a]) => c === 'editor_lsp_send' && a.message.method === 'textDocument/didOpen').length, 1);

  s.changed('let a = 2;');
  assert.deepEqual(program.calls.at(-1)[1].message.params, { textDocument: { uri: 'file:///w/app/src/a.ts', version: 2 }, contentChanges: [{ text: 'let a = 2;' }] });

  program.push('editor://lsp', { serverKey: 'k', message: { method: 'textDocument/publishDiagnostics', params: { uri: 'file:///w/app/src/a.ts', diagnostics: [] } } });
  assert.deepEqual(diagnostics, [[]]);

  const jumping = s.definition(4);
  const asked = program.calls.at(-1)[1].message;
  assert.equal(asked.method, 'textDocument/definition');
  assert.deepEqual(asked.params.position, { line: 0, character: 4 });
  program.push('editor://lsp', { serverKey: 'k', message: { id: asked.id, result: [{ uri: 'file:///w/app/src/b.ts', range: { start: { line: 1, character: 0 } } }] } });
  const target = await jumping;
  assert.equal(s.pathOf(target), 'src/b.ts');

  s.close();
  assert.deepEqual(program.calls.slice(-2).map(([c, a]) => a.message?.method ?? c), ['textDocument/didClose', 'editor_lsp_release']);
  assert.deepEqual(program.listening(), []);
});

test('a file no server serves asks for nothing and releases nothing', async () => {
  const program = standIn();
  const s = new m.LspSession(program.invoke, program.listen, location, 'app', '/w/app', 'README.md', '# x', { onStatus() {}, onDiagnostics() {} });
  assert.equal(await s.start(), false);
  s.close();
  assert.deepEqual(program.calls, []);
});

test('a crashed server is restarted on demand and takes the file again', async () => {
  const program = standIn({ editor_lsp_ensure: info({ kind: 'crashed', stderr: 'boom' }), editor_lsp_restart: info({ kind: 'starting' }) });
  const statuses = [];
  const s = new m.LspSession(program.invoke, program.listen, location, 'app', '/w/app', 'a.ts', 'x', { onStatus: (x) => statuses.push(x.status.kind), onDiagnostics() {} });
  await s.start();
  await s.restart();
  assert.deepEqual(program.calls.find(([c]) => c === 'editor_lsp_restart')[1], { serverKey: 'k', client: s.client });
  program.push('editor://lsp-status', { serverKey: 'k', status: { kind: 'ready' } });
  assert.deepEqual(statuses, ['crashed', 'starting', 'ready']);
  assert.equal(program.calls.filter(([c, a]) => c === 'editor_lsp_send' && a.message.method === 'textDocument/didOpen').length, 2);
});

test('a status the server sent while its ensure or restart was answered wins over the older answer', async () => {
  // The program answers with the status it had when it took the ask; the start thread may have
  // found the server missing (and said so) before that answer reaches the page.
  const program = standIn({
    editor_lsp_ensure: () => {
      program.push('editor://lsp-status', { serverKey: 'k', status: { kind: 'missing', hint: 'npm i', detail: null } });
      return info({ kind: 'starting' });
    },
    editor_lsp_restart: () => {
      program.push('editor://lsp-status', { serverKey: 'k', status: { kind: 'stopped' } });
      program.push('editor://lsp-status', { serverKey: 'k', status: { kind: 'missing', hint: 'npm i', detail: null } });
      return info({ kind: 'starting' });
    },
  });
  const statuses = [];
  const s = new m.LspSession(program.invoke, program.listen, location, 'app', '/w/app', 'a.ts', 'x', { onStatus: (x) => statuses.push(x.status.kind), onDiagnostics() {} });
  await s.start();
  assert.equal(statuses.at(-1), 'missing');
  await s.restart();
  assert.equal(statuses.at(-1), 'missing');
  // A restart whose fresh server is heard from only later follows it then.
  program.push('editor://lsp-status', { serverKey: 'k', status: { kind: 'ready' } });
  assert.equal(statuses.at(-1), 'ready');
  const late = standIn({ editor_lsp_ensure: info({ kind: 'starting' }) });
  const seen = [];
  const t = new m.LspSession(late.invoke, late.listen, location, 'app', '/w/app', 'a.ts', 'x', { onStatus: (x) => seen.push(x.status.kind), onDiagnostics() {} });
  await t.start();
  late.push('editor://lsp-status', { serverKey: 'k', status: { kind: 'missing', hint: 'npm i', detail: null } });
  assert.deepEqual(seen, ['starting', 'missing']);
});

test("the repository's own programs run only after the person's answer, asked once", async () => {
  const own = ['node_modules/.bin/typescript-language-server', 'node_modules/typescript/lib/tsserver.js'];
  for (const [answer, said, asked] of [[null, true, true], [null, false, true], [true, null, false], [false, null, false]]) {
    const order = [];
    const program = standIn({ editor_lsp_repo_programs: { programs: own, answer }, editor_lsp_ensure: info({ kind: 'starting' }) });
    const s = new m.LspSession(program.invoke, program.listen, location, 'app', '/w/app', 'a.ts', 'x', {
      onStatus() {},
      onDiagnostics() {},
      ask: async (programs) => {
        assert.deepEqual(programs, own);
        order.push('asked');
        return said;
      },
    });
    await s.start();
    const names = program.calls.map(([c]) => c);
    assert.equal(order.length > 0, asked, `answer ${answer}`);
    if (asked) {
      const saved = program.calls.find(([c]) => c === 'editor_lsp_answer_repo_programs');
      assert.deepEqual(saved[1], { location, rootName: 'app', allowed: said });
      // The answer is kept before the server is asked for.
      assert.ok(names.indexOf('editor_lsp_answer_repo_programs') < names.indexOf('editor_lsp_ensure'));
    } else {
      assert.ok(!names.includes('editor_lsp_answer_repo_programs'));
    }
    assert.ok(names.includes('editor_lsp_ensure'));
  }
  // A repository with nothing of its own to run asks nothing.
  const program = standIn({ editor_lsp_repo_programs: { programs: [], answer: null }, editor_lsp_ensure: info({ kind: 'starting' }) });
  let asked = false;
  const s = new m.LspSession(program.invoke, program.listen, location, 'app', '/w/app', 'a.ts', 'x', { onStatus() {}, onDiagnostics() {}, ask: async () => (asked = true) });
  await s.start();
  assert.equal(asked, false);
  assert.match(m.repoProgramsQuestion(own), /^This repository brings its own language server programs \(node_modules\/\.bin\/typescript-language-server, node_modules\/typescript\/lib\/tsserver\.js\)\. Run them\?/);
});
