// The in-app editor over a task's worktree: its roots, the files git knows, a file opened in the
// code editor and saved only over what was read (a refused save says why and keeps the text), the
// file at HEAD or at its base, and the git panel: stage, unstage, discard and commit. The worktree
// is watched: the list and the panel follow changes on disk, an unedited open file shows them, an
// edited one says so, and the program hears how many files are unsaved (they hold its exit).
import { useEffect, useRef, useState } from 'preact/hooks';
import { listen, RECONNECTED, sendAsPageLeaves, tryInvoke, windowLabel } from '../ipc';
import { DevServerFrame } from '../components/DevServerFrame';
import {
  batchActs,
  definitionElsewhere,
  commitText,
  diskVerdict,
  openableEntries,
  PANEL_COMMANDS,
  panelRows,
  readView,
  saveAnswer,
  taskLocation,
  unavailableText,
  watchKeeper,
  type Changed,
  type CommitOutcome,
  type Location,
  type LocationOpen,
  type PanelAct,
  type ReadOutcome,
  type ReadView,
  type Root,
  type RootStatus,
  type TreeEntry,
  type WriteOutcome,
} from '../editorModel';
import type { EditorHandle } from '../editor/codemirror';
import { OPEN_AT_EVENT, type OpenAt } from '../editor/lspModel';
import { ProjectNav, TaskNav } from './ViewNav';
import { href } from '../router';

interface OpenFile {
  path: string;
  view: ReadView;
  /** The hash of what was read or last saved: a save is refused over anything else. */
  hash: string | null;
}

/** The code editor of one open file; the text lives in CodeMirror and is read back on save. */
function CodeArea({ file, location, root, onEdit, handle }: { file: OpenFile & { view: { show: 'text' } }; location: Location; root: Root; onEdit: (text: string) => void; handle: { current: EditorHandle | null } }) {
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let gone = false;
    let editor: EditorHandle | null = null;
    // CodeMirror loads with the first file opened, not with the page.
    // The language-server extension registers itself with the editor when it loads.
    void Promise.all([import('../editor/codemirror'), import('../editor/lsp')]).then(([{ createEditor }]) => {
      if (gone || !host.current) return;
      editor = createEditor(host.current, { doc: file.view.content, context: { path: file.path, rootName: root.name, rootPath: root.path, location }, onChange: onEdit });
      handle.current = editor;
    });
    return () => {
      gone = true;
      editor?.destroy();
      if (handle.current === editor) handle.current = null;
    };
  }, [file.path, root.name, root.path, file.view.content]);
  return <div class="editor-code" ref={host} data-path={file.path} />;
}

/** The file as git has it at HEAD or at the fork point from a base branch, read-only. */
function Compare({ location, rootName, path }: { location: Location; rootName: string; path: string }) {
  const [base, setBase] = useState('main');
  const [shown, setShown] = useState<{ title: string; view: ReadView } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const read = async (command: 'editor_read_head' | 'editor_read_base') => {
    setError(null);
    const args: Record<string, unknown> = { location, rootName, path };
    if (command === 'editor_read_base') args.base = base;
    const r = await tryInvoke<ReadOutcome>(command, args);
    if ('error' in r) {
      setShown(null);
      setError(r.error);
      return;
    }
    setShown({ title: command === 'editor_read_head' ? 'At HEAD' : `Where this branch left ${base}`, view: readView(r.value) });
  };
  return (
    <section class="editor-compare" aria-label="Earlier versions">
      <div class="act-row">
        <button onClick={() => void read('editor_read_head')} title="The file as last committed">
          Show at HEAD
        </button>
        <label>
          Base branch <input value={base} onInput={(e) => setBase((e.target as HTMLInputElement).value)} size={12} />
        </label>
        <button onClick={() => void read('editor_read_base')} title="The file where this branch forked off the base">
          Show at the base
        </button>
        {shown && (
          <button class="link" onClick={() => setShown(null)}>
            Hide
          </button>
        )}
      </div>
      {error && <p class="error">{error}</p>}
      {shown && (
        <div class="editor-earlier">
          <h4>{shown.title}</h4>
          {shown.view.show === 'text' ? <pre class="editor-earlier-text">{shown.view.content}</pre> : shown.view.show === 'image' ? <img src={shown.view.src} alt={path} /> : <p class="muted">{shown.view.text}</p>}
        </div>
      )}
    </section>
  );
}

/** The git panel of one root: its changes with the acts each allows, and the commit. */
function GitPanel({ location, rootName, status, onChanged }: { location: Location; rootName: string; status: RootStatus | null; onChanged: () => void }) {
  const [message, setMessage] = useState('');
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const act = async (what: PanelAct, path: string) => {
    if (what === 'discard' && !window.confirm(`Discard your changes to ${path}? This cannot be undone.`)) return;
    setError(null);
    const r = await tryInvoke<null>(PANEL_COMMANDS[what], { location, rootName, paths: [path] });
    if ('error' in r) setError(r.error);
    onChanged();
  };
  const commit = async () => {
    setBusy(true);
    setError(null);
    setNote(null);
    const r = await tryInvoke<CommitOutcome>('editor_git_commit', { location, rootName, message });
    setBusy(false);
    if ('error' in r) {
      setError(r.error);
      return;
    }
    setNote(commitText(r.value));
    if (r.value.kind === 'committed') setMessage('');
    onChanged();
  };
  if (!status) return <section class="editor-git muted">Reading git's status…</section>;
  const rows = panelRows(status);
  return (
    <section class="editor-git" aria-label="Git">
      <h3>
        Git <span class="muted small">{status.branch ?? 'detached HEAD'}{status.rebasing ? ' · rebasing' : ''}</span>
      </h3>
      {rows.length === 0 ? (
        <p class="muted">No changes.</p>
      ) : (
        <ul class="editor-git-rows">
          {rows.map((row) => (
            <li key={`${row.side}:${row.path}`} data-side={row.side} data-path={row.path}>
              <span class="editor-git-side">{row.side}</span> <code>{row.path}</code> <span class="muted small">{row.label}</span>
              {row.acts.map((a) => (
                <button key={a} class={a === 'discard' ? 'link danger' : 'link'} onClick={() => void act(a, row.path)}>
                  {a === 'stage' ? 'Stage' : a === 'unstage' ? 'Unstage' : 'Discard'}
                </button>
              ))}
            </li>
          ))}
        </ul>
      )}
      <label class="editor-commit">
        Commit message
        <textarea rows={3} value={message} onInput={(e) => setMessage((e.target as HTMLTextAreaElement).value)} />
      </label>
      <button class="primary" disabled={busy} onClick={() => void commit()}>
        {busy ? 'Committing…' : 'Commit staged changes'}
      </button>
      {note && <p class="editor-commit-note" role="status">{note}</p>}
      {error && <p class="error">{error}</p>}
    </section>
  );
}

export function Editor({ projectId, taskId }: { projectId: string; taskId: string }) {
  const location = taskLocation(projectId, taskId);
  const [opened, setOpened] = useState<LocationOpen | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [rootName, setRootName] = useState<string | null>(null);
  const [tree, setTree] = useState<TreeEntry[]>([]);
  const [status, setStatus] = useState<RootStatus | null>(null);
  const [file, setFile] = useState<OpenFile | null>(null);
  const [dirty, setDirty] = useState(false);
  const [saveNote, setSaveNote] = useState<{ text: string; refused: boolean } | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  const [diskNote, setDiskNote] = useState<string | null>(null);
  const [definitionNote, setDefinitionNote] = useState<string | null>(null);
  const [watchError, setWatchError] = useState<string | null>(null);
  const handle = useRef<EditorHandle | null>(null);
  // While the tab goes away an ordinary call may be cut off with the page, so the unwatch is sent
  // as one the browser finishes on its own.
  const leaving = useRef(false);
  const [watches] = useState(() =>
    watchKeeper((command, args) => {
      if (!leaving.current) return tryInvoke<unknown>(command, args);
      sendAsPageLeaves(command, args);
      return Promise.resolve({ value: null });
    }, `${windowLabel}:editor:${Date.now().toString(36)}`),
  );
  const [shown, setShown] = useState(0);

  useEffect(() => {
    void tryInvoke<LocationOpen>('editor_open_location', { location }).then((r) => {
      if ('error' in r) return setError(r.error);
      setOpened(r.value);
      if (r.value.status === 'ready') setRootName(r.value.roots[0].name);
    });
  }, [projectId, taskId]);

  const refresh = (name: string) => {
    void tryInvoke<TreeEntry[]>('editor_list_tree', { location, rootName: name }).then((r) => {
      if ('error' in r) setFileError(r.error);
      else setTree(openableEntries(r.value));
    });
    void tryInvoke<RootStatus>('editor_git_status', { location, rootName: name }).then((r) => {
      if ('error' in r) setFileError(r.error);
      else setStatus(r.value);
    });
  };
  useEffect(() => {
    if (rootName) refresh(rootName);
  }, [rootName]);

  // The location's folders are watched while the editor shows them: leaving the view, moving to
  // another task's worktree and closing the tab each let the watch go.
  const ready = opened?.status === 'ready';
  useEffect(() => {
    if (!ready) return;
    void watches.watch(location).then(setWatchError);
    return () => watches.close();
  }, [ready, projectId, taskId, shown]);
  useEffect(() => {
    const onHide = () => {
      leaving.current = true;
      watches.close();
    };
    // A tab brought back from the browser's page cache watches again.
    const onShow = (e: PageTransitionEvent) => {
      if (!e.persisted) return;
      leaving.current = false;
      setShown((n) => n + 1);
    };
    window.addEventListener('pagehide', onHide);
    window.addEventListener('pageshow', onShow);
    return () => {
      window.removeEventListener('pagehide', onHide);
      window.removeEventListener('pageshow', onShow);
    };
  }, []);

  // The program holds an exit while this window has unsaved files.
  useEffect(() => {
    void tryInvoke<null>('editor_set_unsaved', { count: dirty ? 1 : 0 });
  }, [dirty]);
  useEffect(() => () => void tryInvoke<null>('editor_set_unsaved', { count: 0 }), []);
  // A stream that came back after a break may find the window dropped with its files: said again.
  useEffect(() => {
    if (!dirty) return;
    return listen(RECONNECTED, () => void tryInvoke<null>('editor_set_unsaved', { count: 1 }));
  }, [dirty]);

  const current = useRef({ rootName, file, dirty });
  current.current = { rootName, file, dirty };
  useEffect(
    () =>
      listen<Changed>('editor://changed', (batch) => {
        const { rootName: name, file: openFile } = current.current;
        const acts = batchActs(batch, watches.current() ?? '', name, openFile?.path ?? null);
        if (!acts || !name) return;
        if (acts.list || acts.status) refresh(name);
        if (acts.reread && openFile) void reread(name, openFile.path);
      }),
    [],
  );

  // The open file read again after a change on disk, weighed against what the editor holds.
  const reread = async (name: string, path: string) => {
    const r = await tryInvoke<ReadOutcome>('editor_read_file', { location, rootName: name, path });
    const now = current.current;
    if ('error' in r || now.rootName !== name || now.file?.path !== path) return;
    const verdict = diskVerdict({ hash: now.file.hash, dirty: now.dirty, text: handle.current?.text() ?? null }, r.value);
    if (verdict.kind === 'adopt') {
      setFile({ ...now.file, hash: verdict.hash });
      setDirty(false);
    } else if (verdict.kind === 'replace') {
      setFile({ path, view: verdict.view, hash: verdict.hash });
      setDiskNote(null);
    } else if (verdict.kind === 'conflict') {
      setDiskNote(verdict.note);
    }
  };

  const open = async (path: string) => {
    if (dirty && !window.confirm(`${file?.path} has unsaved changes. Open ${path === file?.path ? 'it again from disk' : path} and lose them?`)) return;
    setFileError(null);
    setSaveNote(null);
    setDiskNote(null);
    setDefinitionNote(null);
    const r = await tryInvoke<ReadOutcome>('editor_read_file', { location, rootName, path });
    if ('error' in r) return setFileError(r.error);
    const view = readView(r.value);
    setFile({ path, view, hash: view.show === 'message' ? null : view.hash });
    setDirty(false);
  };

  // A definition the language server found in another file of the root opens that file.
  const openRef = useRef(open);
  openRef.current = open;
  useEffect(() => {
    const onOpenAt = (e: Event) => {
      const at = (e as CustomEvent<OpenAt>).detail;
      const now = current.current;
      // The person's unsaved text is not given up to look at a definition: say where it is.
      if (now.dirty && at.path !== now.file?.path) return setDefinitionNote(definitionElsewhere(at.path, at.line));
      void openRef.current(at.path);
    };
    window.addEventListener(OPEN_AT_EVENT, onOpenAt);
    return () => window.removeEventListener(OPEN_AT_EVENT, onOpenAt);
  }, []);

  const save = async () => {
    if (!file || !handle.current) return;
    const content = handle.current.text();
    const r = await tryInvoke<WriteOutcome>('editor_write_file', { location, rootName, path: file.path, content, expectedHash: file.hash });
    if ('error' in r) return setSaveNote({ text: r.error, refused: true });
    const answer = saveAnswer(r.value);
    if ('refused' in answer) return setSaveNote({ text: answer.refused, refused: true });
    // The saved text is now what the file holds: the editor keeps it, and its place, as they are.
    setFile({ ...file, hash: answer.hash });
    setDirty(false);
    setDiskNote(null);
    setDefinitionNote(null);
    setSaveNote({ text: 'Saved.', refused: false });
    if (rootName) refresh(rootName);
  };

  const external = async () => {
    if (!file) return;
    const r = await tryInvoke<null>('editor_open_external', { location, rootName, path: file.path });
    setSaveNote('error' in r ? { text: r.error, refused: true } : { text: 'Opened in your editor.', refused: false });
  };

  const roots: Root[] = opened?.status === 'ready' ? opened.roots : [];
  return (
    <main class="view-page editor-page">
      <ProjectNav projectId={projectId} current="" />
      <TaskNav projectId={projectId} taskId={taskId} current="editor" />
      <h1>Editor</h1>
      {error && <p class="error">{error}</p>}
      {watchError && <p class="muted editor-watch-error">Changes on disk are not followed here: {watchError}</p>}
      {opened?.status === 'unavailable' && <p class="muted editor-unavailable">{unavailableText(opened.reason)}</p>}
      {roots.length > 1 && (
        <label>
          Repository{' '}
          <select value={rootName ?? ''} onChange={(e) => setRootName((e.target as HTMLSelectElement).value)}>
            {roots.map((r) => (
              <option key={r.path} value={r.name}>
                {r.name}
              </option>
            ))}
          </select>
        </label>
      )}
      {rootName && (
        <div class="editor-layout">
          <nav class="editor-files" aria-label="Files">
            <ul>
              {tree.map((e) => (
                <li key={e.path}>
                  <button class={`link${file?.path === e.path ? ' current' : ''}`} data-path={e.path} onClick={() => void open(e.path)}>
                    {e.path}
                  </button>
                </li>
              ))}
            </ul>
          </nav>
          <section class="editor-main">
            {fileError && <p class="error">{fileError}</p>}
            {!file && <p class="muted">Choose a file to open it.</p>}
            {file && (
              <>
                <div class="act-row editor-file-head">
                  <code>{file.path}</code>
                  {dirty && <span class="editor-dirty">unsaved</span>}
                  {file.view.show === 'text' && (
                    <button class="primary" onClick={() => void save()}>
                      Save
                    </button>
                  )}
                  <button onClick={() => void open(file.path)} title="Read the file again from disk">
                    Reload
                  </button>
                  <button onClick={() => void external()} title="Open this file in your own editor program">
                    Open in my editor
                  </button>
                </div>
                {diskNote && <p class="error editor-disk-note" role="status">{diskNote}</p>}
                {definitionNote && <p class="editor-definition-note" role="status">{definitionNote}</p>}
                {saveNote && <p class={saveNote.refused ? 'error editor-save-note' : 'editor-save-note'} role="status">{saveNote.text}</p>}
                {file.view.show === 'text' ? (
                  <CodeArea file={file as OpenFile & { view: { show: 'text' } }} location={location} root={roots.find((r) => r.name === rootName) ?? roots[0]} onEdit={() => setDirty(true)} handle={handle} />
                ) : file.view.show === 'image' ? (
                  <img class="editor-image" src={file.view.src} alt={file.path} />
                ) : (
                  <p class="muted">{file.view.text}</p>
                )}
                <Compare location={location} rootName={rootName} path={file.path} />
              </>
            )}
          </section>
          <GitPanel location={location} rootName={rootName} status={status} onChanged={() => refresh(rootName)} />
        </div>
      )}
      {opened?.status === 'ready' && <DevServerFrame />}
    </main>
  );
}

/** A link into the editor, shown once the task has a worktree on this machine. */
export function EditorEntry({ projectId, taskId }: { projectId: string; taskId: string }) {
  const [here, setHere] = useState(false);
  useEffect(() => {
    void tryInvoke<boolean>('task_has_workspace', { taskId }).then((r) => setHere('value' in r && r.value));
  }, [taskId]);
  if (!here) return null;
  return (
    <p>
      <a class="editor-entry" href={href({ view: 'editor', projectId, taskId })} title="g then E">
        Edit the worktree's files
      </a>
    </p>
  );
}
