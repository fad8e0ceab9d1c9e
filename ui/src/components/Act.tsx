// A control that runs one command and shows what came of it right beside itself: the refusal in
// the program's words, or the lines the caller makes of the answer. Acts that lose work ask first.
// A refusal lasts until the next act is pressed (which answers for itself), or until the person
// turns to something else: one refusal on show at a time, the newest.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { tryInvoke } from '../ipc';
import { Refusal } from './Refusal';

export interface ActProps<T> {
  label: string;
  /** What the act does, for the title and for screen readers. */
  says: string;
  command: string;
  args: () => Record<string, unknown>;
  /** Lines to show after it answered; none keeps the note empty. */
  onDone?: (value: T) => string[] | void;
  /** When set, the first press asks this question and only "Yes" runs the command. */
  confirm?: string;
  /** Called on a refusal, so a choice the program refused does not stay on show. */
  onRefused?: () => void;
  /** What the control wants, shown under a refusal (the form of a reference, say). */
  refusalHint?: string;
  /** The refusal as this control reads it, where the program's sentence points at what only the caller knows of. */
  refusalText?: (error: string) => string;
  /** Shown above a refusal while there is one (what the refusal speaks of). */
  aboveRefusal?: ComponentChildren;
  disabled?: boolean;
  primary?: boolean;
  danger?: boolean;
  busyLabel?: string;
  children?: ComponentChildren;
}

let actAnswersDrawn = 0;

// Every act on show, told when a refusal has had its day.
const droppers = new Set<(by: object | null) => void>();

/**
 * Takes every act's refusal off the page: called when the person turns to another subject (a tab,
 * a disclosure), and by an act as it runs (which then shows its own answer).
 */
export function dropRefusals(by: object | null = null) {
  for (const drop of droppers) drop(by);
}

export function Act<T>(p: ActProps<T>) {
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [lines, setLines] = useState<string[]>([]);
  const [answers, setAnswers] = useState(0);
  const self = useRef({});
  useEffect(() => {
    const drop = (by: object | null) => {
      if (by !== self.current) setError(null);
    };
    droppers.add(drop);
    return () => void droppers.delete(drop);
  }, []);
  // Each answer, once drawn, counts on the page's root: a check waits for its press's answer by it,
  // not by the button (which stays off once what it saves is stored) nor by this act (which an
  // answer may draw anew).
  useEffect(() => {
    if (answers > 0) document.documentElement.dataset.actAnswers = String(++actAnswersDrawn);
  }, [answers]);
  const run = async () => {
    setAsking(false);
    setBusy(true);
    setError(null);
    setLines([]);
    dropRefusals(self.current);
    const r = await tryInvoke<T>(p.command, p.args());
    setBusy(false);
    setAnswers((n) => n + 1);
    if ('error' in r) {
      // An act pressed meanwhile may have been refused first: the newest refusal stays alone.
      dropRefusals(self.current);
      setError(r.error);
      p.onRefused?.();
      return;
    }
    setLines(p.onDone?.(r.value) ?? []);
  };
  const cls = [p.primary ? 'primary' : '', p.danger ? 'danger' : ''].filter(Boolean).join(' ') || undefined;
  return (
    <div class="act" data-command={p.command} aria-busy={busy ? 'true' : undefined}>
      <div class="act-row">
        {p.children}
        <button
          class={cls}
          title={p.says || undefined}
          disabled={busy || p.disabled}
          aria-expanded={p.confirm ? asking : undefined}
          onClick={() => (p.confirm ? setAsking(true) : void run())}
        >
          {busy && p.busyLabel && <span class="spinner" aria-hidden="true" />}
          {busy ? p.busyLabel ?? `${p.label}…` : p.label}
        </button>
        {p.says && <span class="muted small act-says">{p.says}</span>}
      </div>
      {asking && (
        <div class="act-confirm" role="alertdialog" aria-label={p.confirm}>
          <span>{p.confirm}</span>
          <button class="danger" autoFocus onClick={() => void run()}>
            Yes, {p.label.toLowerCase()}
          </button>
          <button onClick={() => setAsking(false)}>No</button>
        </div>
      )}
      {error && p.aboveRefusal}
      {error && <Refusal text={p.refusalText ? p.refusalText(error) : error} hint={p.refusalHint} />}
      {lines.length > 0 && (
        <ul class="act-result" role="status">
          {lines.map((l, i) => (
            <li key={i}>{l}</li>
          ))}
        </ul>
      )}
    </div>
  );
}
