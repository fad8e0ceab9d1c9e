// A plan decision asked of the machine where the task's agent session lives: the decision as the
// program takes it from what the person chose and wrote, whether the task's request still waits,
// and the request in the page's words. Pure functions.

export type RequestedDecision =
  | { kind: 'implement' }
  | { kind: 'refine'; feedback: string }
  | { kind: 'split' }
  | { kind: 'leave' }
  | { kind: 'ask'; question: string; commentId: string };

export type DecisionKind = RequestedDecision['kind'];

export interface PlanDecisionRequest {
  id: string;
  revisionId: string;
  decision: RequestedDecision;
  requestedAt: number;
  expiresAt: number;
  canceled: boolean;
  requestedBy?: string;
  honoredAt?: number;
}

export const DECISION_WORDS: Record<DecisionKind, string> = {
  implement: 'Implement',
  refine: 'Refine',
  split: 'Split into sub-tasks',
  leave: 'Leave plan mode',
  ask: 'Ask',
};

/**
 * The decision to ask for, or what the person still has to write. Refine and Ask need words; the
 * comment id of an Ask is left blank so that the program gives every machine the same fresh one.
 */
export function requestedDecision(kind: DecisionKind, words: string): { decision: RequestedDecision } | { missing: string } {
  const text = words.trim();
  switch (kind) {
    case 'refine':
      return text ? { decision: { kind, feedback: text } } : { missing: 'Say what should change: the next plan is written from it.' };
    case 'ask':
      return text ? { decision: { kind, question: text, commentId: '' } } : { missing: 'Write the question to ask.' };
    default:
      return { decision: { kind } };
  }
}

/** The task's request while it still waits to be carried out: not withdrawn, not honoured, not expired. */
export function waitingRequest(request: PlanDecisionRequest | null | undefined, now: number): PlanDecisionRequest | null {
  if (!request || request.canceled || request.honoredAt || now >= request.expiresAt) return null;
  return request;
}

/** What the request asks for, as the page says it. */
export function requestWhat(r: PlanDecisionRequest): string {
  const d = r.decision;
  if (d.kind === 'refine') return `Refine: ${d.feedback}`;
  if (d.kind === 'ask') return `Ask: ${d.question}`;
  return DECISION_WORDS[d.kind] ?? d.kind;
}
