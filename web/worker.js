// One run of one tool of the kit, in a worker of its own.
//
// The page makes a worker from the glue of the kit's one module (the
// Emscripten factory `kitTool`) followed by this text, posts it one job
// with the module it compiled, and reads one answer.  The program gets a fresh memory file system holding the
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
// Input data may also be a Blob.  What the page gets in the end (below)
// has every stream and file as { size, blob, head } instead of bytes.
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

// Runs one job with the factory and resolves to the answer.  `module`,
// when given, is the WebAssembly module compiled once by the page: this run
// makes an instance of it (its own memory), not a module of its own.
async function runTool(factory, job, module) {
  let stdin = job.stdin || new Uint8Array(0);
  if (typeof Blob === "function" && stdin instanceof Blob) stdin = new Uint8Array(await stdin.arrayBuffer());
  let at = 0;
  const nextin = typeof stdin === "function" ? stdin : () => (at < stdin.length ? stdin[at++] : null);
  const out = new ByteSink(STREAM_LIMIT);
  const err = new ByteSink(STREAM_LIMIT);
  let exitcode = null;
  const settings = {};
  if (module) {
    settings.instantiateWasm = (imports, receive) => {
      WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
      return {};
    };
  }
  const M = await factory(Object.assign(settings, {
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
  }));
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
  // The inputs: bytes are copied in; a Blob (as the page gives them) is
  // read once and its bytes handed to the file system without a copy.
  // Each input's time is set to 0, so that one the program writes is known
  // by its time without a copy kept to compare with.
  const given = new Map();
  const sources = new Map();
  const read = await Promise.all((job.files || []).map((f) =>
    f.data instanceof Uint8Array ? f.data : f.data.arrayBuffer().then((b) => new Uint8Array(b))));
  (job.files || []).forEach((f, i) => {
    makeparents(FS, cwd, f.name);
    const path = cwd + "/" + f.name;
    FS.writeFile(path, read[i], { canOwn: !(f.data instanceof Uint8Array) });
    FS.utime(path, 0, 0);
    sources.set(f.name, f.data);
  });
  read.length = 0;
  // Whatever the runtime itself put outside the run's folder, so that a
  // file the program writes anywhere is found after the run.
  for (const [path, name] of listfiles(FS, cwd)) {
    if (!sources.has(name)) given.set(name, FS.readFile(path));
  }
  const inputs = new Set(sources.keys());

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
    const node = FS.lookupPath(path).node;
    if (sources.has(name) && node.timestamp === 0) continue;  // not written
    // The file's own bytes, not a copy (the memory goes with the run).
    const data = node.contents instanceof Uint8Array ? node.contents.subarray(0, node.usedBytes) : FS.readFile(path);
    let before = given.get(name);
    if (sources.has(name)) {
      const source = sources.get(name);
      before = source instanceof Uint8Array ? source : new Uint8Array(await source.arrayBuffer());
    }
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

// ------------------------------------------------------------ the page's side

// What the page gets of a stream or a file: all of it as a Blob (for the
// download), its size, and its first HEAD bytes to show and preview.
const HEAD = 1 << 20;
function handback(data, moved) {
  const head = data.slice(0, HEAD);
  moved.push(head.buffer);
  return { size: data.length, blob: new Blob([data]), head };
}

// The packed bits of a sndpack listing, worked out here so that the page
// draws a listing of any size at once: the $XX numbers of its .db lines
// (not of the label line above them, which holds the WAV's name), the
// number of bits, a column of the waveform for every `per` bits (bit 0: a
// 1 in it, bit 1: a 0), and the first PLAY bits to play.
const COLUMNS = 960;
const PLAY = 1 << 21;
function soundsummary(data, moved) {
  const hex = (c) => (c >= 48 && c <= 57 ? c - 48 : c >= 65 && c <= 70 ? c - 55 : c >= 97 && c <= 102 ? c - 87 : -1);
  // First pass: the bytes of the .db lines, into one array.
  const bytes = new Uint8Array(Math.floor(data.length / 3) + 1);
  let n = 0;
  let label = null;
  for (let at = 0; at < data.length;) {
    let end = data.indexOf(10, at);
    if (end < 0) end = data.length;
    let i = at;
    while (i < end && (data[i] === 32 || data[i] === 9)) ++i;
    if (data[i] === 46 && data[i + 1] === 100 && data[i + 2] === 98 && (data[i + 3] === 32 || data[i + 3] === 9)) {  // .db
      for (i += 4; i < end; ++i) {
        if (data[i] !== 36) continue;  // $
        const hi = hex(data[i + 1]), lo = hex(data[i + 2]);
        if (hi >= 0 && lo >= 0 && i + 2 < end) {
          bytes[n++] = hi * 16 + lo;
          i += 2;
        }
      }
    } else if (label === null && data[at] === 83 && data[at + 1] === 95) {  // S_name:
      let e = end;
      if (e > at && data[e - 1] === 13) --e;
      if (e > at + 2 && data[e - 1] === 58) label = new TextDecoder().decode(data.subarray(at + 2, e - 1));
    }
    at = end + 1;
  }
  const bits = n * 8;
  const per = bits <= COLUMNS ? 1 : Math.ceil(bits / COLUMNS);
  const columns = new Uint8Array(Math.ceil(bits / per));
  for (let b = 0; b < bits; ++b) columns[Math.floor(b / per)] |= (bytes[b >> 3] >> (7 - (b & 7))) & 1 ? 1 : 2;
  const play = new Uint8Array(Math.min(bits, PLAY));
  for (let b = 0; b < play.length; ++b) play[b] = (bytes[b >> 3] >> (7 - (b & 7))) & 1;
  moved.push(columns.buffer, play.buffer);
  return { bits, packed: n, label, per, columns, play };
}

// The sample rate in a WAV's header, or null.
function wavrate(data) {
  const tag = (at) => String.fromCharCode(...data.subarray(at, at + 4));
  if (data.length < 28 || tag(0) !== "RIFF" || tag(8) !== "WAVE" || tag(12) !== "fmt ") return null;
  return (data[24] | (data[25] << 8) | (data[26] << 16) | (data[27] << 24)) >>> 0;
}

// Counts the times `mark` begins a line of data.
function countlines(data, mark) {
  const m = new TextEncoder().encode(mark);
  let count = 0;
  for (let at = 0; at < data.length; ) {
    let ok = true;
    for (let k = 0; k < m.length && ok; ++k) ok = data[at + k] === m[k];
    if (ok) ++count;
    const end = data.indexOf(10, at);
    if (end < 0) break;
    at = end + 1;
  }
  return count;
}

// What the page's previews need of a run that it could not work out from
// the first bytes alone.
async function summary(job, answer, moved) {
  if (job.tool === "spritegen") return { pictures: countlines(answer.stdout, ";;picture '") };
  if (job.tool === "sndpack") {
    const listing = answer.files.find((x) => /\.ASM$/i.test(x.name)) || answer.files[0];
    if (!listing) return null;
    const sound = soundsummary(listing.data, moved);
    sound.listing = listing.name;
    // The WAV: the input the label names, else the only WAV given.
    const wavs = [];
    for (const f of job.files || []) {
      const head = f.data instanceof Uint8Array ? f.data.subarray(0, 28) : new Uint8Array(await f.data.slice(0, 28).arrayBuffer());
      const rate = wavrate(head);
      if (rate !== null) wavs.push({ name: f.name, rate });
    }
    const wav = wavs.find((f) => f.name === sound.label) || wavs.find((f) => f.name === sound.label + ".WAV") ||
      (wavs.length === 1 ? wavs[0] : null);
    sound.wav = wav;
    return sound;
  }
  return null;
}

if (typeof module === "object" && module.exports) {
  module.exports = { runTool };
}
if (typeof self === "object" && typeof importScripts === "function") {
  self.onmessage = (event) => {
    const { job, module } = event.data;
    runTool(kitTool, job, module).then(
      async (answer) => {
        const moved = [];
        const sum = await summary(job, answer, moved);
        const page = {
          status: answer.status,
          stdout: handback(answer.stdout, moved),
          stderr: handback(answer.stderr, moved),
          files: answer.files.map((f) => Object.assign(handback(f.data, moved), { name: f.name, change: f.change })),
          removed: answer.removed,
          limit: answer.limit,
          error: answer.error,
          summary: sum,
        };
        self.postMessage(page, moved);
      },
      (e) => self.postMessage({ status: null, error: String(e && e.message ? e.message : e) }),
    );
  };
}
