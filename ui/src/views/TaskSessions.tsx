// A task's agent sessions apart from the live terminal: what they cost, what each one said (its
// stored transcript, as text), outside agent programs connected to the task through the tool
// server (OutsideConnections), the hand-over between machines for a task a machine holds, the
// requests sent to another machine that still wait, and a finished session kept open for typing.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { OutsideConnections } from '../components/OutsideConnections';
import { CloudRuns } from '../components/CloudRuns';
import type { CloudStartRequest } from '../cloudRunsModel';
import { listen, tryInvoke } from '../ipc';
import { formatCost, formatTokens, noUsageLine, usageLine, type TaskUsage } from '../gitWorkModel';
import { coalesced } from '../refetchModel';
import { pendingRequests, sessionsOf, type SessionRequest, type SessionRow, type StartRequest } from '../sessionsModel';
import type { LedgerEvent, Task, TaskUpdated } from '../types';
import { formatTime } from '../util';
import { ProjectNav, TaskNav } from './ViewNav';

interface TranscriptMessage {
  uuid: string | null;
  role: string;
  text: string;
  timestamp: string | null;
}

type ClaimedTask = Task & {
  claim?: { replicaId: string; replicaLabel?: string; claimedAt: number } | null;
  startRequest?: StartRequest | null;
  sessionRequest?: SessionRequest | null;
  cloudStartRequest?: CloudStartRequest | null;
};

export function TaskSessions({ projectId, taskId }: { projectId: string; taskId: string }) {
  const [task, setTask] = useState<ClaimedTask | null>(null);
  const [usage, setUsage] = useState<TaskUsage | null>(null);
  const [sessions, setSessions] = useState<SessionRow[]>([]);
  const [errors, setErrors] = useState<string[]>([]);
  const load = async () => {
    const args = { projectId, taskId };
    const [t, u, events] = await Promise.all([
      tryInvoke<ClaimedTask>('get_task', args),
      tryInvoke<TaskUsage>('task_usage', args),
      tryInvoke<LedgerEvent[]>('list_events', args),
    ]);
    if ('value' in t) setTask(t.value);
    if ('value' in u) setUsage(u.value);
    if ('value' in events) setSessions(sessionsOf(events.value));
    setErrors([t, u, events].flatMap((r) => ('error' in r ? [r.error] : [])));
  };
  useEffect(() => {
    void load();
    const again = coalesced(load);
    const stop = listen<TaskUpdated>('task://updated', (p) => {
      if (p?.projectId === projectId && p.taskId === taskId) again.request();
    });
    return () => {
      stop();
      again.cancel();
    };
  }, [projectId, taskId]);

  const line = usage ? usageLine(usage) : null;
  return (
    <main class="view-page task-sessions-page">
      <ProjectNav projectId={projectId} current="" />
      <TaskNav projectId={projectId} taskId={taskId} current="sessions" />
      <h1>Sessions{task ? `: ${task.title}` : ''}</h1>
      {errors.map((e) => (
        <p key={e} class="refusal" role="alert">
          {e}
        </p>
      ))}
      <section class="git-section task-cost" aria-labelledby="cost-head">
        <h2 id="cost-head">Cost</h2>
        {usage === null ? (
          <p class="muted">Loading…</p>
        ) : line === null ? (
          <p class="muted cost-none">{noUsageLine(sessions.length)}</p>
        ) : (
          <>
            <p class="cost-line">{line}</p>
            {usage.byModel.length > 0 && (
              <table class="usage-table">
                <thead>
                  <tr>
                    <th scope="col">Model</th>
                    <th scope="col">In</th>
                    <th scope="col">Out</th>
                    <th scope="col">Cache read</th>
                    <th scope="col">Cost</th>
                  </tr>
                </thead>
                <tbody>
                  {usage.byModel.map((m) => (
                    <tr key={m.model}>
                      <td>{m.model}</td>
                      <td>{formatTokens(m.inputTokens)}</td>
                      <td>{formatTokens(m.outputTokens)}</td>
                      <td>{formatTokens(m.cacheReadTokens)}</td>
                      <td>{formatCost(m.costUsd)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </>
        )}
      </section>

      <section class="git-section transcripts" aria-labelledby="tr-head">
        <h2 id="tr-head">Transcripts</h2>
        {sessions.length === 0 ? (
          <p class="muted transcripts-none">No agent session has started on this task.</p>
        ) : (
          <ul class="plain session-list">
            {sessions.map((s) => (
              <Transcript key={s.sessionId} projectId={projectId} taskId={taskId} row={s} />
            ))}
          </ul>
        )}
      </section>

      <OutsideConnections projectId={projectId} taskId={taskId} />

      {task && <Requests projectId={projectId} task={task} reload={() => void load()} />}

      {task?.session?.standby && (
        <section class="git-section standby" aria-labelledby="standby-head">
          <h2 id="standby-head">Kept open after it finished</h2>
          <p>The agent finished its turn and its session is kept open so you can type to it in its terminal.</p>
          <Act<Task>
            label="Close the session"
            says="Ends the kept-open session; the agent's work stays"
            command="session_close_standby"
            args={() => ({ projectId, taskId })}
            onDone={() => {
              void load();
              return ['Closed.'];
            }}
          />
        </section>
      )}

      {task && <CloudRuns projectId={projectId} task={task} reload={() => void load()} />}

      {task?.claim && (
        <section class="git-section hand-over" aria-labelledby="claim-head">
          <h2 id="claim-head">The machine that holds it</h2>
          <p>
            {task.claim.replicaLabel || 'A machine'} has held this task since {formatTime(task.claim.claimedAt)}. When that is another
            machine, this one can take the task over, or stand down and leave it there.
          </p>
          <Act<Task>
            label="Take it over here"
            says="This machine takes the task from the one that holds it"
            command="take_over_task"
            args={() => ({ projectId, taskId })}
            onDone={() => {
              void load();
            }}
          />
          <Act<Task>
            label="Stand down"
            says="This machine stops its own work on the task and leaves it to the machine that holds it"
            command="stand_down_task"
            args={() => ({ projectId, taskId })}
            onDone={() => {
              void load();
            }}
          />
        </section>
      )}
    </main>
  );
}

/** What this task asked another machine to do that has not happened yet, each with a way to withdraw it. */
function Requests({ projectId, task, reload }: { projectId: string; task: ClaimedTask; reload: () => void }) {
  const pending = pendingRequests(task, Date.now());
  if (pending.length === 0) return null;
  return (
    <section class="git-section requests" aria-labelledby="requests-head">
      <h2 id="requests-head">Waiting for another machine</h2>
      <ul class="plain">
        {pending.map((p) => (
          <li key={p.command}>
            <Act<Task>
              label="Withdraw"
              says={`${p.what}: asked of the machine that holds the task, until ${formatTime(p.expiresAt)}`}
              command={p.command}
              args={() => ({ projectId, taskId: task.id })}
              onDone={() => {
                reload();
                return ['Withdrawn.'];
              }}
            />
          </li>
        ))}
      </ul>
    </section>
  );
}

/** One session, its transcript read when asked for and drawn as text. */
function Transcript({ projectId, taskId, row }: { projectId: string; taskId: string; row: SessionRow }) {
  const [messages, setMessages] = useState<TranscriptMessage[] | null>(null);
  const [open, setOpen] = useState(false);
  return (
    <li data-session-id={row.sessionId}>
      <span>
        {row.harness ?? 'agent'} session started {formatTime(row.startedAt)}
        {row.stoppedAt !== null ? `, ended ${formatTime(row.stoppedAt)}` : ''}
      </span>{' '}
      {open ? (
        <button aria-expanded="true" onClick={() => setOpen(false)}>
          Hide the transcript
        </button>
      ) : (
        <Act<TranscriptMessage[]>
          label="Read the transcript"
          says=""
          command="transcript_slice"
          args={() => ({ projectId, taskId, sessionId: row.sessionId, from: null, to: null })}
          onDone={(m) => {
            setMessages(m);
            setOpen(true);
            return m.some((x) => x.text.trim() !== '') ? [] : ['This session left no stored transcript.'];
          }}
        />
      )}
      {open && messages && messages.length > 0 && (
        <ol class="transcript">
          {messages.filter((m) => m.text.trim() !== '').map((m, i) => (
            <li key={m.uuid ?? i} class={`transcript-${m.role}`}>
              <span class="transcript-role">{m.role}</span>
              <div class="transcript-text">{m.text}</div>
            </li>
          ))}
        </ol>
      )}
    </li>
  );
}
