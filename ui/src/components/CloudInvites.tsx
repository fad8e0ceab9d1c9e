// Invitations into a cloud project: in a bound project's settings, inviting an address (the link to
// pass on shown and copied), the invitations sent and revoking one; in the account's settings, the
// invitations waiting for the signed-in account and a pasted link previewed, then accepted. Main
// thread; the program asks the cloud service on every call and keeps no invitation.
import { useEffect, useState } from 'preact/hooks';
import { tryInvoke } from '../ipc';
import { Act } from './Act';
import { canAccept, createdLines, outstandingLine, pendingLines, previewLines, type InviteLink, type InvitePreview, type OutstandingInvite, type PendingInvite } from '../inviteModel';
import { joinLines, type JoinOutcome } from '../cloudBindingModel';

export function ProjectInvites({ projectId }: { projectId: string }) {
  const [sent, setSent] = useState<OutstandingInvite[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [email, setEmail] = useState('');
  const [link, setLink] = useState<string | null>(null);
  const load = async () => {
    const r = await tryInvoke<OutstandingInvite[]>('project_invites', { projectId });
    if ('error' in r) setError(r.error);
    else {
      setError(null);
      setSent(r.value);
    }
  };
  useEffect(() => void load(), [projectId]);
  return (
    <div class="cloud-invites" aria-label="Invite">
      <h3>Invite</h3>
      <Act<InviteLink>
        label="Invite"
        says="Asks the cloud service for an invite link for this address"
        command="project_invite_create"
        args={() => ({ projectId, email })}
        disabled={email.trim() === ''}
        onDone={(made) => {
          setLink(made.link);
          void navigator.clipboard?.writeText(made.link).catch(() => {});
          void load();
          return createdLines(made, Date.now());
        }}
      >
        <input aria-label="Email to invite" type="email" placeholder="Their email address" value={email} onInput={(e) => setEmail(e.currentTarget.value)} />
      </Act>
      {link && (
        <div class="act-row invite-link">
          <input aria-label="Invite link" readOnly value={link} onFocus={(e) => e.currentTarget.select()} />
          <button onClick={() => void navigator.clipboard?.writeText(link).catch(() => {})}>Copy link</button>
        </div>
      )}
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {sent !== null && sent.length === 0 && <p class="muted small">No invitations waiting.</p>}
      {sent !== null && sent.length > 0 && (
        <ul class="plain-list invite-list">
          {sent.map((i) => (
            <li key={i.id} data-invite={i.id}>
              <span>{outstandingLine(i, Date.now())}</span>
              <Act
                label="Revoke"
                says="Makes the link useless; the address can be invited again"
                command="project_invite_revoke"
                args={() => ({ projectId, inviteId: i.id })}
                confirm={`Revoke the invitation for ${i.email}?`}
                danger
                onDone={() => {
                  void load();
                  return [];
                }}
              />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** The account's waiting invitations and a pasted link, previewed before it is accepted. */
export function AcceptInvite() {
  const [pasted, setPasted] = useState('');
  const [preview, setPreview] = useState<InvitePreview | null>(null);
  const [waiting, setWaiting] = useState<PendingInvite[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = async () => {
    const r = await tryInvoke<PendingInvite[]>('account_pending_invites', {});
    if ('error' in r) setError(r.error);
    else {
      setError(null);
      setWaiting(r.value);
    }
  };
  useEffect(() => void load(), []);
  // The accepting act leaves the page with the preview, so what it did is kept here.
  const [joined, setJoined] = useState<string[]>([]);
  const accepted = (o: JoinOutcome) => {
    setJoined(joinLines(o));
    setPreview(null);
    setPasted('');
    void load();
    return [];
  };
  return (
    <div class="accept-invite" aria-label="Accept an invite">
      <h3>Accept an invite</h3>
      <Act<InvitePreview>
        label="Look at the link"
        says="Asks the cloud service which invitation the link is"
        command="preview_invite"
        args={() => ({ pasted })}
        disabled={pasted.trim() === ''}
        onRefused={() => setPreview(null)}
        onDone={(p) => {
          setPreview(p);
          return previewLines(p, Date.now());
        }}
      >
        <input
          aria-label="Invite link"
          placeholder="calvorine://join?…"
          value={pasted}
          onInput={(e) => {
            setPasted(e.currentTarget.value);
            setPreview(null);
            setJoined([]);
          }}
        />
      </Act>
      {canAccept(preview) && (
        <div class="invite-preview">
          <Act<JoinOutcome> label="Accept" says="Joins the cloud project and syncs it into a project here" primary command="accept_invite" args={() => ({ pasted, intoProjectId: null })} onDone={accepted} />
        </div>
      )}
      {joined.map((line) => (
        <p key={line} class="small invite-joined">
          {line}
        </p>
      ))}
      {error && (
        <p class="refusal" role="alert">
          {error}
        </p>
      )}
      {waiting !== null && waiting.length > 0 && (
        <ul class="plain-list pending-invites">
          {waiting.map((i) => (
            <li key={i.id} data-pending-invite={i.id}>
              {pendingLines(i, Date.now()).map((line) => (
                <p key={line} class="small">
                  {line}
                </p>
              ))}
              <Act<JoinOutcome> label="Accept" says="Joins the cloud project and syncs it into a project here" command="accept_invite" args={() => ({ pasted: i.link, intoProjectId: null })} onDone={accepted} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
