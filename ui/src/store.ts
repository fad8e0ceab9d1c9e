// The open project as the interface holds it: the project record, its tasks by id and its labels,
// kept current from command answers and pushed "task://updated" events (one task refetched per
// event, never the whole project, except after the event stream was broken).
import { failures } from './errors';
import { CommandError, RECONNECTED, invoke, listen } from './ipc';
import { Observable } from './observable';
import type { Label, Project, ProjectUpdated, Task, TaskUpdated } from './types';
import { labelKey } from './util';

// Events that arrive close together are fetched together, each task once; short, since another
// page waits on it to show a change.
const BATCH_MS = 8;

export class ProjectStore extends Observable {
  project: Project | null = null;
  tasks = new Map<string, Task>();
  labels: Label[] = [];
  loaded = false;
  /** Bumped on every change, so views can memoise on it. */
  version = 0;
  /** Bumped when any task's labels or the label list change. */
  labelVersion = 0;

  /** Told of every task a pushed event made the store fetch (an open panel follows its sub-tasks so). */
  readonly fetched = new Set<(task: Task) => void>();

  private pending = new Set<string>();
  private timer: number | undefined;
  private stops: Array<() => void> = [];

  constructor(readonly projectId: string) {
    super();
  }

  /** Subscribes to pushed events and loads everything once; `stop` undoes the subscriptions. */
  start() {
    this.stops.push(
      listen<TaskUpdated>('task://updated', (p) => {
        if (p && p.projectId === this.projectId && typeof p.taskId === 'string') this.refresh(p.taskId);
      }),
      // An agent began or stopped waiting for the person: its card and panel say so.
      listen<{ projectId?: string; taskId?: string }>('session://permission-state', (p) => {
        if (p && p.projectId === this.projectId && typeof p.taskId === 'string') this.refresh(p.taskId);
      }),
      listen<{ projectId?: string }>('project-config://updated', (p) => {
        if (p && p.projectId === this.projectId) void this.loadLabels();
      }),
      // The project's record or its project-wide events (labels) changed; no id: some project did.
      listen<ProjectUpdated>('project://updated', (p) => {
        if (!p || p.projectId === undefined || p.projectId === this.projectId) void this.loadProject();
      }),
      listen(RECONNECTED, () => void this.load()),
    );
    void this.load();
  }

  stop() {
    for (const s of this.stops) s();
    this.stops = [];
    clearTimeout(this.timer);
  }

  async load() {
    const id = this.projectId;
    const [project, tasks] = await Promise.all([
      invoke<Project>('get_project', { projectId: id }).catch((e) => (failures.report(e), null)),
      invoke<Task[]>('list_tasks', { projectId: id }).catch((e) => (failures.report(e), null)),
      this.loadLabels(),
    ]);
    if (project) this.project = project;
    if (tasks) {
      // Sub-tasks fetched for open panels stay; the top level is replaced as listed.
      const next = new Map<string, Task>();
      for (const t of this.tasks.values()) if (t.parentId) next.set(t.id, t);
      for (const t of tasks) next.set(t.id, t);
      this.tasks = next;
    }
    this.loaded = true;
    this.labelVersion++;
    this.bump();
  }

  async loadProject() {
    const [project] = await Promise.all([
      invoke<Project>('get_project', { projectId: this.projectId }).catch((e) => (failures.report(e), null)),
      this.loadLabels(),
    ]);
    if (!project) return;
    this.project = project;
    this.bump();
  }

  async loadLabels() {
    const labels = await invoke<Label[]>('list_labels', { projectId: this.projectId }).catch((e) => {
      failures.report(e);
      return null;
    });
    if (!labels) return;
    this.labels = labels;
    this.labelVersion++;
    this.bump();
  }

  /** Takes a task a command answered with. */
  upsert(task: Task) {
    const old = this.tasks.get(task.id);
    if (old && old.updatedAt > task.updatedAt) return;  // an older answer overtaken by an event
    this.tasks = new Map(this.tasks).set(task.id, task);
    if (!old || old.labels.join('\n') !== task.labels.join('\n')) this.labelVersion++;
    this.bump();
  }

  remove(taskId: string) {
    if (!this.tasks.has(taskId)) return;
    const next = new Map(this.tasks);
    next.delete(taskId);
    this.tasks = next;
    this.bump();
  }

  /** Fetches one task again (soon, batched with others). */
  refresh(taskId: string) {
    this.pending.add(taskId);
    if (this.timer === undefined) this.timer = window.setTimeout(() => void this.flush(), BATCH_MS);
  }

  private async flush() {
    this.timer = undefined;
    const ids = [...this.pending];
    this.pending.clear();
    // Every answer of the batch is taken in one go: one copy of the task map and one redraw of the
    // board per batch, not one per task, so a stream of changes from elsewhere keeps the page's
    // thread free.
    const answers = await Promise.allSettled(ids.map((taskId) => invoke<Task>('get_task', { projectId: this.projectId, taskId })));
    const fresh: Task[] = [];
    answers.forEach((a, i) => {
      if (a.status === 'fulfilled') fresh.push(a.value);
      else if (a.reason instanceof CommandError && a.reason.message.startsWith('task not found')) this.remove(ids[i]);
      else failures.report(a.reason);
    });
    if (fresh.length === 0) return;
    const olds = fresh.map((t) => this.tasks.get(t.id));
    this.upsertMany(fresh);
    fresh.forEach((t, i) => {
      const old = olds[i];
      // A new or moved sub-task changes its parents' counts of children.
      if (t.parentId && old?.parentId !== t.parentId && this.tasks.has(t.parentId)) this.refresh(t.parentId);
      if (old?.parentId && old.parentId !== t.parentId && this.tasks.has(old.parentId)) this.refresh(old.parentId);
      for (const f of [...this.fetched]) f(t);
    });
  }

  /** Takes several tasks at once (answers of one batch), with one change told. */
  private upsertMany(tasks: Task[]) {
    let next: Map<string, Task> | null = null;
    for (const task of tasks) {
      const old = (next ?? this.tasks).get(task.id);
      if (old && old.updatedAt > task.updatedAt) continue;  // an older answer overtaken by an event
      next ??= new Map(this.tasks);
      next.set(task.id, task);
      if (!old || old.labels.join('\n') !== task.labels.join('\n')) this.labelVersion++;
    }
    if (next === null) return;
    this.tasks = next;
    this.bump();
  }

  /** Runs a command that answers the changed task and takes the answer; a refusal is answered, not reported. */
  async tryApply(command: string, args: Record<string, unknown>): Promise<{ task: Task } | { error: string }> {
    try {
      const task = await invoke<Task>(command, { projectId: this.projectId, ...args });
      this.upsert(task);
      return { task };
    } catch (e) {
      return { error: e instanceof Error ? e.message : String(e) };
    }
  }

  /** Runs a command that answers the changed task, and takes the answer. */
  async apply(command: string, args: Record<string, unknown>): Promise<Task | undefined> {
    try {
      const task = await invoke<Task>(command, { projectId: this.projectId, ...args });
      this.upsert(task);
      return task;
    } catch (e) {
      failures.report(e);
      return undefined;
    }
  }

  /** A rename moves the label on every task that carries it; the command reports only how many. */
  renameLabelLocally(oldName: string, newName: string) {
    const key = labelKey(oldName);
    let touched = false;
    const next = new Map(this.tasks);
    for (const t of this.tasks.values()) {
      if (!t.labels.some((l) => labelKey(l) === key)) continue;
      next.set(t.id, { ...t, labels: t.labels.map((l) => (labelKey(l) === key ? newName : l)) });
      touched = true;
    }
    if (touched) this.tasks = next;
    this.labelVersion++;
    this.bump();
  }

  labelByKey(): Map<string, Label> {
    return new Map(this.labels.map((l) => [labelKey(l.name), l]));
  }

  findByNumber(n: number): Task | undefined {
    for (const t of this.tasks.values()) if (t.number === n) return t;
    return undefined;
  }

  private bump() {
    this.version++;
    this.changed();
  }
}
