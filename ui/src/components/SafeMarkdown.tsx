// Markdown written by a person or an agent, drawn as sanitised HTML; shared by every view that
// shows a Case, a plan, a chat or an initiative's text. Main thread.
import DOMPurify from 'dompurify';
import { Marked } from 'marked';
import { useMemo } from 'preact/hooks';

const escapes: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// HTML written inside the Markdown is shown as the text it is: it never becomes elements, not even
// in the sanitiser's own parse, so a handler in it has nothing to run in.
const markdown = new Marked({
  gfm: true,
  async: false,
  renderer: { html: ({ text }) => text.replace(/[&<>"']/g, (c) => escapes[c]) },
});

/** Markdown written by a person or an agent, as sanitised HTML: never live scripts, styles or frames. */
export function SafeMarkdown({ text }: { text: string }) {
  const html = useMemo(
    () =>
      DOMPurify.sanitize(markdown.parse(text, { async: false }) as string, {
        USE_PROFILES: { html: true },
        FORBID_TAGS: ['style', 'form', 'input', 'button', 'iframe', 'img'],
        FORBID_ATTR: ['style'],
      }),
    [text],
  );
  return <div class="markdown" dangerouslySetInnerHTML={{ __html: html }} />;
}
