import { useEffect, useRef, useState } from 'preact/hooks';
import { taskKey, taskOf, workName, type ProjectName, type TaskTitle } from '../agentsModel';
import { invoke, tryInvoke } from '../ipc';
import { href } from '../router';
import { waitShown } from '../waitModel';
import { RunnerPanel } from '../components/RunnerPanel';

interface AgentRow {
  kind: string;
  subject: string;
  projectId: string;
  reviewKind: string | null;
  harness: string;
  startedAt: number;
  turn: string | null;
  waiting: boolean;
  waitingReason?: string;
  waitingDetail?: string;
  lastSignalAt: number;
  tool: string | null;
  toolInFlight: boolean;
  costUsd: number;
  subAgents: { agentId: string; agentType?: string | null; description?: string | null; endedAt?: number | null; stopReason?: string | null }[];
  background: { id: string; kind: string; description: string; command?: string; stoppable: boolean }[];
}

interface EndedAgent {
  kind: string;
  subject: string;
  projectId: string;
  how: 'finished' | 'paused' | 'stopped' | 'crashed';
  startedAt: number;
  endedAt: number;
  costUsd: number;
}

interface AgentsSnapshot {
  now: number;
  quietAfterMs: number;
  rows: AgentRow[];
  ended: EndedAgent[];
}

function since(now: number, at: number): string {
  const s = Math.max(0, Math.round((now - at) / 1000));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.round(s / 60)} min`;
  return `${Math.round(s / 3600)} h`;
}

function stateOf(row: AgentRow, snapshot: AgentsSnapshot): string {
  if (row.waiting) {
    const w = waitShown({ waitingForPermission: true, waitingReason: row.waitingReason, waitingDetail: row.waitingDetail });
    return w ? `waiting for you: ${w.line.replace(/^The agent /, '')}${w.detail ? ` — ${w.detail}` : ''}` : 'waiting for you';
  }
  if (snapshot.now - row.lastSignalAt > snapshot.quietAfterMs) return 'quiet';
  if (row.toolInFlight && row.tool) return `using ${row.tool}`;
  return row.turn ?? 'working';
}

/**
 * The names of the projects and tasks the rows work on, each read once: the page polls its
 * snapshot every two seconds, and a task's number and title do not change between polls.
 */
function useNames(snapshot: AgentsSnapshot | null) {
  const [projects, setProjects] = useState<Map<string, ProjectName>>(new Map());
  const [tasks, setTasks] = useState<Map<string, TaskTitle>>(new Map());
  const asked = useRef(new Set<string>());
  useEffect(() => {
    void tryInvoke<{ id: string; key: string; name: string }[]>('list_projects').then((r) => {
      if ('value' in r) setProjects(new Map(r.value.map((p) => [p.id, { key: p.key, name: p.name }])));
    });
  }, []);
  useEffect(() => {
    if (!snapshot) return;
    for (const row of [...snapshot.rows, ...snapshot.ended]) {
      const on = taskOf(row);
      if (!on) continue;
      const k = taskKey(on.projectId, on.taskId);
      if (asked.current.has(k)) continue;
      asked.current.add(k);
      void tryInvoke<{ number: number; title: string }>('get_task', on).then((r) => {
        if ('value' in r) setTasks((m) => new Map(m).set(k, { number: r.value.number, title: r.value.title }));
      });
    }
  }, [snapshot]);
  return { projects, tasks };
}

function WorkLink({ row, names }: { row: { kind: string; subject: string; projectId: string; reviewKind?: string | null }; names: ReturnType<typeof useNames> }) {
  const w = workName(row, names.projects, names.tasks);
  const on = taskOf(row);
  return (
    <span class="work-name">
      {w.kind && <span class="muted">{w.kind}: </span>}
      {on ? <a href={href({ view: 'board', projectId: on.projectId, taskId: on.taskId })}>{w.name}</a> : w.name}
      {w.title && <span class="work-title"> {w.title}</span>}
      {w.project && <span class="muted small"> · {w.project}</span>}
    </span>
  );
}

/** Every agent at work on this computer, with its task, state and cost, and those that ended lately. */
export function Agents() {
  const [snapshot, setSnapshot] = useState<AgentsSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [stopNote, setStopNote] = useState<string | null>(null);
  const names = useNames(snapshot);
  const refresh = async () => {
    try {
      setSnapshot(await invoke<AgentsSnapshot>('agents_snapshot'));
      setError(null);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };
  useEffect(() => {
    void refresh();
    const timer = window.setInterval(() => void refresh(), 2000);
    return () => clearInterval(timer);
  }, []);
  const stop = async (row: AgentRow) => {
    try {
      // Ended, not parked: a stop from this page finishes the task's session.
      if (row.kind === 'session') await invoke('agents_stop_session', { projectId: row.projectId, taskId: row.subject });
      else if (row.kind === 'ask') await invoke('agents_stop_ask', { taskId: row.subject });
      setStopNote(null);
    } catch (e) {
      setStopNote(e instanceof Error ? e.message : String(e));
    }
    void refresh();
  };
  // One sub-agent or background job of a row, stopped without stopping the row's agent.
  const stopPart = async (row: AgentRow, part: { background: string } | { subAgent: string }) => {
    try {
      if ('background' in part) await invoke('agents_stop_background', { kind: row.kind, subject: row.subject, workId: part.background });
      else await invoke('agents_stop_sub_agent', { kind: row.kind, subject: row.subject, agentId: part.subAgent });
      setStopNote(null);
    } catch (e) {
      setStopNote(e instanceof Error ? e.message : String(e));
    }
    void refresh();
  };
  return (
    <main class="agents-page">
      <a class="back" href={href({ view: 'projects' })}>
        ← Projects
      </a>
      <h1>Agents</h1>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {stopNote && (
        <p class="refusal" role="alert">
          {stopNote}
        </p>
      )}
      {snapshot === null ? (
        !error && <p class="muted">Loading…</p>
      ) : snapshot.rows.length === 0 ? (
        <p class="muted">No agent is at work.</p>
      ) : (
        <table class="agents">
          <thead>
            <tr>
              <th>Work</th>
              <th>Program</th>
              <th>State</th>
              <th>Running for</th>
              <th>Cost</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {snapshot.rows.map((row) => (
              <tr key={`${row.kind}:${row.subject}`} class={row.waiting ? 'waiting' : ''}>
                <td>
                  <WorkLink row={row} names={names} />
                  {row.subAgents.length > 0 && <span class="muted"> · {row.subAgents.length} sub-agents</span>}
                  {row.background.length > 0 && <span class="muted"> · {row.background.length} in the background</span>}
                  {(row.subAgents.length > 0 || row.background.length > 0) && (
                    <ul class="agent-parts">
                      {row.subAgents.map((a) => (
                        <li key={`sub:${a.agentId}`} class="sub-agent" data-agent-id={a.agentId}>
                          Sub-agent: {a.description || a.agentType || a.agentId}{' '}
                          {a.endedAt != null ? (
                            <span class="muted">finished</span>
                          ) : a.stopReason ? (
                            <span class="muted">asked to stop</span>
                          ) : (
                            <button onClick={() => void stopPart(row, { subAgent: a.agentId })} title="Stop this sub-agent">
                              Stop
                            </button>
                          )}
                        </li>
                      ))}
                      {row.background.map((b) => (
                        <li key={`bg:${b.id}`} class="background-work" data-work-id={b.id}>
                          {b.description || b.kind}
                          {b.command && <code> {b.command}</code>}{' '}
                          {b.stoppable && (
                            <button onClick={() => void stopPart(row, { background: b.id })} title="End this background work">
                              Stop
                            </button>
                          )}
                        </li>
                      ))}
                    </ul>
                  )}
                </td>
                <td>{row.harness}</td>
                <td>{stateOf(row, snapshot)}</td>
                <td>{since(snapshot.now, row.startedAt)}</td>
                <td>${row.costUsd.toFixed(2)}</td>
                <td>
                  {(row.kind === 'session' || row.kind === 'ask') && (
                    <button onClick={() => void stop(row)} title="Stop this agent">
                      Stop
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {snapshot && snapshot.ended.length > 0 && (
        <>
          <h2>Ended in the last hour</h2>
          <ul class="ended-agents">
            {snapshot.ended.map((e) => (
              <li key={`${e.kind}:${e.subject}:${e.endedAt}`}>
                <WorkLink row={e} names={names} />{' '}
                {e.how}, {since(snapshot.now, e.endedAt)} ago, ${e.costUsd.toFixed(2)}
              </li>
            ))}
          </ul>
        </>
      )}
      <RunnerPanel />
    </main>
  );
}
