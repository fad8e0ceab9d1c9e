// The parts of a project's settings about this computer: shells in its repositories, its files,
// the id this computer writes the project's history under, whether this computer carries out every
// start request and whether agents are kept out of read-only repositories (both for every project
// here), and how the repositories a shared project's history names match the checkouts here.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { WorkShells } from '../components/WorkShell';
import { tryInvoke } from '../ipc';
import { expectationLines, fileMatches, type RepoExpectation, type RepoFile } from '../shellModel';
import type { Project } from '../types';

/** A shell in one of the project's repositories, and those still open. */
export function RepoShells({ project }: { project: Project }) {
  const [repo, setRepo] = useState(project.repoPaths[0] ?? '');
  if (project.repoPaths.length === 0) return null;
  return (
    <section class="section repo-shells">
      <h2>Shells</h2>
      <WorkShells
        projectId={project.id}
        label={`Repository shell · ${project.key}`}
        says="A terminal in the repository, inside this page; it stays open until you close it"
        command="open_repo_shell"
        args={() => ({ projectId: project.id, repoPath: repo || null })}
      >
        {project.repoPaths.length > 1 && (
          <select aria-label="Repository of the shell" value={repo} onChange={(e) => setRepo(e.currentTarget.value)}>
            {project.repoPaths.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        )}
      </WorkShells>
      <RepoFiles projectId={project.id} />
    </section>
  );
}

/** The repositories' tracked files and folders, found by a part of their path. */
function RepoFiles({ projectId }: { projectId: string }) {
  const [files, setFiles] = useState<RepoFile[] | null>(null);
  const [typed, setTyped] = useState('');
  const found = files ? fileMatches(files, typed) : null;
  return (
    <div class="repo-files">
      <Act<RepoFile[]>
        label="List the files"
        says="Reads the files git tracks in each repository, to find one by its path"
        command="list_repo_paths"
        args={() => ({ projectId })}
        onDone={(list) => {
          setFiles(list);
          return [];
        }}
      />
      {files && (
        <>
          <input aria-label="Find a file" placeholder="Part of a path" value={typed} onInput={(e) => setTyped(e.currentTarget.value)} />
          <p class="muted small file-count">{found!.line}</p>
          <ul class="plain-list repo-file-list">
            {found!.shown.map((f) => (
              <li key={`${f.repo}/${f.path}`}>
                <code class="wrap-anywhere">
                  {f.repo}/{f.path}
                  {f.isDir ? '/' : ''}
                </code>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

/** A switch read when the page opens and again after each change. */
function useFlag(command: string): [boolean | undefined, string | null, () => string[]] {
  const [value, setValue] = useState<boolean | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const load = () =>
    void tryInvoke<boolean>(command).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setValue(r.value);
        setError(null);
      }
    });
  useEffect(load, []);
  return [value, error, () => (load(), ['Saved.'])];
}

export function ThisComputer({ projectId }: { projectId: string }) {
  const [replica, setReplica] = useState<string | null>(null);
  const [replicaError, setReplicaError] = useState<string | null>(null);
  const [primary, primaryError, primaryReload] = useFlag('get_primary_replica');
  const [fenced, fencedError, fencedReload] = useFlag('get_read_only_sandbox');
  useEffect(() => {
    void tryInvoke<string>('local_replica_id', { projectId }).then((r) => ('error' in r ? setReplicaError(r.error) : setReplica(r.value)));
  }, [projectId]);
  return (
    <section class="section this-computer">
      <h2>This computer</h2>
      {replicaError && (
        <p class="refusal" role="alert">
          {replicaError}
        </p>
      )}
      {replica !== null && (
        <p class="muted small replica-id">
          This computer writes to the project's history as <code>{replica}</code>.
        </p>
      )}
      <h3>Start requests from other machines</h3>
      <p class="muted small">For every project on this computer.</p>
      {primaryError && (
        <p class="refusal" role="alert">
          {primaryError}
        </p>
      )}
      {primary !== undefined && (
        <p class="muted small setting-now" data-setting="primary-replica">
          {primary
            ? 'Now: this computer carries out every start request it receives.'
            : 'Now: this computer carries out start requests only for tasks whose workspace is here.'}
        </p>
      )}
      <div class="row">
        <Act label="Carry out every request" says="" command="set_primary_replica" args={() => ({ primary: true })} disabled={primary === true} onDone={primaryReload} />
        <Act label="Only for workspaces here" says="" command="set_primary_replica" args={() => ({ primary: false })} disabled={primary === false} onDone={primaryReload} />
      </div>
      <h3>Read-only repositories</h3>
      <p class="muted small">For every project on this computer. A repository is made read-only beside it under Repositories.</p>
      {fencedError && (
        <p class="refusal" role="alert">
          {fencedError}
        </p>
      )}
      {fenced !== undefined && (
        <p class="muted small setting-now" data-setting="read-only-sandbox">
          {fenced
            ? 'Now: agents are kept from writing to read-only repositories.'
            : 'Now: read-only repositories are only marked; agents are not kept from writing to them.'}
        </p>
      )}
      <div class="row">
        <Act label="Keep agents out" says="" command="set_read_only_sandbox" args={() => ({ enabled: true })} disabled={fenced === true} onDone={fencedReload} />
        <Act label="Only mark them" says="" command="set_read_only_sandbox" args={() => ({ enabled: false })} disabled={fenced === false} onDone={fencedReload} />
      </div>
      <h3>Repositories of the shared history</h3>
      <Act<RepoExpectation[]>
        label="Match the repositories"
        says="Whether each repository the project's shared history names is here, and which folder holds it"
        command="project_repo_expectations"
        args={() => ({ projectId })}
        onDone={expectationLines}
      />
    </section>
  );
}
