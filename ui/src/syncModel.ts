// A project's cloud sync as the board's indicator shows it: the engine's status (the program's
// "get_sync_status" answer) and the count of local changes not yet pushed, read into a tone, a
// short line and a longer explanation. Pure; the indicator polls and listens around it.
import { refusalWords } from './refusalModel';

export type SyncStatus =
  | { status: 'synced'; lastSyncedAt: number }
  | { status: 'syncing' }
  | { status: 'offline' }
  | { status: 'unauthorized'; message?: string; retryAt?: number }
  | { status: 'forbidden'; accountEmail: string | null }
  | { status: 'error'; message: string }
  | { status: 'disabled' };

export type SyncTone = 'ok' | 'busy' | 'offline' | 'paused' | 'error';

export interface SyncView {
  tone: SyncTone;
  text: string;
  detail: string;
  /** A forced sync would help: the engine waits, is paused or failed. */
  canForce: boolean;
  /** The engine's own text of a failure, for "Details", when the explanation is not that text. */
  raw?: string;
}

/** How often the indicator asks while the board is open. */
export const SYNC_POLL_MS = 3_000;

function changes(n: number): string {
  return n === 1 ? '1 change' : `${n} changes`;
}

function waiting(pending: number | null): string {
  return pending !== null && pending > 0 ? ` · ${changes(pending)} to push` : '';
}

function clock(ms: number, now: number): string {
  const ago = Math.max(0, Math.round((now - ms) / 1000));
  if (ago < 60) return 'just now';
  if (ago < 3600) return `${Math.floor(ago / 60)} min ago`;
  return new Date(ms).toLocaleString();
}

function soon(ms: number, now: number): string {
  const left = Math.max(0, Math.ceil((ms - now) / 1000));
  if (left < 5) return 'now';
  if (left < 60) return `in ${left} s`;
  if (left < 3600) return `in ${Math.ceil(left / 60)} min`;
  return `at ${new Date(ms).toLocaleTimeString()}`;
}

/**
 * How long until the countdown to the next renewal reads one second less, so that every page
 * showing it redraws at that moment from the same `retryAt` and clock; null when no countdown is
 * shown. Waits a few milliseconds past the second's turn, so that the redraw falls on its far side.
 */
export function countdownStep(status: SyncStatus | null, now: number): number | null {
  if (status === null || status.status !== 'unauthorized' || status.retryAt === undefined) return null;
  const left = status.retryAt - now;
  if (left <= 0) return null;
  return ((left - 1) % 1000) + 1 + 5;
}

/** Null for a project that is not synced with the cloud: the board shows nothing then. */
export function syncView(status: SyncStatus | null, pending: number | null, now: number): SyncView | null {
  if (status === null || status.status === 'disabled') return null;
  switch (status.status) {
    case 'synced':
      return {
        tone: pending !== null && pending > 0 ? 'busy' : 'ok',
        text: `Synced${waiting(pending)}`,
        detail: `Last synced with the cloud ${clock(status.lastSyncedAt, now)}.`,
        canForce: true,
      };
    case 'syncing':
      return { tone: 'busy', text: `Syncing…${waiting(pending)}`, detail: 'Exchanging changes with the cloud.', canForce: false };
    case 'offline':
      return {
        tone: 'offline',
        text: `Offline${waiting(pending)}`,
        detail: 'The cloud service cannot be reached. Work goes on here and is sent when it is back.',
        canForce: true,
      };
    case 'unauthorized':
      return {
        tone: 'paused',
        text: `Sync paused${waiting(pending)}`,
        detail:
          status.retryAt === undefined
            ? 'Sync paused: the server rejected our token. Sign in to your Calvorine account again.'
            : `Sync paused: the server rejected our token${status.message ? ` (${status.message})` : ''}. ` +
              `Renewing it again ${soon(status.retryAt, now)}; if that keeps failing, sign in to your Calvorine account again.`,
        canForce: true,
      };
    case 'forbidden':
      return {
        tone: 'paused',
        text: `Sync paused${waiting(pending)}`,
        detail: `Sync paused: ${status.accountEmail ?? 'this account'} is not a member of this cloud project.`,
        canForce: true,
      };
    case 'error': {
      const words = refusalWords(status.message);
      const view: SyncView = { tone: 'error', text: `Sync failed${waiting(pending)}`, detail: `Sync failed: ${words.text}`, canForce: true };
      return words.detail ? { ...view, raw: words.detail } : view;
    }
  }
}

/** Whether a pushed event is about this project (the sync events carry its id). */
export function concernsProject(payload: unknown, projectId: string): boolean {
  return typeof payload === 'object' && payload !== null && (payload as { projectId?: unknown }).projectId === projectId;
}
