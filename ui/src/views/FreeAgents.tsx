// The project's free agents: agent programs at work without a task, on all the project's
// repositories or in one of them (on a branch of its checkout, or a new branch in a worktree of
// its own). Start one with an instruction, watch its terminal, stop it; the worktrees free agents
// left behind are listed with what is in them and can be deleted.
import { useEffect, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { OutsideConnections } from '../components/OutsideConnections';
import { coalesced } from '../refetchModel';
import type { FreeAgentInfo, Project } from '../types';

interface AgentWorktree {
  agentId: string;
  repoPath: string;
  path: string;
  branch: string;
  from: string;
  createdBranch: boolean;
  createdAt: number;
  dirtyFiles: number;
  commitsAhead: number;
  inUse: boolean;
  missing: boolean;
}
import { SideTerminal } from './SideTerminal';
import { ProjectNav } from './ViewNav';

const CHANNEL = { command: 'free_agent', event: 'free-agent' } as const;

export function FreeAgents({ projectId }: { projectId: string }) {
  const [agents, setAgents] = useState<FreeAgentInfo[] | null>(null);
  const [project, setProject] = useState<Project | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [instruction, setInstruction] = useState('');
  const [place, setPlace] = useState('');
  const [starting, setStarting] = useState(false);
  const [branches, setBranches] = useState<{ name: string; worktree: string | null }[]>([]);
  const [branch, setBranch] = useState('');
  const [newBranch, setNewBranch] = useState('');
  const [worktrees, setWorktrees] = useState<AgentWorktree[]>([]);
  const load = () => {
    void tryInvoke<FreeAgentInfo[]>('free_agents_for', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setAgents(r.value);
        setError(null);
      }
    });
    void tryInvoke<AgentWorktree[]>('agent_worktrees', { projectId }).then((r) => 'value' in r && setWorktrees(r.value));
  };
  useEffect(() => {
    load();
    void tryInvoke<Project>('get_project', { projectId }).then((r) => {
      if ('value' in r) setProject(r.value);
    });
    const again = coalesced(load);
    const offChanged = listen<{ projectId: string }>('free-agent://changed', (p) => {
      if (p?.projectId === projectId) again.request();
    });
    const offWorktrees = listen('free-agent://worktrees-changed', again.request);
    return () => {
      offChanged();
      offWorktrees();
      again.cancel();
    };
  }, [projectId]);
  // A repository picked: its branches, to work on one or to start a new one from.
  useEffect(() => {
    setBranch('');
    setBranches([]);
    if (!place) return;
    void tryInvoke<{ name: string; worktree: string | null }[]>('free_agent_branches', { projectId, repoPath: place }).then((r) => {
      if ('error' in r) setNote(r.error);
      else setBranches(r.value);
    });
  }, [projectId, place]);
  const start = async (e: Event) => {
    e.preventDefault();
    setStarting(true);
    const r = await tryInvoke<FreeAgentInfo>('start_free_agent', {
      projectId,
      place: place
        ? { kind: 'repo', repoPath: place, ...(branch ? { branch } : {}), ...(newBranch.trim() ? { newBranch: newBranch.trim() } : {}) }
        : { kind: 'allRepos' },
      instruction: instruction.trim() || null,
    });
    setStarting(false);
    if ('error' in r) {
      setNote(r.error);
      return;
    }
    setNote(null);
    setInstruction('');
    setNewBranch('');
    setOpen(r.value.id);
    load();
  };
  const stop = async (id: string) => {
    const r = await tryInvoke<boolean>('stop_free_agent', { id });
    setNote('error' in r ? r.error : r.value ? null : 'That agent had already ended.');
    load();
  };
  const repos = project?.repoPaths ?? [];
  return (
    <main class="view-page free-agents-page">
      <ProjectNav projectId={projectId} current="free-agents" />
      <h1>Free agents</h1>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      <form class="start-free-agent" onSubmit={(e) => void start(e)}>
        <textarea
          aria-label="Instruction"
          placeholder="What the agent should do (optional)"
          value={instruction}
          onInput={(e) => setInstruction(e.currentTarget.value)}
        />
        <select aria-label="Where" value={place} onChange={(e) => setPlace(e.currentTarget.value)}>
          <option value="">All repositories</option>
          {repos.map((p) => (
            <option key={p} value={p}>
              {p}
            </option>
          ))}
        </select>
        {place && (
          <>
            <select aria-label="Branch" value={branch} onChange={(e) => setBranch(e.currentTarget.value)}>
              <option value="">The checkout as it is</option>
              {branches.map((b) => (
                <option key={b.name} value={b.name}>
                  {b.name}
                  {b.worktree ? ` (in ${b.worktree})` : ''}
                </option>
              ))}
            </select>
            <input
              aria-label="New branch"
              placeholder="New branch in a worktree of its own"
              value={newBranch}
              onInput={(e) => setNewBranch(e.currentTarget.value)}
            />
          </>
        )}
        <button type="submit" disabled={starting}>
          {starting ? 'Starting…' : 'Start a free agent'}
        </button>
      </form>
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      {agents === null ? (
        !error && <p class="muted">Loading…</p>
      ) : agents.length === 0 ? (
        <p class="muted">No free agent is at work in this project.</p>
      ) : (
        <ul class="side-agents">
          {agents.map((a) => (
            <li key={a.id} data-agent-id={a.id}>
              <button class="link" aria-expanded={open === a.id} onClick={() => setOpen(open === a.id ? null : a.id)}>
                {a.label}
              </button>{' '}
              <span class="muted small">
                {a.harnessName} in <code>{a.cwd}</code>
                {a.branch && (
                  <>
                    {' '}
                    on <code>{a.branch}</code>
                  </>
                )}
                , since {new Date(a.startedAt).toLocaleTimeString()}
              </span>{' '}
              <button onClick={() => void stop(a.id)}>Stop</button>
              {open === a.id && <SideTerminal id={a.id} channel={CHANNEL} />}
            </li>
          ))}
        </ul>
      )}
      <Worktrees projectId={projectId} worktrees={worktrees} onChanged={load} />
      <OutsideConnections projectId={projectId} taskId={null} />
    </main>
  );
}

/** The worktrees free agents made, with what would be lost by deleting them. */
function Worktrees({ projectId, worktrees, onChanged }: { projectId: string; worktrees: AgentWorktree[]; onChanged: () => void }) {
  const [note, setNote] = useState<string | null>(null);
  if (worktrees.length === 0) return null;
  const remove = async (w: AgentWorktree, deleteBranch: boolean) => {
    const r = await tryInvoke<unknown>('delete_agent_worktree', { projectId, agentId: w.agentId, deleteBranch });
    setNote('error' in r ? r.error : null);
    onChanged();
  };
  return (
    <section class="agent-worktrees" aria-label="Worktrees of free agents">
      <h2>Worktrees left by free agents</h2>
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      <ul class="side-agents">
        {worktrees.map((w) => (
          <li key={w.agentId}>
            <code>{w.path}</code> on <code>{w.branch}</code> from <code>{w.from}</code>
            <span class="muted small">
              {' '}
              {w.missing ? 'missing on disk' : `${w.dirtyFiles} uncommitted, ${w.commitsAhead} commits ahead`}
              {w.inUse ? ', in use' : ''}
            </span>{' '}
            {!w.inUse && (
              <>
                <button onClick={() => void remove(w, false)}>Delete</button>
                {w.createdBranch && <button onClick={() => void remove(w, true)}>Delete with its branch</button>}
              </>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
