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
