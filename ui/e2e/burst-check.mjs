// The Reviews page under a burst: 300 tasks made from outside while the page is open cost a
// handful of review_queue reads, not one per task, and the tasks are made about as fast as
// without the page. Saves build/e2e/reviews-burst.json.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

const TASKS = 300;

/** Makes `count` tasks from inside the page, eight calls at a time; answers the milliseconds it took. */
function makeTasks(page, projectId, count, prefix) {
  return page.evaluate(
    async ({ projectId, count, prefix }) => {
      const t = sessionStorage.getItem('calvorine_token');
      const call = async (command, args) => {
        const res = await fetch('/ipc/' + command, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Calvorine-Window': 'main', ...(t ? { 'X-Calvorine-Token': t } : {}) },
          body: JSON.stringify(args),
        });
        if (res.headers.get('X-Calvorine-Outcome') !== 'ok') throw new Error(`${command}: ${await res.text()}`);
      };
      let next = 0;
      const worker = async () => {
        while (next < count) {
          const i = next++;
          await call('create_task', { projectId, title: `${prefix} ${i}` });
        }
      };
      const t0 = performance.now();
      await Promise.all(Array.from({ length: 8 }, worker));
      return performance.now() - t0;
    },
    { projectId, count, prefix },
  );
}

export async function reviewsBurst({ page, out, check, projectId }) {
  await page.evaluate((h) => {
    location.hash = h;
  }, `#/p/${encodeURIComponent(projectId)}`);
  await page.waitForSelector('.board[data-board-ready]', { timeout: 10_000 });
  const awayMs = await makeTasks(page, projectId, TASKS, 'Made with the board open');

  await page.evaluate((h) => {
    location.hash = h;
  }, `#/p/${encodeURIComponent(projectId)}/reviews`);
  await page.waitForSelector('.reviews-page .review-queue', { timeout: 10_000 });
  await page.waitForTimeout(500);
  let reads = 0;
  const count = (r) => {
    if (new URL(r.url()).pathname === '/ipc/review_queue') reads++;
  };
  page.on('request', count);
  const openMs = await makeTasks(page, projectId, TASKS, 'Made with the reviews open');
  await page.waitForTimeout(1500);
  page.off('request', count);
  writeFileSync(join(out, 'reviews-burst.json'), JSON.stringify({ tasks: TASKS, reviewQueueCalls: reads, withReviewsOpenMs: openMs, withBoardOpenMs: awayMs }, null, 2));
  console.log(`# ${TASKS} creations: ${openMs.toFixed(0)} ms with the Reviews page open (${reads} review_queue calls), ${awayMs.toFixed(0)} ms with the board open`);
  check(`the Reviews page reads its queue fewer than 10 times for ${TASKS} creations`, reads < 10 && reads > 0, `${reads} calls`);
}
