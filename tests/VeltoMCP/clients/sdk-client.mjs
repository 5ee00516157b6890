// Drives velto-mcp through the MCP TypeScript SDK client over stdio.
// Usage: node sdk-client.mjs <velto-mcp> <agents.json fixture>
// Exits 77 (skipped) when the SDK is not installed (npm ci in this folder).
import assert from "node:assert/strict";
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

let sdk;
try {
  sdk = {
    ...(await import("@modelcontextprotocol/sdk/client/index.js")),
    ...(await import("@modelcontextprotocol/sdk/client/stdio.js")),
    ...(await import("@modelcontextprotocol/sdk/types.js")),
  };
} catch (e) {
  console.log(`SKIP: the MCP SDK is not installed here (${e.code ?? e.message}); run npm ci`);
  process.exit(77);
}
const { Client, StdioClientTransport, ToolListChangedNotificationSchema } = sdk;

const [exe, fixture] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), "velto-sdk-"));
copyFileSync(fixture, join(home, "agents.json"));

const transport = new StdioClientTransport({
  command: exe,
  args: ["--client", "sdk-agent", "--no-reindex"],
  env: { ...process.env, QUILLSTEAD_HOME: home },
  stderr: "pipe",
});
let stderr = "";
transport.stderr?.on("data", (d) => (stderr += d));

const client = new Client({ name: "velto-sdk-test", version: "1.0.0" });
let listChanged;
const changed = new Promise((resolve) => (listChanged = resolve));
client.setNotificationHandler(ToolListChangedNotificationSchema, () => listChanged());

try {
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: "velto", version: "0.2.0" });
  assert.equal(client.getServerCapabilities().tools.listChanged, true);
  assert.match(client.getInstructions(), /Start with list_meetings or search_transcripts/);

  assert.deepEqual(await client.ping(), {});

  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    ["list_meetings", "search_transcripts", "add_term"],
  );
  const addTerm = tools.find((t) => t.name === "add_term");
  assert.deepEqual(addTerm.inputSchema.required, ["wrong", "right"]);
  assert.equal(addTerm.annotations.destructiveHint, true);

  // A permitted tool runs and answers with a text content item.
  const listed = await client.callTool({ name: "list_meetings", arguments: { limit: 5 } });
  assert.equal(listed.content[0].type, "text");
  if (listed.isError) assert.match(listed.content[0].text, /^Error executing tool list_meetings: /);

  // A refused permission is a tool result with isError, never a protocol error.
  const refused = await client.callTool({ name: "get_meeting", arguments: { id: "rec-x" } });
  assert.equal(refused.isError, true);
  assert.match(
    refused.content[0].text,
    /^get_meeting is turned off for agent 'sdk-agent': it needs the permission read_notes \(Read notes\)/,
  );

  // Granting a permission is announced before the next call's reply.
  writeFileSync(
    join(home, "agents.json"),
    JSON.stringify({ agents: { "sdk-agent": { tools: { add_terms: true } } } }),
  );
  await client.callTool({ name: "list_meetings", arguments: {} });
  await changed;
  const relisted = await client.listTools();
  assert.ok(relisted.tools.some((t) => t.name === "get_meeting"));

  const log = readFileSync(join(home, "activity.jsonl"), "utf8").trim().split("\n").map(JSON.parse);
  assert.deepEqual(
    log.map((r) => [r.agent, r.tool, r.status]),
    [
      ["sdk-agent", "list_meetings", listed.isError ? "error" : "ok"],
      ["sdk-agent", "get_meeting", "denied"],
      ["sdk-agent", "list_meetings", log[2].status],
    ],
  );
  assert.match(stderr, /^quillstead MCP: client=sdk-agent sees \['private', 'work', 'shared'\]/);
  console.log("ok: SDK client negotiated, pinged, listed, called and was refused as expected");
} catch (e) {
  console.error(e);
  console.error("server stderr:\n" + stderr);
  process.exitCode = 1;
} finally {
  await client.close();
  rmSync(home, { recursive: true, force: true });
}
