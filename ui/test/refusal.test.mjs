// Refusals in a person's words: the cloud clients' raw failures read as sentences with the raw
// text kept for "Details", the service's own message carried along, and every other refusal left
// exactly as the program said it.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
let m;
before(async () => {
  const out = await build({ entryPoints: [join(root, 'src/refusalModel.ts')], bundle: true, write: false, format: 'esm', logLevel: 'silent' });
  m = await import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'));
});

test("a server's refusal reads as a sentence, the raw text kept as its detail", () => {
  const cases = [
    ['Server returned 404: {"error": "not found"}.', /^The server does not know what was asked for.* It said: “not found”$/],
    ['allocate_number failed: server returned 404: {"error": "no such project"}', /^The server does not know what was asked for.* It said: “no such project”$/],
    ['Sync failed: push failed: server returned 503: ', /^The server ran into a problem of its own\. Try again later\.$/],
    ['server returned 401: {"error": "bad token"}', /^Your session has expired — sign in again\.$/],
    ['server returned 429: slow down', /^The server is busy/],
    ['server returned 400: <html>oops</html>', /^The server refused this\.$/],
  ];
  for (const [raw, want] of cases) {
    const w = m.refusalWords(raw);
    assert.match(w.text, want, raw);
    assert.equal(w.detail, raw.trim(), raw);
    assert.doesNotMatch(w.text, /returned|\{/, raw);
  }
});

test('a network failure says what to look at', () => {
  const cases = [
    ['Network error: OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number.', /starts with http:\/\/ or https:\/\//],
    ['network error: SSL certificate problem: unable to get local issuer certificate', /certificate is not trusted .*SSL_CERT_FILE/],
    ['network error: Could not resolve host: nowhere.invalid', /name could not be found/],
    ['network error: Failed to connect to 127.0.0.1 port 9: Connection refused', /Nothing answers at the server address/],
    ['network error: Operation timed out after 360000 milliseconds', /did not answer in time/],
    ['network error: error decoding response body: expected value at line 1', /not one Calvorine reads/],
    ['network error: something else entirely', /could not be reached/],
  ];
  for (const [raw, want] of cases) {
    const w = m.refusalWords(raw);
    assert.match(w.text, want, raw);
    assert.equal(w.detail, raw, raw);
  }
});

test("gh's failures read as a sentence, gh's call and words kept as the detail", () => {
  const list = 'gh issue list --repo=acme/app --state=open --json=number,title,body --limit=100 failed: ';
  const cases = [
    [list + 'error connecting to api.github.com\ncheck your internet connection or https://githubstatus.com', /^gh could not reach GitHub: check this computer's network/],
    ['Gh api user failed: You are not logged into any GitHub hosts. To log in, run: gh auth login.', /^gh is not signed in to GitHub: run `gh auth login`/],
    ['gh issue view 9 --repo=acme/nope --json=number failed: GraphQL: Could not resolve to a Repository with the name \'acme/nope\'.', /^GitHub does not know this repository/],
    ['gh issue view 9 --repo=acme/app --json=number failed: GraphQL: Could not resolve to an issue or pull request with the number of 9. (repository.issue)', /^GitHub has no issue of that number/],
    [list + 'it did not answer in time', /^gh did not answer in time/],
    [list + 'API rate limit exceeded for user ID 1.', /^GitHub refused gh for now/],
    [list + 'exit status 1', /^gh could not list the repository's issues; its own words are under Details\.$/],
    ['gh frobnicate --x failed: something odd', /^gh could not do what was asked; its own words are under Details\.$/],
  ];
  for (const [raw, want] of cases) {
    const w = m.refusalWords(raw);
    assert.match(w.text, want, raw);
    assert.doesNotMatch(w.text, /--repo|--json|failed:/, raw);
    assert.equal(w.detail, raw.trim(), raw);
  }
});

test("the program's own sentences stay as they are, with no details", () => {
  for (const raw of ['Incorrect email or password.', '`octo-org/demo` is not a tracker reference.', 'The `gh` CLI was not found. Install GitHub CLI and run `gh auth login`, then try again.', 'The server returned nothing useful.', 'Pair this computer first.']) {
    assert.deepEqual(m.refusalWords(raw), { text: raw, detail: null });
  }
});
