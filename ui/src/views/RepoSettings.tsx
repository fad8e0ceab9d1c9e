// One repository's own settings on this machine, under its row of a project's settings: its status,
// whether agents may write to it, whether their pushes need approval, and the branch tasks start from.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { tryInvoke } from '../ipc';
import { href } from '../router';
import { restartNote, statusLine, type RepoStatus } from '../repoStatusModel';
import { checksText, envText, parseChecks, parseEnv, pathsText, provisioningOf, type EnvVar, type RepoProvisioning } from '../repoSettingsModel';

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
      <Act
        label="Open in your terminal"
        says="This checkout in the project's Preferred terminal (Terminal when none is set)"
        command="open_repo_in_terminal"
        args={() => args}
        onDone={() => ['Opened.']}
      />
      <details>
        <summary>Environment and worktree set-up</summary>
        <RepoEnv projectId={projectId} repoPath={repoPath} />
        <RepoProvision projectId={projectId} repoPath={repoPath} />
      </details>
    </div>
  );
}

function RepoEnv({ projectId, repoPath }: { projectId: string; repoPath: string }) {
  const [text, setText] = useState('');
  const [stored, setStored] = useState('');
  useEffect(() => {
    void tryInvoke<EnvVar[]>('get_repo_env', { projectId, repoPath }).then((r) => {
      if (!('value' in r)) return;
      setText(envText(r.value));
      setStored(envText(r.value));
    });
  }, [projectId, repoPath]);
  const parsed = parseEnv(text);
  return (
    <Act
      label="Save variables"
      says="The environment variables every agent and command in this repository gets"
      command="set_repo_env"
      args={() => ({ projectId, repoPath, env: 'value' in parsed ? parsed.value : [] })}
      disabled={'error' in parsed || text === stored}
      onDone={() => {
        setStored(text);
        return ['The variables are saved.'];
      }}
    >
      <textarea aria-label={`Environment variables of ${repoPath}, NAME=value a line`} rows={3} value={text} placeholder="PORT=8080" onInput={(e) => setText(e.currentTarget.value)} />
      {'error' in parsed && <span class="field-error">{parsed.error}</span>}
    </Act>
  );
}

function RepoProvision({ projectId, repoPath }: { projectId: string; repoPath: string }) {
  const [setup, setSetup] = useState('');
  const [cleanup, setCleanup] = useState('');
  const [links, setLinks] = useState('');
  const [copies, setCopies] = useState('');
  const [checks, setChecks] = useState('');
  useEffect(() => {
    void tryInvoke<RepoProvisioning>('get_repo_provisioning', { projectId, repoPath }).then((r) => {
      if (!('value' in r)) return;
      setSetup(r.value.setupCommand ?? '');
      setCleanup(r.value.cleanupCommand ?? '');
      setLinks(pathsText(r.value.linkPaths));
      setCopies(pathsText(r.value.copyPaths));
      setChecks(checksText(r.value.checks));
    });
  }, [projectId, repoPath]);
  const parsedChecks = parseChecks(checks);
  return (
    <Act
      label="Save set-up"
      says="How a fresh worktree of this repository is prepared, and the checks a task runs; what you type here may run on this machine"
      command="set_repo_provisioning"
      args={() => ({ projectId, repoPath, provisioning: provisioningOf(setup, cleanup, links, copies, 'value' in parsedChecks ? parsedChecks.value : []) })}
      disabled={'error' in parsedChecks}
      onDone={() => ['The set-up is saved.']}
    >
      <label>
        Set-up command <input aria-label={`Set-up command of ${repoPath}`} value={setup} placeholder="npm ci" onInput={(e) => setSetup(e.currentTarget.value)} />
      </label>
      <label>
        Clean-up before review <input aria-label={`Clean-up command of ${repoPath}`} value={cleanup} onInput={(e) => setCleanup(e.currentTarget.value)} />
      </label>
      <label>
        Paths to link <textarea aria-label={`Paths to link into each worktree of ${repoPath}, one a line`} rows={2} value={links} onInput={(e) => setLinks(e.currentTarget.value)} />
      </label>
      <label>
        Paths to copy <textarea aria-label={`Paths to copy into each worktree of ${repoPath}, one a line`} rows={2} value={copies} onInput={(e) => setCopies(e.currentTarget.value)} />
      </label>
      <label>
        Checks <textarea aria-label={`Checks of ${repoPath}, name: command a line`} rows={3} value={checks} placeholder="unit: npm test [timeout 300s]" onInput={(e) => setChecks(e.currentTarget.value)} />
      </label>
      {'error' in parsedChecks && <span class="field-error">{parsedChecks.error}</span>}
    </Act>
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
