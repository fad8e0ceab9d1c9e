// Who else is on the open task's cloud project: the people the live channel reports, each with
// the task they have open, and this person's own presence told to the others while the task is
// open. Shows nothing for a project no live channel carries.
import { useEffect, useState } from 'preact/hooks';
import { invoke, listen, tryInvoke } from '../ipc';
import { useObservable } from '../observable';
import type { ProjectStore } from '../store';
import { presenceView, rosterFromEvent, type PresenceSnapshot } from '../presenceModel';
import { distinctIds, namesOf, type MemberDisplay } from '../membersModel';

/** How often the channel's state is asked again; rosters come as events. */
const CHANNEL_POLL_MS = 5_000;

export function PresenceList({ store, taskId }: { store: ProjectStore; taskId: string }) {
  useObservable(store);
  const projectId = store.projectId;
  const [snapshot, setSnapshot] = useState<PresenceSnapshot | null>(null);

  useEffect(() => {
    let alive = true;
    const refresh = async () => {
      try {
        const s = await invoke<PresenceSnapshot>('presence_snapshot', { projectId });
        if (alive) setSnapshot(s);
      } catch {
        // A failed read keeps what was shown; the next one tries again.
      }
    };
    void refresh();
    const timer = window.setInterval(() => void refresh(), CHANNEL_POLL_MS);
    const off = listen('presence://updated', (p) => {
      const members = rosterFromEvent(p, projectId);
      if (members !== null) setSnapshot((old) => (old === null ? old : { ...old, members }));
    });
    return () => {
      alive = false;
      window.clearInterval(timer);
      off();
    };
  }, [projectId]);

  useEffect(() => {
    // Told when the task opens and again, with no task, when it closes.
    void invoke('announce_presence', { projectId, taskId }).catch(() => undefined);
    return () => void invoke('announce_presence', { projectId }).catch(() => undefined);
  }, [projectId, taskId]);

  // The people are named from the members directory this computer keeps (no network); an id it
  // does not know keeps its short form.
  const [names, setNames] = useState<Record<string, string>>({});
  const ids = distinctIds(snapshot?.members.map((m) => m.userId) ?? []);
  const idsKey = ids.join('\n');
  useEffect(() => {
    if (ids.length === 0) return;
    let alive = true;
    void tryInvoke<MemberDisplay[]>('resolve_project_members', { projectId, userIds: ids }).then((r) => {
      if (alive && 'value' in r) setNames(namesOf(r.value));
    });
    return () => {
      alive = false;
    };
  }, [projectId, idsKey]);

  const titles: Record<string, string> = {};
  for (const [id, t] of store.tasks) titles[id] = t.title;
  const view = presenceView(snapshot, taskId, names, titles);
  if (view.channel === null) return null;
  return (
    <section class="presence-list" aria-label="Who is here">
      <span class={`presence-channel presence-${view.channel.tone}`} role="status">
        {view.channel.text}
      </span>
      <ul>
        {view.lines.map((l) => (
          <li key={l.key} class={l.here ? 'presence-here' : undefined} data-self={l.self ? 'true' : undefined}>
            <span class="presence-who">{l.who}</span>
            {l.where && <span class="presence-where"> {l.where}</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}
