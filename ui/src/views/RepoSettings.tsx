// One repository's own settings on this machine, under its row of a project's settings: its status,
// whether agents may write to it, whether their pushes need approval, and the branch tasks start from.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { tryInvoke } from '../ipc';
import { href } from '../router';
import { restartNote, statusLine, type RepoStatus } from '../repoStatusModel';

export function RepoSettings({ projectId, repoPath, status }: { projectId: string; repoPath: string; status: RepoStatus | null }) {
  const [readOnly, setReadOnly] = useState<boolean | null>(null);
  const [guard, setGuard] = useState<boolean | null>(null);
  const [base, setBase] = useState('');
  const [storedBase, setStoredBase] = useState<string | null>(null);
  const [restart, setRestart] = useState<string[]>([]);
  const args = { projectId, repoPath };
  useEffect(() => {
    void tryInvoke<boolean>('get_repo_read_only', args).then((r) => 'value' in r && setReadOnly(r.value));
    void tryInvoke<boolean>('get_repo_push_guard', args).then((r) => 'value' in r && setGuard(r.value));
    void tryInvoke<string | null>('get_repo_base_branch', args).then((r) => {
      if (!('value' in r)) return;
      setStoredBase(r.value);
      setBase(r.value ?? '');
    });
  }, [projectId, repoPath]);
  return (
    <div class="repo-settings">
      {status && <p class="muted small">{statusLine(status, Date.now())}</p>}
      {readOnly !== null && (
        <Act<string[]>
          label={readOnly ? 'Let agents write' : 'Make read-only'}
          says={readOnly ? 'Agents may change this repository again' : 'Agents may read this repository but not change it'}
          command="set_repo_read_only"
          args={() => ({ ...args, on: !readOnly })}
          onDone={(tasks) => {
            const on = !readOnly;
            setReadOnly(on);
            setRestart(tasks);
            return [restartNote(on, tasks)];
          }}
        />
      )}
      {restart.length > 0 && (
        <ul class="plain-list">
          {restart.map((taskId) => (
            <li key={taskId}>
              <a href={href({ view: 'board', projectId, taskId })}>{taskId}</a>
            </li>
          ))}
        </ul>
      )}
      {guard !== null && (
        <Act
          label={guard ? 'Stop guarding pushes' : 'Guard pushes'}
          says={guard ? 'Agents push from here without asking' : 'An agent\'s push from here waits for your approval'}
          command="set_repo_push_guard"
          args={() => ({ ...args, on: !guard })}
          onDone={() => {
            const on = !guard;
            setGuard(on);
            return [on ? 'Pushes from this repository now wait for your approval.' : 'Agents push from this repository without asking.'];
          }}
        />
      )}
      <Act
        label="Set base branch"
        says="The branch tasks of this repository start from; empty for the project's default"
        command="set_repo_base_branch"
        args={() => ({ ...args, baseBranch: base })}
        disabled={base.trim() === (storedBase ?? '')}
        onDone={() => {
          const b = base.trim();
          setStoredBase(b === '' ? null : b);
          return [b === '' ? 'Tasks start from the project\'s default base.' : `Tasks start from ${b}.`];
        }}
      >
        <input aria-label={`Base branch of ${repoPath}`} value={base} placeholder="main" onInput={(e) => setBase(e.currentTarget.value)} />
      </Act>
    </div>
  );
}

/** The status of every repository of the project, refetched on request (with a fetch when asked). */
export function useRepoStatus(projectId: string): [Map<string, RepoStatus>, (fetch: boolean) => Promise<string | null>] {
  const [byPath, setByPath] = useState<Map<string, RepoStatus>>(new Map());
  const load = async (fetch: boolean) => {
    const r = await tryInvoke<RepoStatus[]>('project_repo_status', { projectId, fetch });
    if ('error' in r) return r.error;
    setByPath(new Map(r.value.map((s) => [s.path, s])));
    return null;
  };
  useEffect(() => void load(false), [projectId]);
  return [byPath, load];
}
