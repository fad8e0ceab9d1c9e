import { failures } from '../errors';
import { useObservable } from '../observable';
import { refusalWords } from '../refusalModel';

export function Failures() {
  useObservable(failures);
  if (failures.list.length === 0) return null;
  return (
    <div class="failures" role="alert" aria-live="assertive">
      {failures.list.map((f) => {
        const words = refusalWords(f.message);
        return (
          <div class="failure" key={f.id}>
            <div class="failure-text">
              {f.command && <span class="failure-command">{f.command}</span>}
              <span>{words.text}</span>
              {words.detail && (
                <details class="refusal-detail">
                  <summary>Details</summary>
                  <code class="wrap-anywhere">{words.detail}</code>
                </details>
              )}
            </div>
            <button class="icon" title="Dismiss" aria-label="Dismiss" onClick={() => failures.dismiss(f.id)}>
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}
