// The sheet of every key the page answers, opened with "?" and closed with "?" or Escape; the
// focus goes to it while open and back where it was after.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { keyHelp } from '../menuViews';
import { usePopup } from '../popups';

export function KeyHelp({ onClose }: { onClose: () => void }) {
  const sheet = useRef<HTMLDivElement>(null);
  usePopup(true, onClose);
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    sheet.current?.focus();
    return () => before?.focus?.();
  }, []);
  return (
    <div class="key-help-backdrop" onClick={onClose}>
      <div class="key-help" role="dialog" aria-modal="true" aria-label="Keys" tabIndex={-1} ref={sheet} onClick={(e) => e.stopPropagation()}>
        <header>
          <h2>Keys</h2>
          <button class="icon" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </header>
        {keyHelp().map((g) => (
          <section key={g.group}>
            <h3>{g.group}</h3>
            <dl>
              {g.lines.map((l) => (
                <div key={l.keys} class="key-line">
                  <dt>
                    <kbd>{l.keys}</kbd>
                  </dt>
                  <dd>{l.does}</dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
      </div>
    </div>
  );
}
