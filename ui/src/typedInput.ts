// What a person types into a terminal, sent to the program in the order it was typed: one request
// at a time, the keys typed meanwhile gathered into the next. Requests in flight together may be
// carried out in any order, and a word typed fast would reach the program shuffled. Main thread.

/** Returns the function a terminal hands each typed piece to; `send` delivers one piece. */
export function orderedSender(send: (data: string) => Promise<unknown>, failed: (e: unknown) => void): (data: string) => void {
  let sending = false;
  let pending = '';
  const next = () => {
    if (sending || !pending) return;
    const data = pending;
    pending = '';
    sending = true;
    send(data)
      .catch(failed)
      .finally(() => {
        sending = false;
        next();
      });
  };
  return (data: string) => {
    pending += data;
    next();
  };
}
