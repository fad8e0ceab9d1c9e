// A repository's environment and provisioning as the settings form edits them: variables as
// NAME=value lines, paths one a line, checks as "name: command" lines (with an optional
// " [timeout 120s]"), read back into what the program stores. The program does the checking; the
// form only says which line it could not read.

export interface EnvVar {
  name: string;
  value: string;
}

export interface RepoCheck {
  name: string;
  command: string;
  timeoutSecs?: number;
}

export interface RepoProvisioning {
  setupCommand?: string;
  cleanupCommand?: string;
  linkPaths: string[];
  copyPaths: string[];
  checks: RepoCheck[];
}

export type Parsed<T> = { value: T } | { error: string };

export const envText = (env: EnvVar[]): string => env.map((v) => `${v.name}=${v.value}`).join('\n');

/** Values are kept as typed, spaces and all; blank lines are skipped. */
export function parseEnv(text: string): Parsed<EnvVar[]> {
  const out: EnvVar[] = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].replace(/\r$/, '');
    if (line.trim() === '') continue;
    const eq = line.indexOf('=');
    if (eq < 0) return { error: `line ${i + 1} has no "=": write NAME=value` };
    out.push({ name: line.slice(0, eq), value: line.slice(eq + 1) });
  }
  return { value: out };
}

export const pathsText = (paths: string[]): string => paths.join('\n');
export const parsePaths = (text: string): string[] => text.split('\n').map((p) => p.trim()).filter((p) => p !== '');

const TIMEOUT = /\s*\[timeout (\d+)s\]\s*$/;

export const checksText = (checks: RepoCheck[]): string =>
  checks.map((c) => `${c.name}: ${c.command}${c.timeoutSecs !== undefined ? ` [timeout ${c.timeoutSecs}s]` : ''}`).join('\n');

export function parseChecks(text: string): Parsed<RepoCheck[]> {
  const out: RepoCheck[] = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    let line = lines[i].replace(/\r$/, '');
    if (line.trim() === '') continue;
    const colon = line.indexOf(':');
    if (colon < 0) return { error: `line ${i + 1} has no ":": write name: command` };
    let timeoutSecs: number | undefined;
    const t = TIMEOUT.exec(line);
    if (t) {
      timeoutSecs = Number(t[1]);
      line = line.slice(0, t.index);
    }
    const check: RepoCheck = { name: line.slice(0, colon).trim(), command: line.slice(colon + 1).trim() };
    if (timeoutSecs !== undefined) check.timeoutSecs = timeoutSecs;
    out.push(check);
  }
  return { value: out };
}

/** A blank command is left out, as the program stores it. */
export function provisioningOf(setup: string, cleanup: string, links: string, copies: string, checks: RepoCheck[]): RepoProvisioning {
  const p: RepoProvisioning = { linkPaths: parsePaths(links), copyPaths: parsePaths(copies), checks };
  if (setup.trim() !== '') p.setupCommand = setup;
  if (cleanup.trim() !== '') p.cleanupCommand = cleanup;
  return p;
}
