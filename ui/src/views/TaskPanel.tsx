import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { attempt, failures } from '../errors';
import { download as downloadFile, invoke, listen } from '../ipc';
import { useObservable } from '../observable';
import { usePopup } from '../popups';
import type { ProjectStore } from '../store';
import {
  PRIORITIES,
  STATE_NAMES,
  TASK_STATES,
  type Attachment,
  type Comment,
  type FieldEdit,
  type LedgerEvent,
  type Task,
  type TaskDependencies,
  type TaskUpdated,
} from '../types';
import { agentSignature, sessionsOf, type SessionRow } from '../sessionsModel';
import { undoNote as undoWords } from '../undoModel';
import { AgentWork } from './AgentWork';
import { SafeMarkdown } from '../components/SafeMarkdown';
import { FollowUpDraftAct } from '../components/Assists';
import { namingOf, setInitiativeArgs } from '../initiativeModel';
import { Act } from '../components/Act';
import { LinkedIssue } from '../components/LinkedIssue';
import { PresenceList } from '../components/PresenceList';
import { TaskNav } from './ViewNav';
import { bytesToBase64, colourFor, formatSize, formatTime, labelKey, taskName } from '../util';

interface Props {
  store: ProjectStore;
  taskId: string;
  onClose: () => void;
  onOpen: (taskId: string) => void;
}

/** What goes with the open task but is not part of it: its events, dependencies and sub-tasks. */
interface Around {
  events: LedgerEvent[];
  deps: TaskDependencies | null;
  subtasks: Task[];
}

export function TaskPanel({ store, taskId, onClose, onOpen }: Props) {
  useObservable(store);
  const task = store.tasks.get(taskId);
  const [around, setAround] = useState<Around>({ events: [], deps: null, subtasks: [] });
  const [missing, setMissing] = useState(false);
  const projectId = store.projectId;

  const loadAround = useCallback(async () => {
    const [events, deps, subtasks] = await Promise.all([
      invoke<LedgerEvent[]>('list_events', { projectId, taskId }).catch((e) => (failures.report(e), null)),
      invoke<TaskDependencies>('task_dependencies', { projectId, taskId }).catch((e) => (failures.report(e), null)),
      invoke<Task[]>('list_subtasks', { projectId, parentId: taskId }).catch((e) => (failures.report(e), null)),
    ]);
    setAround((old) => ({
      events: events ?? old.events,
      deps: deps ?? old.deps,
      subtasks: subtasks ?? old.subtasks,
    }));
  }, [projectId, taskId]);

  useEffect(() => {
    // The board holds top-level tasks only; a sub-task is fetched when opened.
    invoke<Task>('get_task', { projectId, taskId })
      .then((t) => store.upsert(t))
      .catch((e) => {
        setMissing(true);
        failures.report(e);
      });
  }, [projectId, taskId]);

  // Events, dependencies and sub-tasks follow every change of the task or of one of its sub-tasks.
  useEffect(() => {
    void loadAround();
  }, [loadAround, task?.updatedAt]);
  useEffect(
    () =>
      listen<TaskUpdated>('task://updated', (p) => {
        if (p?.projectId !== projectId || p.taskId === taskId) return;
        if (
          around.subtasks.some((s) => s.id === p.taskId) ||
          around.deps?.dependsOn.some((d) => d.id === p.taskId) ||
          around.deps?.blocks.some((d) => d.id === p.taskId)
        ) {
          void loadAround();
        }
      }),
    [projectId, taskId, around, loadAround],
  );
  // A sub-task made elsewhere is not in the list yet: the store tells once it has fetched it.
  useEffect(() => {
    const seen = (t: Task) => {
      if (t.parentId === taskId && !around.subtasks.some((s) => s.id === t.id)) void loadAround();
    };
    store.fetched.add(seen);
    return () => void store.fetched.delete(seen);
  }, [store, taskId, around, loadAround]);

  usePopup(true, onClose);

  // Undo and Redo say when there is nothing to take back or bring back.
  const [undoNote, setUndoNote] = useState<string | null>(null);
  useEffect(() => {
    if (!undoNote) return;
    const timer = window.setTimeout(() => setUndoNote(null), 4000);
    return () => clearTimeout(timer);
  }, [undoNote]);
  const undoRedo = async (command: 'undo_edit' | 'redo_edit') => {
    const before = store.tasks.get(taskId);
    const done = await store.tryApply(command, { taskId });
    setUndoNote('error' in done ? done.error : undoWords(command, before, done.task));
  };

  const key = store.project?.key ?? '';
  return (
    <aside class="task-panel" aria-label="Task">
      <header class="panel-header">
        <span class="task-number">{task ? taskName(key, task) : ''}</span>
        {task?.parentId && (
          <button class="link" onClick={() => onOpen(task.parentId!)}>
            ↑ parent
          </button>
        )}
        {task && <TaskNav projectId={store.projectId} taskId={task.id} />}
        <span class="spacer" />
        {undoNote && (
          <span class="undo-note" role="status">
            {undoNote}
          </span>
        )}
        <button title="Undo the last edit" onClick={() => void undoRedo('undo_edit')}>
          Undo
        </button>
        <button title="Redo the edit undone last" onClick={() => void undoRedo('redo_edit')}>
          Redo
        </button>
        <button class="icon" aria-label="Close" title="Close" onClick={onClose}>
          ×
        </button>
      </header>
      <PresenceList store={store} taskId={taskId} />
      {!task ? (
        <p class="muted">{missing ? 'This task could not be read.' : 'Loading…'}</p>
      ) : (
        <div class="panel-body">
          <TitleEditor store={store} task={task} />
          <LinkedIssue projectId={store.projectId} taskId={task.id} link={task.tracker} />
          <Fields store={store} task={task} />
          {task.attentionReason && <p class="attention">{task.attentionReason}</p>}
          <AgentWork store={store} task={task} events={around.events} />
          <DescriptionEditor store={store} task={task} />
          <Labels store={store} task={task} />
          <InitiativeField store={store} task={task} />
          <Dependencies store={store} task={task} deps={around.deps} onOpen={onOpen} onChanged={loadAround} />
          <Subtasks store={store} task={task} subtasks={around.subtasks} onOpen={onOpen} onChanged={loadAround} />
          <Comments store={store} task={task} events={around.events} onChanged={loadAround} />
          <Attachments store={store} task={task} />
          <CodeRefs store={store} task={task} />
          <p class="muted small">
            Created {formatTime(task.createdAt)} · updated {formatTime(task.updatedAt)}
          </p>
        </div>
      )}
    </aside>
  );
}

interface TaskProps {
  store: ProjectStore;
  task: Task;
}

function stampOf(edit: FieldEdit | null | undefined): string {
  return edit ? `${edit.hlc.wall}:${edit.hlc.counter}:${edit.replicaId}` : '';
}

type TextField = 'title' | 'description';

/**
 * A text field that never overwrites an edit it has not seen: the draft remembers the stored
 * text and edit stamp it started from, and a save first checks that they are still what is stored.
 * When they are not, the newer text is shown and the person chooses what to keep.
 */
function useGuardedText(store: ProjectStore, task: Task, field: TextField) {
  const stored = task[field];
  const stamp = stampOf(field === 'title' ? task.titleEdit : task.descriptionEdit);
  const [draft, setDraft] = useState(stored);
  const [editing, setEditing] = useState(false);
  const [base, setBase] = useState({ text: stored, stamp });
  const [theirs, setTheirs] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const writing = useRef(false);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  // Read by the effect below, which may run a frame after the person started typing.
  const editingRef = useRef(false);
  const edit = (on: boolean) => {
    editingRef.current = on;
    setEditing(on);
  };

  // Not editing: the field shows what is stored. Editing: a change stored meanwhile is a conflict
  // once the draft differs from it.
  useEffect(() => {
    if (!editingRef.current) {
      setDraft(stored);
      setBase({ text: stored, stamp });
      return;
    }
    // Our own save coming back, or someone storing the very text of the draft, is no conflict.
    if (writing.current || stored === draftRef.current) return;
    if (stamp !== base.stamp && stored !== base.text) setTheirs(stored);
  }, [stored, stamp, editing]);

  const command = field === 'title' ? 'set_title' : 'set_description';
  const write = async (text: string) => {
    writing.current = true;
    const done = await store.tryApply(command, { taskId: task.id, [field]: text });
    writing.current = false;
    if ('error' in done) {
      setError(done.error);
      return false;
    }
    setError(null);
    setTheirs(null);
    edit(false);
    return true;
  };

  const begin = () => {
    if (editingRef.current) return;
    edit(true);
    setBase({ text: stored, stamp });
  };

  const save = async () => {
    if (theirs !== null) return;  // waiting for the person's choice
    if (draft === base.text) {
      edit(false);
      return;
    }
    // Read what is stored now: a change another page or an agent made may not have reached us yet.
    let fresh: Task | null = null;
    try {
      fresh = await invoke<Task>('get_task', { projectId: store.projectId, taskId: task.id });
      store.upsert(fresh);
    } catch {
      fresh = null;
    }
    if (fresh) {
      const now = fresh[field];
      const nowStamp = stampOf(field === 'title' ? fresh.titleEdit : fresh.descriptionEdit);
      if (nowStamp !== base.stamp && now !== base.text) {
        if (now === draft) {
          setTheirs(null);
          edit(false);
        } else {
          setTheirs(now);
        }
        return;
      }
    }
    await write(draft);
  };

  const keepMine = () => {
    setTheirs(null);
    void write(draft);
  };
  const takeTheirs = () => {
    setTheirs(null);
    edit(false);
    setDraft(stored);
    setBase({ text: stored, stamp });
  };
  const revert = () => {
    setTheirs(null);
    setError(null);
    edit(false);
    setDraft(stored);
  };
  return { draft, setDraft, begin, save, theirs, keepMine, takeTheirs, revert, error, editing };
}

function Conflict({ what, theirs, keepMine, takeTheirs }: { what: string; theirs: string; keepMine: () => void; takeTheirs: () => void }) {
  return (
    <div class="conflict" role="alert">
      <p>
        The {what} was changed elsewhere while you were editing it. It now reads:
      </p>
      <div class="theirs">{theirs === '' ? <span class="muted">(empty)</span> : theirs}</div>
      <div class="conflict-actions">
        <button onClick={keepMine}>Keep my text</button>
        <button onClick={takeTheirs}>Use the newer text</button>
      </div>
    </div>
  );
}

function TitleEditor({ store, task }: TaskProps) {
  const g = useGuardedText(store, task, 'title');
  return (
    <div class="field-block">
      <input
        class="title-input"
        aria-label="Title"
        value={g.draft}
        onFocus={g.begin}
        onInput={(e) => {
          g.begin();
          g.setDraft(e.currentTarget.value);
        }}
        onBlur={() => {
          if (g.draft.trim() === '') g.revert();
          else void g.save();
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') e.currentTarget.blur();
          if (e.key === 'Escape') g.revert();
        }}
      />
      {g.error && <p class="field-error" role="alert">{g.error}</p>}
      {g.theirs !== null && <Conflict what="title" theirs={g.theirs} keepMine={g.keepMine} takeTheirs={g.takeTheirs} />}
    </div>
  );
}

/**
 * The description as sanitised Markdown, the way the Case is drawn, and its text in an edit mode.
 * Leaving the field keeps the draft open: only "Save" (or Ctrl+Enter) stores it and only "Cancel"
 * (or Escape) drops it, so a click elsewhere never loses what was typed.
 */
function DescriptionEditor({ store, task }: TaskProps) {
  const g = useGuardedText(store, task, 'description');
  const editRef = useRef<HTMLButtonElement>(null);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const open = () => {
    g.begin();
    requestAnimationFrame(() => areaRef.current?.focus());
  };
  const close = (how: 'save' | 'cancel') => {
    if (how === 'cancel') g.revert();
    else void g.save();
    requestAnimationFrame(() => editRef.current?.focus());
  };
  return (
    <section class="section description">
      <div class="section-head">
        <h3>Description</h3>
        {!g.editing && (
          <button ref={editRef} class="link" aria-label="Edit the description" onClick={open}>
            Edit
          </button>
        )}
      </div>
      {g.editing ? (
        <>
          <textarea
            ref={areaRef}
            aria-label="Description"
            rows={Math.min(16, Math.max(4, g.draft.split('\n').length + 1))}
            value={g.draft}
            placeholder="Markdown: **bold**, `code`, lists, links"
            onInput={(e) => g.setDraft(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                close('save');
              }
              if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                close('cancel');
              }
            }}
          />
          <div class="row">
            <button class="primary" onClick={() => close('save')}>
              Save
            </button>
            <button onClick={() => close('cancel')}>Cancel</button>
            <span class="muted small">Ctrl+Enter saves, Escape cancels</span>
          </div>
        </>
      ) : task.description.trim() === '' ? (
        <p class="muted description-empty">No description</p>
      ) : (
        <div class="description-text" onDblClick={open}>
          <SafeMarkdown text={task.description} />
        </div>
      )}
      {g.error && <p class="field-error" role="alert">{g.error}</p>}
      {g.theirs !== null && <Conflict what="description" theirs={g.theirs} keepMine={g.keepMine} takeTheirs={g.takeTheirs} />}
    </section>
  );
}

function Fields({ store, task }: TaskProps) {
  const [error, setError] = useState<string | null>(null);
  const run = async (command: string, args: Record<string, unknown>, field?: HTMLSelectElement | HTMLInputElement) => {
    const done = await store.tryApply(command, { taskId: task.id, ...args });
    setError('error' in done ? done.error : null);
    // A refused choice must not stay on show as if it had been stored.
    if ('error' in done && field) {
      const t = store.tasks.get(task.id) ?? task;
      field.value = command === 'change_state' ? t.state : command === 'set_priority' ? t.priority : t.dueDate ?? '';
    }
  };
  return (
    <div class="field-block">
      <div class="fields">
        <label>
          State
          <select value={task.state} onChange={(e) => void run('change_state', { newState: e.currentTarget.value }, e.currentTarget)}>
            {TASK_STATES.map((s) => (
              <option key={s} value={s}>
                {STATE_NAMES[s]}
              </option>
            ))}
          </select>
        </label>
        <label>
          Priority
          <select value={task.priority} onChange={(e) => void run('set_priority', { priority: e.currentTarget.value }, e.currentTarget)}>
            {PRIORITIES.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        </label>
        <label>
          Due date
          <input
            type="date"
            value={task.dueDate ?? ''}
            onChange={(e) => {
              const v = e.currentTarget.value;
              void run('set_due_date', { dueDate: v === '' ? null : v }, e.currentTarget);
            }}
          />
        </label>
      </div>
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

/** The initiative the task is in: one of the project's by name, a new one (a draft, landing as chosen), or none. */
function InitiativeField({ store, task }: TaskProps) {
  const [known, setKnown] = useState<{ id: string; name: string }[]>([]);
  const [typed, setTyped] = useState(task.initiative ?? '');
  const [lands, setLands] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setTyped(task.initiative ?? ''), [task.id, task.initiative]);
  useEffect(() => {
    let live = true;
    void attempt(invoke<{ id: string; name: string }[]>('list_initiatives', { projectId: store.projectId })).then((list) => {
      if (live && list) setKnown(list);
    });
    return () => {
      live = false;
    };
  }, [store.projectId, task.initiative]);
  const naming = namingOf(typed, known);
  const unchanged = (task.initiative ?? '').trim().toLowerCase() === typed.trim().toLowerCase();
  const save = async () => {
    const done = await store.tryApply('set_initiative', setInitiativeArgs(task.id, naming, lands));
    setError('error' in done ? done.error : null);
    if (!('error' in done)) setLands(false);
  };
  const listId = `initiatives-${task.id}`;
  return (
    <form
      class="field-block initiative-field"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <label>
        Initiative
        <input list={listId} placeholder="None" value={typed} onInput={(e) => setTyped(e.currentTarget.value)} />
      </label>
      <datalist id={listId}>
        {known.map((i) => (
          <option key={i.id} value={i.name} />
        ))}
      </datalist>
      {naming.kind === 'new' && !unchanged && (
        <>
          <label class="small">
            <input type="checkbox" checked={lands} onChange={(e) => setLands(e.currentTarget.checked)} /> Land each task as it is done
          </label>
          <p class="muted small">
            A new initiative, made as a draft:{' '}
            {lands ? 'each of its tasks lands on the base branch on its own.' : 'its tasks collect on an Initiative Branch that you land once.'}
          </p>
        </>
      )}
      {/* Nothing to do while the box names the task's own initiative (or none for a task in none): the button comes once that changes. */}
      {!unchanged && (
        <button type="submit">
          {naming.kind === 'none' ? 'Take it out' : naming.kind === 'new' ? 'Make it and put the task in' : 'Put the task in'}
        </button>
      )}
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </form>
  );
}

function Labels({ store, task }: TaskProps) {
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const colours = useMemo(() => store.labelByKey(), [store.labelVersion]);
  const add = async (e: Event) => {
    e.preventDefault();
    const wanted = name.trim();
    if (wanted === '') return;
    if (task.labels.some((l) => labelKey(l) === labelKey(wanted))) {
      setName('');
      return;
    }
    // A name the project does not know yet becomes a project label first, with a colour of its own.
    let label = colours.get(labelKey(wanted))?.name;
    if (!label) {
      try {
        const made = await invoke<{ name: string }>('create_label', { projectId: store.projectId, name: wanted, color: colourFor(wanted) });
        label = made.name;
      } catch (err) {
        setError(err instanceof Error ? err.message : String(err));
        return;
      }
      void store.loadLabels();
    }
    const done = await store.tryApply('add_label', { taskId: task.id, label });
    if ('error' in done) {
      setError(done.error);
      return;
    }
    setError(null);
    setName('');
  };
  return (
    <section class="section">
      <h3>Labels</h3>
      <div class="chips">
        {task.labels.length === 0 && <span class="muted">None</span>}
        {task.labels.map((l) => {
          const colour = colours.get(labelKey(l))?.color;
          return (
            <span key={l} class="chip" style={colour ? { borderColor: colour } : undefined}>
              {colour && <span class="dot" style={{ background: colour }} />}
              {l}
              <button
                class="icon"
                aria-label={`Remove label ${l}`}
                onClick={() => void store.apply('remove_label', { taskId: task.id, label: l })}
              >
                ×
              </button>
            </span>
          );
        })}
      </div>
      <form class="inline-form" onSubmit={add}>
        <input
          list={`labels-${task.id}`}
          placeholder="Add a label"
          aria-label="Add a label"
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
        <datalist id={`labels-${task.id}`}>
          {store.labels.map((l) => (
            <option key={l.id} value={l.name} />
          ))}
        </datalist>
        <button type="submit">Add</button>
      </form>
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

function TaskLink({ name, title, state, onClick }: { name: string; title: string; state?: string | null; onClick?: () => void }) {
  return (
    <span class="task-link">
      {onClick ? (
        <button class="link" onClick={onClick}>
          {name}
        </button>
      ) : (
        <span class="task-number">{name}</span>
      )}{' '}
      <span>{title}</span>
      {state && <span class="muted"> · {STATE_NAMES[state as keyof typeof STATE_NAMES] ?? state}</span>}
    </span>
  );
}

function Dependencies({
  store,
  task,
  deps,
  onOpen,
  onChanged,
}: TaskProps & { deps: TaskDependencies | null; onOpen: (id: string) => void; onChanged: () => void }) {
  const [ref, setRef] = useState('');
  const [error, setError] = useState<string | null>(null);
  const key = store.project?.key ?? '';
  const add = async (e: Event) => {
    e.preventDefault();
    const m = /(\d+)\s*$/.exec(ref.trim());
    const other = m ? store.findByNumber(Number(m[1])) : undefined;
    if (!other) {
      setError(`"${ref.trim()}" names no task on this board — write its number, such as ${key}-12`);
      return;
    }
    const done = await store.tryApply('add_dependency', { taskId: task.id, dependsOn: other.id });
    if ('error' in done) {
      setError(done.error);
      return;
    }
    setError(null);
    setRef('');
    onChanged();
  };
  const remove = async (dependsOn: string) => {
    if (await store.apply('remove_dependency', { taskId: task.id, dependsOn })) onChanged();
  };
  return (
    <section class="section">
      <h3>Dependencies</h3>
      <h4>Waits on</h4>
      <ul class="plain">
        {(deps?.dependsOn ?? []).map((d) => (
          <li key={d.id}>
            <TaskLink name={taskName(key, d)} title={d.title} state={d.state} onClick={() => onOpen(d.id)} />
            <button class="icon" aria-label={`Stop waiting on ${taskName(key, d)}`} onClick={() => void remove(d.id)}>
              ×
            </button>
          </li>
        ))}
        {(deps?.upstream ?? []).map((u) => (
          <li key={u.project + u.taskId}>
            <TaskLink name={`${u.projectKey}-${u.number}`} title={u.title} state={u.state} />
          </li>
        ))}
        {deps && deps.dependsOn.length === 0 && deps.upstream.length === 0 && <li class="muted">Nothing</li>}
      </ul>
      <form class="inline-form" onSubmit={add}>
        <input
          placeholder={`${key || 'KEY'}-12`}
          aria-label="Task to wait on"
          value={ref}
          onInput={(e) => setRef(e.currentTarget.value)}
        />
        <button type="submit">Wait on</button>
      </form>
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
      <h4>Blocks</h4>
      <ul class="plain">
        {(deps?.blocks ?? []).map((d) => (
          <li key={d.id}>
            <TaskLink name={taskName(key, d)} title={d.title} state={d.state} onClick={() => onOpen(d.id)} />
          </li>
        ))}
        {deps && deps.blocks.length === 0 && <li class="muted">Nothing</li>}
      </ul>
      {deps?.requestedBy && (
        <p>
          Requested by{' '}
          <TaskLink
            name={`${deps.requestedBy.projectKey}-${deps.requestedBy.number}`}
            title={deps.requestedBy.title}
            state={deps.requestedBy.state}
          />
        </p>
      )}
    </section>
  );
}

function Subtasks({
  store,
  task,
  subtasks,
  onOpen,
  onChanged,
}: TaskProps & { subtasks: Task[]; onOpen: (id: string) => void; onChanged: () => void }) {
  const [title, setTitle] = useState('');
  const key = store.project?.key ?? '';
  const add = async (e: Event) => {
    e.preventDefault();
    if (title.trim() === '') return;
    const made = await attempt(invoke<Task>('create_task', { projectId: store.projectId, title, parentId: task.id }));
    if (!made) return;
    store.upsert(made);
    setTitle('');
    onChanged();
  };
  return (
    <section class="section">
      <h3>Sub-tasks</h3>
      <ul class="plain">
        {subtasks.map((s) => (
          <li key={s.id}>
            <TaskLink name={taskName(key, s)} title={s.title} state={s.state} onClick={() => onOpen(s.id)} />
          </li>
        ))}
        {subtasks.length === 0 && <li class="muted">None</li>}
      </ul>
      <form class="inline-form" onSubmit={add}>
        <input placeholder="New sub-task title" aria-label="New sub-task title" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
        <button type="submit">Add sub-task</button>
      </form>
      {task.state === 'done' && subtasks.some((s) => s.state !== 'done' && s.state !== 'canceled') && (
        <FollowUpDraftAct projectId={store.projectId} taskId={task.id} />
      )}
    </section>
  );
}

/** A comment's retractions still in force, found in the task's events by the id of the event that added it. */
function retractionsOf(events: LedgerEvent[]) {
  const addedBy = new Map<string, string>();
  const undone = new Set<string>();
  for (const e of events) {
    if (e.payload.type === 'comment_added' && typeof e.payload.commentId === 'string') addedBy.set(e.payload.commentId, e.id);
    if (e.payload.type === 'comment_unretracted' && typeof e.payload.retractionEventId === 'string') undone.add(e.payload.retractionEventId);
  }
  const active = new Map<string, string[]>();
  for (const e of events) {
    if (e.payload.type !== 'comment_retracted' || undone.has(e.id)) continue;
    const target = e.payload.commentEventId;
    if (typeof target !== 'string') continue;
    active.set(target, [...(active.get(target) ?? []), e.id]);
  }
  return { addedBy, active };
}

function authorName(c: Comment, taskId: string, sessions: SessionRow[]): string {
  if (c.author.kind === 'user') return 'You';
  if (c.author.kind === 'agent') return agentSignature(c.createdAt, c.author.id, taskId, sessions);
  return c.author.kind === 'system' ? 'Calvorine' : c.author.kind;
}

function Comments({ store, task, events, onChanged }: TaskProps & { events: LedgerEvent[]; onChanged: () => void }) {
  const [body, setBody] = useState('');
  const [flag, setFlag] = useState(false);
  const [question, setQuestion] = useState('');
  const { addedBy, active } = useMemo(() => retractionsOf(events), [events]);
  const sessions = useMemo(() => sessionsOf(events), [events]);
  const run = async (command: string, args: Record<string, unknown>) => {
    if (await store.apply(command, { taskId: task.id, ...args })) onChanged();
  };
  const add = async (e: Event) => {
    e.preventDefault();
    if (body.trim() === '') return;
    if (await store.apply('add_comment', { taskId: task.id, body, flag })) {
      setBody('');
      setFlag(false);
      onChanged();
    }
  };
  const unretract = async (ids: string[]) => {
    for (const retractionEventId of ids) {
      if (!(await store.apply('unretract_comment', { taskId: task.id, retractionEventId }))) return;
    }
    onChanged();
  };
  return (
    <section class="section">
      <h3>Comments</h3>
      <ul class="comments">
        {task.comments.length === 0 && <li class="muted">No comments</li>}
        {task.comments.map((c) => {
          const eventId = addedBy.get(c.id);
          const retractions = eventId ? active.get(eventId) ?? [] : [];
          const retracted = retractions.length > 0;
          return (
            <li key={c.id} class={'comment' + (c.deletedAt ? ' deleted' : '') + (retracted ? ' retracted' : '') + (c.flaggedAt ? ' flagged' : '')}>
              <div class="comment-meta">
                <span>{authorName(c, task.id, sessions)}</span>
                <span class="muted">{formatTime(c.createdAt)}</span>
                {c.kind && <span class="badge">{c.kind}</span>}
                {c.flaggedAt && <span class="badge flag">flagged</span>}
                {retracted && <span class="badge">retracted</span>}
                {c.deletedAt && <span class="badge">deleted</span>}
              </div>
              <div class="comment-body">{c.body}</div>
              {!c.deletedAt && (
                <div class="comment-actions">
                  {!c.flaggedAt && (
                    <button class="link" onClick={() => void run('flag_comment', { commentId: c.id })}>
                      Flag
                    </button>
                  )}
                  {eventId &&
                    (retracted ? (
                      <button class="link" onClick={() => void unretract(retractions)}>
                        Undo retraction
                      </button>
                    ) : (
                      <button class="link" onClick={() => void run('retract_comment', { commentEventId: eventId })}>
                        Retract
                      </button>
                    ))}
                  <button class="link danger" onClick={() => void run('delete_comment', { commentId: c.id })}>
                    Delete
                  </button>
                </div>
              )}
            </li>
          );
        })}
      </ul>
      <form class="comment-form" onSubmit={add}>
        <textarea rows={3} placeholder="Write a comment" aria-label="New comment" value={body} onInput={(e) => setBody(e.currentTarget.value)} />
        <label class="check">
          <input type="checkbox" checked={flag} onChange={(e) => setFlag(e.currentTarget.checked)} /> Flag it
        </label>
        <button type="submit">Comment</button>
      </form>
      <Act
        label="Ask an agent"
        says="An agent reads the task and its code, then answers in a comment; nothing in the code changes"
        command="ask_question"
        args={() => ({ projectId: store.projectId, taskId: task.id, question })}
        disabled={question.trim() === ''}
        onDone={() => {
          setQuestion('');
          onChanged();
          return ['Asked. The answer arrives here as a comment of kind answer.'];
        }}
      >
        <textarea rows={2} placeholder="Ask a question about this task" aria-label="Question for an agent" value={question} onInput={(e) => setQuestion(e.currentTarget.value)} />
      </Act>
    </section>
  );
}

function Attachments({ store, task }: TaskProps) {
  const [busy, setBusy] = useState(false);
  const attach = async (files: FileList | null) => {
    if (!files || files.length === 0) return;
    setBusy(true);
    for (const file of Array.from(files)) {
      const contents = bytesToBase64(new Uint8Array(await file.arrayBuffer()));
      if (!(await store.apply('attach_file_bytes', { taskId: task.id, filename: file.name, contents }))) break;
    }
    setBusy(false);
  };
  const download = async (a: Attachment) => {
    const blob = await attempt(downloadFile('attachment', { projectId: store.projectId, taskId: task.id, attachmentId: a.id }));
    if (blob === undefined) return;
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = a.filename;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10_000);
  };
  return (
    <section class="section">
      <h3>Attachments</h3>
      <ul class="plain">
        {task.attachments.length === 0 && <li class="muted">None</li>}
        {task.attachments.map((a) => (
          <li key={a.id}>
            <button class="link" onClick={() => void download(a)} title="Download">
              {a.filename}
            </button>{' '}
            <span class="muted">
              {formatSize(a.size)} · {formatTime(a.attachedAt)}
            </span>
            <button class="icon" aria-label={`Detach ${a.filename}`} onClick={() => void store.apply('detach_file', { taskId: task.id, attachmentId: a.id })}>
              ×
            </button>
          </li>
        ))}
      </ul>
      <label class="file-button">
        {busy ? 'Attaching…' : 'Attach files…'}
        <input
          type="file"
          multiple
          disabled={busy}
          onChange={(e) => {
            const input = e.currentTarget;
            void attach(input.files).then(() => (input.value = ''));
          }}
        />
      </label>
    </section>
  );
}

function repoName(path: string): string {
  const parts = path.replace(/\/+$/, '').split('/');
  return parts[parts.length - 1] || path;
}

function CodeRefs({ store, task }: TaskProps) {
  const repos = (store.project?.repoPaths ?? []).map(repoName);
  const [repo, setRepo] = useState('');
  const [path, setPath] = useState('');
  const [symbol, setSymbol] = useState('');
  const [line, setLine] = useState('');
  const add = async (e: Event) => {
    e.preventDefault();
    const chosen = repo || repos[0] || '';
    if (chosen === '' || path.trim() === '') return;
    const lineHint = line.trim() === '' ? null : Number(line);
    if (lineHint !== null && (!Number.isInteger(lineHint) || lineHint < 0)) {
      failures.report(new Error('the line must be a whole number'));
      return;
    }
    const codeRef = { repo: chosen, path: path.trim(), symbol: symbol.trim() || null, authoredSha: null, lineHint };
    if (await store.apply('add_code_ref', { taskId: task.id, codeRef })) {
      setPath('');
      setSymbol('');
      setLine('');
    }
  };
  return (
    <section class="section">
      <h3>Code references</h3>
      <ul class="plain">
        {task.codeRefs.length === 0 && <li class="muted">None</li>}
        {task.codeRefs.map((r) => (
          <li key={`${r.repo}\n${r.path}\n${r.symbol ?? ''}`}>
            <code>
              {r.repo}/{r.path}
              {r.symbol ? ` · ${r.symbol}` : ''}
              {r.lineHint != null ? `:${r.lineHint}` : ''}
            </code>
            <button
              class="icon"
              aria-label={`Remove reference to ${r.path}`}
              onClick={() => void store.apply('remove_code_ref', { taskId: task.id, repo: r.repo, path: r.path, symbol: r.symbol })}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      <form class="inline-form code-ref-form" onSubmit={add}>
        {repos.length > 1 ? (
          <select aria-label="Repository" value={repo || repos[0]} onChange={(e) => setRepo(e.currentTarget.value)}>
            {repos.map((r) => (
              <option key={r} value={r}>
                {r}
              </option>
            ))}
          </select>
        ) : (
          <input
            aria-label="Repository"
            placeholder="repository"
            value={repo || repos[0] || ''}
            onInput={(e) => setRepo(e.currentTarget.value)}
          />
        )}
        <input aria-label="Path" placeholder="src/file.ts" value={path} onInput={(e) => setPath(e.currentTarget.value)} />
        <input aria-label="Symbol" placeholder="symbol (optional)" value={symbol} onInput={(e) => setSymbol(e.currentTarget.value)} />
        <input aria-label="Line" placeholder="line" inputMode="numeric" value={line} onInput={(e) => setLine(e.currentTarget.value)} />
        <button type="submit">Add</button>
      </form>
    </section>
  );
}
