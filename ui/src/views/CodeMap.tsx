// The code map of one of a project's repositories: its overview (modules, their ranked definitions
// and entry points, built with a progress bar), a picture of its files sized by their lines, symbol
// search, text search, a file's source with links to definitions and their references, and the map
// of a change (a task's, or between two revisions) with its data model and the ways in to what it
// changed; beside a source, its ways in, its authors, the file's definitions and a quick question;
// on a task's map, the files its agent has touched. Main thread only.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { Act } from '../components/Act';
import { ProbeCards } from '../components/ProbeQuestions';
import { changeProbes } from '../probeModel';
import {
  ASK_IDLE,
  askAbout,
  askFold,
  authorLines,
  mergeTrail,
  moduleAuthorLines,
  moduleProgressWords,
  traceLines,
  traceManyLines,
  traceTargets,
  trailWords,
  type AskEvent,
  type AuthorRun,
  type ModuleAuthors,
  type Trace,
  type TrailStep,
} from '../codeIntelModel';
import {
  grepSummary,
  itemWords,
  kindWord,
  lineSegments,
  linksByLine,
  linkTarget,
  OverviewKeeper,
  progressShown,
  repoName,
  searchNote,
  searchSymbols,
  sourceWindow,
  splitReferences,
  treemapCells,
  type CodeMapReferences,
  type CodeMapSource,
  type CodeMapTree,
  type MapDef,
  type OverviewProgress,
  type TextSearch,
} from '../codeMapModel';
import { facetWords } from '../impactModel';
import type { Changes } from '../changesModel';
import { href } from '../router';
import { ProjectNav, TaskNav } from './ViewNav';

interface Overview {
  commit: string;
  modules: {
    name: string;
    dir: string;
    kind: string;
    files: number;
    facets: { facet: string; framework?: string; files: number; lines: number }[];
    top: { name: string; kind: string; path: string; line: number; signature: string; rank: number }[];
    entryPoints: { name: string; kind: string; path: string; line: number; signature: string }[];
  }[];
  edges: { from: string; to: string; weight: number }[];
  problems: string[];
  stats: { files: number; definitions: number };
}

interface Place {
  path: string;
  line: number;
  /** The definition the person asked about, whose references are listed beside the source. */
  def: { name: string; line: number } | null;
}

// Kept across visits of the page: a built overview is not built again to be seen again.
const overviews = new OverviewKeeper<Overview>();

export function CodeMap({ projectId, repo, taskId }: { projectId: string; repo: string | null; taskId: string | null }) {
  const [repos, setRepos] = useState<string[] | null>(null);
  const [key, setKey] = useState('');
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void tryInvoke<{ repoPaths: string[]; key: string }>('get_project', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setRepos(r.value.repoPaths.map(repoName));
        setKey(r.value.key);
      }
    });
  }, [projectId]);
  const chosen = repo ?? repos?.[0] ?? null;
  return (
    <main class="view-page code-map-page">
      <ProjectNav projectId={projectId} current="code-map" />
      {taskId && <TaskNav projectId={projectId} taskId={taskId} current="code-map" />}
      <h1>Code map{chosen ? ` of ${chosen}` : ''}</h1>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {repos && repos.length === 0 && <p class="muted">This project has no repository.</p>}
      {repos && repos.length > 1 && (
        <nav class="code-map-repos" aria-label="Repositories">
          {repos.map((r) => (
            <a key={r} href={href({ view: 'code-map', projectId, repo: r, taskId })} aria-current={r === chosen ? 'page' : undefined}>
              {r}
            </a>
          ))}
        </nav>
      )}
      {chosen && <RepoMap key={`${chosen}:${taskId ?? ''}`} projectId={projectId} projectKey={key} repo={chosen} taskId={taskId} />}
    </main>
  );
}

function RepoMap({ projectId, projectKey, repo, taskId }: { projectId: string; projectKey: string; repo: string; taskId: string | null }) {
  const [tree, setTree] = useState<CodeMapTree | null>(null);
  const [treeError, setTreeError] = useState<string | null>(null);
  const [place, setPlace] = useState<Place | null>(null);
  const [rev, setRev] = useState<string | null>(null);
  const loadTree = () => {
    setTreeError(null);
    let gone = false;
    let full = false;
    // The files and their lines come from git at once; the outlines follow once the index has
    // read the files, and replace them.
    void tryInvoke<CodeMapTree>('code_map_tree', { projectId, repo, rev: null, filesOnly: true }).then((r) => {
      if (gone || full || 'error' in r) return;
      setTree(r.value);
      setRev(r.value.commit);
    });
    void tryInvoke<CodeMapTree>('code_map_tree', { projectId, repo, rev: null }).then((r) => {
      if (gone) return;
      if ('error' in r) setTreeError(r.error);
      else {
        full = true;
        setTree(r.value);
        setRev(r.value.commit);
      }
    });
    return () => {
      gone = true;
    };
  };
  useEffect(loadTree, [projectId, repo]);
  const open = (path: string, line: number, def: Place['def'] = null) => setPlace({ path, line, def });
  return (
    <div class="code-map">
      <div class="code-map-side">
        {treeError && (
          <section class="code-map-unbuilt" aria-label="Code map not read">
            <p class="refusal" role="alert">
              {treeError}
            </p>
            <p class="muted">Building the overview reads every file of the default branch into the index; the map can then be drawn.</p>
          </section>
        )}
        {!tree && !treeError && <p class="muted">Reading the code map…</p>}
        {taskId && <TrailPanel taskId={taskId} repo={repo} onOpen={(p, l) => open(p, l)} />}
        <OverviewPanel projectId={projectId} projectKey={projectKey} repo={repo} onBuilt={() => treeError && loadTree()} onOpen={open} />
        {tree && <Picture tree={tree} onOpen={(p) => open(p, 1)} current={place?.path ?? null} />}
        {tree && <SymbolSearch tree={tree} onOpen={(p, line, name) => open(p, line, { name, line })} />}
        {rev && <TextSearchPanel projectId={projectId} repo={repo} rev={rev} onOpen={(p, l) => open(p, l)} />}
        <ChangePanel projectId={projectId} repo={repo} taskId={taskId} onOpen={(p, l, d) => open(p, l, d)} onRev={setRev} />
      </div>
      <div class="code-map-main">
        {place && rev ? (
          <SourcePanel key={`${rev}:${place.path}:${place.line}:${place.def?.name ?? ''}`} projectId={projectId} projectKey={projectKey} repo={repo} rev={rev} place={place} onOpen={open} />
        ) : (
          <p class="muted code-map-hint">Pick a file on the picture, a definition from the search or a line of the text search to read its source here.</p>
        )}
      </div>
    </div>
  );
}

function OverviewPanel({ projectId, projectKey, repo, onBuilt, onOpen }: { projectId: string; projectKey: string; repo: string; onBuilt: () => void; onOpen: (path: string, line: number, def: Place['def']) => void }) {
  const [state, setState] = useState(() => overviews.state(projectId, repo));
  useEffect(() => {
    setState(overviews.state(projectId, repo));
    const stopWatching = overviews.watch(projectId, repo, setState);
    const stopListening = listen<OverviewProgress>('repo-overview://progress', (p) => overviews.progress(p));
    return () => {
      stopWatching();
      stopListening();
    };
  }, [projectId, repo]);
  const { overview, busy, progress, error } = state;
  const build = async () => {
    await overviews.build(projectId, repo, () => tryInvoke<Overview>('repo_overview', { projectId, repo }));
    if (!overviews.state(projectId, repo).error) onBuilt();
  };
  const shown = progress ? progressShown(progress) : null;
  return (
    <section class="code-map-overview" aria-label="Repository overview">
      <h2>Overview</h2>
      <div class="act" data-command="repo_overview">
        <div class="act-row">
          <button class="primary" disabled={busy} onClick={() => void build()}>
            {busy && <span class="spinner" aria-hidden="true" />}
            {overview ? 'Build the overview again' : 'Build the overview'}
          </button>
          <span class="muted small">The modules, their most used definitions and their entry points, at the default branch.</span>
        </div>
        {busy && (
          <div class="overview-progress" role="status">
            <progress max={1} value={shown?.fraction ?? undefined} aria-label="Overview progress" />
            <span class="small">{shown?.words ?? 'Starting…'}</span>
          </div>
        )}
        {error && (
          <p class="refusal" role="alert">
            {error}
          </p>
        )}
      </div>
      {overview && (
        <div class="overview-body">
          <p class="small muted">
            At {overview.commit.slice(0, 10)}: {overview.modules.length} module{overview.modules.length === 1 ? '' : 's'}, {overview.stats.files} files, {overview.stats.definitions} ranked definitions.
          </p>
          {overview.modules.map((m) => (
            <details key={m.name} class="overview-module" open={m.top.length > 0}>
              <summary>
                <strong>{m.name}</strong> <span class="muted small">{m.kind}, {m.files} file{m.files === 1 ? '' : 's'}</span>
                <span class="facets small">
                  {m.facets.map((f) => (
                    <span key={f.facet + (f.framework ?? '')} class={`facet facet-${f.facet}`}>
                      {facetWords(f)} {f.lines}
                    </span>
                  ))}
                </span>
              </summary>
              {m.top.length > 0 && (
                <ol class="ranked">
                  {m.top.map((d) => (
                    <li key={`${d.path}:${d.line}`}>
                      <button class="link" onClick={() => onOpen(d.path, d.line, { name: d.name, line: d.line })}>
                        {d.name}
                      </button>{' '}
                      <code class="small">{d.signature}</code> <span class="muted small">{d.path}:{d.line}</span>
                    </li>
                  ))}
                </ol>
              )}
              {m.entryPoints.length > 0 && (
                <p class="small">
                  Entry points:{' '}
                  {m.entryPoints.map((e, i) => (
                    <span key={`${e.path}:${e.line}`}>
                      {i > 0 && ', '}
                      <button class="link" onClick={() => onOpen(e.path, e.line, { name: e.name, line: e.line })}>
                        {e.name}
                      </button>
                    </span>
                  ))}
                </p>
              )}
              <ModuleAuthorsAct projectId={projectId} projectKey={projectKey} repo={repo} rev={overview.commit} dir={m.dir} />
            </details>
          ))}
          {overview.edges.length > 0 && (
            <ul class="module-edges small">
              {overview.edges.map((e) => (
                <li key={`${e.from}>${e.to}`}>
                  {e.from} → {e.to} ({e.weight})
                </li>
              ))}
            </ul>
          )}
          {overview.problems.length > 0 && (
            <ul class="overview-problems small">
              {overview.problems.map((p, i) => (
                <li key={i}>{p}</li>
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}

const PICTURE_W = 600;
const PICTURE_H = 320;

function Picture({ tree, onOpen, current }: { tree: CodeMapTree; onOpen: (path: string) => void; current: string | null }) {
  const cells = useMemo(() => treemapCells(tree.tree, PICTURE_W, PICTURE_H), [tree]);
  const modules = useMemo(() => [...new Set(cells.map((c) => c.module))], [cells]);
  return (
    <section class="code-map-picture" aria-label="Files by size">
      <h2>Files</h2>
      {cells.length === 0 ? (
        <p class="muted">No file of this revision has lines to draw.</p>
      ) : (
        <svg viewBox={`0 0 ${PICTURE_W} ${PICTURE_H}`} role="img" aria-label="Each file as a rectangle sized by its lines, grouped by module">
          {cells.map((c) => (
            <g key={c.path} class={`cell${c.path === current ? ' current' : ''}`} data-path={c.path} onClick={() => onOpen(c.path)}>
              <rect x={c.x} y={c.y} width={Math.max(0, c.w)} height={Math.max(0, c.h)} style={{ fill: `hsl(${(modules.indexOf(c.module) * 67) % 360} 45% 78%)` }}>
                <title>
                  {c.path} ({c.module}): {c.lines} lines
                </title>
              </rect>
              {c.w > 48 && c.h > 14 && (
                <text x={c.x + 3} y={c.y + 11} font-size="10">
                  {c.name.length * 6 > c.w - 6 ? c.name.slice(0, Math.max(1, Math.floor((c.w - 6) / 6) - 1)) + '…' : c.name}
                </text>
              )}
            </g>
          ))}
        </svg>
      )}
      {tree.moduleEdges.length > 0 && (
        <p class="small muted">
          Module dependencies: {tree.moduleEdges.slice(0, 12).map((e) => `${e.from} → ${e.to} (${e.weight})`).join(', ')}
        </p>
      )}
    </section>
  );
}

function SymbolSearch({ tree, onOpen }: { tree: CodeMapTree; onOpen: (path: string, line: number, name: string) => void }) {
  const [query, setQuery] = useState('');
  const hits = useMemo(() => searchSymbols(tree.tree, query), [tree, query]);
  const note = searchNote(query, hits.length);
  return (
    <section class="symbol-search" aria-label="Find a definition">
      <h2>Find a definition</h2>
      <input type="search" aria-label="Definition name" placeholder="A name, or part of one" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
      {note && <p class="muted small">{note}</p>}
      {hits.length > 0 && (
        <ul class="symbol-hits">
          {hits.map((h) => (
            <li key={`${h.path}:${h.line}:${h.name}`}>
              <button class="link" onClick={() => onOpen(h.path, h.line, h.name)}>
                {h.name}
              </button>{' '}
              <span class="muted small">
                {kindWord(h.kind, h.path)}, {h.path}:{h.line}
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function TextSearchPanel({ projectId, repo, rev, onOpen }: { projectId: string; repo: string; rev: string; onOpen: (path: string, line: number) => void }) {
  const [query, setQuery] = useState('');
  const [result, setResult] = useState<TextSearch | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const search = async () => {
    setBusy(true);
    setError(null);
    const r = await tryInvoke<TextSearch>('code_map_grep', { projectId, repo, rev, query });
    setBusy(false);
    if ('error' in r) setError(r.error);
    else setResult(r.value);
  };
  return (
    <section class="text-search" aria-label="Search the text">
      <h2>Search the text</h2>
      <form
        class="act"
        data-command="code_map_grep"
        onSubmit={(e) => {
          e.preventDefault();
          void search();
        }}
      >
        <div class="act-row">
          <input aria-label="Text to search for" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
          <button type="submit" disabled={busy || !query.trim()}>
            {busy ? 'Searching…' : 'Search'}
          </button>
        </div>
        {error && (
          <p class="refusal" role="alert">
            {error}
          </p>
        )}
      </form>
      {result && (
        <>
          <p class="small muted grep-summary">{grepSummary(result)}</p>
          <ul class="grep-hits">
            {result.hits.map((h, i) => (
              <li key={i}>
                <button class="link" onClick={() => onOpen(h.path, h.line)}>
                  {h.path}:{h.line}
                </button>{' '}
                <code class="small">{h.text}</code>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

interface MapChange {
  base: string;
  head: string;
  files: { path: string; added: number; removed: number; status: string }[];
  changed: { id: string; path: string; name: string; kind: string; line: number; added: number; removed: number; patch: string }[];
  defs?: Record<string, { sig: string }>;
  probes: Record<string, unknown>;
}

interface DataModel {
  base: string;
  head: string;
  types: unknown[];
  edges: unknown[];
}


function ChangePanel({ projectId, repo, taskId, onOpen, onRev }: { projectId: string; repo: string; taskId: string | null; onOpen: (path: string, line: number, def: Place['def']) => void; onRev: (rev: string) => void }) {
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [branch, setBranch] = useState<string | null>(null);
  const [change, setChange] = useState<MapChange | null>(null);
  const [model, setModel] = useState<DataModel | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // A task's change: from where its branch left the base to its tip, in this repository.
  useEffect(() => {
    if (!taskId) return;
    void tryInvoke<Changes>('changes', { projectId, subject: { kind: 'task', id: taskId } }).then((r) => {
      if ('error' in r) {
        setError(r.error);
        return;
      }
      const mine = r.value.repos.find((x) => repoName(x.whole.repo) === repo) ?? null;
      if (!mine) {
        setNote('This task has no change in this repository.');
        return;
      }
      setFrom(mine.point || mine.whole.base);
      setTo(mine.tip);
      setBranch(mine.hasUncommitted ? mine.whole.branch : null);
      void show(mine.point || mine.whole.base, mine.tip);
    });
  }, [projectId, repo, taskId]);
  const show = async (a: string, b: string) => {
    setBusy(true);
    setError(null);
    setModel(null);
    const r = await tryInvoke<MapChange>('code_map_change', { projectId, repo, from: a, to: b });
    setBusy(false);
    if ('error' in r) {
      setError(r.error);
      setChange(null);
      return;
    }
    setChange(r.value);
    onRev(r.value.head);
  };
  const dataModel = async () => {
    setError(null);
    const r = await tryInvoke<DataModel>('code_map_data_model', { projectId, repo, from, to });
    if ('error' in r) setError(r.error);
    else setModel(r.value);
  };
  const uncommitted = async () => {
    if (!branch) return;
    setError(null);
    const r = await tryInvoke<string | null>('code_map_uncommitted', { projectId, repo, branch, tip: to });
    if ('error' in r) return setError(r.error);
    if (r.value === null) return setNote('The workspace has no uncommitted edits, or it has moved on from this tip.');
    setTo(r.value);
    void show(from, r.value);
  };
  return (
    <section class="code-map-change" aria-label="A change on the map">
      <h2>{taskId ? "The task's change" : 'A change'}</h2>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          void show(from, to);
        }}
      >
        <label>
          From <input aria-label="From revision" value={from} onInput={(e) => setFrom(e.currentTarget.value)} placeholder="main" />
        </label>
        <label>
          To <input aria-label="To revision" value={to} onInput={(e) => setTo(e.currentTarget.value)} placeholder="a branch or commit" />
        </label>
        <button type="submit" disabled={busy || !from.trim() || !to.trim()}>
          {busy ? 'Reading…' : 'Show the change'}
        </button>
        <button type="button" disabled={!from.trim() || !to.trim()} onClick={() => void dataModel()}>
          Data model
        </button>
        {branch && (
          <button type="button" onClick={() => void uncommitted()}>
            With the uncommitted edits
          </button>
        )}
      </form>
      {note && <p class="muted small">{note}</p>}
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {change && (
        <div class="change-body">
          <p class="small muted">
            {change.base.slice(0, 10)} → {change.head.slice(0, 10)}: {change.files.length} file{change.files.length === 1 ? '' : 's'}, {change.changed.length} changed definition{change.changed.length === 1 ? '' : 's'}
          </p>
          <ul class="change-files small">
            {change.files.map((f) => (
              <li key={f.path}>
                {f.status} <button class="link" onClick={() => onOpen(f.path, 1, null)}>{f.path}</button> +{f.added} −{f.removed}
              </li>
            ))}
          </ul>
          {change.changed.length > 0 && (
            <ul class="changed-defs">
              {change.changed.map((d) => (
                <li key={d.id}>
                  <button class="link" onClick={() => onOpen(d.path, d.line, { name: d.name, line: d.line })}>
                    {d.name}
                  </button>{' '}
                  <span class="muted small">
                    {kindWord(d.kind, d.path, change.defs?.[d.id]?.sig)}, {d.path}:{d.line}, +{d.added} −{d.removed}
                  </span>
                  <details>
                    <summary class="small">Patch</summary>
                    <pre class="patch">{d.patch}</pre>
                  </details>
                </li>
              ))}
            </ul>
          )}
          <ProbeCards projectId={projectId} taskId={taskId} probes={changeProbes(change.probes)} />
          {change.changed.length > 0 && <ChangedWaysIn projectId={projectId} repo={repo} rev={change.head} changed={change.changed} />}
        </div>
      )}
      {model && (
        <div class="data-model small">
          <h3>Data model</h3>
          {model.types.length === 0 ? <p class="muted">The change touches no data type.</p> : <ul>{model.types.map((t, i) => <li key={i}>{itemWords(t)}</li>)}</ul>}
          {model.edges.length > 0 && <ul>{model.edges.map((t, i) => <li key={i}>{itemWords(t)}</li>)}</ul>}
        </div>
      )}
    </section>
  );
}

function SourcePanel({ projectId, projectKey, repo, rev, place, onOpen }: { projectId: string; projectKey: string; repo: string; rev: string; place: Place; onOpen: (path: string, line: number, def: Place['def']) => void }) {
  const [source, setSource] = useState<CodeMapSource | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [refs, setRefs] = useState<CodeMapReferences | null>(null);
  const [refsError, setRefsError] = useState<string | null>(null);
  const [fileRefs, setFileRefs] = useState(false);
  const target = useRef<HTMLLIElement | null>(null);
  useEffect(() => {
    const { from, to } = sourceWindow(place.line);
    void tryInvoke<CodeMapSource>('code_map_source', { projectId, repo, rev, path: place.path, from, to }).then((r) => {
      if ('error' in r) setError(r.error);
      else setSource(r.value);
    });
    if (place.def) {
      void tryInvoke<CodeMapReferences>('code_map_references', { projectId, repo, rev, path: place.path, name: place.def.name, line: place.def.line }).then((r) => {
        if ('error' in r) setRefsError(r.error);
        else setRefs(r.value);
      });
    }
  }, []);
  // The line of interest to the middle of the source's own scroll box, leaving the page where it is.
  useEffect(() => {
    const li = target.current;
    const box = li?.parentElement;
    if (li && box) box.scrollTop = Math.max(0, li.offsetTop - box.clientHeight / 2);
  }, [source]);
  const askFile = async () => {
    setFileRefs(true);
    setRefsError(null);
    const r = await tryInvoke<CodeMapReferences>('code_map_file_references', { projectId, repo, rev, path: place.path });
    if ('error' in r) setRefsError(r.error);
    else setRefs(r.value);
  };
  const byLine = useMemo(() => linksByLine(source?.links ?? []), [source]);
  const defs: Record<string, MapDef> = source?.defs ?? {};
  const split = refs ? splitReferences(refs) : null;
  return (
    <section class="code-source" aria-label="Source" data-path={place.path}>
      <h2>
        {place.path}
        {place.def ? ` — ${place.def.name}` : ''}
      </h2>
      <p class="small muted">
        At {rev.slice(0, 10)}.{' '}
        {!place.def && !fileRefs && (
          <button class="link" onClick={() => void askFile()}>
            What this file uses and what uses it
          </button>
        )}
      </p>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      <div class="source-tools">
        <Act<Trace>
          label="Ways in"
          says={place.def ? `How execution reaches ${place.def.name}, from its entry points.` : `How execution reaches the definition at line ${place.line}.`}
          command="trace_to"
          args={() => ({ projectId, repo, rev, path: place.path, line: place.def?.line ?? place.line, name: place.def?.name ?? null })}
          onDone={traceLines}
        />
        {source && source.lines.length > 0 && (
          <Act<AuthorRun[]>
            label="Who wrote these lines"
            says={`The tasks whose merges brought in lines ${source.start}–${source.start + source.lines.length - 1}.`}
            command="line_authors"
            args={() => ({ projectId, repo, rev, path: place.path, start: source.start, end: source.start + source.lines.length - 1 })}
            onDone={(runs) => authorLines(projectKey, runs)}
          />
        )}
        <FileDefinitions projectId={projectId} repo={repo} path={place.path} onOpen={(line, name) => onOpen(place.path, line, { name, line })} />
        <QuickAsk projectId={projectId} repo={repo} {...askAbout(place.path, place.def?.line ?? place.line, place.def, source)} />
      </div>
      {(split || refsError) && (
        <div class="references" aria-label="References">
          {refsError && (
            <p class="refusal" role="alert">
              {refsError}
            </p>
          )}
          {split && (
            <>
              <h3>Used by ({split.usedBy.length})</h3>
              {split.usedBy.length === 0 ? <p class="muted small">Nothing in the repository uses it.</p> : <RefList list={split.usedBy} onOpen={onOpen} />}
              <h3>Uses ({split.uses.length})</h3>
              {split.uses.length === 0 ? <p class="muted small">It uses nothing else the index knows.</p> : <RefList list={split.uses} onOpen={onOpen} />}
            </>
          )}
        </div>
      )}
      {source && (
        <ol class="source-lines" start={source.start}>
          {source.lines.map((text, i) => {
            const n = source.start + i;
            const inDef = place.def ? n === place.line : false;
            return (
              <li key={n} value={n} ref={n === place.line ? target : undefined} class={inDef ? 'target' : undefined} data-line={n}>
                <code>
                  {lineSegments(text, byLine.get(n) ?? []).map((s, j) =>
                    s.link ? (
                      <a
                        key={j}
                        href="#"
                        class="code-link"
                        title={s.link.file ? s.link.to : defs[s.link.to]?.sig || s.link.to}
                        onClick={(e) => {
                          e.preventDefault();
                          const t = linkTarget(s.link!, defs);
                          const d = defs[s.link!.to];
                          onOpen(t.path, t.line, d && d.line > 0 ? { name: d.name, line: d.line } : null);
                        }}
                      >
                        {s.text}
                      </a>
                    ) : (
                      <span key={j}>{s.text}</span>
                    ),
                  )}
                </code>
              </li>
            );
          })}
        </ol>
      )}
      {source?.clipped && <p class="muted small">The file ends here, or the window was cut.</p>}
    </section>
  );
}

function RefList({ list, onOpen }: { list: ReturnType<typeof splitReferences>['usedBy']; onOpen: (path: string, line: number, def: Place['def']) => void }) {
  return (
    <ul class="ref-list small">
      {list.map((r) => (
        <li key={r.id}>
          <button class="link" onClick={() => onOpen(r.def.path, Math.max(1, r.def.line), r.def.line > 0 ? { name: r.def.name, line: r.def.line } : null)}>
            {r.def.line > 0 ? r.def.name : r.def.path}
          </button>{' '}
          <span class="muted">
            {r.def.path}
            {r.def.line > 0 ? `:${r.def.line}` : ''} · {r.kind} ×{r.count}
          </span>
        </li>
      ))}
    </ul>
  );
}

/** The ways in to each definition a change touched, at its tip: the shortest one of each. */
function ChangedWaysIn({ projectId, repo, rev, changed }: { projectId: string; repo: string; rev: string; changed: MapChange['changed'] }) {
  const targets = useMemo(() => traceTargets(changed), [changed]);
  return (
    <Act<Trace[]>
      label="Ways in to the changed definitions"
      says={targets.length < changed.length ? `The first ${targets.length}, each by its shortest way in.` : 'Each by its shortest way in from an entry point.'}
      command="trace_many"
      args={() => ({ projectId, repo, rev, targets })}
      onDone={(traces) => traceManyLines(traces, targets)}
    />
  );
}

/** Which tasks wrote a module's lines, with the files read so far while it is read. */
function ModuleAuthorsAct({ projectId, projectKey, repo, rev, dir }: { projectId: string; projectKey: string; repo: string; rev: string; dir: string }) {
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  useEffect(
    () =>
      listen<{ projectId: string; repo: string; done: number; total: number }>('module-authors://progress', (p) => {
        // Every read of this repository reports here; the last report stands for the one under way.
        if (p.projectId === projectId && p.repo === repo) setProgress({ done: p.done, total: p.total });
      }),
    [projectId, repo],
  );
  const whole = dir === '' || dir === '.';
  return (
    <Act<ModuleAuthors>
      label={whole ? 'Who wrote the repository' : `Who wrote ${dir}`}
      says=""
      command="module_authors"
      busyLabel={moduleProgressWords(progress)}
      args={() => {
        setProgress(null);
        return { projectId, repo, rev, paths: [whole ? '.' : dir] };
      }}
      onDone={(m) => moduleAuthorLines(projectKey, m)}
    />
  );
}

interface FileSymbol {
  name: string;
  kind: string;
  line: number;
}

/** The definitions of a file as committed, each a way to its line. */
function FileDefinitions({ projectId, repo, path, onOpen }: { projectId: string; repo: string; path: string; onOpen: (line: number, name: string) => void }) {
  const [symbols, setSymbols] = useState<FileSymbol[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const read = async () => {
    setBusy(true);
    setError(null);
    const r = await tryInvoke<FileSymbol[]>('list_file_symbols', { projectId, repo, path });
    setBusy(false);
    if ('error' in r) setError(r.error);
    else setSymbols(r.value);
  };
  return (
    <div class="act file-definitions" data-command="list_file_symbols">
      <div class="act-row">
        <button disabled={busy} onClick={() => void read()}>
          {busy ? 'Reading…' : 'Definitions in this file'}
        </button>
      </div>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {symbols && symbols.length === 0 && <p class="muted small">The index knows no definition in this file as committed.</p>}
      {symbols && symbols.length > 0 && (
        <ul class="file-symbols small">
          {symbols.map((d) => (
            <li key={`${d.line}:${d.name}`}>
              <button class="link" onClick={() => onOpen(d.line, d.name)}>
                {d.name}
              </button>{' '}
              <span class="muted">
                {kindWord(d.kind, path)}, line {d.line}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

const newAskId = () => `ask-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;

/**
 * One quick question about the place on show, put to the project's agent program, its answer
 * streamed in; follow-ups continue the conversation until it is forgotten or the source closes.
 */
function QuickAsk({ projectId, repo, about, context }: { projectId: string; repo: string; about: string; context: string }) {
  const [open, setOpen] = useState(false);
  const [askId, setAskId] = useState(newAskId);
  const [question, setQuestion] = useState('');
  const [answer, setAnswer] = useState(ASK_IDLE);
  const [error, setError] = useState<string | null>(null);
  const asked = useRef(false);
  useEffect(() => {
    const on = (name: string, read: (p: Record<string, unknown>) => AskEvent) =>
      listen<Record<string, unknown>>(`quick-ask://${name}`, (p) => {
        if (p.askId === askId) setAnswer((s) => askFold(s, read(p)));
      });
    const offs = [
      on('output', (p) => ({ event: 'output', data: String(p.data ?? '') })),
      on('status', (p) => ({ event: 'status', tool: String(p.tool ?? '') })),
      on('reply', (p) => ({ event: 'reply', text: String(p.text ?? ''), stopped: p.stopped === true })),
      on('done', (p) => ({ event: 'done', stopped: p.stopped === true })),
    ];
    return () => {
      offs.forEach((off) => off());
      // A conversation nobody can see any more is stopped and dropped.
      if (asked.current) void tryInvoke('quick_ask_forget', { askId });
    };
  }, [askId]);
  const ask = async () => {
    setError(null);
    setAnswer({ ...ASK_IDLE, busy: true });
    asked.current = true;
    const r = await tryInvoke<null>('quick_ask', { projectId, repo, askId, about, context, question });
    if ('error' in r) {
      setError(r.error);
      setAnswer(ASK_IDLE);
      return;
    }
    setQuestion('');
  };
  if (!open) {
    return (
      <div class="act-row quick-ask-open">
        <button onClick={() => setOpen(true)}>Ask about this</button>
      </div>
    );
  }
  return (
    <div class="quick-ask" role="dialog" aria-label={`A quick question about ${about}`}>
      <form
        class="act"
        data-command="quick_ask"
        onSubmit={(e) => {
          e.preventDefault();
          void ask();
        }}
      >
        <textarea aria-label="Your question" rows={2} value={question} placeholder={`What would you like to know about ${about}?`} onInput={(e) => setQuestion(e.currentTarget.value)} />
        <div class="act-row">
          <button type="submit" class="primary" disabled={answer.busy || !question.trim()}>
            {answer.busy ? 'Asking…' : 'Ask'}
          </button>
          <span class="muted small act-says">The project's agent program reads the code and answers in a few sentences; it changes nothing.</span>
        </div>
        {error && (
          <p class="refusal" role="alert">
            {error}
          </p>
        )}
      </form>
      {(answer.text || answer.busy) && (
        <div class="quick-ask-answer" role="status">
          {answer.text ? <p>{answer.text}</p> : <p class="muted">Waiting for the answer…</p>}
          {answer.tool && <p class="muted small">Reading the code ({answer.tool})…</p>}
          {answer.stopped && <p class="muted small">The answer was stopped.</p>}
        </div>
      )}
      <Act<null>
        label="Forget this conversation"
        says=""
        command="quick_ask_forget"
        args={() => ({ askId })}
        onDone={() => {
          asked.current = false;
          setAnswer(ASK_IDLE);
          setAskId(newAskId());
          return ['Forgotten: the next question starts a new conversation.'];
        }}
      />
      <button class="link small" onClick={() => setOpen(false)}>
        Close
      </button>
    </div>
  );
}

/** The files a task's agent has touched so far, as it touches them; those of this repository open here. */
function TrailPanel({ taskId, repo, onOpen }: { taskId: string; repo: string; onOpen: (path: string, line: number) => void }) {
  const [steps, setSteps] = useState<TrailStep[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    const off = listen<{ taskId?: string; task?: string; steps: TrailStep[] }>('trail://step', (p) => {
      if ((p.taskId ?? p.task) === taskId && Array.isArray(p.steps)) setSteps((known) => mergeTrail(known ?? [], p.steps));
    });
    void tryInvoke<TrailStep[]>('agent_trail', { taskId }).then((r) => {
      if (gone) return;
      if ('error' in r) setError(r.error);
      else setSteps((known) => mergeTrail(known ?? [], r.value));
    });
    return () => {
      gone = true;
      off();
    };
  }, [taskId]);
  return (
    <section class="agent-trail" aria-label="Where the agent has been" data-command="agent_trail">
      <h2>Where the agent has been</h2>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {steps === null && !error && <p class="muted small">Reading the trail…</p>}
      {steps && steps.length === 0 && <p class="muted small">The agent has touched no file in this working span yet.</p>}
      {steps && steps.length > 0 && (
        <ol class="trail-steps small" reversed>
          {[...steps].reverse().map((s) => (
            <li key={s.seq} data-kind={s.kind}>
              {s.repo === repo ? (
                <button class="link" onClick={() => onOpen(s.path, s.lines ? s.lines[0] : 1)}>
                  {trailWords(s)}
                </button>
              ) : (
                trailWords(s)
              )}
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
