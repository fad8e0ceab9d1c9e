// The project's agent programs on its settings page: the program and model a task that names none
// runs, each program's install, sign-in, quota and skills, and this machine's named configurations
// (a program under its own home and environment). Each control runs one command and shows its answer.
import { useEffect, useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { tryInvoke } from '../ipc';
import {
  configNameError,
  configsOf,
  effectiveProgram,
  installLine,
  modelLine,
  programLine,
  quotaLines,
  signInLine,
  type AgentConfigRow,
  type QuotaRow,
  type SetupRow,
} from '../agentSetupModel';

const asText = (v: unknown) => (typeof v === 'string' ? v : '');

export function AgentPrograms({ projectId }: { projectId: string }) {
  const [rows, setRows] = useState<SetupRow[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [program, setProgram] = useState('');
  const [model, setModel] = useState<string | null>(null);
  const [modelField, setModelField] = useState('');
  const [configs, setConfigs] = useState<AgentConfigRow[]>([]);
  const [config, setConfig] = useState('');
  const load = (refresh: boolean) =>
    tryInvoke<SetupRow[]>('harness_setup', { projectId, refresh }).then((r) => {
      if ('error' in r) setError(r.error);
      else {
        setRows(Array.isArray(r.value) ? r.value : []);
        setError(null);
      }
    });
  useEffect(() => {
    void load(false);
    void tryInvoke<unknown>('get_agent_harness', { projectId }).then((r) => {
      if (!('value' in r)) return;
      setChosen(asText(r.value));
      setProgram(asText(r.value));
    });
    void tryInvoke<unknown>('get_agent_model', { projectId }).then((r) => {
      if (!('value' in r)) return;
      setModel(asText(r.value));
      setModelField(asText(r.value));
    });
    void tryInvoke<unknown>('get_agent_config', { projectId }).then((r) => 'value' in r && setConfig(asText(r.value)));
    void tryInvoke<AgentConfigRow[]>('list_agent_configs').then((r) => 'value' in r && Array.isArray(r.value) && setConfigs(r.value));
  }, [projectId]);
  const effective = effectiveProgram(rows, chosen ?? '');
  const own = effective ? configsOf(configs, effective.id) : [];
  return (
    <section class="section agent-programs">
      <h2>Agent program</h2>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {chosen !== null && <p class="muted small program-now">{programLine(rows, chosen)}</p>}
      <Act
        label="Save program"
        says="The agent program a task of this project runs when it names none; changing it clears the model and configuration"
        command="set_agent_harness"
        args={() => ({ projectId, harness: program })}
        onDone={() => {
          setChosen(program);
          setModel('');
          setModelField('');
          setConfig('');
          return ['Saved.'];
        }}
      >
        <select aria-label="Project's agent program" value={program} onChange={(e) => setProgram(e.currentTarget.value)}>
          <option value="">This machine's default</option>
          {rows.map((r) => (
            <option key={r.id} value={r.id}>
              {r.name}
              {r.installed === false ? ' (not installed)' : ''}
            </option>
          ))}
        </select>
      </Act>
      {model !== null && <p class="muted small model-now">{modelLine(model, effective?.name ?? null)}</p>}
      <Act
        label="Save model"
        says="The model a task of this project uses when it names none; empty leaves it to the program"
        command="set_agent_model"
        args={() => ({ projectId, model: modelField.trim() })}
        onDone={() => {
          setModel(modelField.trim());
          return ['Saved.'];
        }}
      >
        <input aria-label="Project's agent model" value={modelField} placeholder="the program's default" onInput={(e) => setModelField(e.currentTarget.value)} />
      </Act>
      <Act
        label="Use configuration"
        says="The named configuration (home and environment) the project's program runs under"
        command="set_agent_config"
        args={() => ({ projectId, config })}
        onDone={() => [config ? `Tasks run under ${config}.` : 'Tasks run under the program\u2019s own home.']}
      >
        <select aria-label="Project's agent configuration" value={config} onChange={(e) => setConfig(e.currentTarget.value)}>
          <option value="">None: the program's own home</option>
          {own.map((c) => (
            <option key={c.name} value={c.name}>
              {c.name}
            </option>
          ))}
          {config !== '' && !own.some((c) => c.name === config) && <option value={config}>{config} (not saved)</option>}
        </select>
      </Act>
      <h3>Programs on this machine</h3>
      <ul class="program-list">
        {rows.map((r) => (
          <ProgramRow key={r.id} projectId={projectId} row={r} onChange={() => void load(true)} />
        ))}
      </ul>
      <Act
        label="Check again"
        says="Looks for the programs, their versions and sign-ins afresh"
        command="harness_setup"
        args={() => ({ projectId, refresh: true })}
        onDone={(v: SetupRow[]) => {
          setRows(Array.isArray(v) ? v : []);
          return [];
        }}
      />
      <Act
        label="Read all quotas"
        says="How much of each program's usage limits is spent"
        command="harness_quotas"
        args={() => ({ projectId })}
        onDone={(v: QuotaRow[]) => (Array.isArray(v) ? v : []).flatMap((q) => quotaLines(q).map((l) => `${q.name ?? q.id}: ${l}`))}
      />
      <Act
        label="List skills"
        says="The skills the project's program finds in its own folders and the project's repositories"
        command="list_skills"
        args={() => ({ projectId })}
        onDone={(v: { name: string; description?: string }[]) => {
          const skills = Array.isArray(v) ? v : [];
          return skills.length === 0 ? ['No skills found.'] : skills.map((s) => (s.description ? `${s.name}: ${s.description}` : s.name));
        }}
      />
      <AgentConfigs projectId={projectId} rows={rows} configs={configs} setConfigs={setConfigs} />
    </section>
  );
}

function ProgramRow({ projectId, row, onChange }: { projectId: string; row: SetupRow; onChange: () => void }) {
  return (
    <li class="program-row" data-harness={row.id}>
      <strong>{row.name}</strong> <span class="muted small">{installLine(row)}</span> ·{' '}
      <span class="muted small sign-in-line">{signInLine(row)}</span>
      {row.installed !== true &&
        (row.installMethods ?? []).map((m) => (
          <Act
            key={m.id}
            label={`Install (${m.label})`}
            says={`Opens a terminal that installs ${row.name}${m.command ? `: ${m.command}` : ''}`}
            command="install_harness"
            args={() => ({ projectId, harness: row.id, method: m.id })}
            onDone={(v: unknown) => {
              onChange();
              return [`Opened a terminal on: ${asText(v)}`];
            }}
          />
        ))}
      {row.installed === true && (
        <Act
          label="Sign in"
          says={`Opens a terminal where ${row.name} signs in`}
          command="sign_in_harness"
          args={() => ({ projectId, harness: row.id })}
          onDone={(v: unknown) => [`Opened a terminal on: ${asText(v)}`]}
        />
      )}
      <Act
        label="Quota"
        says={`How much of ${row.name}'s usage limits is spent`}
        command="harness_quota"
        args={() => ({ projectId, harness: row.id, config: '' })}
        onDone={(v: QuotaRow) => quotaLines(v)}
      />
    </li>
  );
}

function AgentConfigs({
  projectId,
  rows,
  configs,
  setConfigs,
}: {
  projectId: string;
  rows: SetupRow[];
  configs: AgentConfigRow[];
  setConfigs: (c: AgentConfigRow[]) => void;
}) {
  const [name, setName] = useState('');
  const [harness, setHarness] = useState('');
  const [home, setHome] = useState('');
  const took = (v: AgentConfigRow[]) => {
    setConfigs(Array.isArray(v) ? v : []);
    return ['Saved.'];
  };
  const newError = name.trim() === '' && harness === '' ? null : configNameError(name, harness, configs);
  return (
    <div class="agent-configs">
      <h3>Named configurations</h3>
      <p class="muted small">A program run under a home and environment of its own, for a second account or plan.</p>
      {configs.length === 0 && <p class="muted small">None saved yet.</p>}
      <ul class="config-list">
        {configs.map((c) => (
          <ConfigRow key={`${c.harness}/${c.name}`} projectId={projectId} config={c} configs={configs} took={took} />
        ))}
      </ul>
      <Act
        label="Save configuration"
        says="Creates the configuration, or updates the home of the one of that name"
        command="save_agent_config"
        disabled={newError !== null || name.trim() === ''}
        args={() => ({ config: { name: name.trim(), harness, home: home.trim() || null, env: [] } })}
        onDone={(v: AgentConfigRow[]) => {
          setName('');
          setHome('');
          return took(v);
        }}
      >
        <input aria-label="Configuration name" value={name} placeholder="name" onInput={(e) => setName(e.currentTarget.value)} />
        <select aria-label="Configuration's program" value={harness} onChange={(e) => setHarness(e.currentTarget.value)}>
          <option value="">Program…</option>
          {rows.map((r) => (
            <option key={r.id} value={r.id}>
              {r.name}
            </option>
          ))}
        </select>
        <input aria-label="Configuration home" value={home} placeholder="home folder (optional)" onInput={(e) => setHome(e.currentTarget.value)} />
      </Act>
      {newError && <p class="field-error">{newError}</p>}
    </div>
  );
}

function ConfigRow({
  projectId,
  config,
  configs,
  took,
}: {
  projectId: string;
  config: AgentConfigRow;
  configs: AgentConfigRow[];
  took: (v: AgentConfigRow[]) => string[];
}) {
  const [to, setTo] = useState(config.name);
  const renameError = to.trim() === config.name ? null : configNameError(to, config.harness, configs, config.name);
  return (
    <li class="config-row" data-config={config.name}>
      <strong>{config.name}</strong> <span class="muted small">{config.harness}{config.home ? ` · ${config.home}` : ''}</span>
      <Act
        label="Rename"
        says="Renames it, and the projects that chose it follow"
        command="rename_agent_config"
        disabled={renameError !== null || to.trim() === config.name}
        args={() => ({ harness: config.harness, from: config.name, to: to.trim() })}
        onDone={took}
      >
        <input aria-label={`New name for ${config.name}`} value={to} onInput={(e) => setTo(e.currentTarget.value)} />
      </Act>
      {renameError && <p class="field-error">{renameError}</p>}
      <Act
        label="Sign in"
        says="Starts the program under this configuration in a terminal, to sign in"
        command="login_agent_config"
        args={() => ({ projectId, harness: config.harness, name: config.name })}
        onDone={() => ['Opened a terminal to sign in.']}
      />
      <Act
        label="Probe quota"
        says="Asks the program under this configuration how much of its limits is spent"
        command="probe_harness_quota"
        args={() => ({ harness: config.harness, config: config.name })}
        onDone={(v: QuotaRow['quota']) => quotaLines({ id: config.harness, quota: v ?? null })}
      />
      <Act
        label="Delete"
        says="Forgets the configuration; projects that chose it go back to none"
        confirm={`Delete the configuration ${config.name}?`}
        danger
        command="delete_agent_config"
        args={() => ({ harness: config.harness, name: config.name })}
        onDone={took}
      />
    </li>
  );
}
