// The choice of agent program, model and effort from the installed programs, shared by the task's
// Start controls and the review starts. The program list comes from "list_harnesses"; its answer
// names no models or effort levels, so those two are typed.
import { useEffect, useState } from 'preact/hooks';
import { tryInvoke } from '../ipc';
import type { AgentChoice } from '../reviewStartModel';

export interface HarnessRow {
  id?: string;
  name?: string;
  installed?: boolean;
  [key: string]: unknown;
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
          onChange={(e) => onChange({ ...value, harness: e.currentTarget.value })}
        >
          <option value="">Default</option>
          <HarnessOptions harnesses={harnesses} />
        </select>
      </label>{' '}
      <label>
        Model{' '}
        <input
          aria-label="Model"
          size={12}
          value={value.model}
          disabled={disabled}
          placeholder="default"
          onInput={(e) => onChange({ ...value, model: e.currentTarget.value })}
        />
      </label>{' '}
      <label>
        Effort{' '}
        <input
          aria-label="Effort"
          size={8}
          value={value.effort}
          disabled={disabled}
          placeholder="default"
          onInput={(e) => onChange({ ...value, effort: e.currentTarget.value })}
        />
      </label>
    </span>
  );
}
