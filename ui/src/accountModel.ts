// The signed-in account in the page's words: the sign-in and sign-up forms checked before a call,
// the lines that say who is signed in and whether the session renews itself, and where this
// computer keeps the tokens. The account never carries a token; nothing here sees one.

export interface Account {
  serverUrl: string;
  userId: string;
  email: string;
  name: string | null;
  signedInAt: number;
  memberSince: number | null;
  features: string[];
  canRenew: boolean;
}

export interface CredentialStoreInfo {
  kind: string;
  description: string;
}

export interface SignInForm {
  serverUrl: string;
  email: string;
  password: string;
  name: string;
}

export type SignInMode = 'signIn' | 'signUp';

/** Why the form cannot be sent yet, or null. The service has the last word on the password. */
export function formProblem(form: SignInForm, mode: SignInMode): string | null {
  const server = form.serverUrl.trim();
  if (server === '') return 'Enter the address of the Calvorine server.';
  if (!/^https?:\/\/[^\s/]+/i.test(server)) return 'The server address starts with http:// or https://.';
  if (!form.email.includes('@')) return 'Enter your email address.';
  if (form.password === '') return 'Enter your password.';
  if (mode === 'signUp' && form.password.length < 4) return 'Choose a password of at least 4 characters.';
  return null;
}

/** The command and its arguments for the form; the password goes exactly as typed. */
export function signInCall(form: SignInForm, mode: SignInMode): { command: string; args: Record<string, unknown> } {
  const base = { serverUrl: form.serverUrl.trim(), email: form.email.trim(), password: form.password };
  if (mode === 'signIn') return { command: 'account_login', args: base };
  const name = form.name.trim();
  return { command: 'account_register', args: name === '' ? base : { ...base, name } };
}

function day(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

/** Who is signed in, where, since when, and whether the session renews itself. */
export function accountLines(a: Account): string[] {
  const who = a.name ? `${a.name} <${a.email}>` : a.email;
  const lines = [`Signed in as ${who} on ${a.serverUrl}.`, `Signed in on this computer ${day(a.signedInAt)}.`];
  if (a.memberSince !== null) lines.push(`Member since ${day(a.memberSince)}.`);
  lines.push(
    a.canRenew
      ? 'The session renews itself before it expires.'
      : 'This session cannot renew itself: sign in again when it expires.',
  );
  if (a.features.includes('cloud_agents')) lines.push('Cloud agents are turned on for this account.');
  return lines;
}

/** Where the tokens are kept, for the settings page. */
export function credentialStoreLine(info: CredentialStoreInfo): string {
  if (info.kind === 'keyring') return `Tokens and keys are kept in ${info.description}.`;
  if (info.kind === 'file') return `No keyring answered: tokens and keys are kept in ${info.description}.`;
  return `Tokens and keys are kept in ${info.description}.`;
}

/** The account's machines are offered here only when cloud starts can be made and the account has both features. */
export function offersMachines(a: Account, cloudStartsAvailable: boolean): boolean {
  return cloudStartsAvailable && a.features.includes('cloud_agents') && a.features.includes('self_hosted_machines');
}
