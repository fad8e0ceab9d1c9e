// A project's cloud binding as its settings show it: where it is bound, and what switching sync on
// or taking the cloud key did to the project's key, in the page's words. Pure; the settings section
// calls the commands around it.
import { syncView, type SyncStatus } from './syncModel';

export interface CloudBinding {
  cloudProjectId: string;
  serverUrl: string;
}

/** What joining a local project to a cloud project did ("enable_cloud_sync", "adopt_cloud_key"). */
export interface JoinOutcome {
  projectId: string;
  projectName: string;
  cloudProjectId: string;
  key: string;
  sharedKey: string;
  previousKey: string | null;
  keyConflict: string | null;
  createdProject: boolean;
}

/**
 * Where the project is bound and how its sync stands, as the board's indicator says it: "Synced"
 * only while the engine says so. `status` is the program's "get_sync_status" answer, null until read.
 */
export function bindingLine(binding: CloudBinding | null, status: SyncStatus | null, now: number): string {
  if (binding === null) return 'This project is only on this machine.';
  const where = `cloud project ${binding.cloudProjectId} on ${binding.serverUrl}`;
  if (status === null) return `Bound to ${where}.`;
  if (status.status === 'disabled') return `Bound to ${where}; sync is not running on this machine.`;
  if (status.status === 'synced') return `Synced with ${where}.`;
  if (status.status === 'syncing') return `Syncing with ${where}…`;
  const view = syncView(status, null, now);
  return `Bound to ${where}. ${view?.detail ?? ''}`.trim();
}

/** How often the status has turned to a failure ("failing" the kind it turned to, null while it is not failing). */
export interface StatusTurns {
  failing: string | null;
  turns: number;
}

/**
 * Counts the status's turns to a failure (or from one failure to another), so that lines an act
 * showed of a sync that stood then ("… is synced with …") can go when one comes; a turn back to
 * syncing is not one, nor sync switched on.
 */
export function statusTurns(prev: StatusTurns, status: SyncStatus | null): StatusTurns {
  const failing = status === null || status.status === 'synced' || status.status === 'syncing' || status.status === 'disabled' ? null : status.status;
  if (failing === null) return prev.failing === null ? prev : { failing: null, turns: prev.turns };
  return failing === prev.failing ? prev : { failing, turns: prev.turns + 1 };
}

/** The lines after a binding or a key adoption: the key as it now stands, and why when it is not the cloud's. */
export function joinLines(o: JoinOutcome): string[] {
  const lines = [`${o.projectName} is synced with cloud project ${o.cloudProjectId}.`];
  if (o.previousKey !== null) lines.push(`Its key changed from ${o.previousKey} to ${o.key}, as the cloud project names its tasks.`);
  if (o.keyConflict !== null) {
    lines.push(`Its key stays ${o.key}: ${o.keyConflict} already uses ${o.sharedKey.toUpperCase()} on this machine.`);
  } else if (o.previousKey === null && o.key.toUpperCase() !== o.sharedKey.toUpperCase()) {
    lines.push(`Its key is ${o.key}; the cloud project's is ${o.sharedKey}.`);
  }
  return lines;
}

/** The id typed for an existing cloud project, or null to make a new one. */
export function cloudProjectArg(typed: string): string | null {
  const id = typed.trim();
  return id === '' ? null : id;
}
