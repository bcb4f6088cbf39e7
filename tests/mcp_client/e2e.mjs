// End-to-end test of `papyra mcp` with the official MCP TypeScript SDK as the
// client: it starts the built program through the SDK's stdio transport on a
// small archive made here, lists the tools, calls each one and checks the
// refusals. Usage: node e2e.mjs <path of the built papyra>
// Exit 77 (skipped) when the SDK is not installed (run `./dev deps`).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

let Client, StdioClientTransport, McpError;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
  ({ McpError } = await import("@modelcontextprotocol/sdk/types.js"));
} catch (e) {
  console.log(`skipped: the MCP SDK is not installed here (./dev deps runs npm ci): ${e.message}`);
  process.exit(77);
}

const built = process.argv[2];
assert.ok(built && fs.existsSync(built), `no papyra program at ${built}`);

// The program reads papyra.toml beside itself, so it runs from a copy.
const root = fs.mkdtempSync(path.join(os.tmpdir(), "papyra-mcp-"));
const inbox = path.join(root, "inbox");
const outbox = path.join(inbox, "outbox");
const month = path.join(inbox, "archive", "2024", "03");
const program = path.join(root, "papyra");
fs.copyFileSync(built, program);
fs.chmodSync(program, 0o755);
fs.writeFileSync(path.join(root, "papyra.toml"),
  `[paths]\ninbox = ${JSON.stringify(inbox)}\noutbox = ${JSON.stringify(outbox)}\n`);
fs.mkdirSync(month, { recursive: true });
fs.mkdirSync(outbox, { recursive: true });

const budgetDoc = "# Q3 budget — Überblick\n\n**From:** Ann Lee\n**Date:** Thu, 7 Mar 2024\n\n" +
  "The zebra numbers for the third quarter.\n";
const budgetPath = path.join(month, "TID_20240307_424242_EMAIL_q3-budget.md");
fs.writeFileSync(budgetPath, budgetDoc);
fs.writeFileSync(path.join(month, "notes.md"), "# Notes\n\nzebra once, in passing.\n");
const outboxPath = path.join(outbox, "TID_20240308_000001_TUNNEL_x.md");
fs.writeFileSync(outboxPath, "# Tunnel Communication\n\nNewest of all.\n");
const emlPath = path.join(month, "mail.eml");
fs.writeFileSync(emlPath, "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\n" +
  "Subject: Zebra crossing\r\nDate: Tue, 5 Mar 2024 9:03:00 +0100\r\n\r\nSee you there.\r\n");
// A small archive with known senders, dates and attachments for the filters.
const annaPath = path.join(month, "TID_20240304_111111_EMAIL_budget-for-march.md");
fs.writeFileSync(annaPath, "# Budget for March\n\n**From:** Anna Berg <anna.berg@example.com>\n" +
  "**To:** Bob <bob@example.org>\n**Date:** Mon, 04 Mar 2024 09:00:00 +0000\n" +
  "**Attachments:** `q3-budget.xlsx`\n\n---\n\nThe budget is attached.\n");
fs.mkdirSync(annaPath.slice(0, -3));
fs.writeFileSync(path.join(annaPath.slice(0, -3), "q3-budget.xlsx"), "not really a workbook");
const tomPath = path.join(month, "TID_20240306_222222_EMAIL_budget-again.md");
fs.writeFileSync(tomPath, "# Budget again\n\n**From:** Tom <tom@example.org>\n" +
  "**To:** Anna Berg <anna.berg@example.com>\n**Date:** Wed, 06 Mar 2024 09:00:00 +0000\n\n---\n\n" +
  "Another budget note.\n");
// The document of mail.eml, which the rebuild joins to it by sender, date and subject.
const crossingPath = path.join(month, "TID_20240305_333333_EMAIL_zebra-crossing.md");
fs.writeFileSync(crossingPath, "# Zebra crossing\n\n**From:** Ann <ann@example.org>\n" +
  "**To:** Bob <bob@example.org>\n**Date:** Tue, 05 Mar 2024 09:03:00 +0100\n\n---\n\nSee you there.\n");
// A conversation of two messages, each converted as the strip converts it and
// filed beside its document; the rebuild threads them from the message files.
const springEml = path.join(month, "offsite.eml");
fs.writeFileSync(springEml, "From: Ann Lee <ann@example.org>\r\nTo: team@example.org\r\n" +
  "Subject: Offsite in spring\r\nDate: Mon, 26 Feb 2024 09:00:00 +0100\r\n" +
  "Message-ID: <offsite-1@example.org>\r\n\r\n" +
  "Which days of the second week of April suit you for the offsite at the lake house?\r\n");
const answerEml = path.join(month, "offsite-answer.eml");
fs.writeFileSync(answerEml, "From: Bob Marsh <bob@example.org>\r\nTo: Ann Lee <ann@example.org>\r\n" +
  "Subject: Re: Offsite in spring\r\nDate: Mon, 26 Feb 2024 11:00:00 +0100\r\n" +
  "Message-ID: <offsite-2@example.org>\r\nIn-Reply-To: <offsite-1@example.org>\r\n" +
  "References: <offsite-1@example.org>\r\n\r\nTuesday to Thursday suits me.\r\n\r\n" +
  "On Mon, 26 Feb 2024 at 09:00, Ann Lee <ann@example.org> wrote:\r\n" +
  "> Which days of the second week of April suit you for the offsite at the lake house?\r\n");
const springDocs = [];
for (const [eml, tid] of [[springEml, "555551"], [answerEml, "555552"]]) {
  const doc = path.join(month, `TID_20240226_${tid}_EMAIL_offsite-in-spring.md`);
  fs.writeFileSync(doc, execFileSync(program, ["convert", eml], { cwd: root }).toString().slice(0, -1));
  springDocs.push(doc);
}
const secretPath = path.join(root, "secret.md");
fs.writeFileSync(secretPath, "# Secret\n");
execFileSync(program, ["reindex"], { cwd: root });

const transport = new StdioClientTransport({ command: program, args: ["mcp"], cwd: root, stderr: "pipe" });
let stderr = "";
transport.stderr.on("data", (chunk) => { stderr += chunk; });
const client = new Client({ name: "papyra-e2e", version: "1.0.0" });

// A result holding mail text opens with a notice of its own that the text is
// third-party data; an error has none. The server's own note (a cut, a
// page's reach) is an item after the text.
const text = (result) => {
  if (result.isError) assert.equal(result.content.length, 1);
  else assert.ok([2, 3].includes(result.content.length), JSON.stringify(result.content));
  for (const item of result.content) assert.equal(item.type, "text");
  if (!result.isError) assert.match(result.content[0].text, /third-party/);
  return result.content[result.isError ? 0 : 1].text;
};
const summary = (result) => result.content[2]?.text;
const lines = (s) => s.split("\n").filter((l) => l).map((l) => JSON.parse(l));

try {
  const started = process.hrtime.bigint();
  await client.connect(transport);  // initialize, version check, initialized
  const startMs = Number(process.hrtime.bigint() - started) / 1e6;
  assert.equal(client.getServerVersion().name, "papyra");
  assert.ok(client.getServerCapabilities().tools);
  await client.ping();

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name).sort(),
    ["convert_email", "list_recent", "read_document", "read_thread", "search_archive"]);

  // search_archive: the same rows as `papyra search --json`.
  const found = await client.callTool({ name: "search_archive", arguments: { query: "zebra", limit: 5 } });
  assert.ok(!found.isError, text(found));
  const rows = lines(text(found));
  assert.deepEqual(rows, lines(execFileSync(program, ["search", "--json", "zebra"], { cwd: root }).toString()));
  assert.equal(rows.length, 3);
  assert.equal(summary(found), "3 of 3");
  assert.ok(rows.some((r) => r.path === budgetPath && r.subject === "Q3 budget — Überblick"));
  const crossing = rows.find((r) => r.path === crossingPath);
  assert.equal(crossing.message_path, emlPath);
  assert.equal(crossing.date, "2024-03-05T08:03:00Z");

  // Filters as named arguments, and paging by the offset the last item names.
  const search = async (args) => {
    const r = await client.callTool({ name: "search_archive", arguments: { query: "budget", ...args } });
    assert.ok(!r.isError, text(r));
    return { paths: r.content.length === 3 ? lines(text(r)).map((x) => x.path) : [], summary: summary(r) };
  };
  assert.deepEqual((await search({ from: "anna.berg@example.com" })).paths, [annaPath]);
  assert.deepEqual((await search({ from: "Berg" })).paths, [annaPath]);
  assert.deepEqual((await search({ to: "anna" })).paths, [tomPath]);
  assert.deepEqual((await search({ has_attachment: true })).paths, [annaPath]);
  assert.deepEqual((await search({ attachment: "Q3-BUDGET" })).paths, [annaPath]);
  assert.deepEqual((await search({ after: "2024-03-05" })).paths, [tomPath]);
  assert.deepEqual((await search({ before: "2024-03-05", kind: "email" })).paths, [annaPath]);
  const first = await search({ sort: "date", limit: 2 });
  assert.deepEqual(first.paths, [tomPath, annaPath]);
  assert.equal(first.summary, "2 of 3; offset 2 reads on");
  const next = await search({ sort: "date", limit: 2, offset: 2 });
  assert.deepEqual(next.paths, [budgetPath]);  // its Date names no time: undated, last
  assert.equal(next.summary, "1 of 3");
  // A bad value says which argument to change.
  await assert.rejects(client.callTool({ name: "search_archive", arguments: { query: "budget", after: "March" } }),
    (e) => e instanceof McpError && e.code === -32602 && /Argument after must be a day written YYYY-MM-DD/.test(e.message));

  // read_document given the message file gives its document.
  const byMessage = await client.callTool({ name: "read_document", arguments: { path: emlPath } });
  assert.ok(!byMessage.isError, text(byMessage));
  assert.ok(text(byMessage).startsWith("# Zebra crossing\n"));

  // read_document: the stored Markdown.
  const read = await client.callTool({ name: "read_document", arguments: { path: budgetPath } });
  assert.equal(text(read), budgetDoc);

  // convert_email: the document as stored, which `papyra convert` prints
  // with a line feed after it.
  const converted = await client.callTool({ name: "convert_email", arguments: { path: emlPath } });
  assert.ok(!converted.isError, text(converted));
  assert.ok(!text(converted).endsWith("\n"));
  assert.equal(text(converted) + "\n", execFileSync(program, ["convert", emlPath], { cwd: root }).toString());
  assert.ok(text(converted).startsWith("# Zebra crossing\n"));

  // list_recent: every document, outbox included, newest message first.
  const recent = lines(text(await client.callTool({ name: "list_recent", arguments: {} })));
  assert.deepEqual(recent.map((r) => r.path).sort(),
    [budgetPath, path.join(month, "notes.md"), outboxPath, annaPath, tomPath, crossingPath, ...springDocs].sort());
  assert.deepEqual(recent.slice(0, 3).map((r) => r.path), [tomPath, crossingPath, annaPath]);
  const fromAnna = lines(text(await client.callTool({ name: "list_recent", arguments: { from: "anna.berg" } })));
  assert.deepEqual(fromAnna.map((r) => [r.path, r.sender]), [[annaPath, "Anna Berg <anna.berg@example.com>"]]);

  // read_thread: the conversation a row names, each message once, oldest
  // first; the same by a message file, and as `papyra thread` prints it.
  const spring = lines(text(await client.callTool({ name: "search_archive", arguments: { query: "lake" } })));
  assert.deepEqual(spring.map((r) => r.thread), ["<offsite-1@example.org>", "<offsite-1@example.org>"]);
  const thread = await client.callTool({ name: "read_thread", arguments: { thread: spring[0].thread } });
  assert.ok(!thread.isError, text(thread));
  assert.match(text(thread), /^## Offsite in spring\n/);
  assert.deepEqual(text(thread).match(/^## .*$/gm), ["## Offsite in spring", "## Re: Offsite in spring"]);
  assert.equal(text(thread).split("second week of April").length, 2, "Ann's words once");
  assert.ok(text(thread).includes("\n\nquoting the message of 26 Feb 2024 from Ann Lee, shown above"));
  assert.equal(summary(thread), "[Thread: 2 messages, oldest first.]");
  const byMessage2 = await client.callTool({ name: "read_thread", arguments: { path: answerEml } });
  assert.equal(text(byMessage2), text(thread));
  assert.equal(execFileSync(program, ["thread", "offsite-2@example.org"], { cwd: root }).toString(),
    `Thread <offsite-1@example.org>: 2 messages, oldest first\n\n${text(thread)}\n`);

  // Refusals: paths outside the folders, also those that only look inside.
  for (const p of [secretPath, path.join(inbox, "archive", "..", "..", "secret.md"), "/etc/passwd"]) {
    for (const name of ["read_document", "read_thread", "convert_email"]) {
      const refused = await client.callTool({ name, arguments: { path: p } });
      assert.equal(refused.isError, true, `${name} ${p}`);
      assert.match(text(refused), /refused/);
      assert.doesNotMatch(text(refused), /# Secret/);
    }
  }
  // A query FTS5 rejects is searched as its words, and the result says so.
  for (const query of ["q3-budget", "anna.berg@example.com", "budget AND", "O'Brien", "*"]) {
    const words = await client.callTool({ name: "search_archive", arguments: { query } });
    assert.ok(!words.isError, `${query}: ${text(words)}`);
    assert.match(summary(words), /^Searched as words: /, query);
  }
  // An unknown tool is JSON-RPC "invalid params".
  await assert.rejects(client.callTool({ name: "delete_everything", arguments: {} }),
    (e) => e instanceof McpError && e.code === -32602);
  // Bad arguments too, and the server is still there afterwards.
  await assert.rejects(client.callTool({ name: "search_archive", arguments: { query: 3 } }),
    (e) => e instanceof McpError && e.code === -32602);
  await client.ping();

  assert.equal(fs.readFileSync(budgetPath, "utf8"), budgetDoc);  // read-only
  console.log(`ok: papyra mcp with @modelcontextprotocol/sdk, connected in ${startMs.toFixed(1)} ms`);
} finally {
  await client.close();
  fs.rmSync(root, { recursive: true, force: true });
}
assert.equal(stderr, "", "nothing on standard error");
