// A task's git work on one page: what its workspace still holds (commit, discard or clear it), how
// far its branches are from their base (pull the base, rebase plainly or through the agent, choose
// the base), a shell in its worktree, the project's checks run in it by hand, its branches'
// history, and its pull requests. Each act answers beside its button.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { listen, tryInvoke } from '../ipc';
import {
  cleanupLines,
  commitLines,
  discardLines,
  driftLine,
  freshnessLines,
  leftoverLine,
  pullLines,
  rebaseLines,
  workspaceFacts,
  type BasePullOutcome,
  type BehindBaseReport,
  type CleanupReport,
  type CommitChangesResult,
  type DiscardChangesResult,
  type RebaseReport,
  type RepoBaseDrift,
  type WorkspaceStatus,
} from '../gitWorkModel';
import { coalesced } from '../refetchModel';
import type { Task, TaskUpdated } from '../types';
import { formatSize } from '../util';
import { ProjectNav, TaskNav } from './ViewNav';
import { EditorEntry } from './Editor';
import { TaskChecks, TaskShell } from './TaskBench';

interface HistoryCommit {
  sha: string;
  shortSha: string;
  subject: string;
  author: string;
  relativeDate: string;
  refs: string[];
  own: boolean;
}

interface RepoHistory {
  repo: string;
  branch: string;
  base: string | null;
  commits: HistoryCommit[];
  ahead: number;
  behind: number;
  hasUncommitted: boolean;
  truncated: boolean;
  gap: 'not_a_repo' | 'no_commits' | 'no_such_branch' | null;
}

interface PullRequest {
  repo: string;
  url: string;
  number: number;
  status?: { state?: string; review?: string | null; checks?: string | null } | null;
}

type WorkTask = Task & { baseBranch?: string | null; pullRequests?: PullRequest[] };

const GAP_WORDS: Record<string, string> = {
  not_a_repo: 'this folder is not a git repository',
  no_commits: 'the repository has no commits yet',
  no_such_branch: 'the branch does not exist here',
};

interface Facts {
  task: WorkTask | null;
  status: WorkspaceStatus | null;
  drift: RepoBaseDrift[];
  hasWork: boolean | null;
  history: RepoHistory[];
  branches: string[];
  errors: string[];
}

async function readFacts(projectId: string, taskId: string): Promise<Facts> {
  const args = { projectId, taskId };
  const [task, status, drift, hasWork, history, branches] = await Promise.all([
    tryInvoke<WorkTask>('get_task', args),
    tryInvoke<WorkspaceStatus>('task_workspace_status', args),
    tryInvoke<RepoBaseDrift[]>('task_base_drift', args),
    tryInvoke<boolean>('branch_has_commits', args),
    tryInvoke<RepoHistory[]>('git_history', { projectId, taskId, initiativeId: null }),
    tryInvoke<string[]>('list_project_branches', { projectId }),
  ]);
  const errors = [task, status, drift, hasWork, history, branches].flatMap((r) => ('error' in r ? [r.error] : []));
  return {
    task: 'value' in task ? task.value : null,
    status: 'value' in status ? status.value : null,
    drift: 'value' in drift ? drift.value : [],
    hasWork: 'value' in hasWork ? hasWork.value : null,
    history: 'value' in history ? history.value : [],
    branches: 'value' in branches ? branches.value : [],
    errors: [...new Set(errors)],
  };
}

export function GitWork({ projectId, taskId }: { projectId: string; taskId: string }) {
  const [facts, setFacts] = useState<Facts | null>(null);
  const [message, setMessage] = useState('');
  const [deleteBranch, setDeleteBranch] = useState(false);
  const [conflicts, setConflicts] = useState(false);
  const [base, setBase] = useState<string | null>(null);
  const load = () => readFacts(projectId, taskId).then(setFacts);
  useEffect(() => {
    void load();
    // A burst of the task's changes (an agent committing, a merge) reads the facts again once.
    const again = coalesced(load);
    const stop = listen<TaskUpdated>('task://updated', (p) => {
      if (p?.projectId === projectId && p.taskId === taskId) again.request();
    });
    return () => {
      stop();
      again.cancel();
    };
  }, [projectId, taskId]);

  const args = () => ({ projectId, taskId });
  const after = <T,>(lines: (v: T) => string[]) => (v: T) => {
    void load();
    return lines(v);
  };
  const task = facts?.task ?? null;
  const status = facts?.status ?? null;
  const ws = status ? workspaceFacts(status) : null;
  const currentBase = task?.baseBranch ?? '';

  return (
    <main class="view-page git-work-page">
      <ProjectNav projectId={projectId} current="" />
      <TaskNav projectId={projectId} taskId={taskId} current="workspace" />
      <h1>Workspace and branches{task ? `: ${task.title}` : ''}</h1>
      <EditorEntry projectId={projectId} taskId={taskId} />
      {facts?.errors.map((e) => (
        <p key={e} class="refusal" role="alert">
          {e}
        </p>
      ))}
      {facts === null && <p class="muted">Loading…</p>}
      {facts && (
        <div class="git-work">
          <section class="git-section workspace-status" aria-labelledby="ws-head">
            <h2 id="ws-head">Workspace</h2>
            {status && (
              <>
                <p class="ws-path">
                  {status.exists ? (
                    <>
                      <code>{status.path}</code> · {formatSize(status.bytes)}
                    </>
                  ) : (
                    'Nothing of this task is on disk.'
                  )}
                  {status.branch && (
                    <>
                      {' '}
                      · branch <code>{status.branch}</code>
                    </>
                  )}
                </p>
                {facts.hasWork !== null && (
                  <p class="has-work">{facts.hasWork ? 'This task holds work that is not yet in its base.' : 'Everything of this task is in its base.'}</p>
                )}
                {status.blocked && <p class="attention">{status.blocked}</p>}
                <ul class="plain ws-repos">
                  {status.repos.map((r) => (
                    <li key={r.repo} data-repo={r.repo}>
                      <strong>{r.repo}</strong>: {leftoverLine(r)}
                      {r.dirtyFiles.length > 0 && (
                        <ul class="dirty-files">
                          {r.dirtyFiles.slice(0, 12).map((f) => (
                            <li key={f}>
                              <code>{f}</code>
                            </li>
                          ))}
                          {r.dirtyFiles.length > 12 && <li class="muted">and {r.dirtyFiles.length - 12} more</li>}
                        </ul>
                      )}
                    </li>
                  ))}
                </ul>
              </>
            )}
            <Act<CommitChangesResult>
              label="Commit the changes"
              says="Commits everything left uncommitted in every repository of the task"
              command="commit_task_changes"
              disabled={!ws?.canCommit}
              args={() => ({ ...args(), message: message.trim() || null })}
              onDone={after(commitLines)}
            >
              <input
                aria-label="Commit message"
                placeholder="Commit message (optional)"
                value={message}
                onInput={(e) => setMessage(e.currentTarget.value)}
              />
            </Act>
            <Act<DiscardChangesResult>
              label="Discard the changes"
              says="Throws away every uncommitted change in the task's worktrees; commits stay"
              command="discard_task_changes"
              danger
              disabled={!ws?.canDiscard}
              confirm="Throw away every uncommitted change of this task? This cannot be undone."
              args={args}
              onDone={after(discardLines)}
            />
            <Act<CleanupReport>
              label="Clear the workspace"
              says="Removes the task's worktrees and folder from disk"
              command="cleanup_task_workspace"
              danger
              disabled={!ws?.canClean}
              confirm={
                deleteBranch
                  ? 'Remove this task\u2019s worktrees, its folder and its branch?'
                  : 'Remove this task\u2019s worktrees and its folder? The branch is kept.'
              }
              args={() => ({ ...args(), deleteBranch })}
              onDone={after((r: CleanupReport) => cleanupLines(r, formatSize))}
            >
              <label class="check">
                <input type="checkbox" checked={deleteBranch} onChange={(e) => setDeleteBranch(e.currentTarget.checked)} /> delete the branch too
              </label>
            </Act>
          </section>

          <section class="git-section base-work" aria-labelledby="base-head">
            <h2 id="base-head">Base branch</h2>
            {facts.drift.length === 0 ? (
              <p class="muted drift-none">No branch of this task to compare yet.</p>
            ) : (
              <ul class="plain drift">
                {facts.drift.map((d) => (
                  <li key={d.repo} data-repo={d.repo}>
                    <strong>{d.repo}</strong>: {driftLine(d)}
                    {d.commits.length > 0 && (
                      <ul class="drift-commits">
                        {d.commits.map((c) => (
                          <li key={c.sha}>
                            <code>{c.sha}</code> {c.subject}
                          </li>
                        ))}
                      </ul>
                    )}
                  </li>
                ))}
              </ul>
            )}
            <Act<Task>
              label="Set the base"
              says="The branch this task starts from and merges into; worktrees move onto it"
              command="set_task_base_branch"
              args={() => ({ ...args(), baseBranch: (base ?? currentBase) || null })}
              onDone={after(() => {
                setBase(null);
                return ['The base branch is set.'];
              })}
              onRefused={() => setBase(null)}
            >
              <select aria-label="Base branch" value={base ?? currentBase} onChange={(e) => setBase(e.currentTarget.value)}>
                <option value="">The project's default</option>
                {facts.branches.map((b) => (
                  <option key={b} value={b}>
                    {b}
                  </option>
                ))}
              </select>
            </Act>
            <Act<BehindBaseReport | null>
              label="Check the base"
              says="Fetches and tells whether each base branch is behind its remote"
              command="check_base_freshness"
              args={args}
              onDone={freshnessLines}
            />
            <Act<BasePullOutcome[]>
              label="Pull the base"
              says="Fast-forwards each base branch that is behind its remote"
              command="pull_task_base"
              args={args}
              onDone={after(pullLines)}
            />
            <Act<RebaseReport>
              label="Rebase"
              says="Moves the task's branch onto the tip of its base with git alone; a conflict is put back"
              command="rebase_task"
              args={args}
              onDone={after((r: RebaseReport) => {
                const { lines, conflicts } = rebaseLines(r);
                setConflicts(conflicts);
                return lines;
              })}
            />
            <Act<Task>
              label="Rebase with the agent"
              says={
                conflicts
                  ? 'The rebase stopped on conflicts: hands the rebase to the task\u2019s agent, which resolves them'
                  : 'Tells the task\u2019s agent to rebase onto the base and resolve conflicts as it goes'
              }
              primary={conflicts}
              command="rebase_with_ai"
              args={args}
              onDone={after(() => ['The agent is rebasing; its terminal shows how it goes.'])}
            />
          </section>

          <TaskShell projectId={projectId} taskId={taskId} />
          <TaskChecks projectId={projectId} taskId={taskId} />

          <section class="git-section pull-requests" aria-labelledby="pr-head">
            <h2 id="pr-head">Pull requests</h2>
            {(task?.pullRequests ?? []).length === 0 ? (
              <p class="muted">No pull request yet.</p>
            ) : (
              <ul class="plain">
                {task!.pullRequests!.map((pr) => (
                  <li key={pr.url}>
                    <a href={pr.url} target="_blank" rel="noopener noreferrer">
                      {pr.repo} #{pr.number}
                    </a>
                    {pr.status?.state && <span class="muted"> · {pr.status.state}</span>}
                    {pr.status?.review && <span class="muted"> · review {pr.status.review}</span>}
                    {pr.status?.checks && <span class="muted"> · checks {pr.status.checks}</span>}
                  </li>
                ))}
              </ul>
            )}
            <Act<Task>
              label="Open a pull request"
              says="Pushes the task's branch and opens a pull request on the project's GitHub repository"
              command="create_github_pr"
              args={args}
              onDone={after(() => ['The pull request is open.'])}
            />
          </section>

          <section class="git-section history" aria-labelledby="hist-head">
            <h2 id="hist-head">History</h2>
            {facts.history.length === 0 && <p class="muted">No repository to show.</p>}
            {facts.history.map((h) => (
              <div key={h.repo} class="repo-history" data-repo={h.repo}>
                <h3>
                  {h.repo} <span class="muted small">{h.branch}</span>
                  {h.base && <span class="muted small"> · on {h.base}: {h.ahead} ahead, {h.behind} behind</span>}
                  {h.hasUncommitted && <span class="badge">uncommitted changes</span>}
                </h3>
                {h.gap && <p class="muted">{GAP_WORDS[h.gap] ?? h.gap}</p>}
                <ol class="history-commits">
                  {h.commits.map((c) => (
                    <li key={c.sha} class={c.own ? 'own' : ''}>
                      <code>{c.shortSha}</code> <span class="subject">{c.subject}</span>{' '}
                      <span class="muted small">
                        {c.author} · {c.relativeDate}
                      </span>
                      {c.refs.map((r) => (
                        <span key={r} class="badge">
                          {r}
                        </span>
                      ))}
                    </li>
                  ))}
                </ol>
                {h.truncated && <p class="muted small">Older commits are not shown.</p>}
              </div>
            ))}
          </section>
        </div>
      )}
    </main>
  );
}
