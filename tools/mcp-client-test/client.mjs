// Drives the agent tool server with the official MCP client: for every session given, initialize,
// tools/list (the names must be exactly the ones given), ping and a tools/call whose error must
// come back as the JSON-RPC error given; a bad token must get no session.
// Usage: node client.mjs <url>, with the cases as JSON on standard input. Exit 0 when all hold.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const url = new URL(process.argv[2]);
let input = "";
for await (const chunk of process.stdin) input += chunk;
const cases = JSON.parse(input);
const failures = [];
const check = (ok, what) => {
  if (!ok) failures.push(what);
};

async function connect(token) {
  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: "calvorine-tests", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

for (const s of cases.sessions) {
  const where = `${s.kind}`;
  try {
    const client = await connect(s.token);
    const info = client.getServerVersion();
    check(info?.name === "calvorine" && info?.version === cases.version, `${where}: server info ${JSON.stringify(info)}`);
    check(client.getServerCapabilities()?.tools !== undefined, `${where}: no tools capability`);
    const listed = (await client.listTools()).tools.map((t) => t.name);
    check(
      JSON.stringify(listed) === JSON.stringify(s.tools),
      `${where}: listed ${JSON.stringify(listed)} instead of ${JSON.stringify(s.tools)}`,
    );
    await client.ping();
    try {
      await client.callTool({ name: s.call.name, arguments: s.call.arguments ?? {} });
      failures.push(`${where}: ${s.call.name} answered without the expected error`);
    } catch (e) {
      check(e.code === s.call.code, `${where}: error code ${e.code} instead of ${s.call.code}`);
      check(String(e.message).includes(s.call.message), `${where}: error "${e.message}" lacks "${s.call.message}"`);
    }
    await client.close();
  } catch (e) {
    failures.push(`${where}: ${e?.stack ?? e}`);
  }
}

// The server answers a bad token with the -32001 error under id null, which this client cannot
// match to its request: it must still refuse to go on (the exact body is the raw tests' to check).
try {
  const client = await connect(cases.badToken);
  await client.listTools();
  failures.push("a bad token was let in");
} catch (e) {
  check(e !== undefined, "bad token: no error");
}

if (failures.length > 0) {
  for (const f of failures) console.error(f);
  process.exit(1);
}
console.log(`ok: ${cases.sessions.length} sessions`);
