// The circuit editor's reading and editing of a circuit, without a page: each step kind's outputs
// and a fresh step of it, adding and removing steps, changing the edge on an output, the program's
// validation messages by the step they name, the drawing's boxes and lines from the steps' own
// positions, and a dry run's moments as the state of each step after each move.

export interface CircuitStepKind {
  kind: string;
  [key: string]: unknown;
}

export interface GraphStep {
  id: string;
  name: string;
  kind: CircuitStepKind;
  x: number;
  y: number;
  join: 'all' | 'any';
}

export interface GraphEdge {
  id: string;
  from: string;
  port: string;
  to: string;
}

/** A circuit as the library stores it; `tree` is set for a tree circuit, whose steps are empty. */
export interface Circuit {
  id: string;
  name: string;
  description: string;
  projectId: string | null;
  steps: GraphStep[];
  edges: GraphEdge[];
  tree?: TreeNode | null;
  maxStepRuns: number;
  createdAt: number;
  updatedAt: number;
}

export interface StoredCircuit extends Circuit {
  builtin: boolean;
}

export interface TreeNode {
  id: string;
  name?: string;
  kind: string;
  children?: TreeNode[];
  onFailure?: TreeNode | null;
  beforeRetrying?: TreeNode | null;
  [key: string]: unknown;
}

/** One thing validation found; `stepId` is null for what concerns the whole circuit. */
export interface Issue {
  stepId: string | null;
  message: string;
  blocking: boolean;
}

// Each kind's outputs in the program's order, the success output first; an end step has none.
const PORTS: Record<string, readonly string[]> = {
  start: ['out'],
  prepare_workspace: ['ok', 'failed'],
  agent_session: ['changes', 'no_changes', 'failed'],
  agent_eval: ['pass', 'fail', 'failed'],
  check: ['passed', 'failed'],
  action: ['passed', 'failed', 'rejected'],
  run_subtasks: ['done', 'stuck'],
  create_task: ['created', 'failed'],
  ask_agent: ['answered', 'failed'],
  propose_tasks: ['proposed', 'failed'],
  file_proposal: ['filed', 'failed'],
  start_task: ['started', 'failed'],
  gate: ['true', 'false'],
  set_state: ['out'],
  wait_for_user: ['approved', 'rejected'],
  merge: ['merged', 'blocked'],
  cleanup: ['out'],
  notify: ['out'],
  end: [],
};

/** The step kinds a person can add, with the words the editor names them by. */
export const STEP_KINDS: readonly { kind: string; label: string }[] = [
  { kind: 'prepare_workspace', label: 'Prepare workspace' },
  { kind: 'agent_session', label: 'Coding agent' },
  { kind: 'agent_eval', label: 'Review by an agent' },
  { kind: 'check', label: 'Run checks' },
  { kind: 'action', label: 'Run actions' },
  { kind: 'run_subtasks', label: 'Run sub-tasks' },
  { kind: 'create_task', label: 'Create a task' },
  { kind: 'ask_agent', label: 'Ask an agent' },
  { kind: 'propose_tasks', label: 'Propose tasks' },
  { kind: 'file_proposal', label: 'File a proposal' },
  { kind: 'start_task', label: 'Start a task' },
  { kind: 'gate', label: 'Condition' },
  { kind: 'set_state', label: 'Set the state' },
  { kind: 'wait_for_user', label: 'Wait for you' },
  { kind: 'merge', label: 'Merge' },
  { kind: 'cleanup', label: 'Clean up' },
  { kind: 'notify', label: 'Notify' },
  { kind: 'end', label: 'End' },
];

// The settings a fresh step of each kind starts with, as the program reads them.
const FRESH: Record<string, Record<string, unknown>> = {
  start: {},
  prepare_workspace: {},
  agent_session: { model: null, harness: null, plan: false, prompt: null, resume: false, goal: 'work' },
  agent_eval: { model: null, harness: null, prompt: 'Review the diff on this branch. Report your verdict with submit_verdict.' },
  check: { checks: [] },
  action: { actions: [] },
  run_subtasks: { circuit: null, width: 1, maxSubtasks: 20 },
  create_task: { templateId: null, title: 'Follow-up', description: '', arguments: {}, subtask: false, fill: false, prompt: '', model: null, harness: null },
  ask_agent: { prompt: '', choices: [], web: false, comment: false, model: null, harness: null },
  propose_tasks: { prompt: '', label: '', web: false, model: null, harness: null },
  file_proposal: { from: '', subtask: false },
  start_task: { task: '', circuit: null },
  gate: { expr: { op: 'attempts', arg: { step: 'start', cmp: 'lt', value: 3 } } },
  set_state: { state: 'needs_attention', reason: null },
  wait_for_user: { title: 'Go on?', body: null },
  merge: {},
  cleanup: { deleteBranch: false },
  notify: { message: '' },
  end: { outcome: 'success' },
};

// An outcome as the drawing labels its line; "out", a step's one way on, needs no label.
const PORT_WORDS: Record<string, string> = {
  out: '',
  ok: 'ready',
  changes: 'changes made',
  no_changes: 'no changes',
  pass: 'passed',
  fail: 'did not pass',
  true: 'yes',
  false: 'no',
  rejected: 'refused',
};

/** The words a drawn line carries for an outcome, never the program's name for it ("no_changes"). */
export function portWords(port: string, kind?: string): string {
  if (port === 'rejected' && kind === 'wait_for_user') return 'sent back';
  return PORT_WORDS[port] ?? port.replace(/_/g, ' ');
}

export function portsOf(kind: CircuitStepKind | undefined): readonly string[] {
  return (kind && PORTS[kind.kind]) ?? [];
}

export function kindLabel(kind: string): string {
  if (kind === 'start') return 'Start';
  return STEP_KINDS.find((k) => k.kind === kind)?.label ?? kind.replace(/_/g, ' ');
}

/** An id of the form "<kind>", "<kind>_2", … that no step of the circuit has yet. */
export function freshStepId(circuit: Circuit, kind: string): string {
  const taken = new Set(circuit.steps.map((s) => s.id));
  if (!taken.has(kind)) return kind;
  for (let n = 2; ; n++) if (!taken.has(`${kind}_${n}`)) return `${kind}_${n}`;
}

/** The circuit with a new step of `kind`, placed below the lowest step; answers the step's id too. */
export function addStep(circuit: Circuit, kind: string): { circuit: Circuit; stepId: string } {
  if (!(kind in FRESH)) throw new Error(`no step kind "${kind}"`);
  const id = freshStepId(circuit, kind);
  const lowest = circuit.steps.reduce((y, s) => Math.max(y, s.y), -140);
  const step: GraphStep = { id, name: kindLabel(kind), kind: { kind, ...structuredClone(FRESH[kind]) }, x: 0, y: lowest + 140, join: 'all' };
  return { circuit: { ...circuit, steps: [...circuit.steps, step] }, stepId: id };
}

/** The circuit without the step and without every edge into or out of it. */
export function removeStep(circuit: Circuit, stepId: string): Circuit {
  return {
    ...circuit,
    steps: circuit.steps.filter((s) => s.id !== stepId),
    edges: circuit.edges.filter((e) => e.from !== stepId && e.to !== stepId),
  };
}

/** The id the program gives the edges it makes itself: "a.changes->b". */
export function edgeId(from: string, port: string, to: string): string {
  return `${from}.${port}->${to}`;
}

/**
 * The edge `edgeId` leading to `to` instead, or gone when `to` is null. An edge that would repeat
 * one already on the same output to the same step is dropped rather than doubled.
 */
export function changeEdge(circuit: Circuit, id: string, to: string | null): Circuit {
  const edge = circuit.edges.find((e) => e.id === id);
  if (!edge) return circuit;
  const others = circuit.edges.filter((e) => e.id !== id);
  if (to === null || others.some((e) => e.from === edge.from && e.port === edge.port && e.to === to)) return { ...circuit, edges: others };
  const at = circuit.edges.indexOf(edge);
  const edges = [...circuit.edges];
  edges[at] = { id: edgeId(edge.from, edge.port, to), from: edge.from, port: edge.port, to };
  return { ...circuit, edges };
}

/** A new edge from the step's output to `to`; nothing changes when that edge is there already. */
export function addEdge(circuit: Circuit, from: string, port: string, to: string): Circuit {
  if (circuit.edges.some((e) => e.from === from && e.port === port && e.to === to)) return circuit;
  return { ...circuit, edges: [...circuit.edges, { id: edgeId(from, port, to), from, port, to }] };
}

/** The step with its fields changed (name, join, or its kind's settings). */
export function updateStep(circuit: Circuit, stepId: string, change: { name?: string; join?: 'all' | 'any'; kind?: Record<string, unknown> }): Circuit {
  return {
    ...circuit,
    steps: circuit.steps.map((s) =>
      s.id !== stepId
        ? s
        : {
            ...s,
            ...(change.name !== undefined ? { name: change.name } : {}),
            ...(change.join !== undefined ? { join: change.join } : {}),
            ...(change.kind ? { kind: { ...s.kind, ...change.kind, kind: s.kind.kind } } : {}),
          },
    ),
  };
}

/** The circuit with each step at the position the program's layout gave it, by id. */
export function withPositions(circuit: Circuit, laidOut: Circuit): Circuit {
  const at = new Map(laidOut.steps.map((s) => [s.id, s]));
  return { ...circuit, steps: circuit.steps.map((s) => (at.has(s.id) ? { ...s, x: at.get(s.id)!.x, y: at.get(s.id)!.y } : s)) };
}

/** Validation's messages by the step they name, and those about the whole circuit. */
export function issuesByStep(issues: readonly Issue[]): { steps: Map<string, Issue[]>; whole: Issue[] } {
  const steps = new Map<string, Issue[]>();
  const whole: Issue[] = [];
  for (const i of issues) {
    if (i.stepId === null || i.stepId === undefined) {
      whole.push(i);
      continue;
    }
    const list = steps.get(i.stepId) ?? [];
    list.push(i);
    steps.set(i.stepId, list);
  }
  return { steps, whole };
}

/** A brand-new circuit of the project: a start step leading to an end step. */
export function blankCircuit(id: string, projectId: string, name: string): Circuit {
  return {
    id,
    name,
    description: '',
    projectId,
    steps: [
      { id: 'start', name: 'Start', kind: { kind: 'start' }, x: 0, y: 0, join: 'all' },
      { id: 'end', name: 'Done', kind: { kind: 'end', outcome: 'success' }, x: 0, y: 140, join: 'all' },
    ],
    edges: [{ id: edgeId('start', 'out', 'end'), from: 'start', port: 'out', to: 'end' }],
    maxStepRuns: 100,
    createdAt: 0,
    updatedAt: 0,
  };
}

// ---- the drawing ----

export const NODE_WIDTH = 220;
export const NODE_HEIGHT = 64;
const MARGIN = 24;

export interface Drawing {
  width: number;
  height: number;
  nodes: { id: string; x: number; y: number }[];
  /**
   * One line per edge whose two ends are steps of the circuit; `d` is its SVG path, `words` its
   * label, whose text starts at (labelX, labelY) on its baseline and clears every box and label.
   */
  lines: { id: string; port: string; from: string; to: string; d: string; words: string; labelX: number; labelY: number }[];
}

// A label is drawn at 11 px: its box is reckoned at a generous width per character, so that the
// room kept for it holds the words in any common font.
export const LABEL_CHAR_WIDTH = 7;
export const LABEL_HEIGHT = 14;
const LABEL_GAP = 4;

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const overlaps = (a: Box, b: Box) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

/** The label's box when its text starts at (x, baseline). */
export function labelBox(words: string, x: number, baseline: number): Box {
  return { x, y: baseline - LABEL_HEIGHT + 3, w: words.length * LABEL_CHAR_WIDTH, h: LABEL_HEIGHT };
}

type Point = [number, number];

function cubicAt(p: [Point, Point, Point, Point], t: number): Point {
  const u = 1 - t;
  const w = [u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t];
  return [w.reduce((s, k, i) => s + k * p[i][0], 0), w.reduce((s, k, i) => s + k * p[i][1], 0)];
}

// Along the line from its middle outwards, on one side of it, then on the other.
const LABEL_STOPS = [0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8];

/**
 * Where a line's label starts: the first spot along the line whose box meets no step's box and no
 * label already placed; failing that, past everything drawn across its height, so that no box
 * covers a letter of it.
 */
function placeLabel(words: string, curve: [Point, Point, Point, Point], taken: Box[], insideFirst: boolean): Point {
  const width = words.length * LABEL_CHAR_WIDTH;
  const free = (x: number, y: number) => x >= 0 && y - LABEL_HEIGHT >= 0 && !taken.some((b) => overlaps(b, labelBox(words, x, y)));
  for (const t of LABEL_STOPS) {
    const [px, py] = cubicAt(curve, t);
    const y = py + LABEL_HEIGHT / 2 - 3;
    const sides = insideFirst ? [px - LABEL_GAP - width, px + LABEL_GAP] : [px + LABEL_GAP, px - LABEL_GAP - width];
    for (const x of sides) if (free(x, y)) return [x, y];
  }
  const [px, py] = cubicAt(curve, 0.5);
  const y = Math.max(py + LABEL_HEIGHT / 2 - 3, LABEL_HEIGHT);
  const band = labelBox(words, 0, y);
  const past = taken.filter((b) => b.y < band.y + band.h && band.y < b.y + b.h).reduce((m, b) => Math.max(m, b.x + b.w), px);
  return [past + LABEL_GAP, y];
}

/** Boxes at the steps' positions moved into view, and a curve from each output to its step. */
/** The largest x a cubic curve through these four x values takes. */
function bendReach(a: number, b: number, c: number, d: number): number {
  let most = Math.max(a, d);
  for (let i = 1; i < 32; i++) {
    const t = i / 32;
    const u = 1 - t;
    most = Math.max(most, u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d);
  }
  return most;
}

export function drawing(circuit: Circuit): Drawing {
  const steps = circuit.steps;
  const minX = steps.reduce((m, s) => Math.min(m, s.x), Infinity);
  const minY = steps.reduce((m, s) => Math.min(m, s.y), Infinity);
  const dx = steps.length ? MARGIN - minX : 0;
  const dy = steps.length ? MARGIN - minY : 0;
  const nodes = steps.map((s) => ({ id: s.id, x: s.x + dx, y: s.y + dy }));
  const at = new Map(nodes.map((n) => [n.id, n]));
  const lines: Drawing['lines'] = [];
  // How far right a line bent out beside the boxes, or a label, reaches, so that the drawing's box holds it.
  let reach = 0;
  const taken: Box[] = nodes.map((n) => ({ x: n.x, y: n.y, w: NODE_WIDTH, h: NODE_HEIGHT }));
  for (const e of circuit.edges) {
    const a = at.get(e.from);
    const b = at.get(e.to);
    if (!a || !b) continue;
    const x1 = a.x + NODE_WIDTH / 2;
    const y1 = a.y + NODE_HEIGHT;
    const x2 = b.x + NODE_WIDTH / 2;
    const y2 = b.y;
    // A line back up (a loop) bends out to the side so that it does not run through the boxes.
    const d =
      y2 > y1
        ? `M${x1},${y1} C${x1},${(y1 + y2) / 2} ${x2},${(y1 + y2) / 2} ${x2},${y2}`
        : `M${x1},${y1} C${x1 + NODE_WIDTH},${y1 + 60} ${x2 + NODE_WIDTH},${y2 - 60} ${x2},${y2}`;
    if (y2 <= y1) reach = Math.max(reach, bendReach(x1, x1 + NODE_WIDTH, x2 + NODE_WIDTH, x2));
    const curve: [Point, Point, Point, Point] =
      y2 > y1
        ? [[x1, y1], [x1, (y1 + y2) / 2], [x2, (y1 + y2) / 2], [x2, y2]]
        : [[x1, y1], [x1 + NODE_WIDTH, y1 + 60], [x2 + NODE_WIDTH, y2 - 60], [x2, y2]];
    const words = portWords(e.port, steps.find((s) => s.id === e.from)?.kind?.kind);
    let labelX = (x1 + x2) / 2;
    let labelY = (y1 + y2) / 2;
    if (words) {
      // A line bent out beside the boxes keeps its label inside the bend, so the drawing grows no wider.
      [labelX, labelY] = placeLabel(words, curve, taken, y2 <= y1);
      const box = labelBox(words, labelX, labelY);
      taken.push(box);
      reach = Math.max(reach, box.x + box.w);
    }
    lines.push({ id: e.id, port: e.port, from: e.from, to: e.to, d, words, labelX, labelY });
  }
  const width = Math.max(nodes.reduce((m, n) => Math.max(m, n.x + NODE_WIDTH), 0), Math.ceil(reach)) + MARGIN;
  const height = taken.reduce((m, b) => Math.max(m, b.y + b.h), 0) + MARGIN;
  return { width, height, nodes, lines };
}

// ---- the dry run ----

export interface SimFinish {
  action: 'finish';
  stepId: string;
  port: string;
}
export type SimAction = SimFinish | { action: 'cancel' } | { action: 'time_out' | 'spend_runs_out' | 'retry_from'; nodeId: string };

export interface SimChange {
  stepRunId: string;
  stepId: string;
  attempt: number;
  status: 'running' | 'succeeded' | 'skipped' | 'superseded' | 'interrupted';
  started: boolean;
  port: string | null;
}

export interface SimMoment {
  action: SimAction | null;
  changes: SimChange[];
  status: 'running' | 'completed' | 'failed' | 'stalled' | 'canceled';
  reason: string | null;
}

export interface SimWaiting {
  stepId: string;
  stepRunId: string;
  attempt: number;
  ports: string[];
  suggested: string | null;
}

export interface Simulation {
  moments: SimMoment[];
  waiting: SimWaiting[];
  refused: { index: number; message: string } | null;
}

export interface StepState {
  status: SimChange['status'];
  port: string | null;
  attempt: number;
}

/**
 * The state of each step after each moment of the dry run: frame k holds every step a moment up
 * to k touched, with what its latest attempt did (a later attempt of a step replaces the earlier).
 */
export function dryRunFrames(sim: Simulation): Map<string, StepState>[] {
  const frames: Map<string, StepState>[] = [];
  let now = new Map<string, StepState>();
  for (const m of sim.moments) {
    now = new Map(now);
    for (const c of m.changes) {
      const was = now.get(c.stepId);
      if (was && was.attempt > c.attempt) continue;
      now.set(c.stepId, { status: c.status, port: c.port, attempt: c.attempt });
    }
    frames.push(now);
  }
  return frames;
}

/** What one moment of the dry run was, in the editor's words. */
export function momentWords(m: SimMoment, circuit: Circuit): string {
  const name = (id: string) => circuit.steps.find((s) => s.id === id)?.name || id;
  const a = m.action;
  const what = !a
    ? 'The run starts'
    : a.action === 'finish'
      ? `"${name(a.stepId)}" finishes on ${a.port}`
      : a.action === 'cancel'
        ? 'You cancel the run'
        : a.action === 'time_out'
          ? `"${name(a.nodeId)}" times out`
          : a.action === 'spend_runs_out'
            ? `"${name(a.nodeId)}" runs out of budget`
            : `Retried from "${name(a.nodeId)}"`;
  const end = m.status === 'running' ? '' : ` — the run ${m.status === 'completed' ? 'completes' : `is ${m.status}`}${m.reason ? `: ${m.reason}` : ''}`;
  return what + end;
}

/** One attempt of a step in a task's real run, as the task's record holds it. */
export interface RunStep {
  stepId: string;
  attempt: number;
  status: StepState['status'];
  port: string | null;
}

/**
 * A task's run laid on its circuit's drawing: each step with its latest attempt, and the steps
 * that wait for the person (a running "wait for you" step).
 */
export function runStates(run: { steps: readonly RunStep[] }, circuit: Circuit): { states: Map<string, StepState>; waiting: Set<string> } {
  const states = new Map<string, StepState>();
  for (const s of run.steps) {
    const was = states.get(s.stepId);
    if (was && was.attempt > s.attempt) continue;
    states.set(s.stepId, { status: s.status, port: s.port, attempt: s.attempt });
  }
  const asks = new Set(circuit.steps.filter((s) => s.kind.kind === 'wait_for_user').map((s) => s.id));
  const waiting = new Set([...states].filter(([id, st]) => st.status === 'running' && asks.has(id)).map(([id]) => id));
  return { states, waiting };
}

/** One message of the design chat as the program keeps it. */
export interface DesignMessage {
  role: 'user' | 'assistant' | string;
  text: string;
  at: number;
  stopped?: boolean;
}

// The same value written the same way whatever order its keys came in: the program writes a
// draft's keys sorted and a stored circuit's in field order.
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    const entries = Object.entries(value as Record<string, unknown>).filter(([, v]) => v !== undefined);
    entries.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${canonical(v)}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

function treeNodes(node: TreeNode | null | undefined, out: Map<string, string>): Map<string, string> {
  if (!node) return out;
  const { children, beforeRetrying, onFailure, ...own } = node;
  out.set(node.id, canonical(own));
  for (const c of children ?? []) treeNodes(c, out);
  treeNodes(beforeRetrying, out);
  treeNodes(onFailure, out);
  return out;
}

/**
 * The steps (or tree nodes) the design agent's draft adds or changes against the circuit shown
 * before it, and how many it removed: what the drawing marks as the agent's. A step that only
 * moved is not changed.
 */
export function draftChanges(before: Circuit, after: Circuit): { changed: Set<string>; removed: number } {
  const was = new Map<string, string>();
  const now = new Map<string, string>();
  if (after.tree || before.tree) {
    treeNodes(before.tree, was);
    treeNodes(after.tree, now);
  } else {
    const own = (s: GraphStep) => canonical({ name: s.name, kind: s.kind, join: s.join });
    for (const s of before.steps) was.set(s.id, own(s));
    for (const s of after.steps) now.set(s.id, own(s));
    const lines = (c: Circuit, id: string) =>
      c.edges
        .filter((e) => e.from === id)
        .map((e) => `${e.port}>${e.to}`)
        .sort()
        .join(',');
    for (const s of after.steps) if (lines(before, s.id) !== lines(after, s.id)) now.set(s.id, `${now.get(s.id)}|moved lines`);
  }
  const changed = new Set<string>();
  for (const [id, text] of now) if (was.get(id) !== text) changed.add(id);
  let removed = 0;
  for (const id of was.keys()) if (!now.has(id)) removed++;
  return { changed, removed };
}
