// What agents wait on the person for, from the program's events: tool calls to allow or deny, and
// the start of another task asked for while the agent waits. Pure: the view keeps the list.

/** A tool call an agent's session waits on the person to allow or deny. */
export interface ToolAsk {
  kind: 'tool';
  requestId: string;
  projectId: string;
  taskId: string;
  toolName: string;
  toolInput: unknown;
  cwd: string;
  rule: string | null;
  /** Only allow or deny: nothing is remembered or marked as accepted automatically. */
  humanOnly: boolean;
  /** The answer may also be marked as accepted automatically. */
  autoAcceptable: boolean;
  /** Set when the call writes to another task. */
  crossTask: { taskId: string; intent: string } | null;
}

/** An agent asking, and waiting, to start another task. */
export interface StartAsk {
  kind: 'start';
  requestId: string;
  projectId: string;
  taskId: string;
  targetTaskId: string;
  targetTaskTitle: string;
  reason: string;
}

export type Ask = ToolAsk | StartAsk;

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The asks after `event` with `payload`: a new one is added once, an answered one goes. */
export function nextAsks(asks: Ask[], event: string, payload: unknown): Ask[] {
  if (typeof payload !== 'object' || payload === null) return asks;
  const p = payload as Record<string, unknown>;
  const requestId = text(p.requestId);
  if (!requestId) return asks;
  if (event === 'tool://approval-resolved' || event === 'task://start-resolved') {
    return asks.filter((a) => a.requestId !== requestId);
  }
  if (asks.some((a) => a.requestId === requestId)) return asks;
  const base = { requestId, projectId: text(p.projectId), taskId: text(p.taskId) };
  if (event === 'tool://approval-request') {
    const cross = p.crossTask as Record<string, unknown> | null | undefined;
    return [
      ...asks,
      {
        kind: 'tool',
        ...base,
        toolName: text(p.toolName),
        toolInput: p.toolInput ?? null,
        cwd: text(p.cwd),
        rule: typeof p.rule === 'string' ? p.rule : null,
        humanOnly: p.humanOnly === true,
        autoAcceptable: p.autoAcceptable === true,
        crossTask: cross && typeof cross === 'object' ? { taskId: text(cross.taskId), intent: text(cross.intent) } : null,
      },
    ];
  }
  // A deferred start request is recorded on the task and carried out later: nobody waits on it.
  if (event === 'task://start-requested' && p.deferred !== true) {
    return [
      ...asks,
      { kind: 'start', ...base, targetTaskId: text(p.targetTaskId), targetTaskTitle: text(p.targetTaskTitle), reason: text(p.reason) },
    ];
  }
  return asks;
}

/** One answer the person can give, as the command that gives it. */
export interface AskChoice {
  label: string;
  command: string;
  args: Record<string, unknown>;
}

export function askChoices(ask: Ask): AskChoice[] {
  const { requestId } = ask;
  if (ask.kind === 'start') {
    return [
      { label: 'Start it', command: 'resolve_start_request', args: { requestId, decision: 'accept' } },
      { label: 'Do not start it', command: 'resolve_start_request', args: { requestId, decision: 'reject' } },
    ];
  }
  const command = 'resolve_tool_approval';
  const out: AskChoice[] = [{ label: 'Allow', command, args: { requestId, decision: 'allow' } }];
  if (!ask.humanOnly) out.push({ label: 'Allow and remember for this session', command, args: { requestId, decision: 'allow', rule: true } });
  if (ask.autoAcceptable) out.push({ label: 'Allow as accepted automatically', command, args: { requestId, decision: 'allow', auto: true } });
  out.push({ label: 'Deny', command, args: { requestId, decision: 'deny' } });
  return out;
}

/** What the ask is about, in a line: the tool and what it would do, or the task to start. */
export function askSummary(ask: Ask): string {
  if (ask.kind === 'start') return `start “${ask.targetTaskTitle || ask.targetTaskId}”${ask.reason ? ` — ${ask.reason}` : ''}`;
  const input = ask.toolInput as Record<string, unknown> | null;
  const detail = input && typeof input === 'object' ? text(input.command) || text(input.file_path) || text(input.path) : '';
  const what = ask.crossTask ? ` on another task (${ask.crossTask.intent || ask.crossTask.taskId})` : '';
  return `${ask.toolName}${detail ? `: ${detail}` : ''}${what}`;
}
