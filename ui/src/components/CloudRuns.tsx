// A task's cloud runs: start it on a cloud machine, what became of the request (withdraw it while
// it waits), the sandbox's state and its terminal (opened with a ticket, on a socket straight to the
// sandbox), the diff and spend of its cloud work, and the fetched cloud work nobody has read here
// yet, with its acknowledgement.
import { useEffect, useState } from 'preact/hooks';
import { Act } from './Act';
import { tryInvoke } from '../ipc';
import { LiveTerminal, type TerminalChannel } from '../views/AgentWork';
import { SocketTerminalLink, terminalSocketUrl, type TerminalTicket } from '../cloudTerminalModel';
import {
  cloudStartLine,
  cloudStartWaiting,
  diffSummary,
  reviewHeads,
  reviewLines,
  statusLine,
  taskSpendLine,
  type CloudReviewRepo,
  type CloudSessionStatus,
  type CloudStartRequest,
  type RepoDiff,
  type TaskSpend,
} from '../cloudRunsModel';
import type { Task } from '../types';

export type CloudTask = Task & { cloudStartRequest?: CloudStartRequest | null };

// A cloud terminal is fed by its socket alone; the channel is never asked.
const NO_CHANNEL: TerminalChannel = { output: '', exit: '', read: '', input: '', resize: '', key: 'id' };

/** The sandbox's terminal on its socket, closed when the view goes or another ticket replaces it. */
function CloudTerminal({ sandboxId, url }: { sandboxId: string; url: string }) {
  const [link, setLink] = useState<SocketTerminalLink | null>(null);
  useEffect(() => {
    const opened = new SocketTerminalLink(url);
    setLink(opened);
    return () => opened.close();
  }, [url]);
  if (!link) return null;
  return <LiveTerminal id={sandboxId} channel={NO_CHANNEL} link={link} testId="cloud-terminal" endedLabel="The cloud terminal ended" />;
}

export function CloudRuns({ projectId, task, reload }: { projectId: string; task: CloudTask; reload: () => void }) {
  const [available, setAvailable] = useState<boolean | null>(null);
  const [plan, setPlan] = useState(false);
  const [diff, setDiff] = useState<RepoDiff[] | null>(null);
  const [waiting, setWaiting] = useState<boolean | null>(null);
  const [review, setReview] = useState<CloudReviewRepo[] | null>(null);
  const [markedRead, setMarkedRead] = useState(false);
  const [terminal, setTerminal] = useState<string | null>(null);
  const args = () => ({ projectId, taskId: task.id });
  const readReview = () =>
    void tryInvoke<CloudReviewRepo[]>('cloud_review_status', args()).then((r) => setReview('value' in r && Array.isArray(r.value) ? r.value : null));
  useEffect(readReview, [projectId, task.id, task.updatedAt]);
  useEffect(() => {
    void tryInvoke<boolean>('cloud_start_available', {}).then((r) => setAvailable('value' in r && r.value));
  }, []);
  useEffect(() => {
    void tryInvoke<boolean>('cloud_work_waiting', args()).then((r) => setWaiting('value' in r ? r.value : null));
  }, [projectId, task.id, task.run?.status]);
  if (available === false && !task.cloudStartRequest) return null;
  const request = task.cloudStartRequest ?? null;
  const line = cloudStartLine(request, Date.now());
  return (
    <section class="git-section cloud-runs" aria-labelledby="cloud-runs-head">
      <h2 id="cloud-runs-head">Cloud runs</h2>
      {line && <p class="cloud-start-line">{line}</p>}
      {waiting && <p class="cloud-work-waiting">The cloud run has finished and its branch is not in this machine's checkouts yet.</p>}
      <div class="cloud-review">
        <Act<CloudReviewRepo[]>
          label="Review status"
          says="The fetched cloud work nothing may run in until it is read here"
          command="cloud_review_status"
          args={args}
          onDone={(r) => {
            setReview(Array.isArray(r) ? r : null);
            return reviewLines(r);
          }}
        />
        {review && review.length > 0 && (
          <>
            <ul class="cloud-review-list">
              {reviewLines(review).map((l) => (
                <li key={l}>{l}</li>
              ))}
            </ul>
            <Act<null>
              label="Acknowledge"
              says="Marks exactly the commits listed here as read, so sessions and checks may run in these checkouts again"
              command="acknowledge_cloud_review"
              args={() => ({ ...args(), heads: reviewHeads(review) })}
              onDone={() => {
                setMarkedRead(true);
                readReview();
              }}
            />
          </>
        )}
        {/* The act goes with the list it marked, so what it did is said here. */}
        {markedRead && review?.length === 0 && (
          <p class="cloud-review-read" role="status">
            Marked read.
          </p>
        )}
      </div>
      {available && !cloudStartWaiting(request, Date.now()) && (
        <Act<CloudTask>
          label="Start on a cloud machine"
          says="An agent works this task on a machine of the control plane instead of this computer"
          command="request_cloud_start"
          busyLabel="Sending…"
          args={() => ({ ...args(), machine: null, plan })}
          onDone={(t) => {
            reload();
            return [cloudStartLine(t.cloudStartRequest, Date.now()) ?? 'Asked.'];
          }}
        >
          <label class="small">
            <input type="checkbox" checked={plan} onChange={(e) => setPlan((e.target as HTMLInputElement).checked)} /> plan first
          </label>
        </Act>
      )}
      {cloudStartWaiting(request, Date.now()) && (
        <Act<CloudTask>
          label="Withdraw the cloud start"
          says="Takes the request back; a machine already sent it sees that through sync"
          command="cancel_cloud_start_request"
          args={args}
          onDone={() => {
            reload();
            return ['Withdrawn.'];
          }}
        />
      )}
      {request?.sandboxId && (
        <div class="cloud-sandbox">
          <Act<CloudSessionStatus | null>
            label="Sandbox state"
            says="Asks the control plane how the task's sandbox stands"
            command="cloud_session_status"
            args={args}
            onDone={(s) => [statusLine(s)]}
          />
          <Act<TerminalTicket | null>
            label={terminal ? 'Reopen the terminal' : 'Open the terminal'}
            says="Watches the agent's terminal on the cloud machine, with a ticket from the control plane"
            command="cloud_terminal_ticket"
            args={args}
            onDone={(t) => {
              const socket = terminalSocketUrl(t);
              if ('error' in socket) {
                setTerminal(null);
                return [socket.error];
              }
              setTerminal(socket.url);
              return ['Joined the cloud terminal.'];
            }}
          />
          {terminal && (
            <button type="button" class="small" onClick={() => setTerminal(null)}>
              Close the terminal
            </button>
          )}
          {terminal && <CloudTerminal key={terminal} sandboxId={request.sandboxId} url={terminal} />}
        </div>
      )}
      {(request?.sandboxId || waiting) && (
        <div class="cloud-results">
          <Act<RepoDiff[]>
            label="Cloud diff"
            says="What the cloud session changed on the task's branch"
            command="cloud_task_diff"
            args={args}
            onDone={(d) => {
              setDiff(Array.isArray(d) ? d : null);
              return diffSummary(d);
            }}
          />
          <Act<TaskSpend>
            label="Cloud spend"
            says="What the task's cloud sessions cost"
            command="cloud_task_spend"
            args={args}
            onDone={(s) => [taskSpendLine(s)]}
          />
          {diff && diff.some((r) => r.files.length > 0) && (
            <div class="cloud-diff">
              {diff.flatMap((r) =>
                r.files.map((f) => (
                  <details key={`${r.repo}/${f.path}`}>
                    <summary>
                      {r.repo}: {f.status} {f.path}
                    </summary>
                    <pre class="diff-text">{f.diff}</pre>
                  </details>
                )),
              )}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
