// The account's self-hosted machines: listed with their state, added (the pairing command shown to
// run on that machine, with a copy button), renamed and removed; the list is asked for again after
// each change and when the account changes, and not at all while signed out, when it would only be
// refused. Main thread; the control plane keeps the list.
import { useEffect, useState } from 'preact/hooks';
import { listen, tryInvoke } from '../ipc';
import { Act } from './Act';
import {
  MACHINE_NAME_MAX,
  machineLine,
  machineList,
  machineName,
  type MachinePairing,
  type SelfHostedMachine,
} from '../runnerModel';

function MachineRow({ m, thisOne, now, reload }: { m: SelfHostedMachine; thisOne: boolean; now: number; reload: () => void }) {
  const [name, setName] = useState(m.name);
  const wanted = machineName(name);
  return (
    <li data-machine={m.id} class="machine-row">
      <div>
        <strong>{m.name}</strong>
        {thisOne && <span class="muted"> (this computer)</span>}
        <span class="muted small machine-line"> — {machineLine(m, now)}</span>
      </div>
      <Act
        label="Rename"
        says="Gives the machine a new name"
        command="rename_self_hosted_machine"
        args={() => ({ machineId: m.id, name: 'name' in wanted ? wanted.name : '' })}
        disabled={!('name' in wanted) || ('name' in wanted && wanted.name === m.name)}
        onDone={() => (reload(), [])}
      >
        <input value={name} maxLength={MACHINE_NAME_MAX} aria-label={`New name for ${m.name}`} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
      </Act>
      <Act
        label="Remove"
        says="Removes the machine from the account; its runner can no longer take work"
        command="remove_self_hosted_machine"
        args={() => ({ machineId: m.id })}
        confirm={`Remove ${m.name} from the account?`}
        danger
        onDone={() => (reload(), [])}
      />
    </li>
  );
}

export function SelfHostedMachines({ thisMachineId, version }: { thisMachineId: string | null; version: number }) {
  const [machines, setMachines] = useState<SelfHostedMachine[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [newName, setNewName] = useState('');
  const [pairing, setPairing] = useState<MachinePairing | null>(null);
  const [copied, setCopied] = useState(false);
  const [signedOut, setSignedOut] = useState(false);
  const reload = async () => {
    const account = await tryInvoke<unknown>('get_account');
    const out = 'value' in account && account.value === null;
    setSignedOut(out);
    if (out) {
      setError(null);
      setMachines(null);
      return;
    }
    const r = await tryInvoke<unknown>('self_hosted_machines');
    if ('error' in r) {
      setError(r.error);
      setMachines(null);
    } else {
      setError(null);
      setMachines(machineList(r.value));
    }
  };
  useEffect(() => void reload(), [version]);
  useEffect(() => listen('account://updated', () => void reload()), []);
  const wanted = machineName(newName);
  const now = Date.now();
  return (
    <section class="self-hosted-machines" aria-label="The account's machines">
      <h3>The account's machines</h3>
      {/* Signed out or no control plane: a state of the list, not a refused act. */}
      {error && <p class="muted machines-unavailable">{error}</p>}
      {signedOut && <p class="muted machines-signed-out">The account's machines are listed here once you are signed in to your Calvorine account.</p>}
      {machines !== null && machines.length === 0 && <p class="muted">No machines yet.</p>}
      {machines !== null && machines.length > 0 && (
        <ul class="plain-list machine-list">
          {machines.map((m) => (
            <MachineRow key={m.id} m={m} thisOne={m.id === thisMachineId} now={now} reload={() => void reload()} />
          ))}
        </ul>
      )}
      <Act<MachinePairing>
        label="Add a machine"
        says="Registers another computer and shows the command to run there"
        command="pair_self_hosted_machine"
        args={() => ({ name: 'name' in wanted ? wanted.name : '' })}
        disabled={!('name' in wanted)}
        onDone={(p) => {
          setPairing(p);
          setCopied(false);
          setNewName('');
          void reload();
          return [];
        }}
      >
        <input value={newName} maxLength={MACHINE_NAME_MAX} placeholder="Name of the other computer" aria-label="Name of the machine to add" onInput={(e) => setNewName((e.target as HTMLInputElement).value)} />
      </Act>
      {pairing && (
        <div class="machine-pairing">
          <p>Run this on {pairing.machine.name}, once, while its code is good:</p>
          <pre class="wrap-anywhere machine-command">{pairing.command}</pre>
          <button
            onClick={() =>
              void navigator.clipboard?.writeText(pairing.command).then(
                () => setCopied(true),
                () => setCopied(false),
              )
            }
          >
            {copied ? 'Copied' : 'Copy the command'}
          </button>
        </div>
      )}
    </section>
  );
}
