// The choice of agent program, model and effort from the installed programs, shared by the task's
// Start controls and the review starts. The program list comes from "list_harnesses", with each
// program's model aliases (offered while typing; a full model name may be typed too) and effort levels;
// a catalogue refreshed behind its answer replaces the one shown when "models://updated" brings it.
import { useEffect, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { catalogueHarness, catalogueUpdate, modelOffers, type ModelCatalog } from '../assistsModel';
import type { AgentChoice } from '../reviewStartModel';

export interface HarnessRow {
  id?: string;
  name?: string;
  installed?: boolean;
  isDefault?: boolean;
  modelAliases?: { id: string; label: string; description?: string }[];
  effortLevels?: { id: string; label: string }[];
  [key: string]: unknown;
}

/** The row a choice names; the default program's row when it names none. */
export function chosenHarness(harnesses: HarnessRow[], id: string): HarnessRow | undefined {
  return id === '' ? harnesses.find((h) => h.isDefault === true) : harnesses.find((h) => harnessKey(h) === id);
}

export function harnessKey(h: HarnessRow): string {
  return String(h.id ?? h.name ?? '');
}

/** The installed agent programs, read once per mount; empty until the answer comes. */
export function useHarnesses(): HarnessRow[] {
  const [harnesses, setHarnesses] = useState<HarnessRow[]>([]);
  useEffect(() => {
    void tryInvoke<HarnessRow[]>('list_harnesses', {}).then((r) => 'value' in r && Array.isArray(r.value) && setHarnesses(r.value));
  }, []);
  return harnesses;
}

/** One option per program; a program that is not installed is shown but cannot be chosen. */
export function HarnessOptions({ harnesses }: { harnesses: HarnessRow[] }) {
  return (
    <>
      {harnesses.map((h) => (
        <option key={harnessKey(h)} value={harnessKey(h)} disabled={h.installed === false}>
          {String(h.name ?? harnessKey(h))}
          {h.installed === false ? ' (not installed)' : ''}
        </option>
      ))}
    </>
  );
}

let lists = 0;

/** The chosen program's model catalogue, asked once per program; loading while it is asked. */
function useModelCatalog(harness: string | null): { catalog: ModelCatalog | null; loading: boolean; error: string | null } {
  const [state, setState] = useState<{ catalog: ModelCatalog | null; loading: boolean; error: string | null }>({
    catalog: null,
    loading: false,
    error: null,
  });
  useEffect(() => {
    if (harness === null) return setState({ catalog: null, loading: false, error: null });
    let alive = true;
    setState({ catalog: null, loading: true, error: null });
    void tryInvoke<ModelCatalog>('list_ai_models', { harness }).then((r) => {
      if (!alive) return;
      if ('error' in r) setState({ catalog: null, loading: false, error: r.error });
      else setState({ catalog: r.value, loading: false, error: r.value.error });
    });
    // A stale catalogue is answered at once and refreshed behind; the fresh one arrives here.
    const stop = listen('models://updated', (payload: unknown) => {
      const next = catalogueUpdate(harness, payload);
      if (alive && next) setState({ catalog: next, loading: false, error: next.error });
    });
    return () => {
      alive = false;
      stop();
    };
  }, [harness]);
  return state;
}

/**
 * A model (typed, with the program's aliases offered) and an effort level of the program's own.
 * The model is handed on when the field is left, so typing does not save every letter, or with
 * every letter when `eager` (a form that reads it on submit).
 */
export function ModelEffortFields(props: {
  harnesses: HarnessRow[];
  harness: string;
  model: string;
  effort: string;
  disabled?: boolean;
  eager?: boolean;
  onChange: (model: string, effort: string) => void;
}) {
  const row = chosenHarness(props.harnesses, props.harness);
  const own = Array.isArray(row?.modelAliases) ? row.modelAliases : [];
  const models = useModelCatalog(row ? catalogueHarness(harnessKey(row)) : null);
  const aliases = modelOffers(own, models.catalog);
  const levels = Array.isArray(row?.effortLevels) ? row.effortLevels : [];
  const [listId] = useState(() => `models-${++lists}`);
  const [model, setModel] = useState(props.model);
  useEffect(() => setModel(props.model), [props.model]);
  return (
    <>
      <label>
        Model{' '}
        <input
          aria-label="Model"
          size={12}
          value={model}
          disabled={props.disabled}
          placeholder="default"
          list={aliases.length > 0 ? listId : undefined}
          onInput={(e) => {
            setModel(e.currentTarget.value);
            if (props.eager) props.onChange(e.currentTarget.value, props.effort);
          }}
          onChange={(e) => !props.eager && e.currentTarget.value.trim() !== props.model && props.onChange(e.currentTarget.value, props.effort)}
        />
        {aliases.length > 0 && (
          <datalist id={listId}>
            {aliases.map((a) => (
              <option key={a.id} value={a.id}>
                {a.label}
              </option>
            ))}
          </datalist>
        )}
        {models.loading && <span class="spinner" role="status" aria-label="Listing the program's models" />}
        {models.error && (
          <span class="small model-catalog-error" role="alert">
            {models.error}
          </span>
        )}
      </label>{' '}
      <label>
        Effort{' '}
        <select
          aria-label="Effort"
          value={props.effort}
          disabled={props.disabled || levels.length === 0}
          onChange={(e) => props.onChange(model, e.currentTarget.value)}
        >
          <option value="">Default</option>
          {levels.map((l) => (
            <option key={l.id} value={l.id}>
              {l.label}
            </option>
          ))}
        </select>
      </label>
    </>
  );
}

/** Program, model and effort; empty fields leave the choice to the program's defaults. */
export function AgentChoiceFields({ value, onChange, disabled }: { value: AgentChoice; onChange: (v: AgentChoice) => void; disabled?: boolean }) {
  const harnesses = useHarnesses();
  return (
    <span class="agent-choice">
      <label>
        Agent program{' '}
        <select
          aria-label="Agent program"
          value={value.harness}
          disabled={disabled}
          onChange={(e) => onChange({ ...value, harness: e.currentTarget.value, effort: '' })}
        >
          <option value="">Default</option>
          <HarnessOptions harnesses={harnesses} />
        </select>
      </label>{' '}
      <ModelEffortFields
        harnesses={harnesses}
        harness={value.harness}
        model={value.model}
        effort={value.effort}
        disabled={disabled}
        eager
        onChange={(model, effort) => onChange({ ...value, model, effort })}
      />
    </span>
  );
}
