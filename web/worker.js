// One run of one tool of the kit, in a worker of its own.
//
// The page makes a worker from the tool's compiled program (the Emscripten
// factory `kitTool`) followed by this text, posts it one job and reads one
// answer.  The program gets a fresh memory file system holding the
// job's input files, its arguments, and its standard input as bytes; its
// standard output and standard error are kept byte for byte, and every
// file that is new or changed after the run is handed back, wherever the
// program wrote it (a name outside the run's folder is its whole path).
//
//   job:    { tool, args: [string], stdin: Uint8Array (or a function giving
//             the next byte, null at the end),
//             files: [{ name, data: Uint8Array }] }
//   answer: { status, stdout, stderr, files: [{ name, data, change }],
//             removed: [name], limit: string|null, error: string|null }
//
// `change` is "new" or "changed".  `status` is the exit status; `error`
// says why there is none (the program was stopped by the runtime).
"use strict";

// A console stream the page keeps; past `limit` bytes the program's writes
// fail, as on a full disk, instead of filling the page's memory.
const STREAM_LIMIT = 64 * 1024 * 1024;

class ByteSink {
  constructor(limit) {
    this.buf = new Uint8Array(4096);
    this.length = 0;
    this.limit = limit;
    this.full = false;
  }
  put(byte) {
    if (this.length >= this.limit) {
      this.full = true;
      throw new Error("stream limit");
    }
    if (this.length === this.buf.length) {
      const bigger = new Uint8Array(this.buf.length * 2);
      bigger.set(this.buf);
      this.buf = bigger;
    }
    this.buf[this.length++] = byte & 0xff;
  }
  bytes() {
    return this.buf.slice(0, this.length);
  }
}

// Every regular file of the memory file system but the runtime's own
// devices, as path -> the name the page shows: relative to the run's
// folder inside it, the whole path outside it.
function listfiles(FS, cwd) {
  const found = new Map();
  const walk = (dir) => {
    for (const name of FS.readdir(dir)) {
      if (name === "." || name === "..") continue;
      const path = (dir === "/" ? "" : dir) + "/" + name;
      if (path === "/dev" || path === "/proc") continue;
      const st = FS.lstat(path);
      if (FS.isDir(st.mode)) walk(path);
      else if (FS.isFile(st.mode)) found.set(path, path.startsWith(cwd + "/") ? path.slice(cwd.length + 1) : path);
    }
  };
  walk("/");
  return found;
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// Makes the directories above a relative path inside the working directory.
function makeparents(FS, cwd, name) {
  const parts = name.split("/");
  let dir = cwd;
  for (let i = 0; i < parts.length - 1; ++i) {
    if (parts[i] === "" || parts[i] === ".") continue;
    dir += "/" + parts[i];
    try {
      FS.mkdir(dir);
    } catch (e) {
      // already there
    }
  }
}

// Runs one job with the factory and resolves to the answer.
async function runTool(factory, job) {
  const stdin = job.stdin || new Uint8Array(0);
  let at = 0;
  const nextin = typeof stdin === "function" ? stdin : () => (at < stdin.length ? stdin[at++] : null);
  const out = new ByteSink(STREAM_LIMIT);
  const err = new ByteSink(STREAM_LIMIT);
  let exitcode = null;
  const M = await factory({
    noInitialRun: true,
    noFSInit: true,
    thisProgram: job.tool,
    // The runtime's own remarks (never the program's streams) go to the
    // worker's console.
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    onExit: (code) => {
      exitcode = code;
    },
    // Ending the program must not end the worker (or Node.js, in a test).
    quit: (code, toThrow) => {
      throw toThrow;
    },
    // The standard streams, before the program's own start-up code runs.
    preRun: [
      (mod) =>
        mod.FS.init(
          nextin,
          (c) => out.put(c),
          (c) => err.put(c),
        ),
    ],
  });
  const FS = M.FS;
  // The runtime starts with a mask that takes every permission away from a
  // new file; a shell's usual one is 022.
  M._umask(0o022);
  // The program runs in a home directory of its own, as from a shell.
  const cwd = "/home/web_user";
  try {
    FS.mkdirTree(cwd);
  } catch (e) {
    // already there
  }
  FS.chdir(cwd);
  const given = new Map();
  for (const f of job.files || []) {
    makeparents(FS, cwd, f.name);
    FS.writeFile(cwd + "/" + f.name, f.data);
    given.set(f.name, f.data);
  }
  // Whatever the runtime itself put outside the run's folder, so that a
  // file the program writes anywhere is found after the run.
  for (const [path, name] of listfiles(FS, cwd)) {
    if (!given.has(name)) given.set(name, FS.readFile(path));
  }
  const inputs = new Set((job.files || []).map((f) => f.name));

  let status = null;
  let error = null;
  try {
    status = M.callMain(job.args || []);
  } catch (e) {
    error = String(e && e.message ? e.message : e);
  }
  if (exitcode !== null) status = exitcode;
  if (status === undefined) status = null;

  const files = [];
  const after = new Set();
  for (const [path, name] of listfiles(FS, cwd)) {
    after.add(name);
    const data = FS.readFile(path);
    const before = given.get(name);
    if (before === undefined) files.push({ name, data, change: "new" });
    else if (!sameBytes(before, data)) files.push({ name, data, change: "changed" });
  }
  // The run's folder first, then the files outside it.
  const key = (f) => (f.name.startsWith("/") ? "1" : "0") + f.name;
  files.sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0));
  const removed = [...inputs].filter((name) => !after.has(name));
  let limit = null;
  if (out.full) limit = "standard output";
  else if (err.full) limit = "standard error";
  return {
    status,
    stdout: out.bytes(),
    stderr: err.bytes(),
    files,
    removed,
    limit,
    error,
  };
}

if (typeof module === "object" && module.exports) {
  module.exports = { runTool };
}
if (typeof self === "object" && typeof importScripts === "function") {
  self.onmessage = (event) => {
    runTool(kitTool, event.data).then(
      (answer) => {
        const moved = [answer.stdout.buffer, answer.stderr.buffer];
        for (const f of answer.files) moved.push(f.data.buffer);
        self.postMessage(answer, moved);
      },
      (e) => self.postMessage({ status: null, error: String(e && e.message ? e.message : e) }),
    );
  };
}
