// A refusal in words a person reads: the cloud clients' raw failures ("server returned 404: {…}",
// "network error: OpenSSL/…") and gh's ("gh issue list --repo=… failed: …") become a sentence
// saying what went wrong and what to try, and the raw text is kept as the detail one click away. Every other refusal is already the program's own
// sentence and stays as it is. Pure.

export interface RefusalWords {
  /** The sentence shown. */
  text: string;
  /** The raw text, for the "Details" disclosure; null when the sentence is the raw text. */
  detail: string | null;
}

// Steps that wrap a client's failure in their own name ("allocate_number failed: ") say nothing
// to a person; the failure after them is what is read.
const TRANSPORT = /^(?:sync failed: )?(?:[a-z_ ]+ failed: )*(?:server returned (\d{3}):\s?([\s\S]*)|network error: ([\s\S]*))$/i;

/** The service's own message in a JSON error body ({"error": "…"} or {"message": "…"}), if any. */
function serviceWords(body: string): string | null {
  try {
    const value: unknown = JSON.parse(body.trim().replace(/\.$/, ''));
    if (typeof value !== 'object' || value === null) return null;
    const o = value as Record<string, unknown>;
    const said = typeof o.error === 'string' ? o.error : typeof o.message === 'string' ? o.message : null;
    return said && said.trim() !== '' ? said.trim() : null;
  } catch {
    return null;
  }
}

function statusSentence(code: number): string {
  if (code === 401) return 'Your session has expired — sign in again.';
  if (code === 403) return 'The server does not let this account do that.';
  if (code === 404) return 'The server does not know what was asked for: check the server address, or whether the cloud project still exists there.';
  if (code === 408 || code === 504) return 'The server did not answer in time. Try again in a moment.';
  if (code === 409) return 'The server refused: it holds something that clashes with this.';
  if (code === 413) return 'The server refused this as too large.';
  if (code === 429) return 'The server is busy. Try again in a moment.';
  if (code >= 500) return 'The server ran into a problem of its own. Try again later.';
  return 'The server refused this.';
}

function networkSentence(cause: string): string {
  if (/wrong version number|http request|unknown protocol/i.test(cause)) {
    return 'The server did not answer as a secure (https) server: check whether its address starts with http:// or https://.';
  }
  if (/certificate/i.test(cause)) {
    return "The server's certificate is not trusted on this computer (a private authority is trusted through SSL_CERT_FILE or SSL_CERT_DIR).";
  }
  if (/ssl|tls/i.test(cause)) return 'A secure connection to the server could not be made.';
  if (/resolve|not known|ENOTFOUND|no such host/i.test(cause)) return "The server's name could not be found: check the address and this computer's network.";
  if (/refused|couldn't connect|could not connect|failed to connect/i.test(cause)) {
    return 'Nothing answers at the server address: check it, or try again once the server is up.';
  }
  if (/timed? ?out/i.test(cause)) return 'The server did not answer in time. Try again in a moment.';
  if (/decoding response body|not the expected/i.test(cause)) return "The server's answer is not one Calvorine reads: is the address a Calvorine server's?";
  return "The server could not be reached: check the address and this computer's network.";
}

// gh names its whole call before its own words; the call is for Details, not for the sentence.
const GH = /^gh ([a-z][\w-]*)(?: ([a-z][\w-]*))?\b[\s\S]*? failed: ([\s\S]*)$/i;

// What the call was for, by gh's command and sub-command.
const GH_DOING: Record<string, string> = {
  'issue list': "list the repository's issues",
  'issue view': 'read the issue',
  'issue create': 'open the issue',
  'issue edit': 'change the issue',
  'issue comment': 'comment on the issue',
  'label list': "read the repository's labels",
  'api user': 'tell which GitHub account it is signed in as',
};

function ghSentence(command: string, sub: string | undefined, why: string): string {
  if (/not logged in|auth login|authentication required|bad credentials|HTTP 401/i.test(why)) {
    return 'gh is not signed in to GitHub: run `gh auth login` in a terminal, then try again.';
  }
  if (/could not resolve to an issue/i.test(why)) return 'GitHub has no issue of that number in this repository.';
  if (/could not resolve to a repository|HTTP 404|not found/i.test(why)) {
    return "GitHub does not know this repository, or gh's account may not see it: check the repository's name under Settings.";
  }
  if (/did not answer in time|timed? ?out/i.test(why)) return 'gh did not answer in time. Try again in a moment.';
  if (/error connecting|could not resolve host|network|connection refused|no such host/i.test(why)) {
    return "gh could not reach GitHub: check this computer's network, then try again.";
  }
  if (/rate limit|HTTP 403/i.test(why)) return 'GitHub refused gh for now (a rate limit or a missing permission). Try again later.';
  const doing = GH_DOING[`${command} ${sub ?? ''}`.toLowerCase()];
  return `gh could not ${doing ?? 'do what was asked'}; its own words are under Details.`;
}

/** The sentence for a refusal, with the raw text as its detail when the sentence is not the raw text. */
export function refusalWords(raw: string): RefusalWords {
  const gh = GH.exec(raw.trim());
  if (gh) return { text: ghSentence(gh[1], gh[2], gh[3]), detail: raw.trim() };
  const m = TRANSPORT.exec(raw.trim());
  if (!m) return { text: raw, detail: null };
  if (m[1] !== undefined) {
    const said = serviceWords(m[2]);
    const sentence = statusSentence(Number(m[1]));
    return { text: said && m[1] !== '401' ? `${sentence} It said: “${said}”` : sentence, detail: raw.trim() };
  }
  return { text: networkSentence(m[3]), detail: raw.trim() };
}
