// A project's house rules: the candidates, accepted and dismissed rules in the project's order, each
// accepted, dismissed, edited or deleted (with an undo that restores it to its place), a rule written
// by hand, new candidates derived by the model, and the accepted rules of one repository written
// into its CLAUDE.md or AGENTS.md. Each control shows its answer or refusal beside itself.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { DeriveHouseRules } from '../components/Assists';
import { tryInvoke } from '../ipc';
import {
  asRule,
  edited,
  newRule,
  repoName,
  scopeLine,
  STATUS_GROUPS,
  textProblem,
  withStatus,
  writableRepos,
  type HouseRule,
  type HouseRuleRow,
} from '../houseRulesModel';
import type { Project } from '../types';
import { ProjectNav } from './ViewNav';

export function HouseRules({ projectId }: { projectId: string }) {
  const [rows, setRows] = useState<HouseRuleRow[] | null>(null);
  const [repos, setRepos] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [deleted, setDeleted] = useState<HouseRule | null>(null);
  const load = () =>
    tryInvoke<HouseRuleRow[]>('list_house_rules', { projectId }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setRows(Array.isArray(r.value) ? r.value : []);
        setError(null);
      }
    });
  useEffect(() => {
    void load();
    void tryInvoke<Project>('get_project', { projectId }).then((r) => 'value' in r && setRepos((r.value.repoPaths ?? []).map(repoName)));
  }, [projectId]);
  const reload = () => {
    void load();
    return [] as string[];
  };
  return (
    <main class="view-page house-rules-page">
      <ProjectNav projectId={projectId} current="house-rules" />
      <h1>House rules</h1>
      <p class="muted">
        Standing instructions for the agents that work on this project. Accepted rules ride in each task agent's first prompt when they concern its
        repositories and code; candidates and dismissed rules reach no agent.
      </p>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      <section class="section">
        <DeriveHouseRules projectId={projectId} onDerived={() => void load()} />
      </section>
      {deleted && (
        <div class="section undo" role="status">
          <span>Deleted “{deleted.text}”.</span>{' '}
          <Act<HouseRule>
            label="Undo"
            says="Put the rule back where it was"
            command="restore_house_rule"
            args={() => ({ projectId, rule: deleted })}
            onDone={() => {
              setDeleted(null);
              return reload();
            }}
          />
        </div>
      )}
      {rows && rows.length === 0 && <p class="muted">No house rules yet. Derive candidates from the reviews, or write one below.</p>}
      {STATUS_GROUPS.map((g) => {
        const mine = (rows ?? []).filter((r) => r.status === g.status);
        if (mine.length === 0) return null;
        return (
          <section class="section" key={g.status} data-status={g.status}>
            <h2>
              {g.title} ({mine.length})
            </h2>
            <ul class="plain-list house-rules">
              {mine.map((r) => (
                <RuleItem key={r.id} projectId={projectId} row={r} reload={reload} onDeleted={(rule) => setDeleted(rule)} />
              ))}
            </ul>
          </section>
        );
      })}
      <NewRule projectId={projectId} reload={reload} />
      <WriteToRepo projectId={projectId} rows={rows ?? []} repos={repos} reload={reload} />
    </main>
  );
}

function RuleItem(p: { projectId: string; row: HouseRuleRow; reload: () => string[]; onDeleted: (rule: HouseRule) => void }) {
  const { row } = p;
  const [editing, setEditing] = useState(false);
  return (
    <li class={`house-rule${row.stale ? ' stale' : ''}`} data-rule={row.id}>
      <p class="rule-text">{row.text}</p>
      <p class="muted small">{scopeLine(row)}</p>
      {row.evidence && <p class="muted small rule-evidence">Why: {row.evidence}</p>}
      <div class="row">
        {row.status !== 'accepted' && (
          <Act<HouseRule> label="Accept" says="Agents follow it from their next prompt" command="upsert_house_rule" args={() => ({ projectId: p.projectId, rule: withStatus(row, 'accepted') })} onDone={p.reload} />
        )}
        {row.status !== 'dismissed' && (
          <Act<HouseRule> label="Dismiss" says="Keep it, but no agent sees it and it is not proposed again" command="upsert_house_rule" args={() => ({ projectId: p.projectId, rule: withStatus(row, 'dismissed') })} onDone={p.reload} />
        )}
        <button aria-expanded={editing} onClick={() => setEditing(!editing)}>
          {editing ? 'Close the edit' : 'Edit'}
        </button>
        <Act<null>
          label="Delete"
          says=""
          danger
          confirm="Delete this rule? Undo puts it back."
          command="delete_house_rule"
          args={() => ({ id: row.id })}
          onDone={() => {
            p.onDeleted(asRule(row));
            return p.reload();
          }}
        />
      </div>
      {editing && (
        <RuleForm
          projectId={p.projectId}
          initial={{ text: row.text, repos: row.repos.join(', '), paths: row.paths.join(', ') }}
          label="Save the rule"
          rule={(draft) => edited(row, draft)}
          done={() => {
            setEditing(false);
            return p.reload();
          }}
        />
      )}
    </li>
  );
}

interface Draft {
  text: string;
  repos: string;
  paths: string;
}

function RuleForm(p: { projectId: string; initial: Draft; label: string; rule: (d: Draft) => HouseRule; done: () => string[] }) {
  const [draft, setDraft] = useState<Draft>(p.initial);
  const problem = textProblem(draft.text);
  const field = (key: keyof Draft, label: string, hint: string) => (
    <label class="field">
      <span>{label}</span>
      {key === 'text' ? (
        <textarea aria-label={label} rows={3} value={draft[key]} onInput={(e) => setDraft({ ...draft, [key]: e.currentTarget.value })} />
      ) : (
        <input aria-label={label} placeholder={hint} value={draft[key]} onInput={(e) => setDraft({ ...draft, [key]: e.currentTarget.value })} />
      )}
    </label>
  );
  return (
    <div class="rule-form">
      {field('text', 'Rule', '')}
      {draft.text.trim() !== '' && problem && <p class="field-error">{problem}</p>}
      {field('repos', 'Repositories', 'empty: every repository')}
      {field('paths', 'Paths', 'empty: the whole repository')}
      <Act<HouseRule>
        label={p.label}
        says=""
        primary
        command="upsert_house_rule"
        args={() => ({ projectId: p.projectId, rule: p.rule(draft) })}
        disabled={problem !== null}
        onDone={() => {
          setDraft(p.initial);
          return p.done();
        }}
      />
    </div>
  );
}

function NewRule({ projectId, reload }: { projectId: string; reload: () => string[] }) {
  // A fresh id for each rule added; the form stays, so "Added." stays beside its button.
  const id = useRef(crypto.randomUUID());
  return (
    <section class="section">
      <h2>Write a rule</h2>
      <p class="muted small">A rule you write is accepted at once. Repositories and paths are lists separated by commas.</p>
      <RuleForm
        projectId={projectId}
        initial={{ text: '', repos: '', paths: '' }}
        label="Add the rule"
        rule={(draft) => newRule(id.current, draft)}
        done={() => {
          id.current = crypto.randomUUID();
          reload();
          return ['Added.'];
        }}
      />
    </section>
  );
}

function WriteToRepo(p: { projectId: string; rows: HouseRuleRow[]; repos: string[]; reload: () => string[] }) {
  const targets = writableRepos(p.rows, p.repos);
  const [repo, setRepo] = useState('');
  const [file, setFile] = useState<'CLAUDE.md' | 'AGENTS.md'>('CLAUDE.md');
  const chosen = targets.some((t) => t.repo === repo) ? repo : targets[0]?.repo ?? '';
  return (
    <section class="section">
      <h2>Write into a repository</h2>
      <p class="muted small">
        The accepted rules that fire in one repository alone go into a marked block of its file, replacing the block written before; they then live
        there rather than in the prompts. A rule for several repositories keeps its place in the prompts.
      </p>
      {targets.length === 0 ? (
        <p class="muted">No accepted rule applies to one repository alone.</p>
      ) : (
        <Act<string>
          label="Write the rules"
          says=""
          command="write_house_rules_to_repo"
          args={() => ({ projectId: p.projectId, repo: chosen, fileName: file })}
          onDone={(path) => {
            p.reload();
            return [`Written to ${path}.`];
          }}
        >
          <select aria-label="Repository" value={chosen} onChange={(e) => setRepo(e.currentTarget.value)}>
            {targets.map((t) => (
              <option key={t.repo} value={t.repo}>
                {t.repo} ({t.rules} {t.rules === 1 ? 'rule' : 'rules'})
              </option>
            ))}
          </select>
          <select aria-label="File" value={file} onChange={(e) => setFile(e.currentTarget.value as 'CLAUDE.md' | 'AGENTS.md')}>
            <option value="CLAUDE.md">CLAUDE.md</option>
            <option value="AGENTS.md">AGENTS.md</option>
          </select>
        </Act>
      )}
    </section>
  );
}
