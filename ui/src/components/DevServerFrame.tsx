// The running development server's page, shown in a frame through the program's local proxy (which
// lets pages that refuse frames be shown, and keeps their redirects on the proxy). A URL the proxy
// does not stand in for comes back as it is and is loaded directly.
import { useState } from 'preact/hooks';
import { tryInvoke } from '../ipc';

export function DevServerFrame() {
  const [url, setUrl] = useState('http://localhost:5173/');
  const [shown, setShown] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const show = async () => {
    const r = await tryInvoke<string>('browser_frame_url', { url: url.trim() });
    if ('error' in r) {
      setError(r.error);
      setShown(null);
      return;
    }
    setError(null);
    setShown(r.value);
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
        {shown && <a href={shown} target="_blank" rel="noreferrer">Open in a tab</a>}
      </form>
      {error && <p class="error">{error}</p>}
      {shown && <iframe class="dev-server-page" src={shown} title="Dev server page" />}
    </section>
  );
}
