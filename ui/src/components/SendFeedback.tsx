// The "Send feedback" dialog: what the report says about its sender, the report's kind, title and
// text, pictures (a file of the person's, or a capture of this page's own view taken in the page
// with html-to-image and checked by the program) and sending it. Every call through ipc.ts.
import { useEffect, useState } from 'preact/hooks';
import { toPng } from 'html-to-image';
import { tryInvoke } from '../ipc';
import { usePopup } from '../popups';
import { FEEDBACK_KINDS, base64OfPngDataUrl, contextLines, draftOf, draftProblem, type FeedbackContext } from '../feedbackModel';

export function SendFeedback({ onClose }: { onClose: () => void }) {
  const [context, setContext] = useState<FeedbackContext | null>(null);
  const [kind, setKind] = useState<string>(FEEDBACK_KINDS[0]);
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [path, setPath] = useState('');
  const [images, setImages] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  usePopup(true, onClose);
  useEffect(() => {
    void tryInvoke<FeedbackContext>('feedback_context').then((r) => ('error' in r ? setError(r.error) : setContext(r.value)));
  }, []);
  const draft = draftOf(kind, title, description, location.hash || null);
  const problem = draftProblem(draft);
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  const capture = () =>
    run(async () => {
      let url: string;
      try {
        // The dialog itself stays out of the picture.
        url = await toPng(document.body, { filter: (n) => !(n instanceof HTMLElement && n.dataset.feedbackDialog === 'yes') });
      } catch (e) {
        setError(`The page could not be captured: ${String(e)}`);
        return;
      }
      const png = base64OfPngDataUrl(url);
      if (png === null) {
        setError('The page could not be captured as a PNG.');
        return;
      }
      const r = await tryInvoke<string>('capture_window', { png });
      if ('error' in r) setError(r.error);
      else setImages((list) => [...list, r.value]);
    });
  const attach = () =>
    run(async () => {
      const r = await tryInvoke<string>('read_feedback_image', { path: path.trim() });
      if ('error' in r) setError(r.error);
      else {
        setImages((list) => [...list, r.value]);
        setPath('');
      }
    });
  const send = () =>
    run(async () => {
      const r = await tryInvoke<{ id: string }>('send_feedback', { report: draft, images });
      if ('error' in r) setError(r.error);
      else setSent(r.value.id);
    });
  return (
    <div class="key-help-backdrop" data-feedback-dialog="yes">
      <section class="key-help feedback-dialog" role="dialog" aria-modal="true" aria-label="Send feedback">
        <h2>Send feedback</h2>
        {context && (
          <ul class="plain-list muted small">
            {contextLines(context).map((l) => (
              <li key={l}>{l}</li>
            ))}
          </ul>
        )}
        {sent ? (
          <p role="status">Thank you — the report was sent as {sent}.</p>
        ) : (
          <>
            <label>
              Kind{' '}
              <select aria-label="Kind of report" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
                {FEEDBACK_KINDS.map((k) => (
                  <option key={k} value={k}>
                    {k}
                  </option>
                ))}
              </select>
            </label>
            <input class="feedback-title" aria-label="Report title" placeholder="What happened, in a line" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
            <textarea aria-label="Report description" rows={5} value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
            <div class="row">
              <button disabled={busy} onClick={capture}>
                Capture this page
              </button>
              <input aria-label="Image file to attach" placeholder="~/Pictures/shot.png" value={path} onInput={(e) => setPath(e.currentTarget.value)} />
              <button disabled={busy || path.trim() === ''} onClick={attach}>
                Attach
              </button>
            </div>
            {images.length > 0 && (
              <div class="row feedback-images">
                {images.map((b64, i) => (
                  <figure key={i}>
                    <img alt={`Picture ${i + 1}`} src={`data:image/png;base64,${b64}`} width={120} />
                    <button onClick={() => setImages((list) => list.filter((_, j) => j !== i))}>Remove</button>
                  </figure>
                ))}
              </div>
            )}
            {problem && title !== '' && <p class="field-error">{problem}</p>}
          </>
        )}
        {error && (
          <p class="refusal" role="alert">
            {error}
          </p>
        )}
        <div class="row">
          {!sent && (
            <button class="primary" disabled={busy || problem !== null} onClick={send}>
              {busy ? 'Sending…' : 'Send'}
            </button>
          )}
          <button onClick={onClose}>Close</button>
        </div>
      </section>
    </div>
  );
}
