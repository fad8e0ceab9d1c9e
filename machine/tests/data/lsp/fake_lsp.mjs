#!/usr/bin/env node
// A scripted stand-in for a language server, started by the language-server tests. It answers
// `initialize` (or refuses it with "refuse"), logs every message it reads as one JSON line to the
// file named by FAKE_LSP_LOG, and carries out what a "fake/do" notification asks: send messages,
// write raw bytes, print to standard error, exit, flood, or stop reading while ignoring TERM.
import fs from 'node:fs';

const mode = process.argv[2] || 'normal';
const log = process.env.FAKE_LSP_LOG;
let buf = Buffer.alloc(0);
let deaf = false;

function frame(msg) {
  const body = Buffer.from(JSON.stringify(msg), 'utf8');
  return Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]);
}
function send(msg) { process.stdout.write(frame(msg)); }

if (mode === 'early-progress') {
  send({ jsonrpc: '2.0', id: 3, method: 'window/workDoneProgress/create', params: { token: 'a' } });
  send({ jsonrpc: '2.0', method: '$/progress', params: { token: 'a', value: { kind: 'begin', title: 'Loading', percentage: 5 } } });
}

function act(p) {
  // Standard error first: pipes are written synchronously, so its lines are in before what follows.
  if (p.stderr) for (const line of p.stderr) process.stderr.write(line + '\n');
  if (p.send) for (const m of p.send) send(m);
  if (p.raw !== undefined) process.stdout.write(Buffer.from(p.raw, 'utf8'));
  if (p.flood) {
    const note = frame({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { uri: 'file:///flood', diagnostics: [] } });
    const many = Buffer.concat(Array.from({ length: p.flood }, () => note));
    process.stdout.write(many);
  }
  if (p.deaf) {
    deaf = true;
    process.on('SIGTERM', () => {});
  }
  if (p.exit !== undefined) process.stderr.write('', () => process.stdout.write('', () => process.exit(p.exit)));
}

function handle(msg) {
  if (log) fs.appendFileSync(log, JSON.stringify(msg) + '\n');
  if (deaf) return;
  if (msg.method === 'initialize') {
    if (mode === 'refuse') send({ jsonrpc: '2.0', id: msg.id, error: { code: -32603, message: 'no' } });
    else send({ jsonrpc: '2.0', id: msg.id, result: { capabilities: { hoverProvider: true } } });
  } else if (msg.method === 'shutdown') {
    send({ jsonrpc: '2.0', id: msg.id, result: null });
  } else if (msg.method === 'exit') {
    process.exit(0);
  } else if (msg.method === 'fake/do') {
    act(msg.params || {});
  } else if (msg.method === 'fake/echo') {
    send({ jsonrpc: '2.0', id: msg.id, result: msg.params });
  }
}

process.stdin.on('data', (chunk) => {
  buf = Buffer.concat([buf, chunk]);
  for (;;) {
    const end = buf.indexOf('\r\n\r\n');
    if (end < 0) return;
    const m = /Content-Length: (\d+)/i.exec(buf.subarray(0, end).toString());
    const len = Number(m[1]);
    if (buf.length < end + 4 + len) return;
    const body = buf.subarray(end + 4, end + 4 + len).toString('utf8');
    buf = buf.subarray(end + 4 + len);
    handle(JSON.parse(body));
  }
});
process.stdin.on('end', () => { if (!deaf) process.exit(0); });
