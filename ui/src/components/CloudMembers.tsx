// A bound project's members, in its settings: the member directory this computer keeps (read without
// the network), refreshed from the cloud service on demand, and a member removed after a question;
// former members stay listed after the current ones. Main thread; the program keeps the directory.
import { useEffect, useState } from 'preact/hooks';
import { tryInvoke } from '../ipc';
import { Act } from './Act';
import { memberLine, removable, type MemberDisplay } from '../membersModel';

export function CloudMembers({ projectId }: { projectId: string }) {
  const [members, setMembers] = useState<MemberDisplay[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [self, setSelf] = useState<string | null>(null);
  const load = async () => {
    const r = await tryInvoke<MemberDisplay[]>('list_project_members', { projectId });
    if ('error' in r) setError(r.error);
    else {
      setError(null);
      setMembers(r.value);
    }
  };
  useEffect(() => {
    void load();
    void tryInvoke<{ userId: string } | null>('get_account').then((r) => setSelf('value' in r && r.value ? r.value.userId : null));
  }, [projectId]);
  const shown = (list: MemberDisplay[]) => {
    setMembers(list);
    setError(null);
    return [];
  };
  return (
    <section class="section cloud-members" aria-label="Members">
      <h2>Members</h2>
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {members !== null && members.length === 0 && <p class="muted">No members known yet; refresh to ask the cloud service.</p>}
      {members !== null && members.length > 0 && (
        <ul class="plain-list member-list">
          {members.map((m) => (
            <li key={m.userId} data-member={m.userId} data-former={m.former ? 'yes' : 'no'} class="member-row">
              <span class="member-initials" aria-hidden="true">
                {m.initials}
              </span>
              <span class={m.former ? 'muted' : undefined}>{memberLine(m)}</span>
              {m.userId === self && <span class="muted"> (you)</span>}
              {removable(m, self) && (
                <Act<MemberDisplay[]>
                  label="Remove"
                  says="Takes the person out of the cloud project; what they made stays"
                  command="project_member_remove"
                  args={() => ({ projectId, userId: m.userId })}
                  confirm={`Remove ${m.name} from the cloud project?`}
                  danger
                  onDone={shown}
                />
              )}
            </li>
          ))}
        </ul>
      )}
      <Act<MemberDisplay[]>
        label="Refresh members"
        says="Asks the cloud service who belongs to the project"
        command="refresh_project_members"
        args={() => ({ projectId })}
        onDone={shown}
      />
    </section>
  );
}
