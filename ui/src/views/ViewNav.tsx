// The navigation between a project's pages and a task's pages, with the keys that reach each
// ("g" then the letter, handled by the app).
import { PROJECT_KEYS, TASK_KEYS } from '../menuViews';
import { attempt } from '../errors';
import { openWindow } from '../ipc';
import { href, parseRoute, type Route } from '../router';

/** Shows a route: the terminal in a window of its own, every other page in this one. */
export function show(route: Route) {
  if (route.view === 'terminal') void attempt(openWindow(href(route), `terminal-${route.taskId}`));
  else location.hash = href(route);
}

function Entry({ route, label, keyName, current }: { route: Route | null; label: string; keyName: string; current: boolean }) {
  if (!route) return null;
  const own = route.view === 'terminal';
  return (
    <a
      href={href(route)}
      class={current ? 'current' : ''}
      aria-current={current ? 'page' : undefined}
      title={own ? `Opens in its own window (g then ${keyName})` : `g then ${keyName}`}
      target={own ? `terminal-${route.view === 'terminal' ? route.taskId : ''}` : undefined}
      onClick={(e) => {
        if (!own) return;
        e.preventDefault();
        show(route);
      }}
    >
      {label}
    </a>
  );
}

/** The project's pages; `current` is the one shown. */
export function ProjectNav({ projectId, current, back = true }: { projectId: string; current: string; back?: boolean }) {
  const names: Record<string, string> = { b: 'board', r: 'reviews', c: 'chat', t: 'triggers', A: 'actions', f: 'free-agents', l: 'templates', i: 'imports', H: 'house-rules', e: 'settings', C: 'circuits', M: 'code-map', I: 'initiatives' };
  // From a task's review the code map opens on that task's change.
  const at = parseRoute(location.hash);
  const reviewed = at.view === 'reviews' ? at.taskId : null;
  return (
    <nav class="view-nav" aria-label="Project pages">
      {back && (
        <a class="back" href={href({ view: 'projects' })}>
          ← Projects
        </a>
      )}
      {PROJECT_KEYS.map((k) => (
        <Entry key={k.key} route={k.to({ projectId, taskId: k.key === 'M' ? reviewed : null })} label={k.label} keyName={k.key} current={names[k.key] === current} />
      ))}
      <a href={href({ view: 'agents' })} title="g then a">
        Agents
      </a>
      <a href={href({ view: 'disk' })} title="g then d">
        Workspaces on disk
      </a>
      <a href={href({ view: 'inbox' })} title="g then u">
        Inbox
      </a>
      <a href={href({ view: 'app-settings' })} title="g then S">
        All settings
      </a>
    </nav>
  );
}

/** The task's pages, for the task panel's header and the task's own pages. */
export function TaskNav({ projectId, taskId, current = '' }: { projectId: string; taskId: string; current?: string }) {
  const names: Record<string, string> = { v: 'reviews', w: 'workspace', s: 'sessions', m: 'commits', p: 'plan', h: 'helpers', o: 'terminal', x: 'more', E: 'editor' };
  return (
    <nav class="task-nav" aria-label="Task pages">
      {TASK_KEYS.map((k) => (
        <Entry key={k.key} route={k.to({ projectId, taskId })} label={k.label} keyName={k.key} current={names[k.key] === current} />
      ))}
      {/* The project's "g then M" reaches this too while a task is open. */}
      <Entry route={{ view: 'code-map', projectId, repo: null, taskId }} label="Code map" keyName="M" current={current === 'code-map'} />
    </nav>
  );
}
