import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { attempt, failures } from '../errors';
import { invoke, tryInvoke } from '../ipc';
import { useObservable } from '../observable';
import { go, href } from '../router';
import { ProjectStore } from '../store';
import { STATE_NAMES, TASK_STATES, type InterruptedAgent, type ReconcileReport, type SearchHit, type Task, type TaskState } from '../types';
import { labelKey, numberTitle, taskName } from '../util';
import { Column } from './Column';
import { Graph } from './Graph';
import { LabelManager } from './LabelManager';
import { TaskPanel } from './TaskPanel';
import { ProjectNav } from './ViewNav';
import { StartSuggestions } from './StartSuggestions';
import { TaskSuggest } from '../components/Assists';
import { SyncIndicator } from '../components/SyncIndicator';
import { boardKey } from '../menuViews';

const PRIORITY_RANK = { urgent: 0, high: 1, medium: 2, low: 3, none: 4 } as const;
const SEARCH_DELAY_MS = 250;
// Results shown at most; one more is asked for, to know whether the cap cut the list.
export const SEARCH_LIMIT = 200;
const MARK_MS = 6_000;

function byPriorityThenNumber(a: Task, b: Task) {
  return PRIORITY_RANK[a.priority] - PRIORITY_RANK[b.priority] || a.number - b.number;
}

interface Results {
  query: string;
  hits: SearchHit[];
  cut: boolean;
}

/** Why a task just added is not on the board as it is filtered, if it is not. */
interface HiddenNew {
  name: string;
  by: 'search' | 'label';
}

export function Board({ projectId, taskId }: { projectId: string; taskId: string | null }) {
  const store = useMemo(() => new ProjectStore(projectId), [projectId]);
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  useObservable(store);

  const [query, setQuery] = useState('');
  const [results, setResults] = useState<Results | null>(null);
  const [labelFilter, setLabelFilter] = useState('');
  const [showLabels, setShowLabels] = useState(false);
  const [showGraph, setShowGraph] = useState(false);
  const [newTitle, setNewTitle] = useState('');
  const [marked, setMarked] = useState<string | null>(null);
  const [hiddenNew, setHiddenNew] = useState<HiddenNew | null>(null);

  useEffect(() => {
    if (!marked) return;
    const timer = window.setTimeout(() => setMarked(null), MARK_MS);
    return () => clearTimeout(timer);
  }, [marked]);

  // The search asks the project's own task search and shows its hits in its order. Changes to the
  // project's tasks ask again (once per burst), so the list stays true.
  const searchSeq = useRef(0);
  useEffect(() => {
    const text = query.trim();
    if (text === '') {
      setResults(null);
      return;
    }
    const seq = ++searchSeq.current;
    const again = results?.query === text;
    const timer = window.setTimeout(async () => {
      try {
        const found = await invoke<SearchHit[]>('search_tasks', { projectId, query: text, limit: SEARCH_LIMIT + 1 });
        if (seq === searchSeq.current) setResults({ query: text, hits: found.slice(0, SEARCH_LIMIT), cut: found.length > SEARCH_LIMIT });
      } catch (e) {
        failures.report(e);
        // Without the search the board still narrows to titles and numbers that hold the text.
        if (seq !== searchSeq.current) return;
        const needle = text.toLowerCase();
        const hits: SearchHit[] = [];
        for (const t of store.tasks.values()) {
          if (t.title.toLowerCase().includes(needle) || String(t.number) === needle.replace(/^.*-/, '')) {
            hits.push({ taskId: t.id, number: t.number, title: t.title, state: t.state, score: 0 });
          }
        }
        hits.sort((a, b) => a.number - b.number);
        setResults({ query: text, hits: hits.slice(0, SEARCH_LIMIT), cut: hits.length > SEARCH_LIMIT });
      }
    }, again ? 300 : SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, projectId, store, query.trim() !== '' ? store.version : 0]);

  // Which legs answer the search, asked once the first search is typed: whether it matches by
  // meaning as well as by words is the program's to say (a model may be missing or switched off).
  const [legs, setLegs] = useState<string | null>(null);
  const searching = query.trim() !== '';
  useEffect(() => {
    if (!searching || legs !== null) return;
    let alive = true;
    invoke<string>('search_vector_status')
      .then((line) => alive && setLegs(line))
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [searching, legs]);

  const wanted = labelFilter === '' ? null : labelKey(labelFilter);
  const passesLabel = (t: Task | undefined) => wanted === null || (!!t && t.labels.some((l) => labelKey(l) === wanted));

  const columns = useMemo(() => {
    const byState = new Map<TaskState, Task[]>(TASK_STATES.map((s) => [s, []]));
    for (const t of store.tasks.values()) {
      if (t.parentId) continue;
      if (!passesLabel(t)) continue;
      byState.get(t.state)?.push(t);
    }
    for (const list of byState.values()) list.sort(byPriorityThenNumber);
    return byState;
  }, [store.version, labelFilter]);

  const labelNames = useMemo(() => {
    const names = new Map<string, string>();
    for (const l of store.labels) names.set(labelKey(l.name), l.name);
    for (const t of store.tasks.values()) for (const l of t.labels) if (!names.has(labelKey(l))) names.set(labelKey(l), l);
    return [...names.values()].sort((a, b) => a.localeCompare(b));
  }, [store.labelVersion]);

  const labelColours = useMemo(() => store.labelByKey(), [store.labelVersion]);
  const key = store.project?.key ?? '';
  // What a card waits on may not be among the board's tasks (a sub-task filed from a proposal):
  // asked for once by its id, so the card names it. The task is kept, not its name: the project's
  // key may come in after it.
  const [farTasks, setFarTasks] = useState<ReadonlyMap<string, Task>>(new Map());
  const askedTasks = useRef(new Set<string>());
  useEffect(() => {
    for (const t of store.tasks.values()) {
      for (const id of t.blockedBy ?? []) {
        if (store.tasks.has(id) || askedTasks.current.has(id)) continue;
        askedTasks.current.add(id);
        void tryInvoke<Task>('get_task', { projectId, taskId: id }).then((r) => {
          if ('value' in r && r.value) setFarTasks((m) => new Map(m).set(id, r.value));
        });
      }
    }
  }, [store.version, projectId]);
  const nameOf = (id: string) => {
    const t = store.tasks.get(id) ?? farTasks.get(id);
    return t ? taskName(key, t) : null;
  };

  const create = async (e: Event) => {
    e.preventDefault();
    const title = newTitle.trim();
    if (title === '') return;
    const task = await attempt(invoke<Task>('create_task', { projectId, title }));
    if (!task) return;
    store.upsert(task);
    setNewTitle('');
    setMarked(task.id);
    const name = taskName(key, task);
    if (query.trim() !== '') setHiddenNew({ name, by: 'search' });
    else if (!passesLabel(task)) setHiddenNew({ name, by: 'label' });
    else setHiddenNew(null);
  };

  const moveTask = async (id: string, state: TaskState) => {
    const t = store.tasks.get(id);
    if (!t || t.state === state) return;
    const done = await store.tryApply('change_state', { taskId: id, newState: state });
    // The card is drawn anew in its new column: the focus the move left behind goes with it.
    if (!('error' in done)) {
      requestAnimationFrame(() => {
        const active = document.activeElement;
        if (active && active !== document.body && active.isConnected) return;
        for (const el of document.querySelectorAll<HTMLElement>('.card[data-task-id]')) if (el.dataset.taskId === id) return el.focus();
      });
    }
    // Said in the person's terms: which task, where to, and why not.
    if ('error' in done) failures.report(new Error(`${taskName(key, t)} was not moved to ${STATE_NAMES[state]}: ${done.error}`));
  };
  const open = (id: string) => go({ view: 'board', projectId, taskId: id });

  // The project is brought back in step when it is opened; the agents the program's last exit cut
  // off (kept by the program until they are taken up) are offered for a restart here.
  const [interrupted, setInterrupted] = useState<InterruptedAgent[]>([]);
  useEffect(() => {
    let alive = true;
    setInterrupted([]);
    invoke<ReconcileReport>('reconcile_project', { projectId })
      .then((report) => {
        if (alive) setInterrupted(report.interrupted);
      })
      .catch((e) => failures.report(e));
    return () => {
      alive = false;
    };
  }, [projectId]);
  const resumeAgent = async (agent: InterruptedAgent) => {
    const task = await attempt(invoke<Task>('resume_task', { projectId, taskId: agent.taskId }));
    if (!task) return;
    store.upsert(task);
    setInterrupted((list) => list.filter((a) => a.taskId !== agent.taskId));
  };

  // Keyboard: "j" and "k" open the next and the previous task in board order (column by column),
  // unless the person is typing somewhere. The handler reads the latest board and task through a
  // ref, so a key pressed right after a move goes on from where the move landed.
  const keyState = useRef({ order: [] as string[], taskId: taskId as string | null, open: (_id: string) => {} });
  keyState.current = {
    order: TASK_STATES.flatMap((state) => (columns.get(state) ?? []).map((t) => t.id)),
    taskId,
    open,
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      const target = e.target as HTMLElement | null;
      if (target && target.closest?.('input, textarea, select, [contenteditable], .agent-terminal')) return;
      const own = boardKey(e.key);
      if (own) {
        e.preventDefault();
        document.querySelector<HTMLInputElement>(own === 'new-task' ? '.new-task input' : '.board-header input.search')?.focus();
        return;
      }
      if (e.key !== 'j' && e.key !== 'k') return;
      const { order, taskId: current, open: openTask } = keyState.current;
      if (order.length === 0) return;
      const at = current ? order.indexOf(current) : -1;
      const next = e.key === 'j' ? Math.min(at + 1, order.length - 1) : Math.max(at - 1, 0);
      if (order[next] === current) return;
      e.preventDefault();
      // Moved on before the page caught up: the next key starts from the task just opened.
      keyState.current.taskId = order[next];
      openTask(order[next]);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // The task panel opens below the header, so the header's buttons stay in reach beside it.
  const page = useRef<HTMLDivElement>(null);
  const header = useRef<HTMLElement>(null);
  useEffect(() => {
    const h = header.current;
    if (!h || typeof ResizeObserver === 'undefined') return;
    const set = () => page.current?.style.setProperty('--header-h', `${h.offsetHeight}px`);
    const ro = new ResizeObserver(set);
    ro.observe(h);
    set();
    return () => ro.disconnect();
  }, []);

  return (
    <div class="board-page" ref={page}>
      <header class="board-header" ref={header}>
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
        <SyncIndicator projectId={projectId} />
        <form class="new-task" onSubmit={create}>
          <input
            placeholder="New task title (n)"
            aria-label="New task title"
            value={newTitle}
            onInput={(e) => setNewTitle(e.currentTarget.value)}
          />
          <button type="submit">Add task</button>
        </form>
        <TaskSuggest
          projectId={projectId}
          disabled={newTitle.trim() === ''}
          title={() => newTitle.trim()}
          labels={() => store.labels.map((l) => ({ name: l.name, description: l.description ?? null }))}
        />
        <input
          class="search"
          type="search"
          placeholder="Search tasks (/)"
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
        <ProjectNav projectId={projectId} current="board" back={false} />
      </header>
      {showLabels && <LabelManager store={store} onClose={() => setShowLabels(false)} />}
      {showGraph && (
        <Graph store={store} onClose={() => setShowGraph(false)} onOpen={open} />
      )}
      {interrupted.length > 0 && (
        <section class="notice interrupted-agents" role="status" aria-label="Interrupted agents">
          <span>
            {interrupted.length === 1 ? 'An agent was' : `${interrupted.length} agents were`} cut off when Calvorine last
            closed:
          </span>
          <ul>
            {interrupted.map((a) => (
              <li key={a.taskId} data-task-id={a.taskId}>
                <a href={href({ view: 'board', projectId, taskId: a.taskId })}>
                  {key ? `${key}-${a.number}` : `#${a.number}`} {a.title}
                </a>{' '}
                <span class="muted small">
                  {a.parkedStep
                    ? `waits at the step “${a.parkedStep}”${a.circuitName ? ` of ${a.circuitName}` : ''}`
                    : `its ${a.harness ?? 'agent'} session ended`}
                </span>{' '}
                <button onClick={() => void resumeAgent(a)}>Resume</button>
              </li>
            ))}
          </ul>
          <button class="icon" aria-label="Dismiss" onClick={() => setInterrupted([])}>
            ×
          </button>
        </section>
      )}
      <StartSuggestions store={store} />
      {hiddenNew && (
        <div class="notice" role="status">
          <span>
            {hiddenNew.name} was added, but {hiddenNew.by === 'search' ? 'the search' : 'the label filter'} hides it.
          </span>
          <button
            onClick={() => {
              if (hiddenNew.by === 'search') setQuery('');
              else setLabelFilter('');
              setHiddenNew(null);
            }}
          >
            {hiddenNew.by === 'search' ? 'Clear the search' : 'Show all labels'}
          </button>
          <button class="icon" aria-label="Dismiss" onClick={() => setHiddenNew(null)}>
            ×
          </button>
        </div>
      )}
      {query.trim() === '' && store.loaded && store.tasks.size === 0 && (
        <p class="board-empty" role="status">
          No task yet. Write what should be done in the field above (or press n) and choose Add task; open the task and press
          Start to set an agent to work on it.
        </p>
      )}
      {query.trim() !== '' ? (
        <SearchResults
          results={results}
          query={query.trim()}
          projectKey={key}
          legs={legs}
          keep={(id) => passesLabel(store.tasks.get(id))}
          onOpen={open}
        />
      ) : (
        <div class="board" data-board-ready={store.loaded ? 'true' : undefined}>
          {TASK_STATES.map((state) => (
            <Column
              key={state}
              state={state}
              tasks={columns.get(state)!}
              projectKey={key}
              labelColours={labelColours}
              nameOf={nameOf}
              marked={marked}
              onMove={moveTask}
              onOpen={open}
            />
          ))}
        </div>
      )}
      {taskId && (
        <TaskPanel
          key={taskId}
          store={store}
          taskId={taskId}
          onClose={() => go({ view: 'board', projectId, taskId: null })}
          onOpen={open}
        />
      )}
    </div>
  );
}

/** A snippet with the words that matched marked; text only, never markup. */
function Snippet({ hit }: { hit: SearchHit }) {
  const spans = hit.matches?.find((m) => m.spans.some((s) => s.hit))?.spans;
  if (spans && spans.length) {
    return (
      <div class="snippet">
        {spans.map((s, i) => (s.hit ? <mark key={i}>{s.text}</mark> : <span key={i}>{s.text}</span>))}
      </div>
    );
  }
  return hit.snippet ? <div class="snippet">{hit.snippet}</div> : null;
}

function SearchResults({
  results,
  query,
  projectKey,
  legs,
  keep,
  onOpen,
}: {
  results: Results | null;
  query: string;
  projectKey: string;
  legs: string | null;
  keep: (taskId: string) => boolean;
  onOpen: (taskId: string) => void;
}) {
  if (!results || results.query !== query) {
    return (
      <div class="results" aria-busy="true">
        <p class="muted">Searching…</p>
      </div>
    );
  }
  const hits = results.hits.filter((h) => keep(h.taskId));
  return (
    <div class="results" data-results-ready="true" aria-label="Search results">
      {hits.length === 0 ? (
        <p class="no-match">No tasks match “{query}”.</p>
      ) : (
        <p class="muted small results-count">
          {results.cut
            ? `The best ${results.hits.length} matches, best first; more tasks match — add words to narrow the search.`
            : `${hits.length} ${hits.length === 1 ? 'task matches' : 'tasks match'}, best first.`}
        </p>
      )}
      {legs !== null && (
        <p class="muted small search-legs" data-by-meaning={legs.startsWith('vector search: off') ? 'false' : 'true'}>
          {legs.startsWith('vector search: off') ? 'Matched by words only' : 'Matched by words and by meaning'} ({legs})
        </p>
      )}
      <ol class="result-list">
        {hits.map((h) => (
          <li key={h.taskId}>
            <article
              class="result"
              data-task-id={h.taskId}
              tabIndex={0}
              onClick={() => onOpen(h.taskId)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') onOpen(h.taskId);
              }}
            >
              <div class="result-top">
                <span class="task-number" title={numberTitle({ numberPending: !!h.numberPending }) ?? undefined}>
                  {taskName(projectKey, { number: h.number, numberPending: !!h.numberPending })}
                </span>
                <span class="card-title">{h.title}</span>
                <span class="muted small">{STATE_NAMES[h.state] ?? h.state}</span>
              </div>
              <Snippet hit={h} />
            </article>
          </li>
        ))}
      </ol>
    </div>
  );
}
