// What the page makes of the AI assists' answers: a change's explanation in paragraphs, a file's
// notes as lines with their regions, a tool call's assessment in one line. Pure; no page.

export interface DiffNote {
  startLine: number;
  endLine: number;
  note: string;
  risk: boolean;
}

export interface ToolAssessment {
  rating: number | null;
  summary: string;
}

/** The explanation's paragraphs, blank lines between them dropped. */
export function paragraphs(text: string): string[] {
  return text
    .split(/\n\s*\n/)
    .map((p) => p.trim())
    .filter((p) => p.length > 0);
}

/** One line per note, its region first; a risk says so. No notes: one line that says so. */
export function noteLines(notes: DiffNote[]): string[] {
  if (notes.length === 0) return ['No notes: the model found nothing here worth a note.'];
  return notes.map((n) => {
    const where = n.startLine === n.endLine ? `Line ${n.startLine}` : `Lines ${n.startLine}–${n.endLine}`;
    return `${where}${n.risk ? ' (risk)' : ''}: ${n.note}`;
  });
}

/** "Safety 9 of 10: …", or the summary alone when the model gave no rating. */
export function assessmentLine(a: ToolAssessment): string {
  return a.rating === null ? a.summary : `Safety ${a.rating} of 10: ${a.summary}`;
}

export interface LabelSuggestion {
  name: string;
  probability: number;
}

/** What the judgement service offers for a task being written; `diagnostics` is not shown. */
export interface TaskSuggestions {
  labels: LabelSuggestion[];
  initiative: string | null;
  initiativeConfidence: number | null;
  priority: string | null;
  priorityConfidence: number | null;
  [key: string]: unknown;
}

const percent = (c: number | null | undefined) => (typeof c === 'number' ? ` (${Math.round(c * 100)}%)` : '');

/** One line per kind of offer; nothing offered (or no key set): one line that says so. */
export function suggestionLines(s: TaskSuggestions): string[] {
  const lines: string[] = [];
  const labels = Array.isArray(s.labels) ? s.labels : [];
  if (labels.length > 0) lines.push(`Labels: ${labels.map((l) => `${l.name}${percent(l.probability)}`).join(', ')}`);
  if (s.initiative) lines.push(`Initiative: ${s.initiative}${percent(s.initiativeConfidence)}`);
  if (s.priority) lines.push(`Priority: ${s.priority}${percent(s.priorityConfidence)}`);
  if (lines.length === 0) lines.push('No suggestions for this task (none stood out, or no judgement-service key is set).');
  return lines;
}

export interface FollowUpDraft {
  title: string;
  description: string;
  draftedByAi: boolean;
}

/** The draft's title, its description's paragraphs, and who wrote it. */
export function draftLines(d: FollowUpDraft): string[] {
  return [
    `Title: ${d.title}`,
    ...paragraphs(d.description),
    d.draftedByAi ? 'Drafted by the model; nothing is filed until you file it.' : 'A plain draft (the model was not asked or gave nothing usable).',
  ];
}

export interface HouseRuleCandidate {
  id: string;
  text: string;
  repos: string[];
  paths: string[];
  evidence: string;
  [key: string]: unknown;
}

export interface DerivedRules {
  candidates: HouseRuleCandidate[];
  findings: number;
  checkFailures: number;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** What the derivation read, then one line per new candidate with its scope and evidence. */
export function derivedRuleLines(d: DerivedRules): string[] {
  const read = `Read ${plural(d.findings, 'review finding', 'review findings')} and ${plural(d.checkFailures, 'failing check', 'failing checks')}.`;
  if (d.candidates.length === 0) return [read, 'No new candidate rules: nothing recurred often enough to propose.'];
  return [
    read,
    ...d.candidates.map((r) => {
      const scope = [...r.repos, ...r.paths].join(', ');
      return `${r.text}${scope ? ` [${scope}]` : ''}${r.evidence ? ` — ${r.evidence}` : ''}`;
    }),
  ];
}

export interface AiModel {
  id: string;
  displayName: string;
}

export interface ModelCatalog {
  harness: string | null;
  provider: 'anthropic' | 'openai';
  models: AiModel[];
  fetchedAt: number | null;
  error: string | null;
}

/** The catalogue's program for a chosen agent program row: claude, codex or pi; none for others. */
export function catalogueHarness(id: string | undefined): 'claude' | 'codex' | 'pi' | null {
  const key = (id ?? '').trim().toLowerCase();
  return key === 'claude' || key === 'codex' || key === 'pi' ? key : null;
}

/**
 * The model picker's offers: the program's own aliases first, then the catalogue's models not
 * already offered, each once, in order.
 */
export function modelOffers(aliases: { id: string; label: string }[], catalog: ModelCatalog | null): { id: string; label: string }[] {
  const out: { id: string; label: string }[] = [];
  const seen = new Set<string>();
  for (const a of aliases) {
    if (seen.has(a.id)) continue;
    seen.add(a.id);
    out.push(a);
  }
  for (const m of catalog?.models ?? []) {
    if (seen.has(m.id)) continue;
    seen.add(m.id);
    out.push({ id: m.id, label: m.displayName });
  }
  return out;
}

/**
 * What a "models://updated" event means for a picker showing `harness`'s catalogue: the new
 * catalogue when the event is about that program and reads as one, else null (keep what is shown).
 */
export function catalogueUpdate(harness: string | null, payload: unknown): ModelCatalog | null {
  if (harness === null || typeof payload !== 'object' || payload === null) return null;
  const c = payload as Partial<ModelCatalog>;
  if (c.harness !== harness || !Array.isArray(c.models)) return null;
  const models = c.models.filter((m): m is AiModel => typeof m?.id === 'string' && typeof m?.displayName === 'string');
  return {
    harness,
    provider: c.provider === 'openai' ? 'openai' : 'anthropic',
    models,
    fetchedAt: typeof c.fetchedAt === 'number' ? c.fetchedAt : null,
    error: typeof c.error === 'string' ? c.error : null,
  };
}
