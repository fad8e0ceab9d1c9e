// One file's change as the review shows it: numbered lines, one under the other or side by side,
// the changed words inside a changed line marked, and the code in its syntax colours. The
// highlighter loads with the first diff shown; until then, and for files it does not know, the
// lines are drawn plain. Everything is drawn as text.
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { ChangedFile, Hunk } from '../changesModel';
import { languageOf, numberRows, rowTokens, splitRows, type Row, type Token } from '../diffModel';

export type DiffMode = 'unified' | 'split';

type Highlighter = (language: string | null, text: string) => Token[][];
let loaded: Promise<Highlighter> | null = null;
function loadHighlighter(): Promise<Highlighter> {
  loaded ??= import('../syntax').then((m) => m.highlightLines);
  return loaded;
}

const plain: Highlighter = (_l, text) => text.split('\n').map((line) => (line ? [{ text: line, cls: [] }] : []));

function Tokens({ tokens }: { tokens: Token[] }) {
  return (
    <>
      {tokens.map((t, i) => {
        const cls = t.changed ? [...t.cls, 'word-changed'] : t.cls;
        return cls.length ? (
          <span key={i} class={cls.join(' ')}>
            {t.text}
          </span>
        ) : (
          t.text
        );
      })}
    </>
  );
}

const MARK: Record<Row['kind'], string> = { add: '+', del: '-', context: ' ', note: '' };

function HunkView({ hunk, language, highlight, mode }: { hunk: Hunk; language: string | null; highlight: Highlighter; mode: DiffMode }) {
  const rows = useMemo(() => numberRows(hunk), [hunk]);
  const tokens = useMemo(() => rowTokens(rows, (text) => highlight(language, text)), [rows, language, highlight]);
  const at = new Map(rows.map((r, i) => [r, i]));
  const code = (r: Row | null) =>
    r === null ? (
      <td class="code empty" />
    ) : (
      <td class={`code line-${r.kind}`}>
        <span class="mark" aria-hidden="true">
          {MARK[r.kind]}
        </span>
        <Tokens tokens={tokens[at.get(r)!]} />
      </td>
    );
  return (
    <tbody class="diff-hunk">
      <tr class="hunk-head">
        <td colSpan={mode === 'split' ? 4 : 3}>
          {hunk.header}
          {hunk.from && <span class="badge"> from {hunk.from}</span>}
        </td>
      </tr>
      {mode === 'unified'
        ? rows.map((r, i) => (
            <tr key={i} class={`row-${r.kind}`} data-new-line={r.newNo ?? undefined}>
              <td class="ln">{r.oldNo ?? ''}</td>
              <td class="ln">{r.newNo ?? ''}</td>
              {code(r)}
            </tr>
          ))
        : splitRows(rows).map((s, i) => (
            <tr key={i} data-new-line={s.right?.newNo ?? undefined}>
              <td class="ln">{s.left?.oldNo ?? ''}</td>
              {code(s.left)}
              <td class="ln">{s.right?.newNo ?? ''}</td>
              {code(s.right)}
            </tr>
          ))}
    </tbody>
  );
}

export function DiffView({ file, mode }: { file: ChangedFile; mode: DiffMode }) {
  const [highlight, setHighlight] = useState<Highlighter>(() => plain);
  useEffect(() => {
    let alive = true;
    loadHighlighter().then(
      (h) => alive && setHighlight(() => h),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);
  const language = languageOf(file.path);
  const notes = file.preamble.filter((l) => /^Binary files|^new file mode|^deleted file mode|^rename (from|to)|^old mode|^new mode/.test(l));
  return (
    <div class={`diff-view diff-${mode}`} data-path={file.path}>
      {notes.map((n) => (
        <p key={n} class="muted small diff-note">
          {n}
        </p>
      ))}
      {file.hunks.length > 0 && (
        <div class="diff-scroll">
          <table class="diff-table">
            {file.hunks.map((h, i) => (
              <HunkView key={i} hunk={h} language={language} highlight={highlight} mode={mode} />
            ))}
          </table>
        </div>
      )}
    </div>
  );
}
