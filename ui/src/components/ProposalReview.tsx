// A waiting step's sub-task proposal, reviewed item by item: the parent and each sub-task kept,
// discarded or edited, and the answer that files what was kept. The program checks the review
// (a kept item needs a title) and its refusal shows beside the answer. Main thread.
import { useState } from 'preact/hooks';
import { Act } from './Act';
import { afterWords, freshChoices, keptCount, reviewOf, type Choices, type ItemChoice, type Proposal } from '../proposalModel';
import type { Task } from '../types';

export function ProposalReview({
  projectId,
  taskId,
  stepRunId,
  proposal,
  extraArgs = {},
  onAnswered,
}: {
  projectId: string;
  taskId: string;
  stepRunId: string;
  proposal: Proposal;
  /** More of the answer, as the caller's own Approve would send it (the merge strategy). */
  extraArgs?: Record<string, unknown>;
  onAnswered?: (task: Task) => void;
}) {
  const [choices, setChoices] = useState<Choices>(() => freshChoices(proposal));
  const [editing, setEditing] = useState<string | null>(null);
  const set = (key: string, change: Partial<ItemChoice>) => setChoices((now) => ({ ...now, [key]: { ...now[key], ...change } }));
  const { kept, discarded } = keptCount(proposal, choices);
  return (
    <div class="proposal-review" aria-label="The proposal">
      {proposal.summary && <p class="proposal-summary">{proposal.summary}</p>}
      <ul class="proposal-items">
        {[proposal.parent, ...proposal.subtasks].map((item) => {
          const c = choices[item.key];
          const labels = c.labels.trim();
          const after = afterWords(item);
          return (
            <li key={item.key} data-key={item.key} class={c.discard ? 'proposal-item discarded' : 'proposal-item'}>
              <span class="muted small">{item.key === 'parent' ? 'Parent' : `Sub-task ${item.key}`}</span>{' '}
              <strong class="proposal-title">{c.title}</strong>
              {labels && <span class="muted small proposal-labels"> · {labels}</span>}
              {after && <span class="muted small proposal-after"> · {after}</span>}{' '}
              <span class="proposal-choice" role="group" aria-label={`Keep or discard ${item.key === 'parent' ? 'the parent' : `sub-task ${item.key}`}`}>
                <button type="button" aria-pressed={!c.discard} onClick={() => set(item.key, { discard: false })}>
                  Keep
                </button>
                <button type="button" aria-pressed={c.discard} onClick={() => set(item.key, { discard: true })}>
                  Discard
                </button>
              </span>{' '}
              <button type="button" class="link" aria-expanded={editing === item.key} onClick={() => setEditing(editing === item.key ? null : item.key)}>
                Edit
              </button>
              {c.description && <p class="small proposal-description">{c.description}</p>}
              {editing === item.key && (
                <div class="proposal-edit">
                  <label class="proposal-field">
                    <span class="small">Title</span>
                    <input aria-label="Title" value={c.title} onInput={(e) => set(item.key, { title: e.currentTarget.value })} />
                  </label>
                  <label class="proposal-field">
                    <span class="small">Description</span>
                    <textarea aria-label="Description" rows={2} value={c.description} onInput={(e) => set(item.key, { description: e.currentTarget.value })} />
                  </label>
                  <label class="proposal-field">
                    <span class="small">Labels</span>
                    <input aria-label="Labels" placeholder="labels, comma-separated" value={c.labels} onInput={(e) => set(item.key, { labels: e.currentTarget.value })} />
                  </label>
                </div>
              )}
            </li>
          );
        })}
      </ul>
      <Act<Task>
        label="Approve"
        says={`Files what you keep: ${kept} of ${kept + discarded} item${kept + discarded === 1 ? '' : 's'}`}
        command="resolve_circuit_step"
        primary
        args={() => ({ projectId, taskId, stepRunId, approved: true, review: reviewOf(proposal, choices), ...extraArgs })}
        onDone={(task) => {
          onAnswered?.(task);
        }}
      />
    </div>
  );
}
