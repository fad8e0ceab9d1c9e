// A bound project's members and the account's devices in the page's words: one line per member
// (role, former members told apart), the names the presence list shows for user ids, and one line
// per signed-in device (this computer's told apart, its revocation asked about in other words). Pure.

/** One person as the program's member directory shows them. */
export interface MemberDisplay {
  userId: string;
  name: string;
  email: string | null;
  initials: string;
  role: string | null;
  known: boolean;
  former: boolean;
}

/** One device signed in to the account, as the service lists it. */
export interface SignedInDevice {
  id: string;
  label: string | null;
  platform: string;
  createdAt: number;
  lastUsedAt: number | null;
  expiresAt: number;
  current: boolean;
}

export function memberLine(m: MemberDisplay): string {
  const parts = [m.email !== null && m.email !== m.name ? `${m.name} <${m.email}>` : m.name];
  if (m.role !== null && m.role !== '') parts.push(m.role);
  if (m.former) parts.push('no longer a member');
  return parts.join(' · ');
}

/** Only current members can be removed; a former one is kept for the names on old work. */
export function removable(m: MemberDisplay, selfUserId: string | null): boolean {
  return !m.former && m.known && m.userId !== selfUserId;
}

/** User id to display name, for the ids the directory resolved. */
export function namesOf(displays: readonly MemberDisplay[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const d of displays) if (d.known) out[d.userId] = d.name;
  return out;
}

/** The distinct user ids, in first-seen order: what to ask the directory about. */
export function distinctIds(ids: readonly string[]): string[] {
  return [...new Set(ids)];
}

function day(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

export function deviceLine(d: SignedInDevice): string {
  const name = d.label !== null && d.label.trim() !== '' ? d.label : d.platform;
  const used = d.lastUsedAt !== null ? `last used ${day(d.lastUsedAt)}` : 'not used since signing in';
  return `${name}${d.current ? ' (this computer)' : ''} — signed in ${day(d.createdAt)}, ${used}, until ${day(d.expiresAt)}`;
}

/** The question before signing a device out: this computer's own means signing out here too. */
export function revokeQuestion(d: SignedInDevice): string {
  if (d.current) return 'Sign this computer out? Its sync stops and you need to sign in again here.';
  return `Sign ${d.label ?? d.platform} out of the account?`;
}

/** This computer first, then the most recently used. */
export function deviceOrder(devices: readonly SignedInDevice[]): SignedInDevice[] {
  return [...devices].sort(
    (a, b) => Number(b.current) - Number(a.current) || (b.lastUsedAt ?? b.createdAt) - (a.lastUsedAt ?? a.createdAt),
  );
}
