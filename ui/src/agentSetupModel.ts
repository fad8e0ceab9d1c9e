// What the project's agent-program settings say in the page's words: which program and model a task
// that names none runs, each program's install, sign-in and quota, and the saved configurations of
// one program. Pure; the settings page and the task's controls call it on the page's thread.

export interface SetupRow {
  id: string;
  name: string;
  installed?: boolean;
  version?: string | null;
  installHint?: string;
  installMethods?: { id: string; label: string; command?: string }[];
  credentials?: { signedIn?: boolean | null; detail?: string; plan?: string | null };
  isDefault?: boolean;
  selected?: boolean;
}

export interface QuotaWindowRow {
  label?: string;
  usedPercent?: number;
  resetsAt?: number | null;
}

export interface QuotaRow {
  id: string;
  name?: string;
  quota?: { windows?: QuotaWindowRow[]; plan?: string | null; note?: string | null } | null;
  probeCost?: string | null;
  config?: string | null;
}

export interface AgentConfigRow {
  name: string;
  harness: string;
  home?: string | null;
  env?: { name: string; value: string }[];
  lastUsedAt?: number | null;
}

const nameOf = (rows: SetupRow[], id: string) => rows.find((r) => r.id === id)?.name ?? id;

/** The program a task that names none runs: the project's choice, else this machine's default. */
export function effectiveProgram(rows: SetupRow[], chosen: string): { id: string; name: string; chosen: boolean } | null {
  const id = chosen.trim();
  if (id !== '') return { id, name: nameOf(rows, id), chosen: true };
  const fallback = rows.find((r) => r.isDefault === true);
  return fallback ? { id: fallback.id, name: fallback.name, chosen: false } : null;
}

/** The sentence under the project's program choice. */
export function programLine(rows: SetupRow[], chosen: string): string {
  const p = effectiveProgram(rows, chosen);
  if (!p) return 'No agent program is installed; install one below.';
  if (!p.chosen) return `None chosen: tasks that name no program run ${p.name}, this machine's default.`;
  const row = rows.find((r) => r.id === p.id);
  if (row && row.installed === false) return `Tasks that name no program run ${p.name}, which is not installed here.`;
  return `Tasks that name no program run ${p.name}.`;
}

/** The sentence under the project's model choice. */
export function modelLine(model: string, programName: string | null): string {
  const m = model.trim();
  if (m !== '') return `Tasks that name no model use ${m}.`;
  return programName ? `None chosen: tasks use ${programName}'s own default model.` : 'None chosen: tasks use the program\u2019s own default model.';
}

/** Installed with its version, or how to install it. */
export function installLine(row: SetupRow): string {
  if (row.installed) return row.version ? `Installed (${row.version})` : 'Installed';
  return row.installHint ? `Not installed: ${row.installHint}` : 'Not installed';
}

export function signInLine(row: SetupRow): string {
  const c = row.credentials ?? {};
  const plan = c.plan ? ` (${c.plan})` : '';
  if (c.signedIn === true) return `Signed in${plan}`;
  if (c.signedIn === false) return c.detail ? `Not signed in: ${c.detail}` : 'Not signed in';
  return c.detail ? `Sign-in not known: ${c.detail}` : 'Sign-in not known';
}

const clock = (ms: number) => new Date(ms).toISOString().slice(0, 16).replace('T', ' ') + ' UTC';

/** One line per limit window, "5-hour: 42% used, resets 2026-01-01 14:00 UTC"; a note when none is known. */
export function quotaLines(q: QuotaRow | null | undefined): string[] {
  const windows = q?.quota?.windows ?? [];
  if (!q?.quota) return [q?.probeCost ? `No reading yet; asking costs ${q.probeCost}.` : 'No reading yet.'];
  const lines = windows.map((w) => {
    const used = `${Math.round(Number(w.usedPercent ?? 0))}% used`;
    const reset = typeof w.resetsAt === 'number' && w.resetsAt > 0 ? `, resets ${clock(w.resetsAt)}` : '';
    return `${w.label || 'Limit'}: ${used}${reset}`;
  });
  if (q.quota.note) lines.push(q.quota.note);
  return lines.length > 0 ? lines : ['No limits reported.'];
}

/** The saved configurations of one program, in the order the program keeps them. */
export function configsOf(configs: AgentConfigRow[], harness: string): AgentConfigRow[] {
  return configs.filter((c) => c.harness === harness);
}

/** Why a configuration cannot be saved under this name, or null; names compare ignoring case. */
export function configNameError(name: string, harness: string, configs: AgentConfigRow[], renaming?: string): string | null {
  const n = name.trim();
  if (n === '') return 'A configuration needs a name.';
  if (harness.trim() === '') return 'Choose the agent program the configuration is for.';
  const clash = configs.find(
    (c) => c.harness === harness && c.name.toLowerCase() === n.toLowerCase() && c.name.toLowerCase() !== (renaming ?? '').toLowerCase(),
  );
  return clash && renaming !== undefined ? `${harness} already has a configuration named ${clash.name}.` : null;
}
