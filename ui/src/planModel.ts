// The plan view's reading of a task: which plan revision is on view and what may be done with it,
// and the hand-offs of findings with each finding's answer. Pure functions.

export interface PlanRevisionRow {
  id: string;
  number: number;
  text: string;
  status: 'proposed' | 'superseded' | 'approved' | 'split' | 'set_aside';
  proposedAt: number;
  userAuthored?: boolean;
  feedback?: string | null;
}

/** The newest revision that is still proposed: the one a decision is about. Null when none waits. */
export function planOnView(revisions: PlanRevisionRow[]): PlanRevisionRow | null {
  let best: PlanRevisionRow | null = null;
  for (const r of revisions) if (r.status === 'proposed' && (!best || r.number > best.number)) best = r;
  return best;
}

export type FindingAnswer =
  | { kind: 'changed'; summary: string }
  | { kind: 'answered'; text: string }
  | { kind: 'pushed_back'; why: string };

export interface HandedFinding {
  commentId: string;
  taskId: string;
  severity?: string | null;
  title?: string | null;
  body: string;
}

export interface FixAnswer {
  commentId: string;
  answer: FindingAnswer;
  answeredAt: number;
  reopened?: { reply: string; at: number } | null;
}

export interface Handoff {
  id: string;
  findings: HandedFinding[];
  handedAt: number;
  answers?: FixAnswer[];
}

export interface HandedRow {
  finding: HandedFinding;
  /** The answer's words, or null while the author has not answered. */
  answer: string | null;
  /** Whether the person has sent this answer back since it came. */
  reopened: boolean;
}

/** What an answer says, as a line: what was changed, the answer, or why the author disagrees. */
export function answerText(a: FindingAnswer): string {
  if (a.kind === 'changed') return `Changed: ${a.summary}`;
  if (a.kind === 'answered') return `Answered: ${a.text}`;
  return `Pushed back: ${a.why}`;
}

/** Each handed finding with its latest answer; a reopen after that answer marks it reopened. */
export function handedRows(h: Handoff): HandedRow[] {
  return h.findings.map((finding) => {
    let latest: FixAnswer | null = null;
    for (const a of h.answers ?? []) if (a.commentId === finding.commentId && (!latest || a.answeredAt >= latest.answeredAt)) latest = a;
    const reopened = !!latest?.reopened && latest.reopened.at >= latest.answeredAt;
    return { finding, answer: latest ? answerText(latest.answer) : null, reopened };
  });
}
