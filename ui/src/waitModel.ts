// Why an agent waits for the person, in the words the card, the task panel and the Agents page
// show: a question in its terminal, idle at its prompt after its turn, the model server's error as
// the program printed it, or a question the tool server put on the page.

export interface WaitingSession {
  running?: boolean;
  waitingForPermission?: boolean;
  waitingReason?: string;
  waitingDetail?: string;
  waitingSince?: number;
  needsAttention?: boolean;
}

export interface WaitShown {
  /** One line: what the agent waits for. */
  line: string;
  /** What the terminal showed (the question, the error), when it showed it. */
  detail: string | null;
  /** Where the person answers. */
  answer: string;
  /** It has waited long enough that the task needs the person. */
  attention: boolean;
}

const LINES: Record<string, { line: string; answer: string }> = {
  'terminal-question': { line: 'The agent asks a question in its terminal', answer: 'Answer it in the task\u2019s terminal.' },
  'model-error': { line: 'The model server failed; the agent waits', answer: 'Send a message in the task\u2019s terminal to try again.' },
  question: { line: 'The agent ended its turn and waits at its prompt', answer: 'Tell it what to do next in the task\u2019s terminal.' },
  'tool-approval': { line: 'The agent asks to use a tool', answer: 'Allow or deny it on the page.' },
  'start-request': { line: 'The agent asks to start another task', answer: 'Answer it on the page.' },
  agent: { line: 'The agent waits for you', answer: 'Look at the task\u2019s terminal.' },
};

/** What a waiting session shows; null when it does not wait. */
export function waitShown(session: WaitingSession | null | undefined): WaitShown | null {
  if (!session || !session.waitingForPermission) return null;
  const known = LINES[session.waitingReason ?? 'agent'] ?? LINES.agent;
  return {
    line: known.line,
    detail: session.waitingDetail ?? null,
    answer: known.answer,
    attention: session.needsAttention === true,
  };
}

/** "for 12 min" from the wait's start, or "" without one. */
export function waitedFor(since: number | undefined, now: number): string {
  if (since === undefined || since <= 0) return '';
  const s = Math.max(0, Math.round((now - since) / 1000));
  if (s < 60) return `for ${s} s`;
  if (s < 3600) return `for ${Math.round(s / 60)} min`;
  return `for ${Math.round(s / 3600)} h`;
}
