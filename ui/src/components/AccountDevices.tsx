// The account's devices and cloud projects, in the account's settings: every computer signed in to
// the account (this one marked) with a way to sign one out after a question, and the cloud projects
// the account belongs to. Main thread; the cloud service keeps both lists.
import { useEffect, useState } from 'preact/hooks';
import { tryInvoke } from '../ipc';
import { Act } from './Act';
import { deviceLine, deviceOrder, revokeQuestion, type SignedInDevice } from '../membersModel';

interface CloudProject {
  id: string;
  name: string;
  key: string;
}

/** `signedOut` runs when this computer's own device was signed out. */
export function AccountDevices({ signedOut }: { signedOut: () => void }) {
  const [devices, setDevices] = useState<SignedInDevice[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const reload = async () => {
    const r = await tryInvoke<SignedInDevice[]>('account_devices');
    if ('error' in r) {
      setError(r.error);
      setDevices(null);
    } else {
      setError(null);
      setDevices(deviceOrder(r.value));
    }
  };
  useEffect(() => void reload(), []);
  return (
    <section class="account-devices" aria-label="Devices">
      <h3>Devices</h3>
      {error && <p class="muted devices-unavailable">{error}</p>}
      {devices !== null && devices.length === 0 && <p class="muted">The service lists no devices.</p>}
      {devices !== null && devices.length > 0 && (
        <ul class="plain-list device-list">
          {devices.map((d) => (
            <li key={d.id} data-device={d.id} data-current={d.current ? 'yes' : 'no'} class="device-row">
              <span>{deviceLine(d)}</span>
              <Act
                label="Sign out"
                says={d.current ? 'Signs this computer out of the account' : 'Signs that device out of the account'}
                command="account_revoke_device"
                args={() => ({ deviceId: d.id })}
                confirm={revokeQuestion(d)}
                danger
                onDone={() => {
                  if (d.current) signedOut();
                  else void reload();
                }}
              />
            </li>
          ))}
        </ul>
      )}
      <CloudProjects />
    </section>
  );
}

function CloudProjects() {
  const [projects, setProjects] = useState<CloudProject[] | null>(null);
  return (
    <div class="account-cloud-projects">
      <Act<CloudProject[]>
        label="List cloud projects"
        says="Shows the cloud projects the account belongs to, with the ids to sync a project into"
        command="account_cloud_projects"
        args={() => ({})}
        onDone={(list) => {
          setProjects(list);
          return list.length === 0 ? ['The account belongs to no cloud project yet.'] : [];
        }}
      />
      {projects !== null && projects.length > 0 && (
        <ul class="plain-list cloud-project-list">
          {projects.map((p) => (
            <li key={p.id} data-cloud-project={p.id}>
              {p.key} {p.name} <span class="muted small">({p.id})</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
