// How a circuit's past runs went, in a person's words: one line per circuit of a project, and per
// node of a tree circuit how often it was reached, how it ended and why it failed. Pure.

export interface CircuitInsights {
  circuitId: string;
  runs: number;
  succeeded: number;
  failed: number;
  canceled: number;
  live: number;
  onEarlier: number;
  breaksMost?: { nodeId: string; runs: number };
  nodes: NodeInsight[];
}

export interface NodeInsight {
  nodeId: string;
  reached: number;
  succeeded: number;
  failed: number;
  failedRoot: number;
  reasons: { code: string; reason: string; count: number }[];
  duration?: { samples: number; medianMs: number; p90Ms: number };
  spend?: { usd: number; runs: number };
}

const plural = (n: number, one: string, many = one + 's') => `${n} ${n === 1 ? one : many}`;

/** One circuit's runs on one line; only the counts that are not zero after the total. */
export function headline(c: CircuitInsights): string {
  if (c.runs === 0 && c.live === 0) return 'Never run here.';
  const parts = [plural(c.runs, 'finished run')];
  if (c.succeeded) parts.push(`${c.succeeded} succeeded`);
  if (c.failed) parts.push(`${c.failed} failed`);
  if (c.canceled) parts.push(`${c.canceled} canceled`);
  if (c.live) parts.push(`${c.live} running now`);
  if (c.onEarlier) parts.push(`${c.onEarlier} on an earlier version`);
  let line = parts.join(', ');
  if (c.breaksMost) line += `; breaks most at ${c.breaksMost.nodeId} (${plural(c.breaksMost.runs, 'run')})`;
  return line + '.';
}

function seconds(ms: number): string {
  return ms < 1000 ? `${ms} ms` : `${(ms / 1000).toFixed(ms < 10_000 ? 1 : 0)} s`;
}

/** The per-node figures, the nodes a run never reached left out. */
export function nodeLines(c: CircuitInsights): string[] {
  const lines = [headline(c)];
  for (const n of c.nodes) {
    if (n.reached === 0) continue;
    let line = `${n.nodeId}: reached in ${plural(n.reached, 'run')}, ${n.succeeded} succeeded, ${n.failed} failed`;
    if (n.duration) line += `, median ${seconds(n.duration.medianMs)}`;
    if (n.spend) line += `, $${n.spend.usd.toFixed(2)} spent`;
    if (n.reasons.length > 0) line += `; most often: ${n.reasons[0].reason} (${n.reasons[0].count})`;
    lines.push(line);
  }
  return lines;
}
