// The running development server's page, shown in a frame through the program's local proxy (which
// lets pages that refuse frames be shown, and keeps their redirects on the proxy). A URL the proxy
// does not stand in for comes back as it is: the page lets frames load the proxies only, so that
// one is offered in a tab. The framed page may not steer this page away.
import { useState } from 'preact/hooks';
import { framesAnswer } from '../editorModel';
import { tryInvoke } from '../ipc';

export function DevServerFrame() {
  const [url, setUrl] = useState('http://localhost:5173/');
  const [shown, setShown] = useState<{ url: string; framed: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);

  const show = async () => {
    const asked = url.trim();
    const r = await tryInvoke<string>('browser_frame_url', { url: asked });
    if ('error' in r) {
      setError(r.error);
      setShown(null);
      return;
    }
    setError(null);
    setShown({ url: r.value, framed: framesAnswer(asked, r.value) });
  };

  return (
    <section class="dev-server-frame" aria-label="Dev server">
      <h2>Dev server</h2>
      <form
        class="act-row"
        onSubmit={(e) => {
          e.preventDefault();
          void show();
        }}
      >
        <input
          type="url"
          aria-label="Dev server address"
          value={url}
          onInput={(e) => setUrl((e.target as HTMLInputElement).value)}
        />
        <button type="submit">Show</button>
        {shown && <a href={shown.url} target="_blank" rel="noreferrer">Open in a tab</a>}
      </form>
      {error && <p class="error">{error}</p>}
      {shown && !shown.framed && (
        <p class="muted dev-server-not-framed">Only a development server on this machine (plain http on localhost or 127.0.0.1) shows here; open this address in a tab.</p>
      )}
      {shown?.framed && (
        <iframe class="dev-server-page" src={shown.url} title="Dev server page" sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-modals" />
      )}
    </section>
  );
}
