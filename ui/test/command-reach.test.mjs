// Every command a person can give has a control: each name in the program's command table is named
// by some view, except those the table marks as the program's own ("// internal: why" on the line
// before the command). A command added without a control fails here.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const tablePath = join(ui, '..', 'app', 'src', 'bindings', 'commands_table.cpp');

// Commands that still lack a control. This list must only shrink: give a command its control and
// take its name out; never add one here to let a new command pass.
const withoutControlYet = new Set([
]);

/** The table's command names, and which of them it marks as internal. */
export function readTable(text) {
  const commands = [];
  const internal = new Set();
  let marked = false;
  for (const line of text.split('\n')) {
    const trimmed = line.trim();
    if (/^\/\/\s*internal:/.test(trimmed)) {
      marked = true;
      continue;
    }
    const m = /^Command\{"([a-z0-9_]+)"/.exec(trimmed);
    if (m) {
      commands.push(m[1]);
      if (marked) internal.add(m[1]);
    }
    if (trimmed !== '') marked = false;
  }
  return { commands, internal };
}

/** Every quoted word in the page's sources: command names are only ever called by their literal. */
function quotedNames() {
  const names = new Set();
  const walk = (dir) => {
    for (const entry of readdirSync(dir)) {
      const path = join(dir, entry);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.(ts|tsx)$/.test(entry)) {
        for (const m of readFileSync(path, 'utf8').matchAll(/['"`]([a-z0-9_]+)['"`]/g)) names.add(m[1]);
      }
    }
  };
  walk(join(ui, 'src'));
  return names;
}

test('reading the table: names, and the internal mark binds only the next command', () => {
  const { commands, internal } = readTable(
    [
      '    Command{"a_one", Kind::Sync, &bind<&x>},',
      '    // internal: told by the program itself',
      '    Command{"b_two", Kind::Async,',
      '            &bind<&y, "projectId">},',
      '    Command{"c_three", Kind::Sync, &bind<&z>},',
    ].join('\n'),
  );
  assert.deepEqual(commands, ['a_one', 'b_two', 'c_three']);
  assert.deepEqual([...internal], ['b_two']);
});

test('every command of the table that a person gives has a control in some view', () => {
  const { commands, internal } = readTable(readFileSync(tablePath, 'utf8'));
  assert.ok(commands.length > 100, 'the table was read');
  const named = quotedNames();
  const missing = commands.filter((c) => !internal.has(c) && !named.has(c) && !withoutControlYet.has(c));
  assert.deepEqual(missing, [], 'commands no view names (give each a control, or mark it internal in the table)');
  const known = new Set(commands);
  const stale = [...withoutControlYet].filter((c) => !known.has(c) || named.has(c));
  assert.deepEqual(stale, [], 'names to take out of the list of commands without a control');
  const markedButUsed = [...internal].filter((c) => named.has(c));
  assert.deepEqual(markedButUsed, [], 'commands marked internal that a view calls');
});
