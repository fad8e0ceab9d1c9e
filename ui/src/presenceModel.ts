// Who else is on a cloud project right now, as the task panel's presence list shows it: the
// program's "presence_snapshot" answer and its "presence://updated" events read into one line per
// person (this machine's own entry told apart), and the live channel's state in words. Pure.

export interface PresenceMember {
  userId: string;
  deviceId?: string;
  taskId?: string;
  editing?: string;
  since: number;
}

export type PresenceChannel =
  | { state: 'off' }
  | { state: 'connecting' }
  | { state: 'live' }
  | { state: 'refused'; status: number }
  | { state: 'unreachable'; message: string }
  | { state: 'failed'; message: string };

export interface PresenceSnapshot {
  members: PresenceMember[];
  selfUserId: string | null;
  selfDeviceId: string | null;
  clockSkewMs: number | null;
  channel: PresenceChannel;
}

export interface PresenceLine {
  key: string;
  who: string;
  /** What the person has open, in words; empty when nothing. */
  where: string;
  /** The person's task is the one shown beside the list. */
  here: boolean;
  self: boolean;
}

export interface PresenceView {
  /** Null when the project has no live channel at all: the list then shows nothing. */
  channel: { tone: 'live' | 'waiting' | 'down'; text: string } | null;
  lines: PresenceLine[];
}

/** The members of a "presence://updated" for this project, or null when it is not for it. */
export function rosterFromEvent(payload: unknown, projectId: string): PresenceMember[] | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as { projectId?: unknown; members?: unknown };
  if (p.projectId !== projectId || !Array.isArray(p.members)) return null;
  const out: PresenceMember[] = [];
  for (const m of p.members) {
    if (typeof m !== 'object' || m === null || typeof (m as PresenceMember).userId !== 'string') return null;
    out.push(m as PresenceMember);
  }
  return out;
}

function channelWords(c: PresenceChannel): PresenceView['channel'] {
  switch (c.state) {
    case 'off':
      return null;
    case 'live':
      return { tone: 'live', text: 'Live' };
    case 'connecting':
      return { tone: 'waiting', text: 'Connecting…' };
    case 'refused':
      return { tone: 'down', text: `Live updates refused (${c.status}); syncing every few seconds` };
    case 'unreachable':
      return { tone: 'down', text: `Live updates unreachable: ${c.message}` };
    case 'failed':
      return { tone: 'down', text: `Live updates stopped: ${c.message}` };
  }
}

function shortId(id: string): string {
  return id.length > 8 ? id.slice(0, 8) : id;
}

/**
 * One line per member, this machine's own first, then by name. `names` maps user ids to what the
 * project's members directory calls them; `taskTitles` the task ids the page knows.
 */
export function presenceView(
  snapshot: PresenceSnapshot | null,
  currentTaskId: string | null,
  names: Record<string, string> = {},
  taskTitles: Record<string, string> = {},
): PresenceView {
  if (snapshot === null) return { channel: null, lines: [] };
  const lines: PresenceLine[] = snapshot.members.map((m, i) => {
    const self =
      snapshot.selfUserId !== null &&
      m.userId === snapshot.selfUserId &&
      (snapshot.selfDeviceId === null || m.deviceId === undefined || m.deviceId === snapshot.selfDeviceId);
    const name = names[m.userId] ?? shortId(m.userId);
    let where = '';
    if (m.taskId !== undefined) {
      const title = taskTitles[m.taskId];
      where = title !== undefined ? `on “${title}”` : 'on another task';
      if (m.editing !== undefined && m.editing !== '') where += `, editing ${m.editing}`;
    }
    return {
      key: `${m.userId}/${m.deviceId ?? ''}/${i}`,
      who: self ? `${name} (you)` : name,
      where,
      here: currentTaskId !== null && m.taskId === currentTaskId,
      self,
    };
  });
  lines.sort((a, b) => Number(b.self) - Number(a.self) || a.who.localeCompare(b.who));
  return { channel: channelWords(snapshot.channel), lines };
}
