// The project's dependency graph as a plain SVG: one row per layer the program computed, so a task
// sits below what it waits on; sub-task links are dashed. Titles are SVG text, never markup.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { failures } from '../errors';
import { invoke } from '../ipc';
import { useObservable } from '../observable';
import { usePopup } from '../popups';
import type { ProjectStore } from '../store';
import { type DependencyGraph, type GraphNode, linkedOnly } from '../graphModel';

const NODE_W = 190;
const NODE_H = 44;
const GAP_X = 24;
const GAP_Y = 46;
const MARGIN = 12;
const TITLE_CHARS = 26;

function shorten(text: string, max: number) {
  const chars = [...text];
  return chars.length <= max ? text : chars.slice(0, max - 1).join('') + '…';
}

interface Placed {
  node: GraphNode;
  x: number;
  y: number;
}

function layout(graph: DependencyGraph) {
  const layers = new Map<number, GraphNode[]>();
  for (const n of graph.nodes) {
    const row = layers.get(n.layer);
    if (row) row.push(n);
    else layers.set(n.layer, [n]);
  }
  const placed = new Map<string, Placed>();
  let widest = 0;
  // Layers may skip numbers only if the program says so; rows follow its order, without gaps.
  const order = [...layers.keys()].sort((a, b) => a - b);
  order.forEach((layer, row) => {
    const nodes = layers.get(layer)!;
    // Own tasks first, by number; other projects' tasks after them.
    nodes.sort((a, b) => Number(!!a.external) - Number(!!b.external) || a.number - b.number);
    widest = Math.max(widest, nodes.length);
    nodes.forEach((node, i) => {
      placed.set(node.taskId, { node, x: MARGIN + i * (NODE_W + GAP_X), y: MARGIN + row * (NODE_H + GAP_Y) });
    });
  });
  const width = MARGIN * 2 + Math.max(1, widest) * (NODE_W + GAP_X) - GAP_X;
  const height = MARGIN * 2 + Math.max(1, order.length) * (NODE_H + GAP_Y) - GAP_Y;
  return { placed, width, height };
}

function edgePath(from: Placed, to: Placed) {
  // From the bottom of what is waited on to the top of the waiting task; within one row (a cycle)
  // the line bends below the row so it does not run through the boxes.
  const x1 = from.x + NODE_W / 2;
  const x2 = to.x + NODE_W / 2;
  if (from.y === to.y) {
    const y = from.y + NODE_H;
    return `M ${x1} ${y} C ${x1} ${y + GAP_Y * 0.8}, ${x2} ${y + GAP_Y * 0.8}, ${x2} ${y}`;
  }
  const top = from.y < to.y;
  const y1 = top ? from.y + NODE_H : from.y;
  const y2 = top ? to.y : to.y + NODE_H;
  const mid = (y1 + y2) / 2;
  return `M ${x1} ${y1} C ${x1} ${mid}, ${x2} ${mid}, ${x2} ${y2}`;
}

export function Graph({
  store,
  onOpen,
  onClose,
}: {
  store: ProjectStore;
  onOpen: (taskId: string) => void;
  onClose: () => void;
}) {
  useObservable(store);
  const [full, setFull] = useState<DependencyGraph | null>(null);
  const seq = useRef(0);
  usePopup(true, onClose);

  // Asked again when tasks of the project change, since links come and go with them; a burst of
  // changes asks once.
  useEffect(() => {
    const mine = ++seq.current;
    const timer = window.setTimeout(() => {
      invoke<DependencyGraph>('dependency_graph', { projectId: store.projectId })
        .then((g) => {
          if (mine === seq.current) setFull(g);
        })
        .catch((e) => failures.report(e));
    }, full ? 150 : 0);
    return () => clearTimeout(timer);
  }, [store.projectId, store.version]);

  const graph = useMemo(() => (full ? linkedOnly(full) : null), [full]);
  const loose = full && graph ? full.nodes.length - graph.nodes.length : 0;
  const drawn = useMemo(() => (graph ? layout(graph) : null), [graph]);
  const key = store.project?.key ?? '';

  return (
    <section class="graph-panel" aria-label="Dependency graph" data-graph-ready={graph ? 'true' : undefined}>
      <header>
        <h2>Dependency graph</h2>
        <span class="muted small">A task sits below what it waits on; dashed lines join a task to its sub-tasks.</span>
        <span class="spacer" />
        <button class="icon" aria-label="Close graph" onClick={onClose}>
          ×
        </button>
      </header>
      {!graph && <p class="muted">Loading…</p>}
      {full && full.nodes.length === 0 && <p class="muted">This project has no tasks yet.</p>}
      {full && full.nodes.length > 0 && graph && graph.nodes.length === 0 && (
        <p class="muted">No task waits on another or has sub-tasks, so there are no links to draw.</p>
      )}
      {loose > 0 && graph && graph.nodes.length > 0 && (
        <p class="muted small graph-loose">
          {loose} task{loose === 1 ? '' : 's'} without links {loose === 1 ? 'is' : 'are'} left out.
        </p>
      )}
      {drawn && graph && graph.nodes.length > 0 && (
        <div class="graph-scroll">
          <svg class="graph" width={drawn.width} height={drawn.height} viewBox={`0 0 ${drawn.width} ${drawn.height}`}>
            <defs>
              <marker id="graph-arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse">
                <path d="M 0 0 L 10 5 L 0 10 z" />
              </marker>
            </defs>
            {graph.edges.map((e) => {
              const waiting = drawn.placed.get(e.dependent);
              const waitedOn = drawn.placed.get(e.dependency);
              if (!waiting || !waitedOn) return null;
              const cls = `graph-edge${e.implicit ? ' implicit' : ''}${e.inCycle ? ' cycle' : ''}`;
              return (
                <path key={e.dependent + '\n' + e.dependency} class={cls} d={edgePath(waitedOn, waiting)} marker-end="url(#graph-arrow)">
                  <title>{e.implicit ? 'waits on its sub-task' : 'waits on'}</title>
                </path>
              );
            })}
            {[...drawn.placed.values()].map(({ node, x, y }) => {
              const name = node.external ? `${node.external.projectKey || node.external.project}-${node.number}` : `${key}-${node.number}`;
              const local = !node.external;
              const cls = `graph-node state-${node.state ?? 'unknown'}${node.blocked ? ' blocked' : ''}${node.inCycle ? ' cycle' : ''}${local ? '' : ' external'}`;
              const open = () => {
                if (local) onOpen(node.taskId);
              };
              return (
                <g
                  key={node.taskId}
                  class={cls}
                  transform={`translate(${x} ${y})`}
                  data-task-id={node.taskId}
                  role={local ? 'button' : undefined}
                  tabIndex={local ? 0 : undefined}
                  aria-label={`${name} ${node.title}`}
                  onClick={open}
                  onKeyDown={(ev) => {
                    if (ev.key === 'Enter' || ev.key === ' ') {
                      ev.preventDefault();
                      open();
                    }
                  }}
                >
                  <title>{`${name} ${node.title}${node.blocked ? ' (blocked)' : ''}${node.inCycle ? ' (on a cycle)' : ''}`}</title>
                  <rect width={NODE_W} height={NODE_H} rx="6" />
                  <text class="graph-label" x="8" y="17">
                    {name}
                  </text>
                  <text class="graph-title" x="8" y="34">
                    {shorten(node.title, TITLE_CHARS)}
                  </text>
                </g>
              );
            })}
          </svg>
        </div>
      )}
    </section>
  );
}
