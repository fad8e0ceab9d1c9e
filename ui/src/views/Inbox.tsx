// The inbox across projects: the notifications the cloud projects sent (how many are unread), the
// drafts captured before they had a project (write, edit, discard, file one into a project as a
// task) and the reminders of tasks whose due date is near. Each control shows its answer beside itself.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { listen, tryInvoke } from '../ipc';
import { href } from '../router';
import type { Project } from '../types';
import { formatTime } from '../util';

interface Notice {
  id: string;
  kind: string;
  title: string;
  body?: string | null;
  createdAt: number;
  readAt?: number | null;
  taskId?: string | null;
  localProjectId?: string | null;
  taskLabel?: string | null;
  actor?: { name?: string; displayName?: string } | null;
}

interface Draft {
  id: string;
  title: string;
  body: string;
  capturedAt: number;
  filed?: unknown;
  discardedAt?: number | null;
}

interface DueReminder {
  projectId: string;
  projectKey: string;
  projectName: string;
  taskId: string;
  taskNumber: number;
  taskTitle: string;
  dueDate: string;
  kind: 'ahead' | 'today' | 'overdue' | string;
  daysUntil: number;
}

const NOTICE_LIMIT = 100;

/** Today as the calendar date the reminders are counted from, in this computer's time zone. */
function today(): string {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

export function Inbox() {
  return (
    <main class="view-page inbox-page">
      <nav class="view-nav" aria-label="Pages">
        <a class="back" href={href({ view: 'projects' })}>
          ← Projects
        </a>
      </nav>
      <h1>Inbox</h1>
      <Notifications />
      <Drafts />
      <Reminders />
    </main>
  );
}

function Notifications() {
  const [rows, setRows] = useState<Notice[] | null>(null);
  const [unread, setUnread] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = () => {
    void tryInvoke<Notice[]>('list_notifications', { limit: NOTICE_LIMIT }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setRows(r.value);
        setError(null);
      }
    });
    void tryInvoke<number>('unread_notification_count').then((r) => 'value' in r && setUnread(r.value));
  };
  // What the cloud holds comes in on opening and whenever another machine or member changes it;
  // the list is read again only when the exchange changed something.
  useEffect(() => {
    load();
    const exchange = () =>
      void tryInvoke<boolean>('sync_notifications').then((r) => {
        if ('error' in r) setError(r.error);
        else if (r.value) load();
      });
    exchange();
    return listen('notifications://nudge', exchange);
  }, []);
  const unreadIds = (rows ?? []).filter((n) => !n.readAt).map((n) => n.id);
  return (
    <section class="section">
      <h2>Notifications{unread ? ` (${unread} unread)` : ''}</h2>
      <p class="muted small">What happened in cloud projects you are a member of.</p>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {rows && rows.length === 0 && <p class="muted">No notifications.</p>}
      <ul class="plain-list notices">
        {(rows ?? []).map((n) => (
          <li key={n.id} class={n.readAt ? 'read' : 'unread'}>
            <strong class="wrap-anywhere">{n.title}</strong> <span class="muted small">{formatTime(n.createdAt)}</span>
            {n.taskLabel && n.localProjectId && n.taskId ? (
              <>
                {' '}
                <a href={href({ view: 'board', projectId: n.localProjectId, taskId: n.taskId })}>{n.taskLabel}</a>
              </>
            ) : null}
            {n.body && <p class="wrap-anywhere small">{n.body}</p>}
            {!n.readAt && (
              <Act label="Mark read" says="Marks it read here and tells the cloud" command="mark_notifications_read" args={() => ({ ids: [n.id] })} onDone={() => void load()} />
            )}
          </li>
        ))}
      </ul>
      <div class="row">
      <Act
        label="Sync notifications"
        says="Tells the cloud what was read here and brings what changed there"
        command="sync_notifications"
        args={() => ({})}
        onDone={(changed: boolean) => {
          load();
          return [changed ? 'New or changed notifications came in.' : 'Nothing new from the cloud.'];
        }}
      />
      <Act
        label="Mark all read"
        says="Marks every unread notification read here and tells the cloud"
        command="mark_notifications_read"
        args={() => ({ ids: unreadIds })}
        disabled={unreadIds.length === 0}
        onDone={() => void load()}
      />
      <Act
        label="Take new ones"
        says="Marks the notifications not shown before as shown and lists them"
        command="take_unsurfaced_notifications"
        args={() => ({ limit: NOTICE_LIMIT })}
        onDone={(v: Notice[]) => {
          load();
          return v.length === 0 ? ['Nothing new.'] : v.map((n) => n.title);
        }}
      />
      </div>
    </section>
  );
}

function Drafts() {
  const [rows, setRows] = useState<Draft[] | null>(null);
  const [count, setCount] = useState<number | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [body, setBody] = useState('');
  // What became of a draft filed or discarded: its own row is gone by then.
  const [note, setNote] = useState<string | null>(null);
  const load = () => {
    void tryInvoke<Draft[]>('list_drafts').then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setRows(r.value.filter((d) => !d.filed && !d.discardedAt));
        setError(null);
      }
    });
    void tryInvoke<number>('count_drafts').then((r) => 'value' in r && setCount(r.value));
  };
  useEffect(() => {
    load();
    void tryInvoke<Project[]>('list_projects').then((r) => 'value' in r && setProjects(r.value.filter((p) => !p.archived)));
    // The person's other machines share the drafts through the cloud: exchanged on opening and on
    // each nudge that another machine changed them.
    const exchange = () =>
      void tryInvoke<boolean>('sync_drafts').then((r) => {
        if ('error' in r) setError(r.error);
        else if (r.value) load();
      });
    exchange();
    return listen('drafts://nudge', exchange);
  }, []);
  const reload = () => {
    load();
    return [];
  };
  return (
    <section class="section">
      <h2>Drafts{count ? ` (${count})` : ''}</h2>
      <p class="muted small">Ideas written down before they belong to a project; file one into a project and it becomes a task.</p>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      <div class="draft-form">
        <input aria-label="Draft title" placeholder="Title" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
        <textarea aria-label="Draft text" rows={3} placeholder="What it is about" value={body} onInput={(e) => setBody(e.currentTarget.value)} />
        <Act
          label="Capture"
          says="Keeps it as a draft"
          command="capture_draft"
          args={() => ({ title: title.trim(), body })}
          disabled={title.trim() === '' && body.trim() === ''}
          onDone={() => {
            setTitle('');
            setBody('');
            return reload();
          }}
        />
      </div>
      <Act
        label="Sync drafts"
        says="Sends the drafts changed here to the cloud and brings those changed on your other machines"
        command="sync_drafts"
        args={() => ({})}
        onDone={(changed: boolean) => {
          load();
          return [changed ? 'Drafts from your other machines came in.' : 'Nothing new from the cloud.'];
        }}
      />
      {note && (
        <p class="draft-note" role="status">
          {note}
        </p>
      )}
      {rows && rows.length === 0 && <p class="muted">No drafts.</p>}
      <ul class="plain-list drafts">
        {(rows ?? []).map((d) => (
          <DraftItem
            key={d.id}
            draft={d}
            projects={projects}
            reload={reload}
            done={(words) => {
              setNote(words);
              return reload();
            }}
          />
        ))}
      </ul>
    </section>
  );
}

function DraftItem({ draft, projects, reload, done }: { draft: Draft; projects: Project[]; reload: () => string[]; done: (words: string) => string[] }) {
  const [title, setTitle] = useState(draft.title);
  const [body, setBody] = useState(draft.body);
  const [projectId, setProjectId] = useState('');
  const changed = title !== draft.title || body !== draft.body;
  return (
    <li class="draft">
      <input aria-label="Title of the draft" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
      <textarea aria-label="Text of the draft" rows={2} value={body} onInput={(e) => setBody(e.currentTarget.value)} />
      <div class="row">
        <Act label="Save" says="" command="edit_draft" args={() => ({ draftId: draft.id, title, body })} disabled={!changed} onDone={reload} />
        <Act
          label="File as a task"
          says=""
          command="file_draft"
          args={() => ({ draftId: draft.id, projectId, title: title.trim(), description: body })}
          disabled={projectId === '' || title.trim() === ''}
          onDone={(t: { number: number; title: string }) => {
            const p = projects.find((x) => x.id === projectId);
            return done(`“${t.title}” was filed as ${p ? `${p.key}-${t.number}` : `task ${t.number}`}.`);
          }}
        >
          <select aria-label="Project to file the draft in" value={projectId} onChange={(e) => setProjectId(e.currentTarget.value)}>
            <option value="">Choose a project</option>
            {projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.key} {p.name}
              </option>
            ))}
          </select>
        </Act>
        <Act label="Discard" says="" command="discard_draft" args={() => ({ draftId: draft.id })} confirm="Discard this draft?" onDone={() => done(`“${draft.title}” was discarded.`)} />
      </div>
    </li>
  );
}

function Reminders() {
  const [rows, setRows] = useState<DueReminder[] | null>(null);
  return (
    <section class="section">
      <h2>Reminders</h2>
      <p class="muted small">Tasks whose due date is near, as their reminders set it (a task's More page sets one). Each is given once a day.</p>
      <Act
        label="Take today's reminders"
        says=""
        command="take_due_reminders"
        args={() => ({ today: today() })}
        onDone={(v: DueReminder[]) => {
          setRows(v);
          return v.length === 0 ? ['No reminders are due.'] : [];
        }}
      />
      {rows && rows.length > 0 && (
        <ul class="plain-list reminders">
          {rows.map((r) => (
            <li key={r.taskId}>
              <a href={href({ view: 'board', projectId: r.projectId, taskId: r.taskId })}>
                {r.projectKey}-{r.taskNumber}
              </a>{' '}
              <span class="wrap-anywhere">{r.taskTitle}</span>{' '}
              <span class={r.kind === 'overdue' ? 'field-error' : 'muted'}>
                {r.kind === 'overdue' ? `overdue since ${r.dueDate}` : r.kind === 'today' ? 'due today' : `due ${r.dueDate}, in ${r.daysUntil} days`}
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
