// The review views' reading of the program's answers: the queue's facts about a waiting task, the
// findings joined with the comments that say them, what a sign-off of the current changes sends,
// which tips a later "changes since review" starts from, and a Review session's status. Pure functions.
import type { Changes } from './changesModel';
import type { LedgerEvent } from './types';

export interface QueueVerdict {
  verdict: 'pass' | 'fail';
  summary: string;
  notChecked: string | null;
  at: number;
  findings: number;
  unresolved: number;
  commitsSince: number;
}

export interface ReviewQueueEntry {
  taskId: string;
  number: number;
  title: string;
  state: string;
  waitingSince: number;
  findings: number;
  feedback: number;
  verdict: QueueVerdict | null;
  commits: number;
  filesTouched: number;
  failingChecks: string[];
}

export interface ReviewFinding {
  commentId: string;
  /** Left out for a change, the usual kind. */
  kind?: 'change' | 'question';
  status: 'open' | 'addressed' | 'dismissed';
  severity?: 'blocker' | 'should_fix' | 'nit' | null;
}

export interface CaseTip {
  repo: string;
  commit: string;
}

export interface SignOff {
  id: string;
  subject: { kind: 'whole' } | { kind: 'slice'; taskId: string };
  tips: CaseTip[];
  contentFingerprint: string;
  signedAt: number;
}

export interface ReviewedTip {
  repo: string;
  sha: string;
}

export interface RepoSinceReview {
  repo: string;
  branch: string;
  reviewed: string | null;
  tip: string;
  files: { path: string; status: string; diff: string }[];
}

function plural(n: number, one: string, many = one + 's'): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** How long a task has waited, in the largest whole unit. */
export function waited(now: number, since: number): string {
  const s = Math.max(0, Math.floor((now - since) / 1000));
  if (s < 60) return plural(s, 'second');
  if (s < 3600) return plural(Math.floor(s / 60), 'minute');
  if (s < 86400) return plural(Math.floor(s / 3600), 'hour');
  return plural(Math.floor(s / 86400), 'day');
}

/** The facts the queue shows on a line, leaving out what is zero or absent. */
export function queueFacts(entry: ReviewQueueEntry): string[] {
  const facts: string[] = [];
  facts.push(plural(entry.commits, 'commit'));
  facts.push(plural(entry.filesTouched, 'file') + ' touched');
  if (entry.findings > 0) facts.push(plural(entry.findings, 'open finding'));
  if (entry.feedback > 0) facts.push(plural(entry.feedback, 'answer') + ' to read');
  if (entry.verdict) {
    const v = entry.verdict;
    let text = v.verdict === 'pass' ? 'review passed' : 'review failed';
    if (v.unresolved > 0) text += `, ${v.unresolved} unresolved`;
    if (v.commitsSince > 0) text += `, ${plural(v.commitsSince, 'commit')} since`;
    facts.push(text);
  }
  if (entry.failingChecks.length > 0) facts.push(`failing: ${entry.failingChecks.join(', ')}`);
  return facts;
}

/** What a review comment said when it was made: the task keeps only its status. */
export interface ReviewCommentText {
  body: string;
  file: string | null;
  line: number | null;
  endLine: number | null;
}

/**
 * The texts of comments by comment id, from the events of `type` that added them: a task's review
 * and an initiative's Changes both keep only a comment's status and leave its words to the event.
 */
export function commentTextsOf(events: readonly { payload: unknown }[], type: string): Map<string, ReviewCommentText> {
  const out = new Map<string, ReviewCommentText>();
  for (const e of events) {
    const p = e.payload as { type?: string; commentId?: unknown; body?: unknown; file?: unknown; line?: unknown; endLine?: unknown } | null;
    if (p?.type !== type || typeof p.commentId !== 'string') continue;
    out.set(p.commentId, {
      body: typeof p.body === 'string' ? p.body : '',
      file: typeof p.file === 'string' ? p.file : null,
      line: typeof p.line === 'number' ? p.line : null,
      endLine: typeof p.endLine === 'number' ? p.endLine : null,
    });
  }
  return out;
}

/** The texts of the task's review comments, by comment id, from its "review_comment_added" events. */
export function reviewCommentTexts(events: LedgerEvent[]): Map<string, ReviewCommentText> {
  return commentTextsOf(events, 'review_comment_added');
}

export interface FindingRow extends ReviewFinding {
  kind: 'change' | 'question';
  /** What the comment said, or null when its event was not read. */
  text: ReviewCommentText | null;
}

/** Open findings first (blockers before should-fix before nits), then the settled ones. */
export function findingRows(findings: ReviewFinding[], texts: Map<string, ReviewCommentText>): FindingRow[] {
  const weight = (f: ReviewFinding) =>
    (f.status === 'open' ? 0 : 10) + (f.severity === 'blocker' ? 0 : f.severity === 'should_fix' ? 1 : f.severity === 'nit' ? 2 : 3);
  return findings
    .map((f, i) => ({ f, i }))
    .sort((a, b) => weight(a.f) - weight(b.f) || a.i - b.i)
    .map(({ f }) => ({ ...f, kind: f.kind ?? 'change', text: texts.get(f.commentId) ?? null }));
}

/** Where a finding points, as "file:line" or "file:line-end"; null when it names no file. */
export function findingPlace(t: ReviewCommentText): string | null {
  if (!t.file) return null;
  if (t.line == null) return t.file;
  return t.endLine != null && t.endLine > t.line ? `${t.file}:${t.line}-${t.endLine}` : `${t.file}:${t.line}`;
}

/**
 * What a sign-off of the whole of the shown changes sends: each repository's tip, and the changes'
 * fingerprint. Null when there is nothing to sign: no repository, or one without a fingerprint.
 * Several repositories sign with their fingerprints in the order shown, joined by spaces.
 */
export function signOffOf(changes: Changes): { tips: CaseTip[]; contentFingerprint: string } | null {
  if (changes.repos.length === 0) return null;
  const prints: string[] = [];
  const tips: CaseTip[] = [];
  for (const r of changes.repos) {
    const print = (r as { fingerprint?: string }).fingerprint;
    if (!print || !print.trim()) return null;
    prints.push(print.trim());
    tips.push({ repo: r.whole.repo, commit: r.tip });
  }
  return { tips, contentFingerprint: prints.join(' ') };
}

/** The tips of the latest sign-off of the whole, as "changes since review" reads them; none before one. */
export function reviewedTips(signOffs: SignOff[]): ReviewedTip[] {
  let last: SignOff | null = null;
  for (const s of signOffs) if (s.subject.kind === 'whole' && (!last || s.signedAt >= last.signedAt)) last = s;
  return last ? last.tips.map((t) => ({ repo: t.repo, sha: t.commit })) : [];
}

/** What `review_session_status` answers, as far as the page shows it. */
export interface ReviewSessionStatus {
  costUsd: number;
  answers: { id: string; text: string; at: number | null; context?: { file?: string | null } | null }[];
  verdict: { verdict?: string; summary?: string } | null;
  /** Whether the session's impact pass has finished; absent from a program that does not say. */
  impactReady?: boolean;
  /** The impact section its agent reads: a guide paragraph, then each repository's list. */
  impact?: string | null;
}

/** The impact as the page lists it: the lists without the paragraph written for the agent. */
export function impactLines(s: ReviewSessionStatus): string[] {
  if (s.impactReady === undefined) return [];
  if (!s.impactReady) return ['Impact: still being read from the code index.'];
  if (!s.impact) return ['Impact: the code index finds nothing these Changes reach.'];
  const lists = s.impact.split('\n\n').slice(1).join('\n').split('\n').filter((l) => l.trim() !== '');
  return ['Impact:', ...lists];
}

/** A Review session's spend, verdict and its answers so far, each answer clipped to one line. */
export function sessionStatusLines(s: ReviewSessionStatus, most = 20): string[] {
  const lines = [`Spent $${s.costUsd.toFixed(2)} so far.`];
  if (s.verdict?.verdict) lines.push(`Verdict: ${s.verdict.verdict}${s.verdict.summary ? ` — ${s.verdict.summary}` : ''}`);
  lines.push(...impactLines(s));
  if (s.answers.length === 0) lines.push('No answer yet.');
  for (const a of s.answers.slice(-most)) {
    const where = a.context?.file ? ` (about ${a.context.file})` : '';
    const one = a.text.replace(/\s+/g, ' ').trim();
    lines.push(`Answer${where}: ${one.length > 200 ? one.slice(0, 199) + '…' : one}`);
  }
  return lines;
}
