// A task's helper sessions: extra agent programs in the task's worktree beside its own agent, each
// with an instruction of its own. Start one, watch its terminal, stop it.
import { useEffect, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { coalesced } from '../refetchModel';
import type { HelperSessionInfo } from '../types';
import { SideTerminal } from './SideTerminal';
import { ProjectNav, TaskNav } from './ViewNav';

const CHANNEL = { command: 'helper_session', event: 'helper-session' } as const;

export function HelperSessions({ projectId, taskId }: { projectId: string; taskId: string }) {
  const [helpers, setHelpers] = useState<HelperSessionInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [instruction, setInstruction] = useState('');
  const [starting, setStarting] = useState(false);
  const load = () =>
    void tryInvoke<HelperSessionInfo[]>('helper_sessions_for', { projectId, taskId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setHelpers(r.value);
        setError(null);
      }
    });
  useEffect(() => {
    load();
    const again = coalesced(load);
    const stop = listen<{ taskId?: string }>('helper-session://changed', (p) => {
      if (!p?.taskId || p.taskId === taskId) again.request();
    });
    return () => {
      stop();
      again.cancel();
    };
  }, [projectId, taskId]);
  const start = async (e: Event) => {
    e.preventDefault();
    setStarting(true);
    const r = await tryInvoke<HelperSessionInfo>('start_helper_session', {
      projectId,
      taskId,
      instruction: instruction.trim() || null,
      choice: null,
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
    const r = await tryInvoke<boolean>('stop_helper_session', { id });
    setNote('error' in r ? r.error : r.value ? null : 'That helper had already ended.');
    load();
  };
  return (
    <main class="view-page helpers-page">
      <ProjectNav projectId={projectId} current="" />
      <TaskNav projectId={projectId} taskId={taskId} current="helpers" />
      <h1>Helper sessions</h1>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      <form class="start-helper" onSubmit={(e) => void start(e)}>
        <textarea
          aria-label="Helper instruction"
          placeholder="What the helper should do (optional)"
          value={instruction}
          onInput={(e) => setInstruction(e.currentTarget.value)}
        />
        <button type="submit" disabled={starting}>
          {starting ? 'Starting…' : 'Start a helper'}
        </button>
      </form>
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      {helpers === null ? (
        !error && <p class="muted">Loading…</p>
      ) : helpers.length === 0 ? (
        <p class="muted">No helper is at work on this task.</p>
      ) : (
        <ul class="side-agents">
          {helpers.map((h) => (
            <li key={h.id} data-helper-id={h.id}>
              <button class="link" aria-expanded={open === h.id} onClick={() => setOpen(open === h.id ? null : h.id)}>
                Helper {h.number}
              </button>{' '}
              <span class="muted small">
                {h.harnessName}
                {h.model ? ` (${h.model})` : ''}
                {h.instruction ? `: ${h.instruction}` : ''}
              </span>{' '}
              <button onClick={() => void stop(h.id)}>Stop</button>
              {open === h.id && <SideTerminal id={h.id} channel={CHANNEL} />}
            </li>
          ))}
        </ul>
      )}
    </main>
  );
}
