// The local runner as the runner page reads it: the snapshot's records, the headline and the
// service's and connection's lines in the page's words, and how old the runner's status is.
// Plain functions over the program's answers; no state.

export type RunnerMode = 'container' | 'process';
export type Connection = 'connecting' | 'connected' | 'reconnecting' | 'refused' | 'stopped';

export interface MachineView {
  machineId: string;
  name: string;
  controlPlaneUrl: string;
  mode: RunnerMode;
  modeChosen: boolean;
  concurrency: number;
  image: string | null;
  runtime: string | null;
}

export interface ServiceView {
  manager: string;
  installed: boolean;
  loaded: boolean;
  pid: number | null;
  lastExit: number | null;
}

export interface StatusSession {
  sandboxId: string;
  taskId: string;
  projectId: string;
  projectKey: string;
  projectName: string;
  harness: string;
  branch: string;
  startedAt: number;
  step: string | null;
  stepAt: number | null;
}

export interface RunnerStatus {
  pid: number;
  version: string;
  machineId: string;
  name: string;
  controlPlaneUrl: string;
  mode: RunnerMode;
  concurrency: number;
  connection: Connection;
  connectionSince: number;
  lastError: string | null;
  startedAt: number;
  updatedAt: number;
  sessions: StatusSession[];
  activity: { at: number; text: string }[];
}

export interface SessionView extends StatusSession {
  localProjectId: string | null;
  taskRef: string | null;
  taskTitle: string | null;
  taskState: string | null;
  attentionReason: string | null;
  runStep: string | null;
  progress: { percent?: number | null; current?: string | null } | null;
  lastComment: { body: string; at: number } | null;
}

export interface RunnerSnapshot {
  configPath: string;
  paired: boolean;
  machine: MachineView | null;
  claudeSignedIn: boolean;
  claudeTokenPath: string;
  binary: string | null;
  cloudMachine: boolean;
  claudeCli: string | null;
  computerName: string;
  service: ServiceView;
  status: RunnerStatus | null;
  live: boolean;
  outdated: boolean;
  sessions: SessionView[];
  logPath: string | null;
}

export interface ContainerCheck {
  runtime: string;
  installed: boolean;
  running: boolean;
  image: string;
  imagePresent: boolean;
}

/** "desk — Connected", "This computer — Not set up as a runner", … */
export function headline(s: RunnerSnapshot): string {
  const who = s.machine?.name || s.computerName;
  if (!s.paired) return `${who} — Not set up as a runner`;
  if (s.outdated) return `${who} — The runner is an older one that writes no status`;
  if (!s.status) return `${who} — Not running`;
  if (!s.live) {
    if (s.status.connection === 'refused') return `${who} — Removed from the account; pair it again`;
    return `${who} — Not running`;
  }
  const word: Record<Connection, string> = {
    connecting: 'Connecting',
    connected: 'Connected',
    reconnecting: 'Reconnecting',
    refused: 'Refused',
    stopped: 'Stopped',
  };
  return `${who} — ${word[s.status.connection]}`;
}

/** The service in one line. */
export function serviceLine(v: ServiceView): string {
  if (!v.installed) return `Not installed as a ${v.manager} user service`;
  if (v.loaded && v.pid != null) return `Running (pid ${v.pid})`;
  if (v.loaded) {
    return v.lastExit != null ? `Restarting: the runner exited with status ${v.lastExit}` : 'Starting';
  }
  return v.lastExit != null ? `Stopped (last exit status ${v.lastExit})` : 'Stopped';
}

/** "3 s ago", "2 min ago", "1 h ago"; a time ahead of the clock counts as now. */
export function ago(at: number, now: number): string {
  const s = Math.max(0, Math.floor((now - at) / 1000));
  if (s < 60) return `${s} s ago`;
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  return `${Math.floor(s / 3600)} h ago`;
}

/** "2 of 4 running · container" while the runner is live; null otherwise. */
export function capacityLine(s: RunnerSnapshot): string | null {
  if (!s.live || !s.status) return null;
  return `${s.sessions.length} of ${s.status.concurrency} running · ${s.status.mode}`;
}

/** The session's one-line name, as the program's menu item gives it. */
export function sessionLabel(v: SessionView): string {
  if (v.taskRef && v.taskTitle) return `${v.taskRef}  ${v.taskTitle}`;
  return `${v.projectKey} task ${[...v.taskId].slice(0, 8).join('')}`;
}

/** What the session is doing: needs attention, progress, the run's step, the runner's step. */
export function sessionDoing(v: SessionView): string | null {
  if (v.taskState === 'needs_attention') return 'Needs attention';
  if (v.progress) {
    const parts: string[] = [];
    if (v.progress.percent != null) parts.push(`${v.progress.percent}%`);
    if (v.progress.current) parts.push(v.progress.current);
    if (parts.length > 0) return parts.join(' · ');
  }
  return v.runStep ?? v.step ?? null;
}

/** The container check in one line. */
export function containerLine(c: ContainerCheck): string {
  if (!c.installed) return `${c.runtime} is not installed on this computer`;
  if (!c.running) return `${c.runtime} is installed but does not answer`;
  if (!c.imagePresent) return `${c.runtime} answers; the image ${c.image} is not there yet`;
  return `${c.runtime} answers and has ${c.image}`;
}

/** The activity lines, newest first. */
export function newestFirst(status: RunnerStatus | null): { at: number; text: string }[] {
  return status ? [...status.activity].reverse() : [];
}

/** One of the account's self-hosted machines as the control plane lists it. */
export interface SelfHostedMachine {
  id: string;
  name: string;
  online: boolean;
  host?: string | null;
  pairing: boolean;
  pairingExpiresAt?: unknown;
  lastSeenAt?: number | null;
  concurrency?: number | null;
  running: number;
  mode?: RunnerMode | null;
}

/** What adding a machine answers: the record, its one-time code and the command to run there. */
export interface MachinePairing {
  machine: SelfHostedMachine;
  pairingCode: string;
  command: string;
}

export const MACHINE_NAME_MAX = 60;

/** A machine's name as it is sent: trimmed, at most 60 characters; an error when none is left. */
export function machineName(text: string): { name: string } | { error: string } {
  const name = [...text.trim()].slice(0, MACHINE_NAME_MAX).join('');
  return name === '' ? { error: 'Give the machine a name.' } : { name };
}

/** The listing's machines, or none when the answer is not a list of them. */
export function machineList(answer: unknown): SelfHostedMachine[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((m): m is SelfHostedMachine => typeof m === 'object' && m !== null && typeof m.id === 'string');
}

/** A machine's state in one line; `lastSeenAt` is in seconds, `now` in milliseconds. */
export function machineLine(m: SelfHostedMachine, now: number): string {
  if (m.pairing) {
    return m.pairingExpiresAt != null
      ? 'Waiting to be paired'
      : 'The pairing code expired before it was used — remove the machine and add it again';
  }
  if (m.online) {
    const parts = [m.host ? `Online on ${m.host}` : 'Online'];
    parts.push(m.concurrency != null ? `${m.running} of ${m.concurrency} running` : `${m.running} running`);
    if (m.mode) parts.push(m.mode);
    return parts.join(' · ');
  }
  return m.lastSeenAt != null ? `Offline · last seen ${ago(m.lastSeenAt * 1000, now)}` : 'Offline · never seen';
}
