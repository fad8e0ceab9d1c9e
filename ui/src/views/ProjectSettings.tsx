// A project's settings page: its name and archive, its repositories (add, remove, bring up to date,
// make a new one, pick one's folder, shells in them, their files), the GitHub repository it imports
// from, its Linear key, the branch names of its tasks, its agent programs and the model that rebases
// with AI, upstream projects, its cloud sync (on, off, leaving, the cloud key), cloud branches, this computer's part in it, transcripts, how its
// circuits' runs went, workspaces on disk and the project's upkeep. Each control runs one command
// and shows its answer or refusal beside itself.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Refusal } from '../components/Refusal';
import { Act } from '../components/Act';
import { DeriveHouseRules } from '../components/Assists';
import { tryInvoke } from '../ipc';
import { href } from '../router';
import { allReady, checkLine, repoLines } from '../repoCheckModel';
import { answerLines, githubRepoError, rowLine } from '../toolsModel';
import { headline, nodeLines, type CircuitInsights } from '../circuitFiguresModel';
import type { Project } from '../types';
import { formatSize } from '../util';
import { keyLine } from '../settingsModel';
import { bindingLine, cloudProjectArg, joinLines, statusTurns, type CloudBinding, type JoinOutcome, type StatusTurns } from '../cloudBindingModel';
import { ProjectInvites } from '../components/CloudInvites';
import { useCountdownClock, useSyncStatus } from '../components/SyncIndicator';
import { useRepoChecks } from './Projects';
import { ProjectNav } from './ViewNav';
import { RepoSettings, useRepoStatus } from './RepoSettings';
import { AgentPrograms } from './AgentProgramSettings';
import { FolderPicker } from '../components/FolderPicker';
import { CloudEnvironment } from '../components/CloudEnvironment';
import { withPathLine } from '../shellModel';
import { RepoShells, ThisComputer } from './ProjectMachine';
import { CloudMembers } from '../components/CloudMembers';

interface Upstream {
  projectId?: string;
  scopeKey?: string;
  upstreamScopeKey?: string;
  key?: string;
  name?: string;
}

export function ProjectSettings({ projectId }: { projectId: string }) {
  const [project, setProject] = useState<Project | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = () =>
    tryInvoke<Project>('get_project', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setProject(r.value);
        setError(null);
      }
    });
  useEffect(() => void load(), [projectId]);
  const reload = () => {
    void load();
    return [];
  };
  return (
    <main class="view-page settings-page">
      <ProjectNav projectId={projectId} current="settings" />
      <h1>Settings{project ? ` of ${project.name}` : ''}</h1>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {project && (
        <>
          <NameAndArchive project={project} reload={reload} />
          <Repositories project={project} reload={reload} />
          <RepoShells project={project} />
          <GitHubRepo projectId={projectId} />
          <LinearKey projectId={projectId} />
          <BranchNames project={project} reload={reload} />
          <AgentPrograms projectId={projectId} />
          <RebaseModel projectId={projectId} />
          <HouseRules projectId={projectId} />
          <UpstreamProjects projectId={projectId} />
          <CloudSync projectId={projectId} reload={reload} />
          {project.isCloud && <CloudMembers projectId={projectId} />}
          <CloudBranches projectId={projectId} isCloud={project.isCloud} />
          {project.isCloud && <CloudEnvironment projectId={projectId} />}
          <ThisComputer projectId={projectId} />
          <Transcripts />
          <CircuitFigures projectId={projectId} />
          <Upkeep projectId={projectId} />
        </>
      )}
    </main>
  );
}

type Part = { project: Project; reload: () => string[] };

function NameAndArchive({ project, reload }: Part) {
  const [name, setName] = useState(project.name);
  return (
    <section class="section">
      <h2>Name</h2>
      <Act
        label="Rename"
        says="Renames the project everywhere it is shown"
        command="rename_project"
        args={() => ({ projectId: project.id, name: name.trim() })}
        disabled={name.trim() === '' || name.trim() === project.name}
        onDone={reload}
      >
        <input aria-label="Project name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </Act>
      {project.archived ? (
        <Act label="Unarchive" says="Shows the project in the list again" command="unarchive_project" args={() => ({ projectId: project.id })} onDone={reload} />
      ) : (
        <Act
          label="Archive"
          says="Hides the project from the list; its tasks and history stay"
          command="archive_project"
          args={() => ({ projectId: project.id })}
          confirm="Archive this project?"
          onDone={reload}
        />
      )}
    </section>
  );
}

function Repositories({ project, reload }: Part) {
  const [adding, setAdding] = useState('');
  const [fresh, setFresh] = useState('');
  const paths = repoLines(adding);
  const checks = useRepoChecks(adding);
  const checked = checks.length === paths.length && checks.every((c, i) => c.input === paths[i] || c.path === paths[i]);
  const ready = checked && allReady(checks);
  const [statuses, loadStatus] = useRepoStatus(project.id);
  return (
    <section class="section">
      <h2>Repositories</h2>
      {project.repoPaths.length === 0 && <p class="muted">This project has no repository yet.</p>}
      <ul class="plain-list">
        {project.repoPaths.map((p) => (
          <li key={p} class="repo-row">
            <code class="wrap-anywhere">{p}</code>
            <Act label="Bring up to date" says="Fetches and fast-forwards the base branch" command="sync_repo" args={() => ({ projectId: project.id, repoPath: p })} onDone={(v) => answerLines(v)} />
            <Act
              label="Remove"
              says="The project stops using this repository; nothing on disk is deleted"
              command="remove_project_repo"
              args={() => ({ projectId: project.id, repoPath: p })}
              confirm={`Remove ${p} from the project?`}
              onDone={reload}
            />
            <RepoSettings projectId={project.id} repoPath={p} status={statuses.get(p) ?? null} />
          </li>
        ))}
      </ul>
      {project.repoPaths.length > 0 && (
        <Act
          label="Fetch and refresh"
          says="Fetches every repository's remotes, then shows how far each is from its upstream"
          command="project_repo_status"
          args={() => ({ projectId: project.id, fetch: true })}
          onDone={() => {
            void loadStatus(false);
            return [];
          }}
        />
      )}
      <Act
        label="Add"
        says="Adds git repositories by absolute path, one a line"
        command="add_project_repos"
        args={() => ({ projectId: project.id, repoPaths: paths })}
        disabled={paths.length === 0 || !ready}
        onDone={() => {
          setAdding('');
          return reload();
        }}
      >
        <textarea aria-label="Repositories to add" rows={2} value={adding} placeholder="/home/me/code/app" onInput={(e) => setAdding(e.currentTarget.value)} />
      </Act>
      <FolderPicker label="Choose a repository folder" onPick={(path) => setAdding((t) => withPathLine(t, path))} />
      {checks.length > 0 && (
        <ul class="repo-checks" aria-live="polite">
          {checks.map((c) => {
            const line = checkLine(c);
            return (
              <li key={c.input} class={line.ok ? 'ok' : 'field-error'}>
                {line.text}
              </li>
            );
          })}
        </ul>
      )}
      <Act
        label="Make a new repository"
        says="Makes an empty git repository at this absolute path (add it above afterwards)"
        command="init_repo"
        args={() => ({ path: fresh.trim() })}
        disabled={!fresh.trim().startsWith('/')}
        onDone={(v) => answerLines(v, 'The repository was made.')}
      >
        <input aria-label="Path of the new repository" value={fresh} placeholder="/home/me/code/new" onInput={(e) => setFresh(e.currentTarget.value)} />
      </Act>
      <FolderPicker label="Choose the folder to make it in" onPick={(path) => setFresh(`${path.replace(/\/+$/, '')}/`)} />
    </section>
  );
}

function GitHubRepo({ projectId }: { projectId: string }) {
  const [repo, setRepo] = useState('');
  const [stored, setStored] = useState<string | null>(null);
  useEffect(() => {
    void tryInvoke<string>('get_github_repo', { projectId }).then((r) => {
      if ('value' in r) {
        setStored(r.value || null);
        setRepo(r.value ?? '');
      }
    });
  }, [projectId]);
  const bad = githubRepoError(repo);
  return (
    <section class="section">
      <h2>GitHub repository</h2>
      <p class="muted small">The repository issues are imported from and pull requests go to. {stored ? `Now: ${stored}.` : 'None is set; the first repository\u2019s remote is used.'}</p>
      <Act
        label="Save"
        says="Sets the GitHub repository (empty clears it)"
        command="set_github_repo"
        args={() => ({ projectId, repo: repo.trim() })}
        disabled={!!bad}
        onDone={() => {
          setStored(repo.trim() || null);
          return ['Saved.'];
        }}
      >
        <input aria-label="GitHub repository" value={repo} placeholder="owner/name" onInput={(e) => setRepo(e.currentTarget.value)} />
      </Act>
      {bad && <p class="field-error">{bad}</p>}
    </section>
  );
}

function BranchNames({ project, reload }: Part) {
  const [template, setTemplate] = useState(project.branchTemplate ?? '');
  return (
    <section class="section">
      <h2>Branch names</h2>
      <p class="muted small">How a task's branch is named, for example calvorine/{'{key}'}-{'{number}'}-{'{slug}'}.</p>
      <Act
        label="Preview"
        says="Shows the branch name this template gives"
        command="preview_branch_template"
        args={() => ({ projectId: project.id, template })}
        onDone={(v) => answerLines(v)}
      >
        <input aria-label="Branch template" value={template} onInput={(e) => setTemplate(e.currentTarget.value)} />
      </Act>
      <Act label="Save" says="New tasks' branches are named by this template" command="set_branch_template" args={() => ({ projectId: project.id, template })} onDone={reload} />
    </section>
  );
}

function RebaseModel({ projectId }: { projectId: string }) {
  const [model, setModel] = useState('');
  const [now, setNow] = useState<string | null>(null);
  useEffect(() => {
    void tryInvoke<unknown>('get_rebase_model', { projectId }).then((r) => {
      if (!('value' in r)) return;
      const v = typeof r.value === 'string' ? r.value : answerLines(r.value).join(', ');
      setNow(v);
      if (typeof r.value === 'string') setModel(r.value);
    });
  }, [projectId]);
  return (
    <section class="section">
      <h2>Model for rebasing with AI</h2>
      {now !== null && <p class="muted small">Now: {now || 'the agent program\u2019s default'}.</p>}
      <Act
        label="Save"
        says="The model an agent rebasing a task with AI uses"
        command="set_rebase_model"
        args={() => ({ projectId, model: model.trim() })}
        onDone={() => {
          setNow(model.trim());
          return ['Saved.'];
        }}
      >
        <input aria-label="Rebase model" value={model} onInput={(e) => setModel(e.currentTarget.value)} />
      </Act>
    </section>
  );
}

function HouseRules({ projectId }: { projectId: string }) {
  return (
    <section class="section">
      <h2>House rules</h2>
      <p class="muted small">
        Standing instructions for the agents, proposed from what the reviews and checks keep finding. New ones arrive as
        candidates for you to accept, edit or dismiss on <a href={href({ view: 'house-rules', projectId })}>the House rules page</a> (g then H).
      </p>
      <DeriveHouseRules projectId={projectId} />
    </section>
  );
}

function UpstreamProjects({ projectId }: { projectId: string }) {
  const [rows, setRows] = useState<Upstream[] | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [chosen, setChosen] = useState('');
  const [error, setError] = useState<string | null>(null);
  const load = () =>
    tryInvoke<Upstream[]>('list_upstream_projects', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setRows(Array.isArray(r.value) ? r.value : []);
        setError(null);
      }
    });
  useEffect(() => {
    void load();
    void tryInvoke<Project[]>('list_projects').then((r) => 'value' in r && setProjects(r.value.filter((p) => p.id !== projectId)));
  }, [projectId]);
  return (
    <section class="section">
      <h2>Upstream projects</h2>
      <p class="muted small">Projects this one depends on: its tasks can wait on theirs and ask them for work.</p>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {rows && rows.length === 0 && <p class="muted">None.</p>}
      <ul class="plain-list">
        {(rows ?? []).map((u) => {
          const scope = u.upstreamScopeKey ?? u.scopeKey ?? u.projectId ?? '';
          return (
            <li key={scope}>
              <span class="wrap-anywhere">{u.name ? `${u.key ? u.key + ' ' : ''}${u.name}` : scope}</span>
              <Act
                label="Remove"
                says="This project stops depending on it"
                command="remove_upstream_project"
                args={() => ({ projectId, upstreamScopeKey: scope })}
                onDone={() => {
                  void load();
                  return [];
                }}
              />
            </li>
          );
        })}
      </ul>
      {rows && rows.length > 0 && <AskUpstream projectId={projectId} upstreams={rows} />}
      <Act
        label="Add upstream"
        says="Makes the chosen project an upstream of this one"
        command="add_upstream_project"
        args={() => ({ projectId, upstreamProjectId: chosen })}
        disabled={chosen === ''}
        onDone={() => {
          void load();
          return [];
        }}
      >
        <select aria-label="Upstream project" value={chosen} onChange={(e) => setChosen(e.currentTarget.value)}>
          <option value="">Choose a project</option>
          {projects.map((p) => (
            <option key={p.id} value={p.id}>
              {p.key} {p.name}
            </option>
          ))}
        </select>
      </Act>
    </section>
  );
}

function AskUpstream({ projectId, upstreams }: { projectId: string; upstreams: Upstream[] }) {
  const [upstream, setUpstream] = useState('');
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  return (
    <Act
      label="Make a task upstream"
      says="Makes a task in the chosen upstream project"
      command="create_task_in_upstream"
      args={() => ({ projectId, upstream, title: title.trim(), description: description.trim() || null })}
      disabled={upstream === '' || title.trim() === ''}
      onDone={(v) => {
        setTitle('');
        setDescription('');
        return [`Made ${rowLine(v)}`];
      }}
    >
      <select aria-label="Upstream project for the new task" value={upstream} onChange={(e) => setUpstream(e.currentTarget.value)}>
        <option value="">Choose an upstream project</option>
        {upstreams.map((u) => {
          const key = u.key ?? u.upstreamScopeKey ?? u.scopeKey ?? '';
          return (
            <option key={key} value={key}>
              {u.key ?? ''} {u.name ?? key}
            </option>
          );
        })}
      </select>
      <input aria-label="Title of the upstream task" placeholder="Title" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
      <input aria-label="Description of the upstream task" placeholder="Description (optional)" value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
    </Act>
  );
}

/** Sync with a cloud project of the signed-in account: switched on, off here, or left for good. */
function CloudSync({ projectId, reload }: { projectId: string; reload: () => string[] }) {
  const [binding, setBinding] = useState<CloudBinding | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [typed, setTyped] = useState('');
  const { status, askAgain } = useSyncStatus(projectId);
  const now = useCountdownClock(status);
  // What an act said of the binding ("… is synced with …") goes once the status says otherwise.
  const turns = useRef<StatusTurns>({ failing: null, turns: 0 });
  turns.current = statusTurns(turns.current, status);
  const standing = turns.current.turns;
  const load = () =>
    tryInvoke<CloudBinding | null>('get_cloud_binding', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setBinding(r.value);
        setError(null);
      }
    });
  useEffect(() => void load(), [projectId]);
  const changed = () => {
    void load();
    askAgain();
    reload();
  };
  return (
    <section class="section cloud-sync">
      <h2>Cloud sync</h2>
      {error && <Refusal text={error} />}
      {binding !== undefined && <p class="cloud-binding">{bindingLine(binding, status, now)}</p>}
      <Act<JoinOutcome>
        key={`join-${standing}`}
        label={binding ? 'Sync again' : 'Sync with the cloud'}
        says="Puts the project into a new cloud project of your account, or into the one whose id you give"
        command="enable_cloud_sync"
        args={() => ({ projectId, cloudProjectId: cloudProjectArg(typed) })}
        onDone={(o) => {
          changed();
          return joinLines(o);
        }}
      >
        <input aria-label="Cloud project id" placeholder="Cloud project id (blank: a new one)" value={typed} onInput={(e) => setTyped(e.currentTarget.value)} />
      </Act>
      {binding && (
        <>
          <Act<JoinOutcome>
            key={`key-${standing}`}
            label="Take the cloud key"
            says="Gives the project the key its cloud project numbers tasks with"
            command="adopt_cloud_key"
            args={() => ({ projectId })}
            onDone={(o) => {
              reload();
              return joinLines(o);
            }}
          />
          <Act
            label="Stop syncing here"
            says="Stops sync on this machine only; you stay a member and the tasks stay here"
            command="disable_cloud_sync"
            args={() => ({ projectId })}
            confirm="Stop syncing this project on this machine?"
            onDone={() => {
              changed();
              return ['Sync is off on this machine.'];
            }}
          />
          <Act
            label="Leave the cloud project"
            says="Gives up your membership; the tasks stay on this machine"
            command="leave_cloud_project"
            args={() => ({ projectId })}
            confirm="Leave the cloud project? Its members keep it; you would need a new invite to come back."
            danger
            onDone={() => {
              changed();
              return ['You left the cloud project; the project is only on this machine now.'];
            }}
          />
          <ProjectInvites projectId={projectId} />
        </>
      )}
    </section>
  );
}

function CloudBranches({ projectId, isCloud }: { projectId: string; isCloud: boolean }) {
  return (
    <section class="section">
      <h2>Cloud branches</h2>
      {!isCloud && <p class="muted small">This project is not linked to a cloud project; these answer with the reason.</p>}
      <Act label="Seed the cloud mirror" says="Pushes the base branches to the cloud mirror" command="seed_cloud_mirror" args={() => ({ projectId })} onDone={(v) => answerLines(v)} />
      <Act
        label="Retire finished branches"
        says="Deletes the cloud branches of merged or canceled tasks"
        command="retire_finished_cloud_branches"
        args={() => ({ projectId })}
        confirm="Delete the cloud branches of finished tasks?"
        onDone={(v) => answerLines(v)}
      />
    </section>
  );
}

/** The project's Linear key, shown only as a mask; Linear issues are imported with it. */
function LinearKey({ projectId }: { projectId: string }) {
  const [stored, setStored] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [typed, setTyped] = useState('');
  const read = () =>
    tryInvoke<string>('get_linear_api_key', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setStored(typeof r.value === 'string' ? r.value : '');
        setError(null);
      }
    });
  useEffect(() => void read(), [projectId]);
  const saved = () => {
    setTyped('');
    void read();
    return ['Saved.'];
  };
  return (
    <section class="section linear-key">
      <h2>Linear key</h2>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {stored !== null && <p class="muted small key-line">{keyLine(stored)}</p>}
      <Act label="Save key" says="The key this project imports Linear issues with" command="set_linear_api_key" args={() => ({ projectId, apiKey: typed.trim() })} disabled={typed.trim() === ''} onDone={saved}>
        <input type="password" autocomplete="off" aria-label="Linear API key" placeholder="Paste a new key" value={typed} onInput={(e) => setTyped(e.currentTarget.value)} />
      </Act>
      {stored !== null && stored !== '' && (
        <Act label="Remove key" says="" command="set_linear_api_key" args={() => ({ projectId, apiKey: '' })} confirm="Remove the Linear key?" onDone={saved} />
      )}
    </section>
  );
}

function Transcripts() {
  const [kept, setKept] = useState<boolean | null>(null);
  const [bytes, setBytes] = useState<number | null>(null);
  const read = () => {
    void tryInvoke<boolean>('get_store_transcripts').then((r) => 'value' in r && setKept(r.value === true));
    void tryInvoke<number>('stored_transcript_bytes').then((r) => 'value' in r && typeof r.value === 'number' && setBytes(r.value));
  };
  useEffect(read, []);
  const after = (line: string) => {
    read();
    return [line];
  };
  return (
    <section class="section transcripts">
      <h2>Agent transcripts</h2>
      <p class="muted small">Whether the transcripts of agent sessions are kept on this computer (every project).</p>
      {kept !== null && (
        <p class="transcripts-now">
          {kept ? 'Transcripts are kept' : 'Transcripts are not kept'}
          {bytes !== null ? `; ${formatSize(bytes)} stored now.` : '.'}
        </p>
      )}
      <div class="row">
        <Act label="Keep transcripts" says="" command="set_store_transcripts" args={() => ({ enabled: true })} onDone={() => after('Transcripts are kept.')} />
        <Act label="Stop keeping them" says="" command="set_store_transcripts" args={() => ({ enabled: false })} onDone={() => after('Transcripts are no longer kept.')} />
      </div>
      <Act
        label="Delete stored transcripts"
        says="Deletes every transcript kept so far"
        command="delete_stored_transcripts"
        args={() => ({})}
        confirm="Delete every stored transcript? This cannot be undone."
        danger
        onDone={(v) => {
          read();
          return answerLines(v, 'Deleted.');
        }}
      />
    </section>
  );
}

/** Each circuit's past runs in a line, and its per-step figures when asked for. */
function CircuitFigures({ projectId }: { projectId: string }) {
  const [rows, setRows] = useState<CircuitInsights[] | null>(null);
  const [names, setNames] = useState<Map<string, string>>(new Map());
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void tryInvoke<CircuitInsights[]>('circuit_headlines', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else setRows(r.value);
    });
    void tryInvoke<{ id: string; name: string }[]>('list_circuits', { projectId }).then((r) => {
      if ('value' in r && Array.isArray(r.value)) setNames(new Map(r.value.map((c) => [c.id, c.name])));
    });
  }, [projectId]);
  return (
    <section class="section circuit-figures">
      <h2>How the circuits' runs went</h2>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {rows && rows.length === 0 && <p class="muted">This project has no circuit.</p>}
      <ul class="plain-list">
        {(rows ?? []).map((c) => (
          <li key={c.circuitId} data-circuit-id={c.circuitId}>
            <strong class="wrap-anywhere">{names.get(c.circuitId) ?? c.circuitId}</strong> <span class="muted small">{headline(c)}</span>
            {c.runs > 0 && (
              <Act<CircuitInsights>
                label="Step by step"
                says=""
                command="circuit_insights"
                args={() => ({ projectId, circuitId: c.circuitId })}
                onDone={(full) => nodeLines(full).slice(1)}
              />
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

function Upkeep({ projectId }: { projectId: string }) {
  return (
    <section class="section">
      <h2>Workspaces and upkeep</h2>
      <Act label="Measure workspaces" says="How much room each task's workspace takes" command="measure_workspaces" args={() => ({ projectId })} onDone={(v) => answerLines(v)} />
      <Act label="Tasks not cleaned up" says="Finished tasks whose workspaces are still on disk" command="list_uncleaned_tasks" args={() => ({ projectId })} onDone={(v) => answerLines(v)} />
      <Act label="Statistics" says="Tasks, sessions and reviews of the project" command="project_stats" args={() => ({ projectId, since: null })} onDone={(v) => answerLines(v)} />
      <Act label="Check the environment" says="Whether git, the agent programs and the repositories are ready" command="check_environment" args={() => ({ projectId })} onDone={(v) => answerLines(v)} />
      <Act label="Changes not pushed" says="How many ledger changes wait to reach the cloud" command="pending_push_count" args={() => ({ projectId })} onDone={(v) => answerLines(v)} />
      <Act
        label="Rebuild the board from the ledger"
        says="Reads every event again to rebuild the task list"
        command="rebuild_projections"
        args={() => ({ projectId })}
        confirm="Rebuild the board from the ledger? It may take a while."
        onDone={(v) => answerLines(v, 'Rebuilt.')}
      />
      <Act label="Add example tasks" says="Adds a few example tasks to try the board with" command="seed_demo_tasks" args={() => ({ projectId })} onDone={(v) => answerLines(v, 'Added.')} />
      <Act label="Time zone" says="The time zone schedules are read in" command="system_time_zone" args={() => ({})} onDone={(v) => answerLines(v)} />
    </section>
  );
}
