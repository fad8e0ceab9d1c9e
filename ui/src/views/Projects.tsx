import { useEffect, useState } from 'preact/hooks';
import { attempt } from '../errors';
import { invoke } from '../ipc';
import { go, href } from '../router';
import type { Project } from '../types';

export function Projects() {
  const [projects, setProjects] = useState<Project[] | null>(null);
  const [name, setName] = useState('');
  const [key, setKey] = useState('');
  const [repos, setRepos] = useState('');
  const [busy, setBusy] = useState(false);

  const load = async () => {
    const list = await attempt(invoke<Project[]>('list_projects'));
    setProjects(list ?? []);
  };
  useEffect(() => void load(), []);

  const create = async (e: Event) => {
    e.preventDefault();
    setBusy(true);
    const repoPaths = repos
      .split('\n')
      .map((p) => p.trim())
      .filter((p) => p !== '');
    const project = await attempt(invoke<Project>('create_project', { name, key, repoPaths }));
    setBusy(false);
    if (!project) return;
    setName('');
    setKey('');
    setRepos('');
    go({ view: 'board', projectId: project.id, taskId: null });
  };

  const visible = projects ?? [];
  return (
    <main class="projects">
      <h1>Projects</h1>
      {projects === null ? (
        <p class="muted">Loading…</p>
      ) : visible.length === 0 ? (
        <p class="muted">No projects yet. Create the first one below.</p>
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
      <form class="create-project" onSubmit={create}>
        <h2>New project</h2>
        <label>
          Name
          <input value={name} onInput={(e) => setName(e.currentTarget.value)} required />
        </label>
        <label>
          Key <span class="muted">(2 to 10 letters, used in task names such as KEY-42)</span>
          <input value={key} onInput={(e) => setKey(e.currentTarget.value)} required maxLength={10} />
        </label>
        <label>
          Repositories <span class="muted">(absolute paths of git repositories, one a line; may be empty)</span>
          <textarea rows={3} value={repos} onInput={(e) => setRepos(e.currentTarget.value)} />
        </label>
        <button type="submit" disabled={busy}>
          Create project
        </button>
      </form>
    </main>
  );
}
