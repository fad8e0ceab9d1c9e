// What a person may do with a task's circuit run, read from the run alone: the nodes a retry may
// start from, the action steps that wait for a yes or no, whether the run can be cancelled, and its
// budget spend in the page's words. Pure; the task panel's run controls call it on the page's thread.
import type { RunState } from './types';

export interface NodeRunRow {
  nodeId: string;
  status: string;
  reason?: string | null;
}

type RunWithNodes = RunState & { nodes?: NodeRunRow[]; circuit: RunState['circuit'] & { tree?: unknown } };

/** A tree node's name by its id, searched through the tree's nested nodes; the id when none. */
export function nodeName(tree: unknown, id: string): string {
  const stack: unknown[] = [tree];
  let seen = 0;
  // The tree is the program's answer; a bound on what is searched keeps a malformed one cheap.
  while (stack.length > 0 && seen < 10_000) {
    const at = stack.pop();
    seen += 1;
    if (Array.isArray(at)) stack.push(...at);
    else if (at && typeof at === 'object') {
      const o = at as Record<string, unknown>;
      if (o.id === id && typeof o.name === 'string' && o.name !== '') return o.name;
      for (const v of Object.values(o)) if (v && typeof v === 'object') stack.push(v);
    }
  }
  return id;
}

/** The nodes a failed or stalled run may be retried from: each one that failed, was cut off or stopped, once. */
export function retryableNodes(run: RunState): { nodeId: string; name: string; reason: string | null }[] {
  const r = run as RunWithNodes;
  if (r.status !== 'failed' && r.status !== 'stalled') return [];
  const out: { nodeId: string; name: string; reason: string | null }[] = [];
  for (const n of r.nodes ?? []) {
    if (!['failed', 'interrupted', 'stopped'].includes(n.status)) continue;
    if (out.some((o) => o.nodeId === n.nodeId)) continue;
    out.push({ nodeId: n.nodeId, name: nodeName(r.circuit.tree, n.nodeId), reason: n.reason ?? null });
  }
  return out;
}

/** The running action steps of a running run: each may wait for the person's consent. */
export function waitingActionSteps(run: RunState): { stepRunId: string; name: string; actions: string[] }[] {
  if (run.status !== 'running') return [];
  const steps = new Map(run.circuit.steps.map((s) => [s.id, s]));
  return run.steps
    .filter((s) => s.status === 'running' && steps.get(s.stepId)?.kind?.kind === 'action')
    .map((s) => {
      const step = steps.get(s.stepId);
      const actions = step?.kind?.actions;
      return {
        stepRunId: s.id,
        name: step?.name || s.stepId,
        actions: Array.isArray(actions) ? actions.filter((a): a is string => typeof a === 'string') : [],
      };
    });
}

/** A run that has not ended can be cancelled; an ended one only started over. */
export function canCancel(run: RunState): boolean {
  return run.status === 'running' || run.status === 'stalled';
}

export interface BudgetRow {
  nodeId: string;
  usd: number;
  spent: number;
  unreadable?: boolean;
}

const dollars = (n: number) => `$${(Math.round(n * 100) / 100).toFixed(2)}`;

/** One line per budget of the run, "Build: $1.25 of $5.00 spent"; what to say when it has none. */
export function budgetLines(run: RunState | null | undefined, rows: unknown): string[] {
  const list = Array.isArray(rows) ? (rows as BudgetRow[]) : [];
  if (list.length === 0) return ['This run has no budget.'];
  const tree = (run as RunWithNodes | null | undefined)?.circuit?.tree;
  return list.map((b) => {
    const name = nodeName(tree, String(b.nodeId));
    const spent = `${name}: ${dollars(Number(b.spent) || 0)} of ${dollars(Number(b.usd) || 0)} spent`;
    const over = Number(b.spent) > Number(b.usd) ? ' (over budget)' : '';
    return b.unreadable ? `${spent}${over}; some sessions' spend could not be read` : spent + over;
  });
}
