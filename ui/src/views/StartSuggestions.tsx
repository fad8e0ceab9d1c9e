// The board's offers of what to start next: a finished task's agent suggested starting another one.
// "Start it" records the yes and starts that task; "Not this one" records the no, and the offer
// does not come back. Each answer's refusal shows on its own line.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { tryInvoke } from '../ipc';
import type { ProjectStore } from '../store';
import type { Task } from '../types';
import { taskName } from '../util';

interface StartPrompt {
  projectId: string;
  taskId: string;
  requestId: string;
  targetTaskId: string;
  targetTaskTitle: string;
  reason: string;
  deferred: boolean;
}

// Drawn by the board, which draws again on every change of the store: no subscription of its own.
export function StartSuggestions({ store }: { store: ProjectStore }) {
  const projectId = store.projectId;
  const [offers, setOffers] = useState<StartPrompt[]>([]);
  const [notes, setNotes] = useState<Record<string, string>>({});
  const load = () =>
    tryInvoke<StartPrompt[]>('pending_start_suggestions', { projectId }).then((r) => {
      if ('value' in r) setOffers(r.value);
    });
  // A task finishing or merging is what makes its suggestions askable: the list is read again when
  // the set of such tasks changes, not on every change of every task.
  const settled = useMemo(() => {
    const ids: string[] = [];
    for (const t of store.tasks.values()) {
      const x = t as { mergeCommits?: unknown[]; startSuggestions?: unknown[] };
      if ((x.startSuggestions ?? []).length === 0) continue;
      if (t.state === 'done' || (x.mergeCommits ?? []).length > 0) ids.push(t.id);
    }
    return ids.sort().join(',');
  }, [store.tasks]);
  // Read after the board has loaded and drawn, and only once a task with suggestions is finished:
  // the list reads every task's suggestions, which must not slow the board.
  useEffect(() => {
    if (!store.loaded) return;
    if (settled === '') {
      setOffers([]);
      return;
    }
    const timer = window.setTimeout(() => void load(), 300);
    return () => clearTimeout(timer);
  }, [projectId, settled, store.loaded]);
  if (offers.length === 0) return null;
  const key = store.project?.key ?? '';
  const nameOf = (id: string) => {
    const t = store.tasks.get(id);
    return t ? taskName(key, t) : '';
  };
  const answer = async (o: StartPrompt, accept: boolean) => {
    const k = o.requestId;
    const r = await tryInvoke<null>('resolve_start_suggestion', {
      projectId,
      taskId: o.taskId,
      suggestionId: o.requestId,
      decision: accept ? 'accept' : 'reject',
    });
    if ('error' in r) {
      setNotes((n) => ({ ...n, [k]: r.error }));
      return;
    }
    if (accept) {
      const started = await tryInvoke<Task>('start_task', { projectId, taskId: o.targetTaskId, plan: false });
      if ('error' in started) {
        setNotes((n) => ({ ...n, [k]: `Noted, but the task did not start: ${started.error}` }));
        return;
      }
      store.upsert(started.value);
    }
    setOffers((list) => list.filter((x) => x.requestId !== k));
  };
  return (
    <section class="notice start-suggestions" role="status" aria-label="Suggested next tasks">
      <span>Suggested next:</span>
      <ul>
        {offers.map((o) => (
          <li key={o.requestId} data-task-id={o.targetTaskId}>
            <span class="task-number">{nameOf(o.targetTaskId)}</span> {o.targetTaskTitle}
            <span class="muted small">
              {' '}
              — suggested by {nameOf(o.taskId) || 'a finished task'}
              {o.reason ? `: ${o.reason}` : ''}
            </span>{' '}
            <button class="primary" onClick={() => void answer(o, true)}>
              Start it
            </button>{' '}
            <button onClick={() => void answer(o, false)}>Not this one</button>
            {notes[o.requestId] && (
              <p class="refusal" role="alert">
                {notes[o.requestId]}
              </p>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
