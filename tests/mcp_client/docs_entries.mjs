// The assistant entries of README.md and docs/assistant.md, tried as an
// assistant would try them: each JSON, TOML or `mcp add` entry that names the
// server "papyra" is read, its command must be the installed program's
// absolute path, and that command, started by the official MCP SDK from a
// copy of the built program at the same place under a scratch home folder,
// must list the five tools. The page's check without an assistant is run too.
// Usage: node docs_entries.mjs <built papyra> <project folder>
// Exit 77 (skipped) when the SDK is not installed (run `./dev deps`).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

let Client, StdioClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
} catch (e) {
  console.log(`skipped: the MCP SDK is not installed here (./dev deps runs npm ci): ${e.message}`);
  process.exit(77);
}

const [built, project] = process.argv.slice(2);
assert.ok(built && fs.existsSync(built), `no papyra program at ${built}`);
const TOOLS = ["convert_email", "list_recent", "read_document", "read_thread", "search_archive"];
// The pages write the path out for a user whose home is this folder.
const DOC_HOME = "/home/ann";
const INSTALLED = `${DOC_HOME}/.local/opt/papyra/papyra`;
const CLIENTS = ["Claude Code", "VS Code", "Cursor", "Codex CLI", "Zed"];

// Fenced blocks with the heading they stand under.
function blocks(file) {
  const out = [];
  let heading = "";
  let fence = null;
  for (const line of fs.readFileSync(file, "utf8").split("\n")) {
    const open = /^```(\w*)\s*$/.exec(line);
    if (fence) {
      if (/^```\s*$/.test(line)) {
        out.push(fence);
        fence = null;
      } else {
        fence.text += line + "\n";
      }
    } else if (open) {
      fence = { file: path.basename(file), heading, lang: open[1], text: "" };
    } else if (/^#+ /.test(line)) {
      heading = line.replace(/^#+ /, "").trim();
    }
  }
  return out;
}

// Every entry for "papyra" a block holds: { command, args }.
function entries(block) {
  if (block.lang === "json") {
    const doc = JSON.parse(block.text);  // a reader pastes it as it stands
    return ["mcpServers", "servers", "context_servers"]
      .filter((key) => doc[key] && doc[key].papyra)
      .map((key) => doc[key].papyra);
  }
  if (block.lang === "toml") {
    const table = /^\[mcp_servers\.papyra\]\n((?:(?!\[).*\n)*)/m.exec(block.text);
    if (!table) return [];
    const command = /^command = ("[^"\n]*")$/m.exec(table[1]);
    const args = /^args = (\[.*\])$/m.exec(table[1]);
    assert.ok(command && args, `${block.file} / ${block.heading}: command and args`);
    return [{ command: JSON.parse(command[1]), args: JSON.parse(args[1]) }];
  }
  if (block.lang === "sh") {
    return block.text.split("\n")
      .map((line) => /^\S+ mcp add (?:.* )?papyra -- (\S+)((?: \S+)*)$/.exec(line))
      .filter(Boolean)
      .map((m) => ({ command: m[1], args: m[2].trim().split(" ") }));
  }
  return [];
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), "papyra-docs-"));
const home = path.join(root, "home", "ann");
const program = path.join(home, ".local", "opt", "papyra", "papyra");
fs.mkdirSync(path.dirname(program), { recursive: true });
fs.copyFileSync(built, program);
fs.chmodSync(program, 0o755);
const inbox = path.join(root, "inbox");
fs.writeFileSync(path.join(path.dirname(program), "papyra.toml"),
  `[paths]\ninbox = ${JSON.stringify(inbox)}\noutbox = ${JSON.stringify(path.join(inbox, "outbox"))}\n`);

async function tools_of(entry) {
  const transport = new StdioClientTransport({
    command: entry.command.replace(DOC_HOME, home), args: entry.args, stderr: "pipe" });
  const client = new Client({ name: "papyra-docs", version: "1.0.0" });
  try {
    await client.connect(transport);
    const { tools } = await client.listTools();
    return tools.map((t) => t.name).sort();
  } finally {
    await client.close();
  }
}

try {
  const all = [path.join(project, "README.md"), path.join(project, "docs", "assistant.md")]
    .flatMap(blocks);
  const found = all.flatMap((b) => entries(b).map((e) => ({ ...e, where: `${b.file} / ${b.heading}` })));
  for (const client of CLIENTS) {
    assert.ok(found.some((e) => e.where.endsWith(`/ ${client}`)), `no entry for ${client}`);
  }
  assert.ok(found.some((e) => e.where.startsWith("README.md")), "no entry in the README");
  for (const e of found) {
    assert.equal(e.command, INSTALLED, `${e.where}: the installed program's absolute path`);
    assert.deepEqual(e.args, ["mcp"], `${e.where}: args`);
    assert.deepEqual(await tools_of(e), TOOLS, `${e.where}: tools listed`);
  }

  // The check without an assistant, with "~" as the shell expands it.
  const check = all.find((b) => b.lang === "sh" && b.text.includes("tools/list"));
  assert.ok(check, "no check without an assistant");
  const printed = execFileSync("sh", ["-c", check.text], { env: { ...process.env, HOME: home } }).toString();
  assert.deepEqual(printed.trim().split("\n").sort(),
    ["papyra", ...TOOLS].map((n) => `"name":"${n}"`).sort());
  console.log(`ok: ${found.length} entries start the installed program and list its tools`);
} finally {
  fs.rmSync(root, { recursive: true, force: true });
}
