// A task's other settings and acts: its branch's name, the agent configuration it runs under, submodules, cloud branch and base branch;
// its start date, reminder, assignee, parent and where its sub-tasks branch from; moving it to
// another project, its bundle to copy, a template made of it, its tracker issue, and the work it
// asks of or waits on in upstream projects (and stops waiting on), where it moved from or to, whether its session forks
// its parent's, and its attachments (a file attached by its path on this computer, a text one
// read here), and where its code references point now; the project's worktree actions run in its
// worktree, with their last runs here. Each control shows its answer or refusal beside itself.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { LaunchPlace, ParamFields, useLaunchInfo } from '../components/ActionLaunch';
import { configsOf, type AgentConfigRow } from '../agentSetupModel';
import { listen, tryInvoke } from '../ipc';
import {
  initialValues,
  isRunning,
  launchParams,
  outcomeClass,
  outcomeWords,
  plainLog,
  withRun,
  type ActionRun,
  type ProjectAction,
} from '../actionsModel';
import { useProjectLabel, nameOf } from '../projectNames';
import { answerLines, daysValue } from '../toolsModel';
import { attachmentText, codeRefLines, movedLines, READABLE_ATTACHMENT, type ResolvedCodeRef, type TaskMoveAnswer, type UpstreamTaskView } from '../toolsModel';
import { base64ToBytes, formatSize } from '../util';
import type { Project, Task } from '../types';
import { TaskNav } from './ViewNav';
import { upstreamWaitLine, type UpstreamWait } from '../shellModel';
import { href } from '../router';

type More = Task & {
  branch?: string | null;
  startDate?: string | null;
  remindDaysBefore?: number | null;
  assignee?: string | null;
  parentId?: string | null;
  subtaskBase?: 'parent_branch' | 'repo_base';
  forkParentSession?: boolean;
  upstreamDependsOn?: UpstreamWait[];
};

export function TaskMore({ projectId, taskId }: { projectId: string; taskId: string }) {
  const [task, setTask] = useState<More | null>(null);
  const [error, setError] = useState<string | null>(null);
  const label = useProjectLabel(projectId);
  const load = () =>
    tryInvoke<More>('get_task', { projectId, taskId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setTask(r.value);
        setError(null);
      }
    });
  useEffect(() => void load(), [projectId, taskId]);
  const took = (t: More) => {
    setTask(t);
    return ['Saved.'];
  };
  return (
    <main class="view-page more-page">
      <nav class="view-nav" aria-label="Pages">
        <a class="back" href={href({ view: 'board', projectId, taskId })}>
          ← Board
        </a>
      </nav>
      <TaskNav projectId={projectId} taskId={taskId} current="more" />
      <h1 class="wrap-anywhere">{task ? `${nameOf(label, task.number)} ${task.title}` : 'Task'}</h1>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {task && (
        <>
          <Branch projectId={projectId} task={task} took={took} />
          <AgentConfig projectId={projectId} task={task} took={took} />
          <Dates projectId={projectId} task={task} took={took} />
          <Family projectId={projectId} task={task} took={took} />
          <Elsewhere projectId={projectId} task={task} took={took} />
          <Attachments projectId={projectId} task={task} took={took} />
          <TaskActions projectId={projectId} taskId={task.id} />
        </>
      )}
    </main>
  );
}

type Part = { projectId: string; task: More; took: (t: More) => string[] };

function AgentConfig({ projectId, task, took }: Part) {
  const [configs, setConfigs] = useState<AgentConfigRow[]>([]);
  const [chosen, setChosen] = useState(task.agentConfig ?? '');
  useEffect(() => {
    void tryInvoke<AgentConfigRow[]>('list_agent_configs').then((r) => 'value' in r && Array.isArray(r.value) && setConfigs(r.value));
  }, []);
  const offered = task.harness ? configsOf(configs, task.harness) : configs;
  return (
    <section class="section">
      <h2>Agent configuration</h2>
      <p class="muted small">{task.agentConfig ? `The agent runs under ${task.agentConfig}.` : 'The agent runs under the project\u2019s configuration.'}</p>
      <Act
        label="Set the configuration"
        says="The named home and environment this task's agent runs under; none follows the project"
        command="set_task_agent_config"
        args={() => ({ projectId, taskId: task.id, config: chosen || null })}
        disabled={chosen === (task.agentConfig ?? '')}
        onDone={took}
      >
        <select aria-label="Task's agent configuration" value={chosen} onChange={(e) => setChosen(e.currentTarget.value)}>
          <option value="">The project's</option>
          {offered.map((c) => (
            <option key={`${c.harness}/${c.name}`} value={c.name}>
              {task.harness ? c.name : `${c.name} (${c.harness})`}
            </option>
          ))}
        </select>
      </Act>
    </section>
  );
}

function Branch({ projectId, task, took }: Part) {
  const [branch, setBranch] = useState(task.branch ?? '');
  const ids = { projectId, taskId: task.id };
  return (
    <section class="section">
      <h2>Branch</h2>
      <Act
        label="Rename the branch"
        says="The name of the task's git branch (before an agent made commits on it)"
        command="set_task_branch"
        args={() => ({ ...ids, branch: branch.trim() })}
        disabled={branch.trim() === '' || branch.trim() === (task.branch ?? '')}
        onDone={took}
      >
        <input aria-label="Branch name" value={branch} onInput={(e) => setBranch(e.currentTarget.value)} />
      </Act>
      <Act label="Check the base branch" says="Whether the branch the task starts from still exists and where it is" command="check_task_base_branch" args={() => ids} onDone={(v) => answerLines(v, 'The base branch has not moved since the task started.')} />
      <Act<ResolvedCodeRef[]>
        label="Check its code references"
        says="Where each file or symbol the task points at is in the checkout now"
        command="resolve_code_refs"
        args={() => ids}
        onDone={(refs) => codeRefLines(refs)}
      />
      <Act label="Update submodules" says="Brings the workspace's git submodules to the commits the task's branch names" command="update_task_submodules" args={() => ids} onDone={(v) => answerLines(v, 'Updated.')} />
      <Act label="Fetch the cloud branch" says="Brings the branch another computer pushed for this task" command="fetch_cloud_branch" args={() => ids} onDone={(v) => answerLines(v, 'Fetched.')} />
      <Act<string>
        label="Open in your editor"
        says="The task's whole workspace in your Preferred editor (Settings), else the first editor installed"
        command="open_task_in_editor"
        args={() => ids}
        onDone={(dir) => [`Opened ${dir}.`]}
      />
      <Act label="Open in your terminal" says="The task's worktree in the project's Preferred terminal" command="open_in_terminal" args={() => ids} onDone={() => ['Opened.']} />
    </section>
  );
}

function Dates({ projectId, task, took }: Part) {
  const [start, setStart] = useState(task.startDate ?? '');
  const [days, setDays] = useState(task.remindDaysBefore ? String(task.remindDaysBefore) : '');
  const [assignee, setAssignee] = useState(task.assignee ?? '');
  const ids = { projectId, taskId: task.id };
  const d = daysValue(days);
  return (
    <section class="section">
      <h2>Dates and people</h2>
      <Act label="Set the start date" says="Empty clears it" command="set_start_date" args={() => ({ ...ids, startDate: start || null })} onDone={took}>
        <input type="date" aria-label="Start date" value={start} onInput={(e) => setStart(e.currentTarget.value)} />
      </Act>
      <Act
        label="Set the reminder"
        says={task.dueDate ? `Days before the due date (${task.dueDate}); empty clears it` : 'The task has no due date yet: set one in its panel'}
        command="set_task_reminder"
        args={() => ({ ...ids, remindDaysBefore: 'days' in d ? d.days : null })}
        disabled={'error' in d}
        onDone={took}
      >
        <input aria-label="Remind days before" inputMode="numeric" value={days} onInput={(e) => setDays(e.currentTarget.value)} />
      </Act>
      {'error' in d && <p class="field-error">{d.error}</p>}
      <Act label="Assign" says="Empty leaves it unassigned" command="set_assignee" args={() => ({ ...ids, assignee: assignee.trim() || null })} onDone={took}>
        <input aria-label="Assignee" value={assignee} onInput={(e) => setAssignee(e.currentTarget.value)} />
      </Act>
    </section>
  );
}

function Family({ projectId, task, took }: Part) {
  const [tasks, setTasks] = useState<Task[]>([]);
  const [parent, setParent] = useState(task.parentId ?? '');
  const label = useProjectLabel(projectId);
  const ids = { projectId, taskId: task.id };
  useEffect(() => {
    void tryInvoke<Task[]>('list_tasks', { projectId }).then((r) => 'value' in r && setTasks(r.value.filter((t) => t.id !== task.id)));
  }, [projectId, task.id]);
  return (
    <section class="section">
      <h2>Parent and sub-tasks</h2>
      <Act label="Set the parent" says="Makes it a sub-task of the chosen task" command="set_parent" args={() => ({ ...ids, parentId: parent || null })} onDone={took}>
        <select aria-label="Parent task" value={parent} onChange={(e) => setParent(e.currentTarget.value)}>
          <option value="">No parent</option>
          {tasks.map((t) => (
            <option key={t.id} value={t.id}>
              {nameOf(label, t.number)} {t.title.slice(0, 80)}
            </option>
          ))}
        </select>
      </Act>
      <div class="row">
        <Act
          label="Sub-tasks branch from this task's branch"
          says=""
          command="set_task_subtask_base"
          args={() => ({ ...ids, subtaskBase: 'parent_branch' })}
          disabled={task.subtaskBase === 'parent_branch'}
          onDone={took}
        />
        <Act
          label="Sub-tasks branch from the base branch"
          says=""
          command="set_task_subtask_base"
          args={() => ({ ...ids, subtaskBase: 'repo_base' })}
          disabled={task.subtaskBase === 'repo_base'}
          onDone={took}
        />
      </div>
      <div class="row">
        <Act
          label="Start its agent as a fork of the parent's session"
          says=""
          command="set_task_fork_parent_session"
          args={() => ({ ...ids, forkParentSession: true })}
          disabled={task.forkParentSession === true || !task.parentId}
          onDone={took}
        />
        <Act
          label="Start its agent afresh"
          says=""
          command="set_task_fork_parent_session"
          args={() => ({ ...ids, forkParentSession: false })}
          disabled={task.forkParentSession !== true}
          onDone={took}
        />
      </div>
      {!task.parentId && <p class="muted small">Forking the parent's session needs a parent task.</p>}
      <Act label="List the project's sub-tasks" says="Every task of the project that has a parent" command="list_all_subtasks" args={() => ({ projectId })} onDone={(v) => answerLines(v)} />
    </section>
  );
}

function Elsewhere({ projectId, task, took }: Part) {
  const [projects, setProjects] = useState<Project[]>([]);
  const [destination, setDestination] = useState('');
  const [upstream, setUpstream] = useState('');
  const [upstreamTask, setUpstreamTask] = useState('');
  const [askTitle, setAskTitle] = useState('');
  const [bundle, setBundle] = useState<string | null>(null);
  const ids = { projectId, taskId: task.id };
  useEffect(() => {
    void tryInvoke<Project[]>('list_projects').then((r) => 'value' in r && setProjects(r.value.filter((p) => p.id !== projectId && !p.archived)));
  }, [projectId]);
  return (
    <section class="section">
      <h2>Other projects and trackers</h2>
      <Act
        label="Move to the project"
        says="Moves the task, its history and sub-tasks to the chosen project; an agent at work is stopped"
        command="move_task_to_project"
        args={() => ({ ...ids, destination, stopWork: true })}
        disabled={destination === ''}
        confirm="Move this task to the other project? An agent working on it is stopped."
        onDone={(v) => answerLines(v, 'Moved.')}
      >
        <select aria-label="Project to move the task to" value={destination} onChange={(e) => setDestination(e.currentTarget.value)}>
          <option value="">Choose a project</option>
          {projects.map((p) => (
            <option key={p.id} value={p.id}>
              {p.key} {p.name}
            </option>
          ))}
        </select>
      </Act>
      <Act<TaskMoveAnswer>
        label="Where it moved"
        says="The task this one was moved from or to, in the other project, and its state there"
        command="task_move"
        args={() => ids}
        onDone={(v) => movedLines(v)}
      />
      <Act
        label="Copy as portable task"
        says="The task and its sub-tasks as text another project can paste (its Imports page)"
        command="copy_task_bundle"
        args={() => ids}
        onDone={(v: unknown) => {
          const text = typeof v === 'string' ? v : JSON.stringify(v);
          setBundle(text);
          void navigator.clipboard?.writeText(text).catch(() => {});
          return ['The bundle is below (and on the clipboard where the browser allows it).'];
        }}
      />
      {bundle !== null && <textarea aria-label="Task bundle" readOnly rows={4} value={bundle} />}
      <Act label="Make a template of it" says="A template of this task and its sub-tasks, on the Templates page" command="create_template_from_task" args={() => ids} onDone={(t: { name: string }) => [`Template “${t.name}” made.`]} />
      <Act label="Send to the tracker" says="Makes an issue of the task in the project's tracker" command="promote_task" args={() => ({ ...ids, tracker: null, createMissingLabels: true })} onDone={(v) => answerLines(v)} />
      <Act label="Bring it up to date from its issue" says="Reads the task's tracker issue again" command="sync_tracked_task" args={() => ids} onDone={(v) => answerLines(v)} />
      <h3>Upstream work</h3>
      <p class="muted small">Upstream projects are set on the project's Settings page.</p>
      <Act
        label="Wait on an upstream task"
        says="The task waits until that task is done (written as KEY-12)"
        command="add_upstream_dependency"
        args={() => ({ ...ids, upstreamTask: upstreamTask.trim() })}
        disabled={upstreamTask.trim() === ''}
        onDone={(t: More) => (took(t), ['The task now waits on it.'])}
      >
        <input aria-label="Upstream task" placeholder="KEY-12" list="upstream-candidates" value={upstreamTask} onInput={(e) => setUpstreamTask(e.currentTarget.value)} />
      </Act>
      <UpstreamReference projectId={projectId} typed={upstreamTask} />
      <UpstreamWaits projectId={projectId} task={task} took={took} />
      <Act
        label="Ask an upstream project"
        says="Makes a task in the upstream project that this one waits on"
        command="create_upstream_request"
        args={() => ({ ...ids, upstream: upstream.trim(), title: askTitle.trim(), description: '' })}
        disabled={upstream.trim() === '' || askTitle.trim() === ''}
        onDone={() => ['Asked.']}
      >
        <input aria-label="Upstream project key" placeholder="KEY" value={upstream} onInput={(e) => setUpstream(e.currentTarget.value)} />
        <input aria-label="What to ask for" placeholder="Title of the request" value={askTitle} onInput={(e) => setAskTitle(e.currentTarget.value)} />
      </Act>
    </section>
  );
}

/** The upstream tasks this one waits on, each with a way to stop waiting on it. */
function UpstreamWaits({ projectId, task, took }: Part) {
  const waits = task.upstreamDependsOn ?? [];
  if (waits.length === 0) return <p class="muted small upstream-waits">It waits on no upstream task.</p>;
  return (
    <ul class="plain-list upstream-waits" aria-label="Upstream tasks it waits on">
      {waits.map((w) => (
        <li key={`${w.project}/${w.taskId}`}>
          <Act<More>
            label="Stop waiting"
            says=""
            command="remove_upstream_dependency"
            args={() => ({ projectId, taskId: task.id, upstreamProject: w.project, upstreamTaskId: w.taskId })}
            onDone={(t) => (took(t), [])}
          >
            <span class="wrap-anywhere">{upstreamWaitLine(w)}</span>
          </Act>
        </li>
      ))}
    </ul>
  );
}

/** The task's attachments: one attached by its path on this computer, and a text one read here. */
function Attachments({ projectId, task, took }: Part) {
  const [path, setPath] = useState('');
  const [shown, setShown] = useState<{ id: string; text: string } | null>(null);
  const ids = { projectId, taskId: task.id };
  return (
    <section class="section attachments-more">
      <h2>Attachments</h2>
      <Act
        label="Attach"
        says="Copies the file at this absolute path on this computer onto the task"
        command="attach_file"
        args={() => ({ ...ids, sourcePath: path.trim() })}
        disabled={!path.trim().startsWith('/')}
        onDone={(t: More) => {
          setPath('');
          return took(t);
        }}
      >
        <input aria-label="Path of the file to attach" placeholder="/home/me/notes.txt" value={path} onInput={(e) => setPath(e.currentTarget.value)} />
      </Act>
      {task.attachments.length === 0 && <p class="muted">No attachment yet.</p>}
      <ul class="plain-list">
        {task.attachments.map((a) => (
          <li key={a.id} class="attachment-row">
            <Act<string>
              label="Read it here"
              says={`${a.filename}, ${formatSize(a.size)}`}
              command="read_attachment"
              args={() => ({ ...ids, attachmentId: a.id })}
              disabled={a.size > READABLE_ATTACHMENT}
              onDone={(b64) => {
                const read = attachmentText(base64ToBytes(b64));
                if ('error' in read) {
                  setShown(null);
                  return [read.error];
                }
                setShown({ id: a.id, text: read.text });
                return [];
              }}
            />
            {a.size > READABLE_ATTACHMENT && <p class="muted small">Too large to read here; download it from the task panel.</p>}
            {shown?.id === a.id && (
              <pre class="attachment-text" aria-label={`The text of ${a.filename}`}>
                {shown.text}
              </pre>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

interface ReferenceCandidate {
  label: string;
  projectName: string;
  title: string;
  state: string;
}

/**
 * The upstream projects' recent tasks offered while a reference is typed, and what the typed
 * reference names, read from the program as the person types it.
 */
function UpstreamReference({ projectId, typed }: { projectId: string; typed: string }) {
  const [candidates, setCandidates] = useState<ReferenceCandidate[]>([]);
  const [named, setNamed] = useState<{ text: string; line: string | null } | null>(null);
  useEffect(() => {
    void tryInvoke<ReferenceCandidate[]>('list_reference_candidates', { projectId }).then((r) => 'value' in r && setCandidates(r.value));
  }, [projectId]);
  const text = typed.trim();
  const looksLikeOne = /^[A-Za-z]{2,10}-\d+$/.test(text);
  useEffect(() => {
    if (!looksLikeOne) return;
    let alive = true;
    const timer = setTimeout(() => {
      void tryInvoke<Record<string, UpstreamTaskView>>('resolve_task_references', { projectId, references: [text] }).then((r) => {
        if (!alive) return;
        const v = 'value' in r ? r.value[text] : undefined;
        setNamed({ text, line: v ? `${v.projectKey}-${v.number} ${v.title} (${v.projectName}${v.state ? ', ' + v.state.replace(/_/g, ' ') : ''})` : null });
      });
    }, 200);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [projectId, text, looksLikeOne]);
  return (
    <>
      <datalist id="upstream-candidates">
        {candidates.map((c) => (
          <option key={c.label} value={c.label}>
            {c.title} ({c.projectName})
          </option>
        ))}
      </datalist>
      {looksLikeOne && named?.text === text && (
        <p class={named.line ? 'muted small upstream-named' : 'field-error upstream-named'} aria-live="polite">
          {named.line ?? 'No task of an upstream project is called that.'}
        </p>
      )}
    </>
  );
}

/** The project's worktree actions, run in this task's worktree, with the task's own recent runs. */
function TaskActions({ projectId, taskId }: { projectId: string; taskId: string }) {
  const [actions, setActions] = useState<ProjectAction[] | null>(null);
  const [runs, setRuns] = useState<ActionRun[]>([]);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const load = () =>
      tryInvoke<ProjectAction[]>('task_actions', { projectId }).then((r) => {
        if (!live) return;
        if ('error' in r) setError(r.error);
        else {
          setActions(r.value);
          setError(null);
        }
      });
    void load();
    void tryInvoke<ActionRun[]>('list_task_action_runs', { taskId, limit: 20 }).then((r) => {
      if (live && !('error' in r)) setRuns((now) => r.value.reduce((all, run) => withRun(all, run, 20), now));
    });
    const offUpdated = listen<{ projectId?: string }>('actions://updated', (p) => {
      if (!p?.projectId || p.projectId === projectId) void load();
    });
    const offProgress = listen<{ projectId: string; run: ActionRun }>('actions://progress', (p) => {
      if (p?.run?.taskId === taskId) setRuns((now) => withRun(now, p.run, 20));
    });
    return () => {
      live = false;
      offUpdated();
      offProgress();
    };
  }, [projectId, taskId]);
  return (
    <section class="section task-actions">
      <h2>Actions</h2>
      {error && <p class="refusal small">{error}</p>}
      {actions !== null && actions.length === 0 && (
        <p class="muted small">
          The project has no actions that run in a task's worktree. <a href={href({ view: 'actions', projectId })}>Declare one on the Actions page</a>.
        </p>
      )}
      {actions !== null && actions.length > 0 && (
        <ul class="plain task-action-list">
          {actions.map((a) => (
            <TaskAction
              key={a.id}
              projectId={projectId}
              taskId={taskId}
              action={a}
              latest={runs.find((r) => r.actionId === a.id) ?? null}
              onStarted={(run) => setRuns((now) => withRun(now, run, 20))}
            />
          ))}
        </ul>
      )}
      <p class="muted small">
        <a href={href({ view: 'actions', projectId })}>The Actions page</a> follows a run's output as it comes and answers an interactive one.
      </p>
    </section>
  );
}

function TaskAction(p: { projectId: string; taskId: string; action: ProjectAction; latest: ActionRun | null; onStarted: (run: ActionRun) => void }) {
  const { action, latest } = p;
  const [values, setValues] = useState<Record<string, string>>(() => initialValues(action));
  // Where it would run in this task follows its runs, as on the Actions page.
  const [info, infoError] = useLaunchInfo('task_action_launch_info', { taskId: p.taskId, actionId: action.id }, action, latest);
  return (
    <li class="task-action" data-action-id={action.id}>
      <strong class="action-name">{action.name}</strong>
      {action.description && <span class="muted small"> {action.description}</span>}
      <pre class="action-command">
        <code>{action.command}</code>
      </pre>
      <ParamFields action={action} values={values} onChange={setValues} />
      <LaunchPlace action={action} info={info} error={infoError} inTask />
      <Act<ActionRun>
        label="Run in this task's worktree"
        says=""
        command="run_task_action"
        args={() => ({ projectId: p.projectId, taskId: p.taskId, actionId: action.id, params: launchParams(action, values) })}
        confirm={action.confirm ? `Run "${action.name}" now?` : undefined}
        onDone={(run) => {
          p.onStarted(run);
          return [`Started on ${run.branch ?? 'a detached HEAD'}.`];
        }}
      />
      {latest && (
        <div class={`task-action-run run-${outcomeClass(latest)}`} data-run-id={latest.id}>
          <p class="small">
            Last run here: <span class="run-outcome">{outcomeWords(latest)}</span>
          </p>
          {isRunning(latest) ? (
            <Act<boolean>
              label="Stop"
              says="Ends the command and everything it started"
              danger
              command="stop_action_run"
              args={() => ({ runId: latest.id })}
              onDone={(stopped) => (stopped ? ['Stopping…'] : ['That run has already ended.'])}
            />
          ) : (
            latest.outputTail && (
              <pre class="action-log" tabIndex={0} aria-label="Output">
                {plainLog(latest.outputTail)}
              </pre>
            )
          )}
        </div>
      )}
    </li>
  );
}
