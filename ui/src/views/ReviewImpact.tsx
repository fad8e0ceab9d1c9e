// Beside a task's changes on its review: what the change touched and what may be affected by it
// (from the code index), each diff hunk's facet labels and the Case's sentences that speak about
// it, with a person's way into an affected place: its callers and its source lines; and, asked
// for, how the change moves the public contract.
import { useEffect, useState } from 'preact/hooks';
import { splitHunks, type Changes, type RepoChanges } from '../changesModel';
import { Act } from '../components/Act';
import {
  caseLinkRequest,
  caseTextOf,
  changedLine,
  facetLine,
  facetsWithin,
  impactedLine,
  impactSummary,
  linkLine,
  linksByHunk,
  rangeOf,
  type CaseLink,
  type CaseText,
  type HunkLinks,
  type Impacted,
  type RepoFacets,
  type RepoImpact,
  type SymbolRef,
} from '../impactModel';
import { tryInvoke } from '../ipc';
import { contractLines, type RepoContract } from '../codeIntelModel';

type Answer<T> = { value: T } | { error: string } | null;

/** The impact, facets and Case links of every repository the task changed. */
export function ReviewImpact({ projectId, taskId, kase, tip }: { projectId: string; taskId: string; kase: Record<string, unknown> | null; tip: number }) {
  const [changes, setChanges] = useState<Answer<Changes>>(null);
  useEffect(() => {
    setChanges(null);
    void tryInvoke<Changes>('changes', { projectId, subject: { kind: 'task', id: taskId } }).then(setChanges);
  }, [projectId, taskId, tip]);
  const caseText = kase ? caseTextOf(kase) : null;
  return (
    <section class="review-impact" aria-label="Impact">
      <h3>Impact, facets and Case links</h3>
      {changes === null && <p class="muted">Reading the changes…</p>}
      {changes && 'error' in changes && (
        <p class="refusal" role="alert">
          {changes.error}
        </p>
      )}
      {changes && 'value' in changes && changes.value.repos.every((r) => rangeOf(r) === null) && <p class="muted impact-none">The task changes nothing to weigh.</p>}
      {changes &&
        'value' in changes &&
        changes.value.repos.map((r) => {
          const range = rangeOf(r);
          return range ? <RepoImpactView key={`${r.whole.repo}:${range.from}:${range.to}`} projectId={projectId} repo={r} range={range} caseText={caseText} /> : null;
        })}
    </section>
  );
}

function RepoImpactView({ projectId, repo, range, caseText }: { projectId: string; repo: RepoChanges; range: { from: string; to: string }; caseText: CaseText | null }) {
  const name = repo.whole.repo;
  const [impact, setImpact] = useState<Answer<RepoImpact>>(null);
  const [facets, setFacets] = useState<Answer<RepoFacets>>(null);
  const [links, setLinks] = useState<{ byHunk: Map<string, CaseLink[]> } | { error: string } | null>(null);
  useEffect(() => {
    void tryInvoke<RepoFacets>('changes_facets', { projectId, repo: name, ...range }).then(setFacets);
    void tryInvoke<RepoImpact>('changes_impact', { projectId, repo: name, ...range }).then(async (r) => {
      setImpact(r);
      if (!caseText) return;
      // The hunks' changed symbols come from the impact; without it the links go by file and name only.
      const changed = 'value' in r && r.value.impact ? r.value.impact.changed : [];
      const cases = caseLinkRequest(repo, caseText, changed);
      const answer = await tryInvoke<HunkLinks[]>('changes_case_links', { projectId, repo: name, rev: range.to, cases });
      setLinks('error' in answer ? { error: answer.error } : { byHunk: linksByHunk(cases[0].hunks, answer.value) });
    });
  }, [projectId, name, range.from, range.to]);
  const found = impact && 'value' in impact ? impact.value : null;
  return (
    <div class="repo-impact" data-repo={name}>
      <h4 class="repo-range">
        {name}: <code>{range.from.slice(0, 7)}</code>…<code>{range.to.slice(0, 7)}</code>
      </h4>
      {impact === null && <p class="muted impact-reading">Computing the impact from the code index…</p>}
      {impact && 'error' in impact && (
        <p class="refusal" role="alert">
          {impact.error}
        </p>
      )}
      {found?.error && (
        <p class="refusal impact-error" role="alert">
          {found.error}
        </p>
      )}
      {found && !found.error && !found.impact && <p class="muted">The code index gave no impact for this range.</p>}
      {found?.impact && (
        <>
          <p class="impact-summary">{impactSummary(found.impact)}</p>
          <h5>What changed</h5>
          <ul class="impact-changed">
            {found.impact.changed.map((c, i) => (
              <li key={i} data-symbol={c.symbol?.name ?? ''}>
                {changedLine(c)}
                {c.symbol && c.change !== 'removed' && <Callers projectId={projectId} repo={name} rev={found.impact!.head} path={c.path} symbol={c.symbol} />}
              </li>
            ))}
          </ul>
          {found.impact.groups.length > 0 && <h5>What may be affected</h5>}
          {found.impact.groups.map((g) => (
            <div key={g.dir} class="impact-group">
              <p class="small muted">
                <code>{g.dir}</code>
              </p>
              <ul class="impacted">
                {g.items.map((item, i) => (
                  <li key={i} data-symbol={item.symbol?.name ?? ''}>
                    {impactedLine(item)}
                    {item.symbol && <Callers projectId={projectId} repo={name} rev={found.impact!.head} path={item.path} symbol={item.symbol} />}
                    {item.symbol && <Source projectId={projectId} repo={name} rev={found.impact!.head} item={item} />}
                  </li>
                ))}
              </ul>
            </div>
          ))}
          {found.impact.problems.length > 0 && (
            <ul class="impact-problems small">
              {found.impact.problems.map((p, i) => (
                <li key={i}>{p}</li>
              ))}
            </ul>
          )}
        </>
      )}
      <Act<RepoContract>
        label="Contract changes"
        says="What the change adds, removes, widens or narrows of the public interface, and the places it leaves untouched."
        command="changes_contract"
        args={() => ({ projectId, repo: name, ...range })}
        onDone={contractLines}
      />
      <HunkNotes repo={repo} facets={facets} links={links} hasCase={caseText !== null} />
    </div>
  );
}

/** Each hunk of each file with its facet labels and the Case's sentences about it. */
function HunkNotes({
  repo,
  facets,
  links,
  hasCase,
}: {
  repo: RepoChanges;
  facets: Answer<RepoFacets>;
  links: { byHunk: Map<string, CaseLink[]> } | { error: string } | null;
  hasCase: boolean;
}) {
  const labelled = facets && 'value' in facets ? facets.value : null;
  return (
    <>
      <h5>Hunk by hunk</h5>
      {facets && 'error' in facets && (
        <p class="refusal" role="alert">
          {facets.error}
        </p>
      )}
      {labelled?.error && (
        <p class="refusal facets-error" role="alert">
          {labelled.error}
        </p>
      )}
      {links && 'error' in links && (
        <p class="refusal links-error" role="alert">
          {links.error}
        </p>
      )}
      {!hasCase && <p class="muted small links-none">The agent has filed no Case, so no hunk is tied to one.</p>}
      <ul class="hunk-notes">
        {repo.whole.files.flatMap((f) =>
          splitHunks(f.diff).hunks.map((h, index) => {
            const found = labelled?.facets ? facetsWithin(labelled.facets.hunks, f.path, h) : [];
            const facet = found.length > 0 ? facetLine(found) : null;
            const tied = links && 'byHunk' in links ? links.byHunk.get(`${f.path}#${index}`) ?? [] : null;
            return (
              <li key={`${f.path}#${index}`} data-path={f.path} data-hunk={index}>
                <code>{f.path}</code> <code class="small muted">{h.header.replace(/ @@.*$/, ' @@')}</code>{' '}
                <span class="hunk-facet">{facets === null ? 'labelling…' : facet ?? (labelled?.facets ? 'no label' : '')}</span>
                {tied !== null && (
                  <ul class="hunk-links small">
                    {tied.length === 0 ? <li class="muted">The Case says nothing about this hunk.</li> : tied.map((l, i) => <li key={i}>{linkLine(l)}</li>)}
                  </ul>
                )}
              </li>
            );
          }),
        )}
      </ul>
    </>
  );
}

interface WalkCaller {
  path: string;
  symbol: SymbolRef | null;
  confidence: number;
  rule: string | null;
}

/** Who calls a definition at the change's tip, asked for when the person wants to know. */
function Callers({ projectId, repo, rev, path, symbol }: { projectId: string; repo: string; rev: string; path: string; symbol: SymbolRef }) {
  return (
    <Act<WalkCaller[]>
      label="Callers"
      says=""
      command="impact_callers"
      args={() => ({ projectId, repo, rev, path, name: symbol.name, line: symbol.line })}
      onDone={(callers) =>
        callers.length === 0
          ? [`Nothing calls ${symbol.name}.`]
          : callers.map((c) => `${c.symbol ? `${c.symbol.name} (${c.path}:${c.symbol.line})` : c.path}, ${Math.round(c.confidence * 100)}% sure${c.rule ? `, by the rule ${c.rule}` : ''}`)
      }
    />
  );
}

interface SourcePeek {
  start: number;
  lines: string[];
  sites: number[];
  clipped: boolean;
}

/** An affected definition's lines, its calls toward the change marked. */
function Source({ projectId, repo, rev, item }: { projectId: string; repo: string; rev: string; item: Impacted }) {
  const s = item.symbol!;
  const callee = item.via[0]?.name ?? null;
  return (
    <Act<SourcePeek>
      label="Source"
      says=""
      command="impact_source"
      args={() => ({ projectId, repo, rev, path: item.path, from: s.line, to: s.endLine, callee })}
      onDone={(peek) => [
        ...peek.lines.map((l, i) => `${peek.sites.includes(peek.start + i) ? '▶' : ' '} ${peek.start + i}  ${l}`),
        ...(peek.clipped ? ['(the file ends before the last line asked for)'] : []),
      ]}
    />
  );
}
