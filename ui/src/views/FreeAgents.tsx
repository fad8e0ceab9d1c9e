// The project's free agents: agent programs at work without a task, on all the project's
// repositories or in one of them. Start one with an instruction, watch its terminal, stop it.
import { useEffect, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import type { FreeAgentInfo, Project } from '../types';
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
  const load = () =>
    void tryInvoke<FreeAgentInfo[]>('free_agents_for', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setAgents(r.value);
        setError(null);
      }
    });
  useEffect(() => {
    load();
    void tryInvoke<Project>('get_project', { projectId }).then((r) => {
      if ('value' in r) setProject(r.value);
    });
    return listen<{ projectId: string }>('free-agent://changed', (p) => {
      if (p?.projectId === projectId) load();
    });
  }, [projectId]);
  const start = async (e: Event) => {
    e.preventDefault();
    setStarting(true);
    const r = await tryInvoke<FreeAgentInfo>('start_free_agent', {
      projectId,
      place: place ? { kind: 'repo', repoPath: place } : { kind: 'allRepos' },
      instruction: instruction.trim() || null,
    });
    setStarting(false);
    if ('error' in r) {
      setNote(r.error);
      return;
    }
    setNote(null);
    setInstruction('');
    setOpen(r.value.id);
    load();
  };
  const stop = async (id: string) => {
    const r = await tryInvoke<boolean>('stop_free_agent', { id });
    setNote('error' in r ? r.error : r.value ? null : 'That agent had already ended.');
    load();
  };
  const repos = ((project as unknown as { repos?: { path?: string }[] } | null)?.repos ?? [])
    .map((r) => r.path)
    .filter((p): p is string => typeof p === 'string');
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
    </main>
  );
}
