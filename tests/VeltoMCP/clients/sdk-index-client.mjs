// Lists, reads and searches the fixture data home through velto-mcp with the MCP
// TypeScript SDK client over stdio.
// Usage: node sdk-index-client.mjs <velto-mcp> <fixture data home>
// Exits 77 (skipped) when the SDK is not installed (npm ci in this folder).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

let sdk;
try {
  sdk = {
    ...(await import("@modelcontextprotocol/sdk/client/index.js")),
    ...(await import("@modelcontextprotocol/sdk/client/stdio.js")),
  };
} catch (e) {
  console.log(`SKIP: the MCP SDK is not installed here (${e.code ?? e.message}); run npm ci`);
  process.exit(77);
}
const { Client, StdioClientTransport } = sdk;

const [exe, fixture] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), "velto-sdk-index-"));
cpSync(fixture, home, { recursive: true });
// A notes.json that is a FIFO: never read, and warned about once however often the index
// is refreshed.
const fifo = join(home, "recordings/2024-06-01-090000/notes.json");
mkdirSync(join(home, "recordings/2024-06-01-090000"), { recursive: true });
execFileSync("mkfifo", [fifo]);
writeFileSync(
  join(home, "mcp-config.json"),
  JSON.stringify({
    sources: [
      { type: "recordings", glob: join(home, "recordings/*/notes.json"), visibility: "work" },
      { type: "imported", glob: join(home, "imported/*/app-notes/notes.json"), visibility: "work" },
      { type: "legacy", path: join(home, "legacy"), visibility: "work" },
    ],
    cloud: { enabled: false, refresh_seconds: -1 },
    clients: { "sdk-reader": ["work", "shared"] },
  }),
);
writeFileSync(
  join(home, "agents.json"),
  JSON.stringify({
    agents: {
      "sdk-reader": {
        tools: { search_meetings: true, read_notes: true, read_transcripts: true },
        scope: "all",
        hide_private: true,
      },
    },
  }),
);

const transport = new StdioClientTransport({
  command: exe,
  args: ["--client", "sdk-reader"],
  env: { ...process.env, QUILLSTEAD_HOME: home },
  stderr: "pipe",
});
let stderr = "";
transport.stderr?.on("data", (d) => (stderr += d));
const client = new Client({ name: "velto-sdk-index-test", version: "1.0.0" });

async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.notEqual(result.isError, true, `${name}: ${result.content?.[0]?.text}`);
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  for (const name of ["list_meetings", "get_meeting", "get_transcript", "get_person", "search_transcripts"]) {
    assert.ok(tools.some((t) => t.name === name), `${name} is offered`);
  }

  const listed = await call("list_meetings", { limit: 50 });
  const ids = listed.meetings.map((m) => m.id);
  assert.equal(listed.count, ids.length);
  assert.ok(ids.includes("legacy-weekly-2024-04-01"), ids.join(", "));
  assert.ok(ids.includes("rec-2024-05-02-standup"), ids.join(", "));
  // The imported interview is marked private in its own files; this client sees work and shared.
  assert.ok(!ids.some((id) => id.startsWith("imp-2024-03-07")), ids.join(", "));
  const dates = listed.meetings.map((m) => m.date).filter((d) => d !== null);
  assert.deepEqual(dates, [...dates].sort().reverse());
  assert.equal(typeof listed.index.indexed_at, "string");

  const meeting = await call("get_meeting", { id: "legacy-weekly-2024-04-01", sections: ["digest"] });
  assert.equal(meeting.title, "Weekly planning");
  assert.equal(meeting.digest.find((d) => d.id === "D2").clock, "12:05");

  const transcript = await call("get_transcript", { id: "legacy-weekly-2024-04-01", to_sec: 40 });
  assert.ok(transcript.count >= 1);
  assert.ok(transcript.lines.every((l) => l.t_start <= 40));

  const found = await call("search_transcripts", { query: "预算" });
  assert.ok(found.hits.some((h) => h.meeting_id === "legacy-weekly-2024-04-01" && h.kind === "transcript"));
  assert.ok(found.hits.every((h) => h.text.includes("預算") || h.text.includes("预算")));

  const person = await call("get_person", { name: "ann" });
  assert.ok(person.meeting_count >= 1);

  const missing = await client.callTool({ name: "get_meeting", arguments: { id: "rec-nope" } });
  assert.equal(missing.isError, true);
  assert.match(missing.content[0].text, /^Error executing tool get_meeting: No meeting with id 'rec-nope'/);

  assert.match(stderr, /index refreshed: meetings=\d+ changed=\d+ web=off/);
  const aboutFifo = stderr.split("\n").filter((line) => line.includes(fifo));
  assert.deepEqual(aboutFifo, [
    `WARN could not index ${fifo}: ${fifo} is not read: it is a FIFO, not a regular file`,
  ]);
  console.log(`ok: listed ${ids.length} meetings, read, searched and looked up a person`);
} catch (e) {
  console.error(e);
  console.error("server stderr:\n" + stderr);
  process.exitCode = 1;
} finally {
  await client.close();
  rmSync(home, { recursive: true, force: true });
}
