// A task's commits, repository by repository, and one commit read whole: its message, author,
// date and each file's diff split into hunks.
import { useEffect, useState } from 'preact/hooks';
import { changedFiles, statusWord } from '../changesModel';
import { tryInvoke } from '../ipc';
import { href } from '../router';
import { commitChangesLines, repoPathOf, type CommitChanges } from '../commitModel';
import { Act } from '../components/Act';
import type { CommitDetail, Project, RepoCommits } from '../types';
import { FileHunks } from './AgentWork';
import { ProjectNav, TaskNav } from './ViewNav';

interface Props {
  projectId: string;
  taskId: string;
  repo: string | null;
  sha: string | null;
}

export function CommitView({ projectId, taskId, repo, sha }: Props) {
  const [repos, setRepos] = useState<RepoCommits[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void tryInvoke<RepoCommits[]>('list_commits', { projectId, taskId }).then((r) => {
      if ('error' in r) setError(r.error);
      else setRepos(r.value);
    });
  }, [projectId, taskId]);
  // The list gives the commit's subject; the commit's own reading gives the rest of its message.
  const row = repos?.find((r) => r.repo === repo)?.commits.find((c) => c.sha === sha) ?? null;
  return (
    <main class="view-page commits-page">
      <ProjectNav projectId={projectId} current="" />
      <TaskNav projectId={projectId} taskId={taskId} current="commits" />
      <div class="view-columns">
        <CommitList projectId={projectId} taskId={taskId} current={sha} repos={repos} error={error} />
        {repo && sha && <OneCommit key={`${repo}:${sha}`} projectId={projectId} taskId={taskId} repo={repo} sha={sha} subject={row?.subject ?? null} />}
      </div>
    </main>
  );
}

function CommitList({
  projectId,
  taskId,
  current,
  repos,
  error,
}: {
  projectId: string;
  taskId: string;
  current: string | null;
  repos: RepoCommits[] | null;
  error: string | null;
}) {
  return (
    <section class="commit-list" aria-label="Commits">
      <h1>Commits</h1>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {repos === null
        ? !error && <p class="muted">Loading…</p>
        : repos.length === 0
          ? <p class="muted">The task has no branch in any repository.</p>
          : repos.map((r) => (
              <div key={r.repo} class="repo-commits">
                <h2 class="small">
                  {r.repo}: <code>{r.branch}</code> on <code>{r.base}</code>
                  {r.merged && <span class="muted"> — merged</span>}
                  {r.hasUncommitted && <span class="waiting"> — uncommitted changes in the worktree</span>}
                </h2>
                {r.commits.length === 0 ? (
                  <p class="muted">No commits on the branch.</p>
                ) : (
                  <ul class="commits">
                    {r.commits.map((c) => (
                      <li key={c.sha} data-sha={c.sha} class={c.sha === current ? 'current' : ''}>
                        <a href={href({ view: 'commits', projectId, taskId, repo: r.repo, sha: c.sha })}>
                          <code>{c.shortSha}</code> <span class="commit-subject">{c.subject}</span>
                        </a>
                        <span class="muted small">
                          {' '}
                          {c.author}, {c.relativeDate}
                        </span>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            ))}
    </section>
  );
}

function OneCommit({ projectId, taskId, repo, sha, subject }: { projectId: string; taskId: string; repo: string; sha: string; subject: string | null }) {
  const [detail, setDetail] = useState<CommitDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void (async () => {
      // The files' diffs as the task reads the commit; the message, author and date from the
      // repository's own reading of it, which takes the repository's path.
      const diff = await tryInvoke<CommitDetail['files']>('commit_diff', { projectId, taskId, repo, sha });
      if ('error' in diff) {
        setError(diff.error);
        return;
      }
      const project = await tryInvoke<Project>('get_project', { projectId });
      const path = 'value' in project ? repoPathOf(repo, project.value.repoPaths) : null;
      if (!path) {
        setError(`"${repo}" is none of this project's repositories`);
        return;
      }
      const r = await tryInvoke<CommitDetail>('git_commit_detail', { projectId, path, sha });
      if ('error' in r) setError(r.error);
      else setDetail({ ...r.value, files: diff.value });
    })();
  }, [projectId, taskId, repo, sha]);
  if (error) {
    return (
      <section class="commit-detail">
        <p class="refusal" role="alert">
          {error}
        </p>
      </section>
    );
  }
  if (!detail) return <section class="commit-detail muted">Loading…</section>;
  const files = changedFiles({
    whole: { repo, branch: '', base: '', hasChanges: true, files: detail.files },
    point: '',
    tip: sha,
    hasUncommitted: false,
    hunks: [],
  });
  return (
    <section class="commit-detail" aria-label="Commit" data-sha={detail.sha}>
      <h2>
        <code>{detail.shortSha}</code>
      </h2>
      <p class="small">
        {detail.author}, {detail.date}
      </p>
      <pre class="commit-message">{[subject, detail.body.trim()].filter(Boolean).join('\n\n')}</pre>
      <Act<CommitChanges>
        label="Read the commit whole"
        says="Its parents, its author's address and every file it changes, as the repository records them"
        command="changes_commit"
        args={() => ({ projectId, repo, sha })}
        onDone={(c) => commitChangesLines(c)}
      />
      {files.length === 0 && <p class="muted">The commit changes no file.</p>}
      {files.map((f) => (
        <div key={f.path} class="file-diff" data-path={f.path}>
          <h3 class="small">
            <code>{f.path}</code> — {statusWord(f.status)}, <span class="added">+{f.added}</span> <span class="removed">−{f.removed}</span>
          </h3>
          <FileHunks file={f} />
        </div>
      ))}
    </section>
  );
}
