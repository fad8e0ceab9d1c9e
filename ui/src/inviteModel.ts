// Invitations into a cloud project in the page's words: what a project has sent, what waits for the
// signed-in account, and what a pasted link would do when accepted. Pure; the settings sections call
// the commands around it.

/** An invitation a project has sent and that is not used yet ("project_invites"). */
export interface OutstandingInvite {
  id: string;
  email: string;
  invitedByEmail: string;
  invitedByName: string | null;
  createdAt: number;
  expiresAt: number;
}

/** A freshly made invitation ("project_invite_create"); its token is only inside the link. */
export interface InviteLink {
  id: string;
  email: string;
  expiresAt: number;
  link: string;
}

/** An invitation waiting for the signed-in account ("account_pending_invites"). */
export interface PendingInvite {
  id: string;
  token: string;
  link: string;
  cloudProjectId: string;
  projectName: string;
  projectKey: string;
  invitedByEmail: string;
  invitedByName: string | null;
  expiresAt: number;
  alreadyJoinedAs: string | null;
  keyHeldBy: string | null;
}

/** What a pasted link would do ("preview_invite"). */
export interface InvitePreview {
  invite: PendingInvite | null;
  problem: string | null;
  otherServer: string | null;
}

const DAY_MS = 24 * 60 * 60 * 1000;

/** "in 3 days", "in less than a day", or "expired" by the clock `now`. */
export function expiresIn(expiresAt: number, now: number): string {
  const left = expiresAt - now;
  if (left <= 0) return 'expired';
  if (left < DAY_MS) return 'expires in less than a day';
  const days = Math.floor(left / DAY_MS);
  return `expires in ${days} day${days === 1 ? '' : 's'}`;
}

function inviter(name: string | null, email: string): string {
  return name && name.trim() !== '' ? `${name} (${email})` : email;
}

/** One line of a project's sent invitations. */
export function outstandingLine(i: OutstandingInvite, now: number): string {
  return `${i.email} · invited by ${inviter(i.invitedByName, i.invitedByEmail)} · ${expiresIn(i.expiresAt, now)}`;
}

/** The lines after an invitation was made: who it is for and that the link is to be passed on. */
export function createdLines(l: InviteLink, now: number): string[] {
  return [`Invited ${l.email} (${expiresIn(l.expiresAt, now)}). Send them this link:`, l.link];
}

/** What accepting a waiting invitation would do here. */
export function pendingLines(i: PendingInvite, now: number): string[] {
  const lines = [
    `${inviter(i.invitedByName, i.invitedByEmail)} invited you to ${i.projectName} (${i.projectKey}) · ${expiresIn(i.expiresAt, now)}.`,
  ];
  if (i.alreadyJoinedAs !== null) lines.push(`You already have it here as ${i.alreadyJoinedAs}; accepting syncs into that project.`);
  else if (i.keyHeldBy !== null) lines.push(`${i.keyHeldBy} already uses the key ${i.projectKey} here, so the joined project gets another key.`);
  else lines.push('Accepting makes a new project here that syncs with it.');
  return lines;
}

/** The preview of a pasted link: its problem, or what accepting it would do. */
export function previewLines(p: InvitePreview, now: number): string[] {
  if (p.problem !== null) return [p.problem];
  if (p.invite !== null) return pendingLines(p.invite, now);
  return [];
}

/** Whether the preview leaves something to accept. */
export function canAccept(p: InvitePreview | null): boolean {
  return p !== null && p.invite !== null && p.problem === null;
}
