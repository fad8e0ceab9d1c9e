import { useEffect, useState } from 'preact/hooks';
import { attempt } from '../errors';
import { invoke, listen, tryInvoke } from '../ipc';
import { coalesced } from '../refetchModel';
import { go, href } from '../router';
import { KEY_RULE, checkProjectForm, keyTaken } from '../projectForm';
import { allReady, checkLine, repoLines, type RepoPathCheck } from '../repoCheckModel';
import { useHarnesses } from '../components/HarnessChoice';
import { FolderPicker } from '../components/FolderPicker';
import { withPathLine } from '../shellModel';
import type { Project } from '../types';

/** The repository lines checked as they are typed, a moment after the typing stops. */
export function useRepoChecks(text: string): RepoPathCheck[] {
  const [checks, setChecks] = useState<RepoPathCheck[]>([]);
  useEffect(() => {
    const paths = repoLines(text);
    if (paths.length === 0) {
      setChecks([]);
      return;
    }
    let alive = true;
    const timer = window.setTimeout(() => {
      void tryInvoke<RepoPathCheck[]>('check_repo_paths', { paths }).then((r) => alive && 'value' in r && setChecks(r.value));
    }, 300);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [text]);
  return checks;
}

/** What a project is, and which agent programs this computer has, for a first start. */
function FirstRun() {
  const harnesses = useHarnesses();
  return (
    <section class="first-run" aria-label="Getting started">
      <p>
        A project is a set of git repositories and the tasks planned on them. Each task gets a board card; an AI coding agent can carry
        it out in a worktree of its own and hand it back for your review.
      </p>
      <p>
        Agents need one of the programs claude, codex or pi installed on this computer and signed in (run it once in a terminal to sign
        in).
      </p>
      {harnesses.length > 0 && (
        <ul class="plain harness-check">
          {harnesses.map((h) => (
            <li key={String(h.id)} class={h.installed === false ? 'missing' : 'installed'}>
              {h.installed === false ? '✗' : '✓'} {String(h.name ?? h.id)}
              <span class="muted small">{h.installed === false ? ` — not installed${h.installHint ? `: ${String(h.installHint)}` : ''}` : ' — installed'}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function Projects() {
  const [projects, setProjects] = useState<Project[] | null>(null);
  const [name, setName] = useState('');
  const [key, setKey] = useState('');
  const [repos, setRepos] = useState('');
  const [busy, setBusy] = useState(false);
  const [problems, setProblems] = useState<{ name?: string; key?: string; repos?: string; other?: string }>({});
  const checks = useRepoChecks(repos);
  // Said once at start when the registry was made anew while project ledgers lay in the data folder.
  const [unlisted, setUnlisted] = useState<string | null>(null);
  useEffect(() => {
    void tryInvoke<string | null>('unlisted_ledgers').then((r) => 'value' in r && setUnlisted(r.value));
  }, []);

  const load = async () => {
    const list = await attempt(invoke<Project[]>('list_projects'));
    setProjects(list ?? []);
    return list ?? [];
  };
  useEffect(() => void load(), []);
  // A project made, renamed or archived in another window shows here too.
  useEffect(() => {
    const again = coalesced(load);
    const stop = listen('project://updated', again.request);
    return () => {
      stop();
      again.cancel();
    };
  }, []);

  const create = async (e: Event) => {
    e.preventDefault();
    const found = checkProjectForm(name, key, projects ?? []);
    setProblems(found);
    if (found.name || found.key) return;
    setBusy(true);
    const repoPaths = repos
      .split('\n')
      .map((p) => p.trim())
      .filter((p) => p !== '');
    let project: Project | null = null;
    let refusal: string | null = null;
    try {
      project = await invoke<Project>('create_project', { name: name.trim(), key: key.trim(), repoPaths });
    } catch (err) {
      refusal = err instanceof Error ? err.message : String(err);
    }
    setBusy(false);
    if (refusal !== null) {
      // The refusal goes next to the field it is about.
      if (/UNIQUE constraint failed: projects\.key/.test(refusal)) {
        const list = await load();
        const holder = list.find((p) => p.key.toUpperCase() === key.trim().toUpperCase());
        setProblems({ key: holder ? keyTaken(key.trim(), holder) : `The key ${key.trim().toUpperCase()} is already used by another project; choose another.` });
      } else if (/project key/i.test(refusal)) setProblems({ key: `${refusal}. ${KEY_RULE}` });
      else if (/repo|path|git/i.test(refusal)) setProblems({ repos: refusal });
      else setProblems({ other: refusal });
      return;
    }
    if (!project) return;
    setName('');
    setKey('');
    setRepos('');
    setProblems({});
    go({ view: 'board', projectId: project.id, taskId: null });
  };

  const visible = projects ?? [];
  return (
    <main class="projects">
      <h1>Projects</h1>
      <p>
        <a href={href({ view: 'agents' })}>Agents at work</a>
        {' · '}
        <a href={href({ view: 'app-settings' })} title="g then S">
          Settings
        </a>
      </p>
      {unlisted && (
        <p class="notice unlisted-ledgers" role="status">
          {unlisted}
        </p>
      )}
      {projects === null ? (
        <p class="muted">Loading…</p>
      ) : visible.length === 0 ? (
        <>
          <p class="muted">No projects yet. Create the first one below.</p>
          <FirstRun />
        </>
      ) : (
        <ul class="project-list">
          {visible.map((p) => (
            <li key={p.id} class={p.archived ? 'archived' : ''}>
              <a href={href({ view: 'board', projectId: p.id, taskId: null })}>
                <span class="project-key">{p.key}</span>
                <span class="project-name">{p.name}</span>
              </a>
              <span class="muted">
                {p.repoPaths.length} {p.repoPaths.length === 1 ? 'repository' : 'repositories'}
                {p.archived ? ' · archived' : ''}
                {p.isCloud ? ' · cloud' : ''}
              </span>
            </li>
          ))}
        </ul>
      )}
      <form class="create-project" onSubmit={create} noValidate>
        <h2>New project</h2>
        <label>
          Name
          <input
            value={name}
            aria-invalid={problems.name ? 'true' : undefined}
            aria-describedby={problems.name ? 'project-name-error' : undefined}
            onInput={(e) => setName(e.currentTarget.value)}
          />
          {problems.name && (
            <span class="field-error" id="project-name-error" role="alert">
              {problems.name}
            </span>
          )}
        </label>
        <label>
          Key <span class="muted">(2 to 10 letters, used in task names such as KEY-42)</span>
          <input
            value={key}
            aria-invalid={problems.key ? 'true' : undefined}
            aria-describedby={problems.key ? 'project-key-error' : undefined}
            onInput={(e) => {
              const v = e.currentTarget.value;
              setKey(v);
              // Said while typing, not only after: a key the rule will refuse is never cut quietly.
              const k = v.trim();
              setProblems((old) => ({ ...old, key: k.length > 10 || /[^A-Za-z]/.test(k) ? KEY_RULE : undefined }));
            }}
          />
          {problems.key && (
            <span class="field-error" id="project-key-error" role="alert">
              {problems.key}
            </span>
          )}
        </label>
        <label>
          Repositories <span class="muted">(absolute paths of git repositories, one a line; may be empty)</span>
          <textarea
            rows={3}
            value={repos}
            aria-describedby="repo-checks"
            aria-invalid={checks.length > 0 && !allReady(checks) ? 'true' : undefined}
            onInput={(e) => setRepos(e.currentTarget.value)}
          />
          <ul class="plain repo-checks" id="repo-checks" aria-live="polite">
            {checks.map((c) => {
              const line = checkLine(c);
              return (
                <li key={c.input} class={line.ok ? 'repo-ok' : 'field-error'}>
                  {line.text}
                </li>
              );
            })}
          </ul>
          {problems.repos && (
            <span class="field-error" role="alert">
              {problems.repos}
            </span>
          )}
        </label>
        <FolderPicker label="Choose a repository folder" onPick={(path) => setRepos((t) => withPathLine(t, path))} />
        {problems.other && (
          <p class="field-error" role="alert">
            {problems.other}
          </p>
        )}
        <button type="submit" disabled={busy}>
          Create project
        </button>
      </form>
    </main>
  );
}
