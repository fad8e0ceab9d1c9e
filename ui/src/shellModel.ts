// What the page makes of the program's open in-app shells, the checks a project declares and the
// outcomes of running them by hand, a task's upstream waits, and the folders the path picker
// browses. Pure.
import type { UpstreamTaskView } from './types';

/** An open terminal as the program answers it. */
export interface OpenShell {
  id: string;
  cwd: string;
  label: string;
}

/** The open shells one place opened: those with its label, in the program's order. */
export function shellsLabelled(shells: readonly OpenShell[], label: string): OpenShell[] {
  return shells.filter((s) => s.label === label);
}

/** A declared check as `list_declared_checks` answers it. */
export interface DeclaredCheck {
  repo: string;
  name: string;
  command: string;
}

/** One check's outcome as `run_task_checks` answers it. */
export interface CheckOutcome {
  name: string;
  repo: string;
  command: string;
  exitCode: number | null;
  timedOut: boolean;
  stopped: boolean;
  durationMs: number;
  outputTail: string;
  commit: string | null;
  dirty: boolean;
}

function seconds(ms: number): string {
  return ms < 1000 ? `${ms} ms` : `${(ms / 1000).toFixed(1)} s`;
}

/** One outcome in the page's words: passed, failed with its exit code, timed out or stopped. */
export function outcomeLine(o: CheckOutcome): string {
  const where = `${o.name} in ${o.repo}`;
  const on = o.commit ? ` on ${o.commit.slice(0, 8)}${o.dirty ? ' with uncommitted changes' : ''}` : '';
  if (o.stopped) return `${where} was stopped after ${seconds(o.durationMs)}.`;
  if (o.timedOut) return `${where} ran out of time after ${seconds(o.durationMs)}${on}.`;
  if (o.exitCode === 0) return `${where} passed in ${seconds(o.durationMs)}${on}.`;
  if (o.exitCode === null) return `${where} ended without an exit code after ${seconds(o.durationMs)}${on}.`;
  return `${where} failed (exit code ${o.exitCode}) after ${seconds(o.durationMs)}${on}.`;
}

/** The lines a finished run shows: one per check, or why nothing ran. */
export function outcomeLines(outcomes: readonly CheckOutcome[]): string[] {
  if (outcomes.length === 0) return ['The project declares no checks, so nothing ran.'];
  const failed = outcomes.filter((o) => o.exitCode !== 0 || o.timedOut || o.stopped).length;
  const head = failed === 0 ? `All ${outcomes.length} passed.` : `${failed} of ${outcomes.length} did not pass.`;
  return [head, ...outcomes.map(outcomeLine)];
}

/**
 * The names to send for the chosen checks: none chosen (or every one) runs them all, which the
 * program takes as an absent list; otherwise the chosen names once each, in the declared order.
 */
export function chosenNames(declared: readonly DeclaredCheck[], chosen: ReadonlySet<string>): string[] | null {
  const names = [...new Set(declared.map((c) => c.name))];
  const picked = names.filter((n) => chosen.has(n));
  if (picked.length === 0 || picked.length === names.length) return null;
  return picked;
}

/** A task's wait on a task of an upstream project, as the task carries it. */
export type UpstreamWait = Pick<UpstreamTaskView, 'project' | 'projectKey' | 'projectName' | 'taskId' | 'number' | 'title'>;

/** How an upstream wait reads in a list: "KEY-12 Title (in Name)". */
export function upstreamWaitLine(w: UpstreamWait): string {
  const name = w.projectKey && w.number ? `${w.projectKey}-${w.number}` : w.taskId;
  const title = w.title ? ` ${w.title}` : '';
  return w.projectName ? `${name}${title} (in ${w.projectName})` : `${name}${title}`;
}

/** The folder above an absolute one ("/" stays "/"). */
export function parentFolder(folder: string): string {
  const t = folder.replace(/\/+$/, '');
  const cut = t.lastIndexOf('/');
  return cut <= 0 ? '/' : t.slice(0, cut);
}

/** The folder one level down: `entry` as `list_directory` names a folder, with its closing "/". */
export function childFolder(folder: string, entry: string): string {
  const base = folder.endsWith('/') ? folder : `${folder}/`;
  return base + entry.replace(/\/+$/, '');
}

/**
 * The folders among a listing (the program marks them with a closing "/"), without the mark, cut
 * to `limit` so that a huge folder stays quick to show; `more` says how many were left out.
 */
export function foldersOf(entries: readonly string[], limit = 300): { folders: string[]; more: number } {
  const all = entries.filter((e) => e.endsWith('/')).map((e) => e.slice(0, -1));
  return { folders: all.slice(0, limit), more: Math.max(0, all.length - limit) };
}

/** A textarea of paths, one a line, with one more path at its end (once). */
export function withPathLine(text: string, path: string): string {
  const lines = text.split('\n').map((l) => l.trim()).filter((l) => l !== '');
  if (lines.includes(path)) return lines.join('\n');
  return [...lines, path].join('\n');
}

/** A tracked file or a folder above one, as `list_repo_paths` answers it. */
export interface RepoFile {
  repo: string;
  path: string;
  isDir: boolean;
}

/**
 * The files whose "repo/path" holds every word typed (any case), at most `limit` of them, and the
 * line that says how many fit; an empty field shows none and counts all.
 */
export function fileMatches(files: readonly RepoFile[], typed: string, limit = 50): { shown: RepoFile[]; line: string } {
  const words = typed.toLowerCase().split(/\s+/).filter((w) => w !== '');
  const count = files.filter((f) => !f.isDir).length;
  if (words.length === 0) return { shown: [], line: `${count} ${count === 1 ? 'file' : 'files'} in the repositories.` };
  const fit = files.filter((f) => {
    const whole = `${f.repo}/${f.path}`.toLowerCase();
    return words.every((w) => whole.includes(w));
  });
  if (fit.length === 0) return { shown: [], line: 'No file or folder has that in its path.' };
  const more = fit.length > limit ? ` (the first ${limit} shown)` : '';
  return { shown: fit.slice(0, limit), line: `${fit.length} found${more}.` };
}

/** A checkout here that could serve a repository this computer lacks. */
export interface RepoCandidate {
  path: string;
  folderName: string;
  remoteUrl: string | null;
  matchedBy: string;
}

/** How one repository the shared history names matches the checkouts here. */
export interface RepoExpectation {
  name: string;
  mentions: number;
  boundPath: string | null;
  boundRemote: string | null;
  sharedRemote: string | null;
  candidates: RepoCandidate[];
  status: 'ok' | 'warning' | 'missing' | string;
  warning: string | null;
}

const sentence = (text: string) => {
  const t = text.trim();
  if (t === '') return t;
  const s = t[0].toUpperCase() + t.slice(1);
  return /[.!?]$/.test(s) ? s : `${s}.`;
};

/** The page's lines for the matching: one per named repository, or why there is nothing to match. */
export function expectationLines(list: readonly RepoExpectation[]): string[] {
  if (list.length === 0) return ['Nothing to match: the project is not shared through the cloud, or its history names no repository yet.'];
  return list.map((e) => {
    const times = `named ${e.mentions} ${e.mentions === 1 ? 'time' : 'times'}`;
    const head = `${e.name} (${times})`;
    if (e.status === 'ok') return `${head}: here at ${e.boundPath ?? 'its folder'}.`;
    const why = e.warning ? ` ${sentence(e.warning)}` : '';
    if (e.status === 'warning') return `${head}: here at ${e.boundPath ?? 'a folder'}, but not as shared.${why}`;
    const could = !e.warning && e.candidates.length > 0 ? ` It could be ${e.candidates.map((c) => c.path).join(' or ')}.` : '';
    return `${head}: not on this computer.${why}${could}`;
  });
}
