// The project's trigger board: each trigger with what fires it, what it starts and its next fire,
// switching the scheduler's pause, skipping a next fire or restoring it, firing one now, and the
// recent fires with what came of them; and the form that creates, edits and deletes a trigger, with
// the program's findings on it as it is typed and the next fires of its schedule.
import { useEffect, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { coalesced } from '../refetchModel';
import {
  emptyTriggerForm,
  fireWords,
  formOfTrigger,
  issuesAt,
  nextFireWords,
  sourceWords,
  targetWords,
  triggerOfForm,
  type TriggerForm,
  type TriggerIssue,
} from '../triggerModel';
import type { NextFire, Task, TriggerDef, TriggerFire } from '../types';
import { ProjectNav } from './ViewNav';

const when = (ms: number) => new Date(ms).toLocaleString();

export function Triggers({ projectId }: { projectId: string }) {
  const [triggers, setTriggers] = useState<TriggerDef[] | null>(null);
  const [next, setNext] = useState<NextFire[]>([]);
  const [fires, setFires] = useState<TriggerFire[]>([]);
  const [paused, setPaused] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [editing, setEditing] = useState<TriggerForm | null>(null);
  const load = () => {
    void tryInvoke<TriggerDef[]>('list_triggers', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setTriggers(r.value);
        setError(null);
      }
    });
    void tryInvoke<NextFire[]>('upcoming_trigger_fires', { projectId }).then((r) => 'value' in r && setNext(r.value));
    void tryInvoke<TriggerFire[]>('list_trigger_fires', { projectId, triggerId: null, limit: 20 }).then(
      (r) => 'value' in r && setFires(r.value),
    );
    void tryInvoke<boolean>('get_triggers_paused').then((r) => 'value' in r && setPaused(r.value));
  };
  useEffect(() => {
    load();
    const again = coalesced(load);
    const offUpdated = listen<{ projectId?: string }>('triggers://updated', (p) => {
      if (!p?.projectId || p.projectId === projectId) again.request();
    });
    const offPaused = listen<{ paused: boolean }>('triggers://paused', (p) => setPaused(Boolean(p?.paused)));
    return () => {
      offUpdated();
      offPaused();
      again.cancel();
    };
  }, [projectId]);
  const act = async (command: string, args: Record<string, unknown>) => {
    const r = await tryInvoke<unknown>(command, args);
    setNote('error' in r ? r.error : null);
    load();
  };
  return (
    <main class="view-page triggers-page">
      <ProjectNav projectId={projectId} current="triggers" />
      <h1>Triggers</h1>
      <label class="pause-switch">
        <input
          type="checkbox"
          checked={paused}
          onChange={(e) => void act('set_triggers_paused', { paused: e.currentTarget.checked })}
        />{' '}
        Pause all triggers
      </label>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {note && (
        <p class="refusal" role="alert">
          {note}
        </p>
      )}
      <p>
        <button
          class="new-trigger"
          accessKey="n"
          title="A new trigger (Alt+N)"
          onClick={() => setEditing(emptyTriggerForm(crypto.randomUUID(), localZone()))}
        >
          New trigger
        </button>
      </p>
      {editing && (
        <TriggerEditor
          key={editing.id}
          projectId={projectId}
          initial={editing}
          isNew={!triggers?.some((t) => t.id === editing.id)}
          onDone={() => {
            setEditing(null);
            load();
          }}
        />
      )}
      {triggers === null ? (
        !error && <p class="muted">Loading…</p>
      ) : triggers.length === 0 ? (
        <p class="muted">This project has no triggers.</p>
      ) : (
        <table class="trigger-board">
          <thead>
            <tr>
              <th>Trigger</th>
              <th>Fires</th>
              <th>Starts</th>
              <th>Next</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {triggers.map((t) => {
              const n = next.find((x) => x.triggerId === t.id);
              const skipping = n?.skipped != null;
              return (
                <tr key={t.id} data-trigger-id={t.id}>
                  <td>
                    <strong>{t.name}</strong>
                    {t.description && <p class="small muted">{t.description}</p>}
                  </td>
                  <td>{n?.description ? `${sourceWords(t)}: ${n.description}` : sourceWords(t)}</td>
                  <td>{targetWords(t)}</td>
                  <td class="next-fire">{nextFireWords(t, n, paused, when)}</td>
                  <td>
                    {t.source.kind === 'schedule' && n && (
                      <button onClick={() => void act('skip_next_trigger_fire', { triggerId: t.id, skip: !skipping })}>
                        {skipping ? 'Restore next fire' : 'Skip next fire'}
                      </button>
                    )}
                    <button onClick={() => void act('run_trigger_now', { triggerId: t.id, arguments: {} })}>Fire now</button>
                    <button onClick={() => setEditing(formOfTrigger(t))}>Edit</button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <h2>Recent fires</h2>
      {fires.length === 0 ? (
        <p class="muted">No trigger has fired yet.</p>
      ) : (
        <ul class="trigger-fires">
          {fires.map((f) => (
            <li key={f.id}>{fireWords(f, when)}</li>
          ))}
        </ul>
      )}
    </main>
  );
}

function localZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

interface SchedulePreview {
  description: string | null;
  error: string | null;
  next: { at: number; label: string }[];
}

interface Named {
  id: string;
  name?: string;
  title?: string;
  number?: number;
}

/** The findings on one field, as the program words them. */
function FieldIssues({ issues, field }: { issues: TriggerIssue[]; field: string }) {
  const at = issuesAt(issues, field);
  if (at.length === 0) return null;
  return (
    <ul class="field-issues">
      {at.map((i, n) => (
        <li key={n} class={i.blocking ? 'refusal' : 'advice'} data-field={i.field}>
          {i.message}
        </li>
      ))}
    </ul>
  );
}

const FIELDS_SHOWN = ['name', 'source', 'target', 'arguments'];

function TriggerEditor({ projectId, initial, isNew, onDone }: { projectId: string; initial: TriggerForm; isNew: boolean; onDone: () => void }) {
  const [form, setForm] = useState<TriggerForm>(initial);
  const [issues, setIssues] = useState<TriggerIssue[]>([]);
  const [preview, setPreview] = useState<SchedulePreview | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [tasks, setTasks] = useState<Named[]>([]);
  const [templates, setTemplates] = useState<Named[]>([]);
  const [circuits, setCircuits] = useState<Named[]>([]);
  const set = (patch: Partial<TriggerForm>) => setForm({ ...form, ...patch });
  useEffect(() => {
    void tryInvoke<Task[]>('list_tasks', { projectId }).then((r) => 'value' in r && setTasks(r.value as unknown as Named[]));
    void tryInvoke<Named[]>('list_task_templates', { projectId }).then((r) => 'value' in r && Array.isArray(r.value) && setTemplates(r.value));
    void tryInvoke<Named[]>('list_circuits', { projectId }).then((r) => 'value' in r && Array.isArray(r.value) && setCircuits(r.value));
  }, [projectId]);
  // The program's findings follow every change; the form never guesses them itself.
  useEffect(() => {
    let live = true;
    void tryInvoke<TriggerIssue[]>('validate_trigger', { trigger: triggerOfForm(form, projectId) }).then((r) => {
      if (!live) return;
      if ('error' in r) setIssues([{ message: r.error, blocking: true }]);
      else setIssues(r.value);
    });
    return () => {
      live = false;
    };
  }, [form, projectId]);
  useEffect(() => {
    if (form.source !== 'schedule' || !form.rule.trim()) {
      setPreview(null);
      return;
    }
    let live = true;
    void tryInvoke<SchedulePreview>('preview_trigger_schedule', { rule: form.rule, timeZone: form.timeZone, count: 5 }).then((r) => {
      if (!live) return;
      setPreview('error' in r ? { description: null, error: r.error, next: [] } : r.value);
    });
    return () => {
      live = false;
    };
  }, [form.source, form.rule, form.timeZone]);
  const save = async (e: Event) => {
    e.preventDefault();
    const r = await tryInvoke<TriggerDef>('save_trigger', { trigger: triggerOfForm(form, projectId) });
    if ('error' in r) setNote(r.error);
    else onDone();
  };
  const remove = async () => {
    const r = await tryInvoke<unknown>('delete_trigger', { triggerId: form.id });
    if ('error' in r) setNote(r.error);
    else onDone();
  };
  const other = issues.filter((i) => !FIELDS_SHOWN.some((f) => issuesAt([i], f).length > 0));
  return (
    <form class="trigger-editor" aria-label={isNew ? 'New trigger' : 'Edit trigger'} onSubmit={(e) => void save(e)}>
      <h2>{isNew ? 'New trigger' : `Edit ${initial.name}`}</h2>
      <label>
        Name <input aria-label="Name" value={form.name} onInput={(e) => set({ name: e.currentTarget.value })} />
      </label>
      <FieldIssues issues={issues} field="name" />
      <label>
        Description{' '}
        <textarea aria-label="Description" value={form.description} onInput={(e) => set({ description: e.currentTarget.value })} />
      </label>
      <label>
        <input type="checkbox" checked={form.enabled} onChange={(e) => set({ enabled: e.currentTarget.checked })} /> Switched on
      </label>
      <fieldset>
        <legend>Fires</legend>
        <select aria-label="Fires" value={form.source} onChange={(e) => set({ source: e.currentTarget.value as TriggerForm['source'] })}>
          <option value="schedule">on a schedule</option>
          <option value="action">after a run of an action</option>
          <option value="manual">only by hand</option>
        </select>
        {form.source === 'schedule' && (
          <>
            <label>
              Rule{' '}
              <input aria-label="Rule" placeholder="every weekday at 9am" value={form.rule} onInput={(e) => set({ rule: e.currentTarget.value })} />
            </label>
            <label>
              Time zone <input aria-label="Time zone" value={form.timeZone} onInput={(e) => set({ timeZone: e.currentTarget.value })} />
            </label>
            {preview && (
              <div class="schedule-preview" aria-label="Schedule preview">
                {preview.error ? (
                  <p class="refusal">{preview.error}</p>
                ) : (
                  <>
                    {preview.description && <p class="small">{preview.description}</p>}
                    {preview.next.length === 0 ? (
                      <p class="muted">The schedule has no fire to come.</p>
                    ) : (
                      <ol class="preview-fires">
                        {preview.next.map((n) => (
                          <li key={n.at}>{n.label || new Date(n.at).toLocaleString()}</li>
                        ))}
                      </ol>
                    )}
                  </>
                )}
              </div>
            )}
          </>
        )}
        {form.source === 'action' && (
          <>
            <label>
              Action id <input aria-label="Action id" value={form.actionId} onInput={(e) => set({ actionId: e.currentTarget.value })} />
            </label>
            <label>
              Action name <input aria-label="Action name" value={form.actionName} onInput={(e) => set({ actionName: e.currentTarget.value })} />
            </label>
            <select aria-label="After" value={form.on} onChange={(e) => set({ on: e.currentTarget.value as TriggerForm['on'] })}>
              <option value="success">a successful run</option>
              <option value="failure">a failed run</option>
              <option value="either">any run</option>
            </select>
          </>
        )}
        <FieldIssues issues={issues} field="source" />
      </fieldset>
      <fieldset>
        <legend>Starts</legend>
        <select aria-label="Starts" value={form.target} onChange={(e) => set({ target: e.currentTarget.value as TriggerForm['target'] })}>
          <option value="start_task">a standing task again</option>
          <option value="make_task">a new task from a template</option>
        </select>
        {form.target === 'start_task' ? (
          <select aria-label="Task" value={form.taskId} onChange={(e) => set({ taskId: e.currentTarget.value })}>
            <option value="">Choose a task</option>
            {tasks.map((t) => (
              <option key={t.id} value={t.id}>
                #{t.number} {t.title}
              </option>
            ))}
          </select>
        ) : (
          <>
            <select aria-label="Template" value={form.templateId} onChange={(e) => set({ templateId: e.currentTarget.value })}>
              <option value="">Choose a template</option>
              {templates.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name ?? t.id}
                </option>
              ))}
            </select>
            {templates.length === 0 && <p class="muted small">This project has no task templates.</p>}
            <label>
              Arguments (one name=value a line){' '}
              <textarea aria-label="Arguments" value={form.arguments} onInput={(e) => set({ arguments: e.currentTarget.value })} />
            </label>
            <FieldIssues issues={issues} field="arguments" />
          </>
        )}
        <FieldIssues issues={issues} field="target" />
        <label>
          Circuit{' '}
          <select aria-label="Circuit" value={form.circuitId} onChange={(e) => set({ circuitId: e.currentTarget.value })}>
            <option value="">The task's own</option>
            {circuits.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name ?? c.id}
              </option>
            ))}
          </select>
        </label>
        <label>
          <input type="checkbox" checked={form.allowOverlap} onChange={(e) => set({ allowOverlap: e.currentTarget.checked })} /> Fire
          while earlier work still runs
        </label>
      </fieldset>
      {other.length > 0 && (
        <ul class="field-issues">
          {other.map((i, n) => (
            <li key={n} class={i.blocking ? 'refusal' : 'advice'}>
              {i.message}
            </li>
          ))}
        </ul>
      )}
      {note && (
        <p class="refusal save-refusal" role="alert">
          {note}
        </p>
      )}
      <p>
        <button type="submit" class="primary">
          Save trigger
        </button>{' '}
        <button type="button" onClick={onDone}>
          Cancel
        </button>{' '}
        {!isNew && (
          <button type="button" class="danger" onClick={() => void remove()}>
            Delete trigger
          </button>
        )}
      </p>
    </form>
  );
}
