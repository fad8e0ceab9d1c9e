import { failures } from '../errors';
import { useObservable } from '../observable';

export function Failures() {
  useObservable(failures);
  if (failures.list.length === 0) return null;
  return (
    <div class="failures" role="alert" aria-live="assertive">
      {failures.list.map((f) => (
        <div class="failure" key={f.id}>
          <div class="failure-text">
            {f.command && <span class="failure-command">{f.command}</span>}
            <span>{f.message}</span>
          </div>
          <button class="icon" title="Dismiss" aria-label="Dismiss" onClick={() => failures.dismiss(f.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
