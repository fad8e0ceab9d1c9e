// A task's agent sessions as its events tell them: which started when, with which program, and
// when each stopped. A session whose id came later (assigned once the program named it) takes
// that id. Pure; the Sessions page lists them and reads their transcripts.
import type { LedgerEvent } from './types';

export interface SessionRow {
  sessionId: string;
  harness: string | null;
  startedAt: number;
  stoppedAt: number | null;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The task's sessions in the order they started, each once. */
export function sessionsOf(events: LedgerEvent[]): SessionRow[] {
  const rows: SessionRow[] = [];
  const byId = new Map<string, SessionRow>();
  let current: SessionRow | null = null;
  for (const e of [...events].sort((a, b) => a.seq - b.seq)) {
    const p = e.payload;
    if (p.type === 'session_started') {
      const id = text(p.sessionId);
      const known = id ? byId.get(id) : undefined;
      // A resumed conversation starts again under its old id: the same row, running again.
      if (known) {
        known.stoppedAt = null;
        current = known;
        continue;
      }
      current = { sessionId: id, harness: text(p.harness) || null, startedAt: e.timestamp, stoppedAt: null };
      rows.push(current);
      if (id) byId.set(id, current);
    } else if (p.type === 'session_id_assigned' && current) {
      const id = text(p.sessionId);
      if (!id || byId.has(id)) continue;
      if (current.sessionId) byId.delete(current.sessionId);
      current.sessionId = id;
      byId.set(id, current);
    } else if (p.type === 'session_stopped') {
      const row = byId.get(text(p.sessionId)) ?? current;
      if (row) row.stoppedAt = e.timestamp;
    }
  }
  // A session that never got an id has no transcript to read.
  return rows.filter((r) => r.sessionId !== '');
}

/**
 * How an agent's comment is signed: the program and the number of the task's session that was at
 * work when it was written ("claude, session 2"); an agent acts under its task's id, so the
 * session is found by time. An agent of another task, or one no session covers, is said so.
 */
export function agentSignature(at: number, actorId: string | null | undefined, taskId: string, rows: SessionRow[]): string {
  if (actorId && actorId !== taskId) return "Another task's agent";
  let found = -1;
  rows.forEach((r, i) => {
    if (r.startedAt <= at && (r.stoppedAt === null || at <= r.stoppedAt)) found = i;
  });
  if (found < 0) return 'Agent';
  return `${rows[found].harness ?? 'Agent'}, session ${found + 1}`;
}

/** A task's request that another machine start it ("startRequest") or pause or resume its session ("sessionRequest"). */
export interface StartRequest {
  id: string;
  requestedAt: number;
  expiresAt: number;
  canceled: boolean;
  requestedBy?: string;
  honoredRunId?: string;
  plan?: boolean;
}
export interface SessionRequest {
  id: string;
  action: 'pause' | 'resume' | string;
  requestedAt: number;
  expiresAt: number;
  canceled: boolean;
  honoredAt?: number;
}

export interface PendingRequest {
  command: 'cancel_start_request' | 'cancel_session_request';
  what: string;
  expiresAt: number;
}

/**
 * The requests still waiting for the machine they were sent to: not withdrawn, not carried out and
 * not expired at `now`. Only those can be withdrawn; the program leaves any other unchanged.
 */
export function pendingRequests(task: { startRequest?: StartRequest | null; sessionRequest?: SessionRequest | null }, now: number): PendingRequest[] {
  const out: PendingRequest[] = [];
  const s = task.startRequest;
  if (s && !s.canceled && !s.honoredRunId && now < s.expiresAt) {
    out.push({ command: 'cancel_start_request', what: s.plan ? 'Start with a plan first' : 'Start the agent', expiresAt: s.expiresAt });
  }
  const r = task.sessionRequest;
  if (r && !r.canceled && r.honoredAt === undefined && now < r.expiresAt) {
    const what = r.action === 'pause' ? 'Pause the session' : r.action === 'resume' ? 'Resume the session' : `${r.action} the session`;
    out.push({ command: 'cancel_session_request', what, expiresAt: r.expiresAt });
  }
  return out;
}

export interface SessionChange {
  kind: 'started' | 'resumed' | 'stopped' | 'paused';
  at: number;
  /** Why it stopped, as the program recorded it. */
  reason: string | null;
}

const CHANGES: Record<string, SessionChange['kind']> = {
  session_started: 'started',
  session_resumed: 'resumed',
  session_stopped: 'stopped',
  session_paused: 'paused',
};

/** The last start, resume or end of the task's agent session; null before any. */
export function lastSessionChange(events: LedgerEvent[]): SessionChange | null {
  let last: { seq: number; change: SessionChange } | null = null;
  for (const e of events) {
    const kind = CHANGES[e.payload.type];
    if (!kind || (last && last.seq > e.seq)) continue;
    last = { seq: e.seq, change: { kind, at: e.timestamp, reason: text(e.payload.reason) || null } };
  }
  return last?.change ?? null;
}
