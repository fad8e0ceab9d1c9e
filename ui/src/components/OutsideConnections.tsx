// Outside agent programs, started by the person in a terminal of their own, working through the
// tool server: the connections of one task or of the whole project, each with the command to run
// and a way to take its access away; a new one is made here.
import { useEffect, useState } from 'preact/hooks';
import { tryInvoke } from '../ipc';
import { formatTime } from '../util';
import { Act } from './Act';

interface ExternalConnection {
  token: string;
  projectId: string;
  taskId: string | null;
  command: string;
  codexCommand: string;
  url: string;
  stale: boolean;
  createdAt: number;
  id: string;
}

export function OutsideConnections({ projectId, taskId }: { projectId: string; taskId: string | null }) {
  const [connections, setConnections] = useState<ExternalConnection[]>([]);
  const [error, setError] = useState<string | null>(null);
  // The commands with their secret are answered once, when the connection is made; listings show
  // them with the secret left out.
  const [fresh, setFresh] = useState<ExternalConnection | null>(null);
  const load = () =>
    (taskId ? tryInvoke<ExternalConnection[]>('list_external_connections', { taskId }) : tryInvoke<ExternalConnection[]>('list_global_connections', { projectId })).then(
      (r) => {
        if ('error' in r) setError(r.error);
        else {
          setConnections(r.value);
          setError(null);
        }
      },
    );
  useEffect(() => void load(), [projectId, taskId]);
  const scope = taskId ? 'this task' : 'the whole project';
  return (
    <section class="git-section outside-agents" aria-labelledby={`out-head-${taskId ?? projectId}`}>
      <h2 id={`out-head-${taskId ?? projectId}`}>Outside agents</h2>
      <p class="muted small">
        An agent program you start yourself, in a terminal of your own, can work on {scope} through Calvorine's tools. Run the command shown
        there; disconnecting takes its access away at once.
      </p>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      <ul class="plain connections">
        {connections.map((c) => (
          <li key={c.id} data-connection-id={c.id} class={c.stale ? 'stale' : ''}>
            <div class="muted small">
              Connected {formatTime(c.createdAt)}
              {c.stale ? ' · no longer answering' : ''}
            </div>
            <Commands c={fresh?.id === c.id ? fresh : c} />
            {fresh?.id === c.id && <p class="small attention">Copy the command now: it carries the connection's key, which is not shown again.</p>}
            <Act<null>
              label="Disconnect"
              says=""
              command="disconnect_external_session"
              args={() => ({ token: c.id })}
              onDone={() => {
                if (fresh?.id === c.id) setFresh(null);
                void load();
              }}
            />
          </li>
        ))}
      </ul>
      <Act<ExternalConnection>
        label="Connect an outside agent"
        says={`Makes a connection for one agent program of yours, scoped to ${scope}`}
        command={taskId ? 'connect_external_session' : 'connect_global_session'}
        args={() => (taskId ? { projectId, taskId } : { projectId })}
        onDone={(made) => {
          setFresh(made);
          void load();
        }}
      />
    </section>
  );
}

function Commands({ c }: { c: ExternalConnection }) {
  return (
    <>
      <label class="small connection-line">
        claude
        <input readOnly class="connection-command" aria-label="Command for claude" value={c.command} onFocus={(e) => e.currentTarget.select()} />
      </label>
      {c.codexCommand && (
        <label class="small connection-line">
          codex
          <input readOnly class="connection-command" aria-label="Command for codex" value={c.codexCommand} onFocus={(e) => e.currentTarget.select()} />
        </label>
      )}
    </>
  );
}
