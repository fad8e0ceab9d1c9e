// The rooms check on small trees: what it lets through and what it names when an include goes
// against the order. Run with `node --test scripts/check-rooms.test.js`.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const check = path.join(__dirname, 'check-rooms');

// Every tree made here goes when the file's tests end: a run leaves nothing in the temp folder.
const made = [];
test.after(() => {
  for (const root of made) fs.rmSync(root, { recursive: true, force: true });
});

const map = (extra = '') => `# Architecture

## Rooms

### core (\`core/src\`)
- \`util\`: owns text helpers. May include: none.
- \`store\`: owns the ledger. May include: \`util\`.

### machine (\`machine/src\`)
- \`git\`: owns git work. May include: none.

### app (\`app/src\`)
- \`commands\`: owns commands. May include: none.
- \`bindings\`: owns the command table. May include: \`commands\`.
${extra}
## Conventions
`;

// A tree whose files each hold the includes given; `doc` replaces the map.
function tree(files, doc = map()) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'rooms-'));
  made.push(root);
  const all = {
    'core/src/util/text.h': [],
    'core/src/store/ledger.h': ['util/text.h'],
    'machine/src/git/runner.h': ['store/ledger.h'],
    'app/src/commands/tasks.h': ['git/runner.h'],
    'app/src/bindings/table.cpp': ['commands/tasks.h'],
    'app/src/main.cpp': ['bindings/table.cpp'],
    ...files,
  };
  for (const [file, includes] of Object.entries(all)) {
    fs.mkdirSync(path.join(root, path.dirname(file)), { recursive: true });
    fs.writeFileSync(path.join(root, file), includes.map((i) => `#include "${i}"\n`).join(''));
  }
  fs.mkdirSync(path.join(root, 'docs'));
  fs.writeFileSync(path.join(root, 'docs/architecture.md'), doc);
  return root;
}

function run(root) {
  const r = spawnSync(process.execPath, [check, root], { encoding: 'utf8' });
  return { ok: r.status === 0, out: r.stdout + r.stderr };
}

test('a tree that follows the order passes', () => {
  const r = run(tree({}));
  assert.ok(r.ok, r.out);
});

test('each kind of include or room against the order fails, naming where', () => {
  const pendingDoc = map('#### Includes still against the order\n- `app/src/commands/gone.h`: `bindings/table.cpp`\n');
  const cases = [
    ['a room includes one its line does not name', { 'app/src/commands/tasks.h': ['bindings/table.cpp'] }, map(),
      'app/src/commands/tasks.h: #include "bindings/table.cpp": app room "commands" may not include room "bindings"'],
    ['a lower layer reaches up', { 'core/src/store/ledger.h': ['git/runner.h'] }, map(),
      'core/src/store/ledger.h: #include "git/runner.h" reaches up into machine/src'],
    ['a folder the map does not list', { 'app/src/extra/x.h': [] }, map(),
      'app/src/extra: a room that docs/architecture.md does not list'],
    ['a room may include one listed after it', {}, map().replace('- `util`: owns text helpers. May include: none.', '- `util`: owns text helpers. May include: `store`.'),
      '"util" may include "store", which is not listed before it'],
    ['a listed exception that no longer exists', {}, pendingDoc, '"app/src/commands/gone.h: bindings/table.cpp" is listed as still against the order'],
    ['one room name in two layers', { 'app/src/git/x.h': [] }, map().replace('- `bindings`: owns the command table.', '- `git`: owns the git commands. May include: none.\n- `bindings`: owns the command table.'),
      'room "git" is in both machine and app'],
  ];
  for (const [what, files, doc, expected] of cases) {
    const r = run(tree(files, doc));
    assert.ok(!r.ok, `${what}: passed\n${r.out}`);
    assert.ok(r.out.includes(expected), `${what}: ${r.out}`);
  }
});

test('an include listed as still against the order is let through', () => {
  const doc = map('#### Includes still against the order\n- `app/src/commands/tasks.h`: `bindings/table.cpp`\n');
  const r = run(tree({ 'app/src/commands/tasks.h': ['bindings/table.cpp'] }, doc));
  assert.ok(r.ok, r.out);
});

test('the index layer sits between core and machine', () => {
  const doc = map().replace('### machine (`machine/src`)',
    '### index (`index/src`)\n- `tags`: owns tag extraction. May include: none.\n\n### machine (`machine/src`)');
  const base = { 'index/src/tags/extract.h': ['store/ledger.h'], 'machine/src/git/runner.h': ['tags/extract.h'] };
  assert.ok(run(tree(base, doc)).ok, 'index including core and machine including index pass');
  const up = run(tree({ ...base, 'index/src/tags/extract.h': ['git/runner.h'] }, doc));
  assert.ok(!up.ok);
  assert.ok(up.out.includes('index/src/tags/extract.h: #include "git/runner.h" reaches up into machine/src'), up.out);
  const unlisted = run(tree(base, map()));
  assert.ok(!unlisted.ok);
  assert.ok(unlisted.out.includes('no "### index (`index/src`)" list of rooms'), unlisted.out);
});
