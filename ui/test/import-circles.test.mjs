// The page's modules import one way: no module reaches itself again through its imports, so a
// shared piece lives where both its users can take it (components/), not in one of them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const src = join(dirname(fileURLToPath(import.meta.url)), '..', 'src');

/** The page's own modules each file imports (type-only imports included: they tie the files too). */
export function importsOf(file, text) {
  const found = [];
  for (const m of text.matchAll(/(?:^|\n)\s*(?:import|export)\s[^'"]*?from\s+['"](\.[^'"]+)['"]/g)) {
    const base = resolve(dirname(file), m[1]);
    const hit = [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts')].find((p) => existsSync(p) && statSync(p).isFile());
    if (hit) found.push(hit);
  }
  return found;
}

/** One circle of imports, as the files in order, or null when there is none. */
export function findCircle(graph) {
  const state = new Map();
  const path = [];
  const visit = (node) => {
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === 'open') return [...path.slice(path.indexOf(next)), next];
      if (!state.has(next)) {
        const circle = visit(next);
        if (circle) return circle;
      }
    }
    path.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of graph.keys()) {
    if (state.has(node)) continue;
    const circle = visit(node);
    if (circle) return circle;
  }
  return null;
}

function pageGraph() {
  const graph = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir)) {
      const path = join(dir, entry);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.(ts|tsx)$/.test(entry)) graph.set(path, importsOf(path, readFileSync(path, 'utf8')));
    }
  };
  walk(src);
  return graph;
}

test('finding a circle: a long one, a self-import, and none in a tree that shares a leaf', () => {
  const g = (edges) => new Map(Object.entries(edges));
  assert.deepEqual(findCircle(g({ a: ['b'], b: ['c'], c: ['a'] })), ['a', 'b', 'c', 'a']);
  assert.deepEqual(findCircle(g({ a: ['a'] })), ['a', 'a']);
  assert.equal(findCircle(g({ a: ['b', 'c'], b: ['d'], c: ['d'], d: [] })), null);
});

test('reading imports: relative ones with and without an extension, type-only ones, never packages', () => {
  const file = join(src, 'components', 'ReviewParts.tsx');
  const found = importsOf(
    file,
    ["import { a } from './Act';", "import type { Task } from '../types';", "import DOMPurify from 'dompurify';", "export { b } from '../util';"].join('\n'),
  );
  assert.deepEqual(
    found.map((p) => relative(src, p)),
    ['components/Act.tsx', 'types.ts', 'util.ts'],
  );
});

test('no module of the page imports itself back through others', () => {
  const graph = pageGraph();
  assert.ok(graph.size > 50, 'the page was read');
  const circle = findCircle(graph);
  assert.equal(circle && circle.map((p) => relative(src, p)).join(' → '), null);
});
