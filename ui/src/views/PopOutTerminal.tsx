// One task's live terminal alone in a window: the task's name and session state above the same
// terminal the task panel shows.
import { useEffect, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { nameOf, useProjectLabel } from '../projectNames';
import { coalesced } from '../refetchModel';
import { href } from '../router';
import type { Task } from '../types';
import { AgentTerminal } from './AgentWork';

export function PopOutTerminal({ projectId, taskId }: { projectId: string; taskId: string }) {
  const [task, setTask] = useState<Task | null>(null);
  const [error, setError] = useState<string | null>(null);
  const label = useProjectLabel(projectId);
  useEffect(() => {
    if (task) document.title = `${nameOf(label, task.number)} ${task.title} — terminal`;
  }, [task?.number, task?.title, label]);
  useEffect(() => {
    const load = () =>
      void tryInvoke<Task>('get_task', { projectId, taskId }).then((r) => {
        if ('error' in r) setError(r.error);
        else {
          setTask(r.value);
          setError(null);
        }
      });
    load();
    const again = coalesced(load);
    const stop = listen<{ projectId: string; taskId: string }>('task://updated', (p) => {
      if (p?.projectId === projectId && p.taskId === taskId) again.request();
    });
    return () => {
      stop();
      again.cancel();
    };
  }, [projectId, taskId]);
  const s = task?.session;
  const state = !s ? 'no session' : s.running ? (s.waitingForPermission ? 'waiting for you' : 'running') : s.standby ? 'standing by' : 'ended';
  return (
    <main class="popout-terminal">
      <header class="popout-header">
        <a href={href({ view: 'board', projectId, taskId })}>{task ? `${nameOf(label, task.number)} ${task.title}` : 'Task'}</a>
        <span class="session-state">{state}</span>
      </header>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      <AgentTerminal taskId={taskId} />
    </main>
  );
}
