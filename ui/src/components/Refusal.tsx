// A refusal shown beside what was refused: the sentence a person reads, the raw text of a cloud
// client's failure one click away under "Details", and a hint on what the control wants when the
// caller has one. Main thread.
import { refusalWords } from '../refusalModel';

export function Refusal({ text, hint }: { text: string; hint?: string | null }) {
  const words = refusalWords(text);
  return (
    <>
      <p class="refusal" role="alert">
        {words.text}
      </p>
      {words.detail && (
        <details class="refusal-detail">
          <summary>Details</summary>
          <code class="wrap-anywhere">{words.detail}</code>
        </details>
      )}
      {hint && <p class="muted small refusal-hint">{hint}</p>}
    </>
  );
}
