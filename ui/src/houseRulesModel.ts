// What the house-rule page shows and sends: a rule's scope in words, the checks on an edit before
// it is sent, the rule as sent back for accepting, dismissing or editing, and the repositories whose
// file can take rules (those of the rules that fire in one repository alone). Pure.

export type HouseRuleStatus = 'candidate' | 'accepted' | 'dismissed';

export interface HouseRule {
  id: string;
  text: string;
  repos: string[];
  paths: string[];
  status: HouseRuleStatus;
  home: 'prompt' | 'repo';
  audience: 'agents' | 'steward';
  evidence: string;
  position: number;
  createdAt: number;
  updatedAt: number;
}

export interface HouseRuleRow extends HouseRule {
  stale: boolean;
}

/** The longest rule text the program keeps, in characters. */
export const MAX_RULE_CHARS = 500;

export const STATUS_GROUPS: readonly { status: HouseRuleStatus; title: string }[] = [
  { status: 'candidate', title: 'Candidates' },
  { status: 'accepted', title: 'Accepted' },
  { status: 'dismissed', title: 'Dismissed' },
];

/** A repository's name as rules use it: the last component of its path, or "repo". */
export function repoName(path: string): string {
  const parts = path.split('/').filter((p) => p !== '' && p !== '.');
  const last = parts.at(-1);
  return last === undefined || last === '..' ? 'repo' : last;
}

/** Names or paths typed as a list: split at commas and line breaks, trimmed, each once. */
export function parseList(text: string): string[] {
  const out: string[] = [];
  for (const part of text.split(/[,\n]/)) {
    const t = part.trim();
    if (t !== '' && !out.includes(t)) out.push(t);
  }
  return out;
}

/** What is wrong with a rule's text before it is sent, in the page's words; null when nothing is. */
export function textProblem(text: string): string | null {
  const t = text.trim();
  if (t === '') return 'Give the rule its text.';
  const chars = [...t].length;
  if (chars > MAX_RULE_CHARS) return `A rule has ${MAX_RULE_CHARS} characters at most; this one has ${chars}.`;
  return null;
}

/** Where a rule applies, in words, and what has gone from disk. */
export function scopeLine(rule: HouseRuleRow): string {
  const where = rule.audience === 'steward' ? 'For the Steward' : rule.repos.length > 0 ? `In ${rule.repos.join(', ')}` : 'In every repository';
  const under = rule.paths.length > 0 ? `, under ${rule.paths.join(', ')}` : '';
  const home = rule.home === 'repo' ? '; written into the repository\u2019s file' : '';
  const stale = rule.stale ? ' — stale: its repository or paths are gone' : '';
  return `${where}${under}${home}${stale}`;
}

/** The rule without the listing's own flag, as the commands take it. */
export function asRule(row: HouseRuleRow | HouseRule): HouseRule {
  const { id, text, repos, paths, status, home, audience, evidence, position, createdAt, updatedAt } = row;
  return { id, text, repos, paths, status, home, audience, evidence, position, createdAt, updatedAt };
}

export function withStatus(row: HouseRuleRow | HouseRule, status: HouseRuleStatus): HouseRule {
  return { ...asRule(row), status };
}

/** An edit of the text and scope; everything else stays as it was. */
export function edited(row: HouseRuleRow | HouseRule, draft: { text: string; repos: string; paths: string }): HouseRule {
  return { ...asRule(row), text: draft.text.trim(), repos: parseList(draft.repos), paths: parseList(draft.paths) };
}

/** A rule written by hand: accepted at once, since the person wrote it. */
export function newRule(id: string, draft: { text: string; repos: string; paths: string }): HouseRule {
  return edited(
    { id, text: '', repos: [], paths: [], status: 'accepted', home: 'prompt', audience: 'agents', evidence: '', position: 0, createdAt: 0, updatedAt: 0 },
    draft,
  );
}

/**
 * The repositories whose file can take rules, with how many would go: accepted rules for the
 * agents that fire in that repository alone (names the project does not have are not counted).
 */
export function writableRepos(rules: readonly HouseRule[], repoNames: readonly string[]): { repo: string; rules: number }[] {
  return repoNames
    .map((repo) => ({
      repo,
      rules: rules.filter((r) => {
        if (r.status !== 'accepted' || r.audience !== 'agents') return false;
        const fires = r.repos.length > 0 ? r.repos.filter((n) => repoNames.includes(n)) : [...repoNames];
        return fires.length === 1 && fires[0] === repo;
      }).length,
    }))
    .filter((r) => r.rules > 0);
}
