// A project's task templates: the stored ones with a new task made from each (its parameters asked
// for), a preview of what it fills in, its text edited, checked and saved, and deleted; the built-in
// starters to begin one from. Each control shows its answer or refusal beside itself.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { tryInvoke } from '../ipc';
import { readTemplate, rowLine, templateArguments, templateText, templateToSave, type TemplateRow } from '../toolsModel';
import { ProjectNav } from './ViewNav';

interface Issue {
  message: string;
  blocking: boolean;
  field?: string | null;
}

export function Templates({ projectId }: { projectId: string }) {
  const [rows, setRows] = useState<TemplateRow[] | null>(null);
  const [starters, setStarters] = useState<TemplateRow[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const load = () =>
    tryInvoke<TemplateRow[]>('list_task_templates', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setRows(r.value);
        setError(null);
      }
    });
  useEffect(() => {
    void load();
    void tryInvoke<TemplateRow[]>('task_template_starters').then((r) => 'value' in r && setStarters(r.value));
  }, [projectId]);
  const startFrom = (t: TemplateRow) => setEditing(templateText({ ...t, id: '', projectId }));
  return (
    <main class="view-page templates-page">
      <ProjectNav projectId={projectId} current="templates" />
      <h1>Task templates</h1>
      <p class="muted">A template makes a task and its sub-tasks in one go; its parameters ("{'{{ name }}'}") are asked for when it is used. A task's page can also make a template of that task.</p>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {rows && rows.length === 0 && <p class="muted">This project has no templates yet.</p>}
      <ul class="plain-list templates">
        {(rows ?? []).map((t) => (
          <TemplateItem key={t.id} projectId={projectId} template={t} edit={(fresh) => setEditing(templateText(fresh))} reload={() => void load()} />
        ))}
      </ul>
      {editing !== null && (
        <TemplateEditor
          key={editing}
          initial={editing}
          close={() => {
            setEditing(null);
            void load();
          }}
        />
      )}
      <section class="section">
        <h2>Starters</h2>
        <div class="row">
          <button onClick={() => startFrom({ id: '', name: 'New template', description: '', projectId, parameters: [], task: { title: '' }, subtasks: [] })}>
            Begin an empty template
          </button>
          {starters.map((s) => (
            <button key={s.name} onClick={() => startFrom(s)} title={s.description}>
              Begin from “{s.name}”
            </button>
          ))}
        </div>
      </section>
    </main>
  );
}

function TemplateItem({ projectId, template, edit, reload }: { projectId: string; template: TemplateRow; edit: (fresh: TemplateRow) => void; reload: () => void }) {
  const [typed, setTyped] = useState<Record<string, string>>({});
  const [title, setTitle] = useState('');
  const args = templateArguments(template, typed);
  return (
    <li class="template">
      <h3 class="wrap-anywhere">{template.name}</h3>
      {template.description && <p class="muted wrap-anywhere">{template.description}</p>}
      <div class="row">
        {template.parameters.map((p) => (
          <label key={p.name}>
            {p.name}
            <input aria-label={`Parameter ${p.name}`} value={typed[p.name] ?? ''} onInput={(e) => setTyped({ ...typed, [p.name]: e.currentTarget.value })} />
          </label>
        ))}
        <label>
          Title (optional)
          <input aria-label="Title of the new task" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
        </label>
      </div>
      <Act
        label="Make the task"
        says="Makes a task and its sub-tasks from this template"
        command="create_task_from_template"
        args={() => ({ projectId, templateId: template.id, arguments: args, titleOverride: title.trim() || null })}
        onDone={(task: { id: string; number: number; title: string }) => [`Made task ${task.number}: ${task.title}`]}
      />
      <Act
        label="Preview"
        says="What the template fills in with these parameters"
        command="preview_task_template"
        args={() => ({ template, arguments: args })}
        onDone={(r: { task: unknown; subtasks: unknown[] }) => [`Task: ${rowLine(r.task)}`, ...r.subtasks.map((s) => `Sub-task: ${rowLine(s)}`)]}
      />
      <div class="row">
        <Act<TemplateRow | null>
          label="Edit"
          says=""
          command="get_task_template"
          args={() => ({ templateId: template.id })}
          onDone={(fresh) => {
            // The template as stored now, not as the list read it: another window may have changed it.
            if (!fresh) {
              reload();
              return ['This template no longer exists.'];
            }
            edit(fresh);
          }}
        />
        <Act label="Delete" says="" command="delete_task_template" args={() => ({ templateId: template.id })} confirm={`Delete the template “${template.name}”?`} danger onDone={() => (reload(), [])} />
      </div>
    </li>
  );
}

function TemplateEditor({ initial, close }: { initial: string; close: () => void }) {
  const [text, setText] = useState(initial);
  // One id for this editor's new template, so that saving twice replaces it rather than adding a copy.
  const freshId = useRef(crypto.randomUUID());
  const [issues, setIssues] = useState<Issue[] | null>(null);
  const read = readTemplate(text);
  useEffect(() => {
    if ('error' in read) {
      setIssues(null);
      return;
    }
    let alive = true;
    const timer = window.setTimeout(() => {
      void tryInvoke<Issue[]>('validate_task_template', { template: read.template }).then((r) => alive && 'value' in r && setIssues(r.value));
    }, 300);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [text]);
  const blocking = (issues ?? []).some((i) => i.blocking);
  return (
    <section class="section template-editor">
      <h2>Template</h2>
      <textarea aria-label="Template text" rows={16} spellcheck={false} value={text} onInput={(e) => setText(e.currentTarget.value)} />
      {'error' in read && <p class="field-error">{read.error}</p>}
      {issues && issues.length > 0 && (
        <ul class="template-issues" aria-live="polite">
          {issues.map((i, n) => (
            <li key={n} class={i.blocking ? 'field-error' : 'muted'}>
              {i.field ? `${i.field}: ` : ''}
              {i.message}
            </li>
          ))}
        </ul>
      )}
      <div class="row">
        <Act
          label="Save"
          says={blocking ? 'Mend the marked problems first' : 'Stores the template in this project'}
          command="save_task_template"
          args={() => ('template' in read ? { template: templateToSave(read.template, freshId.current) } : {})}
          disabled={'error' in read || blocking}
          onDone={() => (close(), [])}
        />
        <button onClick={close}>Close</button>
      </div>
    </section>
  );
}
