// The workspaces left on disk across every project: tasks nobody works on any more whose worktrees
// still take room, largest first (shown one by one as the first scan finds them), each with what
// it still holds and a way to clear it.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { listen, tryInvoke } from '../ipc';
import { cleanupLines, type CleanupReport } from '../gitWorkModel';
import { href } from '../router';
import { STATE_NAMES, type TaskState } from '../types';
import { formatSize, formatTime } from '../util';

interface LeftoverWorkspace {
  projectId: string;
  projectName: string;
  projectKey: string;
  taskId: string;
  number: number;
  title: string;
  state: TaskState;
  updatedAt: number;
  bytes: number;
  branch: string;
  worktrees: number;
  dirtyFiles: number;
  unmergedCommits: number;
}

export function LeftoverWorkspaces() {
  const [rows, setRows] = useState<LeftoverWorkspace[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [deleteBranch, setDeleteBranch] = useState(false);
  const [scanning, setScanning] = useState(false);
  const bySize = (list: LeftoverWorkspace[]) => [...list].sort((a, b) => b.bytes - a.bytes);
  const load = () =>
    tryInvoke<LeftoverWorkspace[]>('list_leftover_workspaces').then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setRows(r.value);
        setError(null);
      }
    });
  // The first look streams: each workspace shows as the scan finds it, since a scan of every
  // project's worktrees can take a while. After a clear the sorted list is read again.
  useEffect(() => {
    let alive = true;
    const found = new Map<string, LeftoverWorkspace>();
    setScanning(true);
    const stop = listen<LeftoverWorkspace>('workspaces://leftover', (w) => {
      if (!alive || !w?.taskId) return;
      found.set(`${w.projectId}:${w.taskId}`, w);
      setRows(bySize([...found.values()]));
    });
    void tryInvoke<LeftoverWorkspace[]>('stream_leftover_workspaces').then((r) => {
      stop();
      if (!alive) return;
      setScanning(false);
      if ('error' in r) setError(r.error);
      else {
        setRows(bySize(r.value));
        setError(null);
      }
    });
    return () => {
      alive = false;
      stop();
    };
  }, []);
  const total = (rows ?? []).reduce((n, r) => n + r.bytes, 0);
  return (
    <main class="view-page leftover-page">
      <nav class="view-nav" aria-label="Pages">
        <a class="back" href={href({ view: 'projects' })}>
          ← Projects
        </a>
      </nav>
      <h1>Workspaces left on disk</h1>
      <p class="muted">
        Tasks that no agent works on any more but whose worktrees are still on disk. Clearing one removes its worktrees and folder; its
        commits stay on its branch unless you delete that too.
      </p>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {scanning && rows !== null && rows.length > 0 && <p class="muted scanning">Still looking through every project…</p>}
      {rows === null ? (
        !error && <p class="muted">Looking through every project…</p>
      ) : rows.length === 0 && !scanning ? (
        <p class="muted leftover-none">No workspace is left on disk.</p>
      ) : (
        <>
          <p>
            {rows.length} {rows.length === 1 ? 'workspace' : 'workspaces'}, {formatSize(total)} in all.{' '}
            <label class="check">
              <input type="checkbox" checked={deleteBranch} onChange={(e) => setDeleteBranch(e.currentTarget.checked)} /> delete the branches too
            </label>
          </p>
          <ul class="plain leftovers">
            {rows.map((r) => (
              <li key={`${r.projectId}:${r.taskId}`} data-task-id={r.taskId}>
                <a href={href({ view: 'workspace', projectId: r.projectId, taskId: r.taskId })}>
                  {r.projectKey}-{r.number}
                </a>{' '}
                <span class="leftover-title">{r.title}</span>{' '}
                <span class="muted small">
                  {r.projectName} · {STATE_NAMES[r.state] ?? r.state} · updated {formatTime(r.updatedAt)}
                </span>
                <div class="muted small">
                  {formatSize(r.bytes)} · {r.worktrees} {r.worktrees === 1 ? 'worktree' : 'worktrees'}
                  {r.dirtyFiles > 0 ? ` · ${r.dirtyFiles} uncommitted ${r.dirtyFiles === 1 ? 'file' : 'files'}` : ''}
                  {r.unmergedCommits > 0 ? ` · ${r.unmergedCommits} unmerged ${r.unmergedCommits === 1 ? 'commit' : 'commits'}` : ''}
                  {r.branch ? ` · ${r.branch}` : ''}
                </div>
                <Act<CleanupReport>
                  label="Clear"
                  says=""
                  command="cleanup_task_workspace"
                  danger
                  confirm={
                    r.dirtyFiles > 0
                      ? `${r.projectKey}-${r.number} has uncommitted changes that clearing throws away. Clear it?`
                      : `Clear the workspace of ${r.projectKey}-${r.number}?`
                  }
                  args={() => ({ projectId: r.projectId, taskId: r.taskId, deleteBranch })}
                  onDone={(rep) => {
                    const lines = cleanupLines(rep, formatSize);
                    void load();
                    return lines;
                  }}
                />
              </li>
            ))}
          </ul>
        </>
      )}
    </main>
  );
}
