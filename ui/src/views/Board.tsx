import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { attempt, failures } from '../errors';
import { invoke } from '../ipc';
import { useObservable } from '../observable';
import { go, href } from '../router';
import { ProjectStore } from '../store';
import { TASK_STATES, type SearchHit, type Task, type TaskState } from '../types';
import { labelKey } from '../util';
import { Column } from './Column';
import { Graph } from './Graph';
import { LabelManager } from './LabelManager';
import { TaskPanel } from './TaskPanel';

const PRIORITY_RANK = { urgent: 0, high: 1, medium: 2, low: 3, none: 4 } as const;
const SEARCH_DELAY_MS = 250;
const SEARCH_LIMIT = 1000;

function byPriorityThenNumber(a: Task, b: Task) {
  return PRIORITY_RANK[a.priority] - PRIORITY_RANK[b.priority] || a.number - b.number;
}

export function Board({ projectId, taskId }: { projectId: string; taskId: string | null }) {
  const store = useMemo(() => new ProjectStore(projectId), [projectId]);
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  useObservable(store);

  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<Set<string> | null>(null);
  const [labelFilter, setLabelFilter] = useState('');
  const [showLabels, setShowLabels] = useState(false);
  const [showGraph, setShowGraph] = useState(false);
  const [newTitle, setNewTitle] = useState('');

  // The search asks the project's own task search; the board then shows only the hits.
  const searchSeq = useRef(0);
  useEffect(() => {
    const text = query.trim();
    if (text === '') {
      setHits(null);
      return;
    }
    const seq = ++searchSeq.current;
    const timer = window.setTimeout(async () => {
      try {
        const found = await invoke<SearchHit[]>('search_tasks', { projectId, query: text, limit: SEARCH_LIMIT });
        if (seq === searchSeq.current) setHits(new Set(found.map((h) => h.taskId)));
      } catch (e) {
        failures.report(e);
        // Without the search the board still narrows to titles and numbers that hold the text.
        if (seq !== searchSeq.current) return;
        const needle = text.toLowerCase();
        const ids = new Set<string>();
        for (const t of store.tasks.values()) {
          if (t.title.toLowerCase().includes(needle) || String(t.number) === needle.replace(/^.*-/, '')) ids.add(t.id);
        }
        setHits(ids);
      }
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, projectId, store]);

  const columns = useMemo(() => {
    const byState = new Map<TaskState, Task[]>(TASK_STATES.map((s) => [s, []]));
    const wanted = labelFilter === '' ? null : labelKey(labelFilter);
    for (const t of store.tasks.values()) {
      if (t.parentId) continue;
      if (hits && !hits.has(t.id)) continue;
      if (wanted !== null && !t.labels.some((l) => labelKey(l) === wanted)) continue;
      byState.get(t.state)?.push(t);
    }
    for (const list of byState.values()) list.sort(byPriorityThenNumber);
    return byState;
  }, [store.version, hits, labelFilter]);

  const labelNames = useMemo(() => {
    const names = new Map<string, string>();
    for (const l of store.labels) names.set(labelKey(l.name), l.name);
    for (const t of store.tasks.values()) for (const l of t.labels) if (!names.has(labelKey(l))) names.set(labelKey(l), l);
    return [...names.values()].sort((a, b) => a.localeCompare(b));
  }, [store.labelVersion]);

  const labelColours = useMemo(() => store.labelByKey(), [store.labelVersion]);
  const key = store.project?.key ?? '';

  const create = async (e: Event) => {
    e.preventDefault();
    const title = newTitle.trim();
    if (title === '') return;
    const task = await attempt(invoke<Task>('create_task', { projectId, title }));
    if (!task) return;
    store.upsert(task);
    setNewTitle('');
  };

  const moveTask = (id: string, state: TaskState) => {
    const t = store.tasks.get(id);
    if (!t || t.state === state) return;
    void store.apply('change_state', { taskId: id, newState: state });
  };

  return (
    <div class="board-page">
      <header class="board-header">
        <a class="back" href={href({ view: 'projects' })} title="All projects">
          ← Projects
        </a>
        <h1>
          {store.project ? (
            <>
              <span class="project-key">{store.project.key}</span> {store.project.name}
            </>
          ) : (
            'Loading…'
          )}
        </h1>
        <form class="new-task" onSubmit={create}>
          <input
            placeholder="New task title"
            aria-label="New task title"
            value={newTitle}
            onInput={(e) => setNewTitle(e.currentTarget.value)}
          />
          <button type="submit">Add task</button>
        </form>
        <input
          class="search"
          type="search"
          placeholder="Search tasks"
          aria-label="Search tasks"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        <select aria-label="Filter by label" value={labelFilter} onChange={(e) => setLabelFilter(e.currentTarget.value)}>
          <option value="">All labels</option>
          {labelNames.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
        <button onClick={() => setShowLabels((v) => !v)}>Labels…</button>
        <button class="graph-button" aria-pressed={showGraph} onClick={() => setShowGraph((v) => !v)}>
          Graph
        </button>
      </header>
      {showLabels && <LabelManager store={store} onClose={() => setShowLabels(false)} />}
      {showGraph && (
        <Graph store={store} onClose={() => setShowGraph(false)} onOpen={(id) => go({ view: 'board', projectId, taskId: id })} />
      )}
      <div class="board" data-board-ready={store.loaded ? 'true' : undefined}>
        {TASK_STATES.map((state) => (
          <Column
            key={state}
            state={state}
            tasks={columns.get(state)!}
            projectKey={key}
            labelColours={labelColours}
            onMove={moveTask}
            onOpen={(id) => go({ view: 'board', projectId, taskId: id })}
          />
        ))}
      </div>
      {taskId && (
        <TaskPanel
          key={taskId}
          store={store}
          taskId={taskId}
          onClose={() => go({ view: 'board', projectId, taskId: null })}
          onOpen={(id) => go({ view: 'board', projectId, taskId: id })}
        />
      )}
    </div>
  );
}
