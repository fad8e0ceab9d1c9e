// The in-app editor's readings of the program's answers: the location of a task's worktree, why a
// location has no files here, what a read shows, what a save and a commit answered, the git panel's
// rows with the acts each allows, a file's language by its name (pure functions), and the one watch
// an editor view keeps on the program while it shows a location.

export type Location =
  | { kind: 'workspace'; projectId: string; taskId: string }
  | { kind: 'primary'; projectId: string; repoPath: string }
  | { kind: 'initiative'; projectId: string; initiativeId: string };

export interface Root {
  name: string;
  path: string;
  repoPath: string;
  branch: string | null;
}

export type Unavailable =
  | { kind: 'notStarted' }
  | { kind: 'onAnotherMachine'; owner: string }
  | { kind: 'inTheCloud' }
  | { kind: 'tornDown' }
  | { kind: 'branchNotHere' }
  | { kind: 'repoMissing'; path: string }
  | { kind: 'notARepo'; path: string };

export type LocationOpen = { status: 'ready'; roots: Root[] } | { status: 'unavailable'; reason: Unavailable };

export interface TreeEntry {
  path: string;
  kind: 'file' | 'symlink' | 'repo';
}

export type ReadOutcome =
  | { kind: 'text'; content: string; hash: string; size: number }
  | { kind: 'image'; mime: string; size: number; hash: string; data: string }
  | { kind: 'binary'; size: number; hash: string }
  | { kind: 'notUtf8'; size: number; hash: string }
  | { kind: 'tooLarge'; size: number; limit: number }
  | { kind: 'missing' }
  | { kind: 'notAFile' };

export type WriteOutcome = { kind: 'written'; hash: string } | { kind: 'conflict'; current: string | null };

export type Change = 'added' | 'modified' | 'deleted' | 'renamed' | 'copied' | 'typeChanged';
export interface StatusFile {
  path: string;
  change: Change;
  origPath?: string;
}
export interface RootStatus {
  branch: string | null;
  head: string | null;
  staged: StatusFile[];
  unstaged: StatusFile[];
  untracked: string[];
  conflicted: string[];
  rebasing: boolean;
}

export type CommitOutcome =
  | { kind: 'committed'; sha: string; shortSha: string; author: string }
  | { kind: 'nothingStaged' }
  | { kind: 'emptyMessage' }
  | { kind: 'noIdentity' }
  | { kind: 'rebaseInProgress' }
  | { kind: 'rejected'; output: string };

export function taskLocation(projectId: string, taskId: string): Location {
  return { kind: 'workspace', projectId, taskId };
}

/** Why the editor has nothing to show, in a sentence. */
export function unavailableText(reason: Unavailable): string {
  switch (reason.kind) {
    case 'notStarted':
      return 'This task has no worktree yet: start it, and its files show here.';
    case 'onAnotherMachine':
      return `This task's work is on ${reason.owner}, so its files are not here.`;
    case 'inTheCloud':
      return "This task's work is held by a cloud machine, so its files are not here.";
    case 'tornDown':
      return "This task's worktrees are no longer on this machine.";
    case 'branchNotHere':
      return "The initiative's shared workspace has no worktree on this machine.";
    case 'repoMissing':
      return `${reason.path} is not on this machine.`;
    case 'notARepo':
      return `${reason.path} is not a git repository.`;
  }
}

function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export type ReadView =
  | { show: 'text'; content: string; hash: string }
  | { show: 'image'; src: string; hash: string }
  | { show: 'message'; text: string };

/** What the editor shows for a read: text to edit, an image, or a sentence why not. */
export function readView(outcome: ReadOutcome): ReadView {
  switch (outcome.kind) {
    case 'text':
      return { show: 'text', content: outcome.content, hash: outcome.hash };
    case 'image':
      return { show: 'image', src: `data:${outcome.mime};base64,${outcome.data}`, hash: outcome.hash };
    case 'binary':
      return { show: 'message', text: `A binary file (${sizeText(outcome.size)}); it is not shown.` };
    case 'notUtf8':
      return { show: 'message', text: `Not UTF-8 text (${sizeText(outcome.size)}); it is not shown.` };
    case 'tooLarge':
      return { show: 'message', text: `Too large to open here: ${sizeText(outcome.size)}, the limit is ${sizeText(outcome.limit)}.` };
    case 'missing':
      return { show: 'message', text: 'This file is no longer there.' };
    case 'notAFile':
      return { show: 'message', text: 'This is a folder or another thing that is not a file.' };
  }
}

/** A save's answer: the new hash, or why it was refused (the person's text stays in the editor). */
export function saveAnswer(outcome: WriteOutcome): { hash: string } | { refused: string } {
  if (outcome.kind === 'written') return { hash: outcome.hash };
  return {
    refused:
      outcome.current === null
        ? 'Not saved: the file was deleted on disk after you opened it. Your text is still here; save again to create it anew once you have looked.'
        : 'Not saved: the file changed on disk after you opened it. Your text is still here; reload to see the other change before you save.',
  };
}

/** A commit's answer in a sentence. */
export function commitText(outcome: CommitOutcome): string {
  switch (outcome.kind) {
    case 'committed':
      return `Committed ${outcome.shortSha} as ${outcome.author}.`;
    case 'nothingStaged':
      return 'Nothing is staged: stage a change first.';
    case 'emptyMessage':
      return 'Write a commit message first.';
    case 'noIdentity':
      return 'git has no name and e-mail address to commit under: set user.name and user.email.';
    case 'rebaseInProgress':
      return 'A rebase is under way in this worktree: finish or abort it before committing.';
    case 'rejected':
      return `git refused the commit: ${outcome.output}`;
  }
}

export type PanelAct = 'stage' | 'unstage' | 'discard';
export interface PanelRow {
  path: string;
  side: 'staged' | 'unstaged' | 'untracked' | 'conflicted';
  label: string;
  acts: PanelAct[];
}

const CHANGE_WORDS: Record<Change, string> = {
  added: 'added',
  modified: 'modified',
  deleted: 'deleted',
  renamed: 'renamed',
  copied: 'copied',
  typeChanged: 'type changed',
};

/** The git panel's rows, conflicts first, each with the acts that make sense on its side. */
export function panelRows(status: RootStatus): PanelRow[] {
  return [
    ...status.conflicted.map((path): PanelRow => ({ path, side: 'conflicted', label: 'conflicted', acts: ['stage'] })),
    ...status.staged.map(
      (f): PanelRow => ({
        path: f.path,
        side: 'staged',
        label: f.origPath ? `${CHANGE_WORDS[f.change]} from ${f.origPath}` : CHANGE_WORDS[f.change],
        acts: ['unstage'],
      }),
    ),
    ...status.unstaged.map((f): PanelRow => ({ path: f.path, side: 'unstaged', label: CHANGE_WORDS[f.change], acts: ['stage', 'discard'] })),
    ...status.untracked.map((path): PanelRow => ({ path, side: 'untracked', label: 'new', acts: ['stage', 'discard'] })),
  ];
}

export const PANEL_COMMANDS: Record<PanelAct, string> = {
  stage: 'editor_git_stage',
  unstage: 'editor_git_unstage',
  discard: 'editor_git_discard',
};

/** The files the list shows: what can be opened, in the program's order. */
export function openableEntries(entries: TreeEntry[]): TreeEntry[] {
  return entries.filter((e) => e.kind !== 'repo');
}

export type EditorLanguage = 'javascript' | 'typescript' | 'rust' | 'cpp' | 'json' | 'markdown';

/** The language a file is edited in, by its extension; null for plain text. */
export function languageOf(path: string): EditorLanguage | null {
  const name = path.slice(path.lastIndexOf('/') + 1).toLowerCase();
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = name.slice(dot + 1);
  if (['js', 'jsx', 'mjs', 'cjs'].includes(ext)) return 'javascript';
  if (['ts', 'tsx', 'mts', 'cts'].includes(ext)) return 'typescript';
  if (ext === 'rs') return 'rust';
  if (['c', 'h', 'cc', 'cpp', 'cxx', 'hpp', 'hh', 'hxx'].includes(ext)) return 'cpp';
  if (ext === 'json') return 'json';
  if (['md', 'markdown'].includes(ext)) return 'markdown';
  return null;
}

/** One batch of changes on disk, as the program's watch of an editor's roots sends it. */
export interface Changed {
  watchId: string;
  root: string;
  paths: string[];
  git: boolean;
  rescan: boolean;
}

/** What a batch asks of the editor that shows `rootName` with `openPath` open: the file list, the
 *  git panel, and the open file read again. Null when the batch is another watch's or root's. */
export function batchActs(batch: Changed, watchId: string, rootName: string | null, openPath: string | null): { list: boolean; status: boolean; reread: boolean } | null {
  if (batch.watchId !== watchId || batch.root !== rootName) return null;
  const files = batch.rescan || batch.paths.length > 0;
  return { list: files, status: true, reread: openPath !== null && (batch.rescan || batch.paths.includes(openPath)) };
}

/** How the watch keeper reaches the program: a command's answer or its refusal, never a throw. */
export type WatchCall = (command: 'editor_watch' | 'editor_unwatch', args: Record<string, unknown>) => Promise<{ value: unknown } | { error: string }>;

/** The watch an editor view holds on the program. Each location gets an id of its own, so a batch of
 *  the last one is never taken for the next. The program starts a watch on a worker but ends one at
 *  once, so an end sent while the start is still under way would be passed by it: a start that
 *  answers after its watch was let go is ended again. `close` lets go of whatever is held, for a
 *  view that is left and a tab that is closed alike. */
export function watchKeeper(call: WatchCall, prefix: string) {
  let made = 0;
  let held: string | null = null;
  const close = () => {
    if (held === null) return;
    const watchId = held;
    held = null;
    void call('editor_unwatch', { watchId });
  };
  return {
    /** The id batches of the held watch carry; null when none is held. */
    current: () => held,
    /** Lets go of the held watch and watches `location`; the refusal's text, or null. */
    async watch(location: Location): Promise<string | null> {
      close();
      const watchId = `${prefix}:${(++made).toString(36)}`;
      held = watchId;
      const r = await call('editor_watch', { location, watchId });
      if (held !== watchId) {
        if (!('error' in r)) void call('editor_unwatch', { watchId });
        return null;
      }
      return 'error' in r ? r.error : null;
    },
    close,
  };
}

export const CHANGED_UNDERNEATH =
  'This file changed on disk while you were editing it. Your text is kept here; Reload shows the other change and drops your edits, and a save is refused until then.';
export const DELETED_UNDERNEATH = 'This file was deleted on disk while you were editing it. Your text is kept here.';

export type DiskVerdict =
  | { kind: 'same' }
  | { kind: 'adopt'; hash: string }
  | { kind: 'replace'; view: ReadView; hash: string | null }
  | { kind: 'conflict'; note: string };

/** What to do with the open file once it was read again after a change on disk: nothing when the
 *  disk holds what was read; take the new hash when the disk holds the editor's own text (its save);
 *  show the disk's version when nothing was edited here; otherwise keep the person's text and say so. */
export function diskVerdict(open: { hash: string | null; dirty: boolean; text: string | null }, outcome: ReadOutcome): DiskVerdict {
  const diskHash = 'hash' in outcome ? outcome.hash : null;
  if (diskHash !== null && diskHash === open.hash) return { kind: 'same' };
  if (outcome.kind === 'text' && open.text !== null && outcome.content === open.text) return { kind: 'adopt', hash: outcome.hash };
  if (!open.dirty) {
    const view = readView(outcome);
    return { kind: 'replace', view, hash: view.show === 'message' ? null : view.hash };
  }
  return { kind: 'conflict', note: outcome.kind === 'missing' ? DELETED_UNDERNEATH : CHANGED_UNDERNEATH };
}

/** Why the program did not quit, for the window `mine`, given the windows whose editor holds unsaved files. */
export function quitHeldText(windows: string[], mine: string): string {
  if (windows.includes(mine)) return 'Calvorine is waiting to quit: the editor in this window has unsaved changes. Save them, or quit anyway and lose them.';
  return `Calvorine is waiting to quit: the editor in ${windows.length === 1 ? 'another window has' : `${windows.length} other windows have`} unsaved changes. Save them there, or quit anyway and lose them.`;
}

/** Whether the frame can show what "browser_frame_url" answered: a proxy's address on 127.0.0.1,
 *  the only origins the page lets a frame load. An address the proxy does not stand in for comes
 *  back as it was asked for, and opens in a tab instead. */
export function framesAnswer(requested: string, answered: string): boolean {
  if (answered === requested) return false;
  try {
    const url = new URL(answered);
    return url.protocol === 'http:' && url.hostname === '127.0.0.1' && url.origin !== new URL(requested).origin;
  } catch {
    return false;
  }
}

/**
 * Said when a definition lies in another file while this one has unsaved changes: where it is,
 * without opening it over the person's text.
 */
export function definitionElsewhere(path: string, line: number): string {
  return `Defined in ${path} at line ${line + 1}. This file has unsaved changes: save them, then go to the definition again to open it.`;
}
