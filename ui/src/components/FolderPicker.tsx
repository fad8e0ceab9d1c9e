// A folder picker beside a field where a repository's path is typed: it starts in the home
// folder, walks down into folders and up again through the program's folder listing, and hands
// the chosen folder's absolute path to the field. Main thread.
import { useEffect, useState } from 'preact/hooks';
import { tryInvoke } from '../ipc';
import { childFolder, foldersOf, parentFolder } from '../shellModel';
import type { RepoPathCheck } from '../repoCheckModel';

export function FolderPicker({ label, onPick }: { label: string; onPick: (path: string) => void }) {
  const [open, setOpen] = useState(false);
  const [folder, setFolder] = useState<string | null>(null);
  const [entries, setEntries] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The home folder's absolute path: the listing takes "~", but a repository is kept by its
  // absolute path, and the path check answers "~" expanded.
  useEffect(() => {
    if (!open || folder !== null) return;
    void tryInvoke<RepoPathCheck[]>('check_repo_paths', { paths: ['~'] }).then((r) => {
      if ('error' in r) setError(r.error);
      else setFolder(r.value[0]?.path || '/');
    });
  }, [open]);
  useEffect(() => {
    if (!open || folder === null) return;
    let current = true;
    setEntries(null);
    void tryInvoke<string[]>('list_directory', { path: folder }).then((r) => {
      if (!current) return;
      if ('error' in r) setError(r.error);
      else {
        setError(null);
        setEntries(r.value);
      }
    });
    return () => void (current = false);
  }, [open, folder]);
  if (!open) {
    return (
      <button type="button" class="folder-browse" onClick={() => setOpen(true)}>
        Browse…
      </button>
    );
  }
  const { folders, more } = foldersOf(entries ?? []);
  return (
    <div class="folder-picker" role="group" aria-label={label} data-command="list_directory">
      <div class="act-row">
        <code class="wrap-anywhere folder-now">{folder ?? '…'}</code>
        <button type="button" disabled={folder === null || folder === '/'} onClick={() => folder && setFolder(parentFolder(folder))}>
          Up
        </button>
        <button
          type="button"
          class="primary"
          disabled={folder === null}
          onClick={() => {
            if (folder === null) return;
            onPick(folder);
            setOpen(false);
          }}
        >
          Use this folder
        </button>
        <button type="button" onClick={() => setOpen(false)}>
          Cancel
        </button>
      </div>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {entries === null && !error && <p class="muted small">Reading the folder…</p>}
      {entries !== null && folders.length === 0 && <p class="muted small">No folders in here.</p>}
      {folders.length > 0 && (
        <ul class="plain-list folder-list">
          {folders.map((f) => (
            <li key={f}>
              <button type="button" class="link" onClick={() => folder && setFolder(childFolder(folder, f))}>
                {f}/
              </button>
            </li>
          ))}
        </ul>
      )}
      {more > 0 && <p class="muted small">{`${more} more folders are not shown; type the path instead.`}</p>}
    </div>
  );
}
