// Runs one of the page's compiled programs from a shell, as the native
// program would run: its arguments, the real standard streams, and the
// files of the current directory (those it writes or changes are written
// back there).  The page's build runs the worked example's road with it,
// so the road the page bundles is made by the page's own programs.
//   node web/tool.js PROGRAM.js NAME [ARG...]
// PROGRAM.js is the page's module (kit.js, every tool in one, run as NAME)
// or one tool built alone.
"use strict";
const fs = require("fs");
const path = require("path");
const { runTool } = require("./worker.js");

const [program, name, ...args] = process.argv.slice(2);
if (!program || !name) {
  console.error("usage: node web/tool.js PROGRAM.js NAME [ARG...]");
  process.exit(2);
}
const factory = require(path.resolve(program));
// The module beside the glue, compiled here and instantiated by the run,
// as the page does.
const wasmfile = path.resolve(program).replace(/\.js$/, ".wasm");
const wasmmodule = fs.existsSync(wasmfile) ? new WebAssembly.Module(fs.readFileSync(wasmfile)) : undefined;

// Standard input is read when the program asks for it, as a process reads
// it: a program that reads none never waits for a terminal.
function stdinreader() {
  const chunk = Buffer.alloc(65536);
  let have = 0;
  let at = 0;
  let ended = false;
  return () => {
    if (at === have && !ended) {
      at = 0;
      for (;;) {
        try {
          have = fs.readSync(0, chunk, 0, chunk.length, null);
          break;
        } catch (e) {
          // A descriptor left non-blocking by another program: wait a little.
          if (e.code !== "EAGAIN") {
            have = 0;
            break;
          }
          Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 5);
        }
      }
      if (have === 0) ended = true;
    }
    return at < have ? chunk[at++] : null;
  };
}

const files = [];
for (const entry of fs.readdirSync(".", { withFileTypes: true })) {
  if (entry.isFile()) files.push({ name: entry.name, data: new Uint8Array(fs.readFileSync(entry.name)) });
}

runTool(factory, { tool: name, args, stdin: stdinreader(), files }, wasmmodule).then((answer) => {
  let unwritten = false;
  for (const f of answer.files) {
    if (f.name.startsWith("/")) {
      console.error(name + ": " + f.name + " is outside the current directory: not written");
      unwritten = true;
      continue;
    }
    fs.mkdirSync(path.dirname(f.name), { recursive: true });
    fs.writeFileSync(f.name, f.data);
  }
  for (const gone of answer.removed) fs.rmSync(gone, { force: true });
  fs.writeSync(1, answer.stdout);
  fs.writeSync(2, answer.stderr);
  if (answer.status === null) console.error(name + ": the run ended without an exit status: " + answer.error);
  process.exitCode = answer.status === null || (unwritten && answer.status === 0) ? 1 : answer.status;
});
