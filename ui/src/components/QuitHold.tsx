// The notice a window shows when the program did not quit because an editor holds unsaved files:
// which window holds them, and the person's two ways on, quitting anyway or going back to work.
import { useEffect, useState } from 'preact/hooks';
import { quitHeldText } from '../editorModel';
import { listen, tryInvoke, windowLabel } from '../ipc';

export function QuitHold() {
  const [windows, setWindows] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => listen<{ windows: string[] }>('editor://quit-requested', (p) => setWindows(p.windows)), []);
  if (!windows) return null;
  const quit = async () => {
    const r = await tryInvoke<null>('editor_quit_anyway');
    if ('error' in r) setError(r.error);
  };
  return (
    <div class="quit-hold" role="alert">
      <span>{quitHeldText(windows, windowLabel)}</span>
      <button class="danger" onClick={() => void quit()}>
        Quit anyway
      </button>
      <button class="link" onClick={() => setWindows(null)}>
        Keep working
      </button>
      {error && <span class="error">{error}</span>}
    </div>
  );
}
