import { useState } from 'preact/hooks';
import { Act } from '../components/Act';
import { attempt } from '../errors';
import { invoke } from '../ipc';
import { useObservable } from '../observable';
import { usePopup } from '../popups';
import type { ProjectStore } from '../store';
import type { Label } from '../types';
import { colourFor } from '../util';

function LabelRow({ store, label }: { store: ProjectStore; label: Label }) {
  const [name, setName] = useState(label.name);
  const rename = async () => {
    const next = name.trim();
    if (next === '' || next === label.name) {
      setName(label.name);
      return;
    }
    const moved = await attempt(invoke<number>('rename_label', { projectId: store.projectId, labelId: label.id, name: next }));
    if (moved === undefined) {
      setName(label.name);
      return;
    }
    store.renameLabelLocally(label.name, next);
    await store.loadLabels();
  };
  const recolour = async (color: string) => {
    const done = await attempt(invoke('recolor_label', { projectId: store.projectId, labelId: label.id, color }));
    if (done !== undefined) await store.loadLabels();
  };
  return (
    <li class="label-row">
      <input
        type="color"
        aria-label={`Colour of ${label.name}`}
        value={/^#[0-9a-fA-F]{6}$/.test(label.color) ? label.color : '#888888'}
        onChange={(e) => void recolour(e.currentTarget.value)}
      />
      <input
        aria-label={`Name of ${label.name}`}
        value={name}
        onInput={(e) => setName(e.currentTarget.value)}
        onBlur={() => void rename()}
        onKeyDown={(e) => {
          if (e.key === 'Enter') e.currentTarget.blur();
          if (e.key === 'Escape') setName(label.name);
        }}
      />
      <LabelDetails store={store} label={label} />
    </li>
  );
}

/** A label's description, the briefing agents get on its tasks, and deleting it. */
function LabelDetails({ store, label }: { store: ProjectStore; label: Label }) {
  const [description, setDescription] = useState(label.description ?? '');
  const [briefing, setBriefing] = useState(label.agentBriefing ?? '');
  const ids = { projectId: store.projectId, labelId: label.id };
  const reload = () => {
    void store.loadLabels();
    return ['Saved.'];
  };
  return (
    <details class="label-details">
      <summary>Details of {label.name}</summary>
      <Act label="Save the description" says="" command="describe_label" args={() => ({ ...ids, description })} disabled={description === (label.description ?? '')} onDone={reload}>
        <textarea aria-label={`Description of ${label.name}`} rows={2} value={description} onInput={(e) => setDescription(e.currentTarget.value)} />
      </Act>
      <Act
        label="Save the briefing"
        says="What an agent working on a task with this label is told"
        command="set_label_agent_briefing"
        args={() => ({ ...ids, briefing })}
        disabled={briefing === (label.agentBriefing ?? '')}
        onDone={reload}
      >
        <textarea aria-label={`Agent briefing of ${label.name}`} rows={2} value={briefing} onInput={(e) => setBriefing(e.currentTarget.value)} />
      </Act>
      <Act
        label="Delete the label"
        says="Takes it off every task"
        command="delete_label"
        args={() => ids}
        confirm={`Delete the label ${label.name} from every task?`}
        danger
        onDone={() => {
          void store.loadLabels();
          return [];
        }}
      />
    </details>
  );
}

export function LabelManager({ store, onClose }: { store: ProjectStore; onClose: () => void }) {
  useObservable(store);
  usePopup(true, onClose, { fromFields: true });
  const [name, setName] = useState('');
  const [colour, setColour] = useState('#3b82f6');
  const create = async (e: Event) => {
    e.preventDefault();
    if (name.trim() === '') return;
    const made = await attempt(invoke<Label>('create_label', { projectId: store.projectId, name, color: colour }));
    if (!made) return;
    setName('');
    await store.loadLabels();
  };
  return (
    <aside class="label-manager" aria-label="Labels">
      <header>
        <h2>Labels</h2>
        <button class="icon" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </header>
      {store.labels.length === 0 && <p class="muted">This project has no labels yet.</p>}
      <ul>
        {store.labels.map((l) => (
          <LabelRow key={l.id + '\n' + l.name} store={store} label={l} />
        ))}
      </ul>
      <form onSubmit={create} class="inline-form">
        <input type="color" aria-label="Colour of the new label" value={colour} onChange={(e) => setColour(e.currentTarget.value)} />
        <input
          placeholder="New label"
          aria-label="New label"
          value={name}
          onInput={(e) => {
            const v = e.currentTarget.value;
            setName(v);
            if (v.trim() !== '') setColour(colourFor(v));
          }}
        />
        <button type="submit">Create</button>
      </form>
    </aside>
  );
}
