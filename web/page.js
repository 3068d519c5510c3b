// The page: one panel per tool of the kit and one for the road of the
// worked example.  Each run goes to a worker of its own (made from the
// worker's text and the tool's program, both in kit.js), so the page stays
// responsive and a run can be stopped; nothing is fetched after loading.
"use strict";

// ---------------------------------------------------------------- helpers

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (value !== undefined && value !== null && value !== false) node.setAttribute(key, value);
  }
  for (const child of children) {
    if (child !== null && child !== undefined) {
      node.append(typeof child === "string" ? document.createTextNode(child) : child);
    }
  }
  return node;
}

function frombase64(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder("utf-8");
// Console text for reading: CR LF shown as a line end (downloads keep bytes).
function astext(bytes) {
  return decoder.decode(bytes).replace(/\r\n/g, "\n");
}

function basename(name) {
  return name.slice(name.lastIndexOf("/") + 1);
}

function plural(n, one, many) {
  return n + " " + (n === 1 ? one : many);
}

// A command line as a shell splits it: blanks separate words, quotes
// ('...' or "...") keep blanks, a backslash takes the next character.
function splitargs(line) {
  const words = [];
  let word = "";
  let inword = false;
  let quote = null;
  for (let i = 0; i < line.length; ++i) {
    const c = line[i];
    if (quote) {
      if (c === quote) quote = null;
      else if (c === "\\" && quote === '"' && i + 1 < line.length) word += line[++i];
      else word += c;
    } else if (c === "'" || c === '"') {
      quote = c;
      inword = true;
    } else if (c === "\\" && i + 1 < line.length) {
      word += line[++i];
      inword = true;
    } else if (/\s/.test(c)) {
      if (inword) words.push(word);
      word = "";
      inword = false;
    } else {
      word += c;
      inword = true;
    }
  }
  if (inword) words.push(word);
  return words;
}

// One word as it would be typed: quoted when it holds a blank or a quote.
function quoteword(word) {
  if (word !== "" && !/[\s'"\\]/.test(word)) return word;
  return "'" + word.replace(/'/g, "'\\''") + "'";
}

// A download link for bytes; its Blob URL is owned by the result box it is
// shown in and given back when the box shows the next run.
let ownerurls = [];
function download(bytes, name, cls) {
  const whole = bytes instanceof Blob ? bytes : bytes.blob || new Blob([bytes], { type: "application/octet-stream" });
  const url = URL.createObjectURL(whole);
  ownerurls.push(url);
  return el("a", { href: url, download: basename(name), class: "download " + (cls || ""), "data-name": name,
    "aria-label": "download " + basename(name) }, "download");
}

function samplebytes(key) {
  return KIT.samples[key] === undefined ? null : frombase64(KIT.samples[key]);
}

// ---------------------------------------------------------------- runs

// The kit's one module, compiled once for the page (every run makes an
// instance of it), and the worker's text: the module's glue (which defines
// the factory kitTool), then the runner.
const kitmodule = WebAssembly.compile(frombase64(KIT.wasm));
kitmodule.catch(() => {});  // said by the first run (runjob)
let kitworkerurl = null;
function workerurl() {
  if (!kitworkerurl) {
    const text = KIT.glue + "\n;\n" + KIT.worker;
    kitworkerurl = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
  }
  return kitworkerurl;
}

// A fresh worker for every run, started one run ahead: the spare has read
// the glue while the page waited, and is used by one run only.
let spareworker = null;
function freshworker() {
  const worker = spareworker || new Worker(workerurl());
  spareworker = new Worker(workerurl());
  return worker;
}

// Runs one job; resolves to the worker's answer.  `control.stop()` ends
// the run at once.
async function runjob(job, control) {
  let module;
  try {
    module = await kitmodule;
  } catch (e) {
    return { status: null, error: "this browser cannot compile the kit's WebAssembly: " + e.message };
  }
  return new Promise((resolve) => {
    const worker = freshworker();
    let done = false;
    const finish = (answer) => {
      if (done) return;
      done = true;
      worker.terminate();
      resolve(answer);
    };
    worker.onmessage = (event) => finish(fromworker(event.data));
    worker.onerror = (event) => {
      event.preventDefault();
      finish({ status: null, error: event.message || "the worker failed" });
    };
    if (control) control.stop = () => finish({ status: null, error: "stopped", stopped: true });
    // Blobs go as they are (the worker reads them); bytes as a copy the
    // worker owns.
    const files = job.files.map((f) => ({ name: f.name, data: f.data instanceof Blob ? f.data : f.data.slice() }));
    const stdin = job.stdin instanceof Blob ? job.stdin : job.stdin.slice();
    worker.postMessage({ job: { tool: job.tool, args: job.args, stdin, files }, module },
      [...files.filter((f) => !(f.data instanceof Blob)).map((f) => f.data.buffer), ...(stdin instanceof Blob ? [] : [stdin.buffer])]);
  });
}

// The worker's answer, each stream and file as its first bytes (what the
// page shows and previews) that also know the whole: `blob` and `total`.
function fromworker(answer) {
  const bytes = (x) => {
    const head = x.head;
    head.blob = x.blob;
    head.total = x.size;
    return head;
  };
  if (answer.status === null && !answer.stdout) return answer;
  return Object.assign({}, answer, {
    stdout: bytes(answer.stdout),
    stderr: bytes(answer.stderr),
    files: answer.files.map((f) => ({ name: f.name, change: f.change, data: bytes(f) })),
  });
}

// The size of bytes the page holds, or of the whole they begin.
function sizeof(bytes) {
  return bytes.total !== undefined ? bytes.total : bytes.size !== undefined ? bytes.size : bytes.length;
}

// ---------------------------------------------------------------- previews

// The sprites of a spritegen listing: name, size and pixel rows.  A row
// is what the listing's own .db line holds, number by number as an
// assembler reads it (00000001b is the byte 1): `bytes` are their low
// eight bits, `odd` says why a row is not plain bytes.
function parsesprites(text) {
  const sprites = [];
  let cur = null;
  for (const line of text.split(/\r?\n/)) {
    let m;
    if ((m = /^;;picture '(.*)'$/.exec(line))) {
      cur = { picture: m[1], label: "", width: null, height: null, rows: [] };
      sprites.push(cur);
    } else if (!cur) {
      continue;
    } else if ((m = /^actor(.*):$/.exec(line))) {
      cur.label = "actor" + m[1];
    } else if ((m = /^(?:;;;;)?\s*\.db\s+(-?\d+),(-?\d+),(-?\d+)\s*;xsize,xbytes,ylines/.exec(line))) {
      cur.width = Number(m[1]);
      cur.height = Number(m[3]);
    } else if (cur.width !== null && (m = /^\s*\.db\s+(.*)$/.exec(line))) {
      const row = { bytes: [], odd: null };
      for (const group of m[1].split(",").map((g) => g.trim())) {
        const n = /^(-?)([0-9]+)b$/.exec(group);
        if (!n || /[^01]/.test(n[2])) {
          row.bytes.push(null);
          row.odd = row.odd || group + " is not a binary number";
          continue;
        }
        const value = (n[1] ? -1 : 1) * parseInt(n[2], 2);
        if (value < 0 || value > 255) row.odd = row.odd || group + " is not a byte (drawn as its low 8 bits)";
        row.bytes.push(value & 0xff);
      }
      cur.rows.push(row);
    } else if (/^;;(end|could not open) '/.test(line)) {
      if (/^;;could not open/.test(line)) cur.missing = true;
      cur = /^;;end/.test(line) ? null : cur;
    }
  }
  return sprites.filter((s) => !s.missing && s.width !== null);
}

// Pixel x of a row: 1 set, 0 clear, -1 for a number that is not binary.
function rowpixel(row, x) {
  const b = row.bytes[x >> 3];
  if (b === undefined) return 0;
  if (b === null) return -1;
  return (b >> (7 - (x & 7))) & 1;
}

// At most SPRITES are drawn, SPRITE_PIECE at a time with a pause between
// (so that the page answers); the listing keeps them all.
const SPRITES = 500;
const SPRITE_PIECE = 50;
function spritepreview(text, pictures, cut) {
  const sprites = parsesprites(text);
  // The last one may be cut off where the first bytes end.
  if (cut) sprites.pop();
  return spritesbox(sprites, Math.max(pictures, sprites.length));
}

function spritesbox(sprites, pictures) {
  if (sprites.length === 0) return null;
  const box = el("div", { class: "preview sprites" }, el("h4", { text: "Sprites" }));
  const drawn = sprites.slice(0, SPRITES);
  const more = (pictures || sprites.length) - drawn.length;
  if (more > 0) {
    box.append(el("p", { class: "more" }, "The first " + drawn.length.toLocaleString("en") + " are drawn, and " +
      more.toLocaleString("en") + " more are in the listing (download it for them all)."));
  }
  const piece = (from) => {
    for (const s of drawn.slice(from, from + SPRITE_PIECE)) drawsprite(box, s);
    if (from + SPRITE_PIECE < drawn.length) setTimeout(() => piece(from + SPRITE_PIECE), 0);
    else box.dataset.drawn = "all";
  };
  piece(0);
  return box;
}

function drawsprite(box, s) {
  {
    const w = Math.max(s.width, 0);
    const h = s.rows.length;
    const caption = s.picture + " \u2014 " + (s.label ? s.label + ", " : "") + s.width + " \u00d7 " + s.height;
    if (w === 0 || h === 0 || w > 2048 || h > 2048) {
      box.append(el("figure", {}, el("figcaption", { text: caption + " (not drawn)" })));
      return;
    }
    const scale = Math.max(1, Math.min(16, Math.floor(256 / Math.max(w, h))));
    const canvas = el("canvas", {
      class: "sprite", width: w * scale, height: h * scale,
      "data-picture": s.picture, "data-width": w, "data-height": h, "data-scale": scale,
      role: "img", "aria-label": "sprite " + s.picture + ", " + w + " by " + h + " pixels",
    });
    const g = canvas.getContext("2d");
    g.fillStyle = "#fff";
    g.fillRect(0, 0, canvas.width, canvas.height);
    const odd = [];
    for (let y = 0; y < h; ++y) {
      const row = s.rows[y];
      if (row.odd) odd.push("row " + (y + 1) + ": " + row.odd);
      for (let x = 0; x < w; ++x) {
        const p = rowpixel(row, x);
        if (p === 0) continue;
        g.fillStyle = p === 1 ? "#000" : "#c00";  // red: not a binary number
        g.fillRect(x * scale, y * scale, scale, scale);
      }
    }
    const figure = el("figure", {}, canvas, el("figcaption", { text: caption }));
    if (odd.length) figure.append(el("p", { class: "warning odd-rows" }, "\u26a0 " + odd.slice(0, 5).join("; ") +
      (odd.length > 5 ? "; and " + (odd.length - 5) + " rows more" : "")));
    box.append(figure);
  }
}

// picstrip's raw image: 96 x 63 pixels, 12 bytes a row, top bit leftmost.
function picturepreview(file) {
  const W = 96, H = 63, scale = 4;
  const canvas = el("canvas", { class: "picture", width: W * scale, height: H * scale, "data-name": file.name, "data-scale": scale });
  const g = canvas.getContext("2d");
  g.fillStyle = "#c8d4b4";  // the calculator's screen
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.fillStyle = "#1d2b12";
  for (let y = 0; y < H; ++y) {
    for (let x = 0; x < W; ++x) {
      const i = y * 12 + (x >> 3);
      if (i < file.data.length && (file.data[i] >> (7 - (x & 7))) & 1) g.fillRect(x * scale, y * scale, scale, scale);
    }
  }
  const note = sizeof(file.data) === 756 ? "" : " (" + sizeof(file.data) + " bytes, not 756)";
  return el("div", { class: "preview" }, el("h4", { text: "Image" }),
    el("figure", {}, canvas, el("figcaption", { text: file.name + " \u2014 96 \u00d7 63" + note })));
}

// The packed bits of a sndpack listing, drawn from what the worker worked
// out (a column for every `per` bits, at most 960 columns) and played from
// the first bits it kept.
let audio = null;
function soundpreview(sound) {
  const { bits, packed, per, columns, play } = sound;
  const rate = sound.wav ? sound.wav.rate : null;
  const playrate = rate || 8000;

  const W = 960, H = 80, top = 8, mid = 40, bottom = 72;
  const px = bits === 0 ? 1 : Math.max(1, Math.floor(W / bits));
  const canvas = el("canvas", {
    class: "wave", width: Math.max(1, Math.min(W, columns.length * px)), height: H,
    "data-bits": bits, "data-px": px, "data-per": per,
    role: "img", "aria-label": "waveform of " + plural(bits, "packed sample", "packed samples"),
  });
  const g = canvas.getContext("2d");
  g.fillStyle = "#f4f6fb";
  g.fillRect(0, 0, canvas.width, H);
  g.fillStyle = "#2456c8";
  for (let c = 0; c < columns.length; ++c) {
    if (columns[c] & 1) g.fillRect(c * px, top, px, mid - top);
    if (columns[c] & 2) g.fillRect(c * px, mid, px, bottom - mid);
  }
  g.fillStyle = "#888";
  g.fillRect(0, mid, canvas.width, 1);

  const seconds = bits / playrate;
  const info = el("span", { class: "sound-info" },
    plural(bits, "sample", "samples") + " (" + plural(packed, "packed byte", "packed bytes") + ")" +
    (rate ? ", " + rate + " Hz from " + sound.wav.name : ", no WAV header found: 8000 Hz") +
    ", " + seconds.toFixed(3) + " s" + (per > 1 ? "; each column of the picture is " + plural(per, "sample", "samples") : ""));
  const state = el("span", { class: "play-state" });
  const playbutton = el("button", {
    type: "button", class: "play", "data-rate": playrate,
    onclick: () => {
      try {
        if (play.length === 0) {
          state.textContent = "nothing to play";
          return;
        }
        // Web Audio takes rates from 3000 to 768000 Hz; a buffer at the WAV's
        // own rate is resampled by the browser to the output's.
        const bufrate = Math.min(768000, Math.max(3000, playrate));
        if (!audio) audio = new (window.AudioContext || window.webkitAudioContext)();
        const buffer = audio.createBuffer(1, play.length, bufrate);
        const ch = buffer.getChannelData(0);
        for (let i = 0; i < play.length; ++i) ch[i] = play[i] ? 0.3 : -0.3;
        const source = audio.createBufferSource();
        source.buffer = buffer;
        source.connect(audio.destination);
        if (audio.state === "suspended") audio.resume();
        source.start();
        canvas.dataset.playedRate = buffer.sampleRate;
        state.textContent = "playing at " + buffer.sampleRate + " Hz" +
          (bufrate !== playrate ? " (the nearest rate Web Audio takes)" : "") +
          (play.length < bits ? ", the first " + plural(play.length, "sample", "samples") : "");
      } catch (e) {
        state.textContent = "cannot play: " + e.message;
      }
    },
  }, "\u25b6 Play");
  return el("div", { class: "preview sound" }, el("h4", { text: "Packed bits of " + sound.listing }),
    canvas, el("p", {}, playbutton, " ", info, " ", state));
}

// A bar of the given width in per cent (set through the style object: the
// page's policy takes no style attributes).
function barspan(width) {
  const span = el("span", {});
  span.style.width = width.toFixed(2) + "%";
  return span;
}

// What each nibpak pass saved, from its "Pass N: Compressed A to B" lines.
function passespreview(answer) {
  const text = astext(answer.stderr) + "\n" + astext(answer.stdout);
  const passes = [...text.matchAll(/^Pass (\d+): Compressed (\d+) to (\d+)$/gm)].map((m) => ({
    pass: Number(m[1]), from: Number(m[2]), to: Number(m[3]),
  }));
  const box = el("div", { class: "preview passes" }, el("h4", { text: "Bytes per pass" }));
  if (passes.length === 0) {
    box.append(el("p", { text: "No pass made the data shorter." }));
    return answer.status === 0 ? box : null;
  }
  const start = passes[0].from || 1;
  const rows = [{ label: "input", bytes: passes[0].from, saved: null }].concat(
    passes.map((p) => ({ label: "pass " + p.pass, bytes: p.to, saved: p.from - p.to })));
  const table = el("table", { class: "bars" });
  for (const r of rows) {
    const width = Math.max(0.5, (100 * r.bytes) / start);
    table.append(el("tr", { "data-bytes": r.bytes },
      el("th", { text: r.label }),
      el("td", { class: "bar" }, barspan(width)),
      el("td", { class: "num", text: r.bytes + " bytes" + (r.saved === null ? "" : " (\u2212" + r.saved + ")") })));
  }
  box.append(table);
  return box;
}

function hexpreview(file) {
  const lines = [];
  const n = Math.min(file.data.length, 256);
  for (let i = 0; i < n; i += 16) {
    const row = Array.from(file.data.slice(i, Math.min(i + 16, n)), (b) => b.toString(16).padStart(2, "0"));
    lines.push(i.toString(16).padStart(4, "0") + "  " + row.join(" "));
  }
  if (file.data.length > n) lines.push("\u2026 " + (file.data.length - n) + " bytes more");
  return el("details", { class: "hex" }, el("summary", { text: "bytes of " + file.name }), el("pre", { text: lines.join("\n") }));
}

const previews = {
  nibpak: (answer) => passespreview(answer),
  spritegen: (answer) => spritepreview(astext(answer.stdout), answer.summary ? answer.summary.pictures : 0,
    answer.stdout.length < sizeof(answer.stdout)),
  picstrip: (answer) => {
    const f = answer.files[0];
    return f ? picturepreview(f) : null;
  },
  sndpack: (answer) => (answer.summary ? soundpreview(answer.summary) : null),
  pbmplain: (answer) => spritesbox(plainbitmap(answer.stdout)),
};

// pbmplain's bitmap (in the form spritegen reads: magic, comment line, size,
// one row of pixel numbers a line) drawn as a sprite.
function plainbitmap(bytes) {
  const lines = astext(bytes).split("\n");
  if (lines.length < 3 || !/^P1/.test(lines[0])) return [];
  const [w, h] = lines[2].trim().split(/\s+/).map(Number);
  if (!(w >= 0 && h >= 0)) return [];
  const rows = lines.slice(3, 3 + h).map((r) => {
    const digits = r.trim().split(/\s+/).join("").slice(0, w);
    const bytes = [];
    for (let x = 0; x < digits.length; ++x) {
      if (x % 8 === 0) bytes.push(0);
      if (digits[x] === "1") bytes[x >> 3] |= 0x80 >> (x & 7);
    }
    return { bytes, odd: null };
  });
  return [{ picture: "the bitmap on standard output", label: "", width: w, height: h, rows }];
}

// ---------------------------------------------------------------- results

function streamblock(title, bytes, name, cls) {
  const size = sizeof(bytes);
  const head = el("h4", {}, title + " ", el("span", { class: "size", text: "(" + plural(size, "byte", "bytes") + ")" }));
  if (size > 0) head.append(" ", download(bytes, name, cls));
  const shown = Math.min(bytes.length, 65536);
  const pre = el("pre", { class: cls }, astext(bytes.subarray(0, shown)) +
    (size > shown ? "\n\u2026 and " + plural(size - shown, "byte", "bytes") + " more: download them" : ""));
  return el("div", { class: "stream" }, head, pre);
}

// Gives back the Blob URLs of the result boxes in (or being) node.
function releaseresults(node) {
  for (const box of [node, ...node.querySelectorAll(".result")]) {
    for (const url of box.urls || []) URL.revokeObjectURL(url);
    box.urls = [];
  }
}

function showresult(box, job, answer, opts) {
  releaseresults(box);
  ownerurls = box.urls = [];
  box.replaceChildren();
  opts = opts || {};
  if (answer.status === null) {
    box.append(el("p", { class: "status failed", "data-status": "none" },
      answer.stopped ? "Stopped." : "The run ended without an exit status: " + answer.error));
    return;
  }
  // The kit's own lines for people ("tool: ..."), wherever they are in
  // the streams, shown first; warnings marked.
  const said = kitlines(job.tool, answer.stderr).concat(kitlines(job.tool, answer.stdout));
  const warned = said.some((line) => line.warning);
  const ok = answer.status === 0;
  box.append(el("p", { class: "status " + (ok ? (warned ? "warn" : "ok") : "failed"), "data-status": answer.status },
    (ok && warned ? "\u26a0 " : "") + job.tool + " ended with exit status " + answer.status +
    (ok && warned ? ", with " + plural(said.filter((l) => l.warning).length, "warning", "warnings") : "") + "."));
  if (said.length) {
    box.append(el("ul", { class: "kit-lines", "aria-label": job.tool + " says" },
      ...said.map((line) => el("li", { class: line.warning ? "warning" : "" }, line.warning ? "\u26a0 " : "", el("span", { text: line.text })))));
  }
  if (answer.limit) {
    box.append(el("p", { class: "warning", text: "The page keeps at most 64 MB of " + answer.limit + ": writes past that failed." }));
  }
  box.append(streamblock("Standard output", answer.stdout, opts.stdoutname || job.tool + ".stdout", "stdout"));
  box.append(streamblock("Standard error", answer.stderr, job.tool + ".stderr", "stderr"));
  const list = el("ul", { class: "written" });
  for (const f of answer.files) {
    list.append(el("li", { "data-name": f.name }, el("code", { text: f.name }), " ",
      plural(sizeof(f.data), "byte", "bytes") + ", " + (f.change === "new" ? "new" : "changed") +
      (f.name.startsWith("/") ? ", outside the run's folder" : "") + " ",
      download(f.data, f.name, "file")));
  }
  for (const name of answer.removed || []) list.append(el("li", {}, el("code", { text: name }), " removed"));
  box.append(el("h4", { text: "Files written" }),
    answer.files.length || (answer.removed || []).length ? list : el("p", { class: "none", text: "none" }));
  const preview = previews[job.tool] ? previews[job.tool](answer, job) : null;
  if (preview) box.append(preview);
  for (const f of answer.files) if (sizeof(f.data) <= 4096 && !/\.(asm|txt)$/i.test(f.name)) box.append(hexpreview(f));
}

// The lines a tool of the kit writes for people: "tool: ..." to the end of
// its line, also where it follows a prompt on the same line.
function kitlines(tool, bytes) {
  const lines = [];
  const text = astext(bytes);
  const mark = tool + ": ";
  for (let at = text.indexOf(mark); at >= 0; at = text.indexOf(mark, at + 1)) {
    if (at > 0 && /[\w.-]/.test(text[at - 1])) continue;
    const end = text.indexOf("\n", at);
    const line = text.slice(at, end < 0 ? text.length : end);
    lines.push({ text: line, warning: line.startsWith(mark + "warning:") });
    at = end < 0 ? text.length : end;
  }
  return lines;
}

// ---------------------------------------------------------------- files

// A drop zone opens its file picker on Enter and Space, as a button would.
function openpicker(zone, picker) {
  zone.addEventListener("keydown", (e) => {
    if (e.target !== zone || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    picker.click();
  });
}

// A list of input files: picker, drag and drop, names that can be edited.
class filelist {
  constructor(zone, list, picker, onchange) {
    this.files = [];
    this.list = list;
    this.onchange = onchange || (() => {});
    picker.addEventListener("change", async () => {
      await this.addfiles(picker.files);
      picker.value = "";
    });
    zone.addEventListener("dragover", (e) => {
      e.preventDefault();
      zone.classList.add("over");
    });
    zone.addEventListener("dragleave", () => zone.classList.remove("over"));
    openpicker(zone, picker);
    zone.addEventListener("drop", async (e) => {
      e.preventDefault();
      zone.classList.remove("over");
      await this.addfiles(e.dataTransfer.files);
    });
  }
  // Files are kept as the browser gives them (Blobs: nothing is read until
  // a run), and the list is drawn once for all of them.
  async addfiles(files) {
    this.addall(Array.from(files, (file) => ({ name: file.name, data: file })));
  }
  add(name, data) {
    this.addall([{ name, data }]);
  }
  addall(entries) {
    const byname = new Map(this.files.map((f) => [f.name, f]));
    const refused = [];
    const slashed = this.files.filter((f) => f.name.includes("/"));
    for (const { name, data } of entries) {
      const why = nameproblem(name, slashed, byname);
      if (why) {
        refused.push(name + " not added: " + why);
        continue;
      }
      const entry = { name, data };
      byname.set(name, entry);
      if (name.includes("/")) slashed.push(entry);
    }
    this.files = [...byname.values()];
    if (refused.length) this.say(refused.slice(0, 3).join(" ") + (refused.length > 3 ? " And " + (refused.length - 3) + " more." : ""));
    this.render();
    this.onchange();
  }
  // A word about the list, in the box read out when it changes.
  say(text) {
    if (!this.note) {
      this.note = el("p", { class: "warning name-note", role: "alert" });
      this.list.after(this.note);
    }
    this.note.textContent = text;
  }
  clear() {
    this.files = [];
    if (this.note) this.note.textContent = "";
    this.render();
  }
  render() {
    const items = [];
    for (const f of this.files) {
      const name = el("input", { type: "text", class: "filename", value: f.name, spellcheck: "false", "aria-label": "name of " + f.name });
      const remove = el("button", { type: "button", class: "remove", title: "remove " + f.name, "aria-label": "remove " + f.name, onclick: () => {
        this.files = this.files.filter((o) => o !== f);
        this.render();
        this.onchange();
      } }, "\u2715");
      name.addEventListener("change", () => {
        const wanted = name.value;
        if (wanted === f.name) return;
        const why = nameproblem(wanted, this.files.filter((o) => o !== f), null);
        if (why) {
          name.value = f.name;
          this.say("Not renamed to " + JSON.stringify(wanted) + ": " + why);
          return;
        }
        if (this.note) this.note.textContent = "";
        f.name = wanted;
        name.closest("li").dataset.name = wanted;
        name.setAttribute("aria-label", "name of " + wanted);
        remove.setAttribute("aria-label", "remove " + wanted);
        remove.title = "remove " + wanted;
        this.onchange();
      });
      items.push(el("li", { "data-name": f.name }, name, " ",
        el("span", { class: "size", text: plural(sizeof(f.data), "byte", "bytes") }), " ", remove));
    }
    this.list.replaceChildren(...items);
  }
}

// Why an input file cannot have this name in the run's folder beside the
// others, or null.  Names are used as they are written, blanks included.
// A file added under a name already given replaces it: then `byname` (a
// Map of the names there) is checked for folders only, and `others` need
// only be the names that hold a "/".
function nameproblem(name, others, byname) {
  if (name === "") return "a file needs a name.";
  if (name.includes("\0")) return "a name cannot hold a NUL character.";
  if (name.startsWith("/")) return "the inputs live in the run's folder: a name cannot begin with /.";
  const parts = name.split("/");
  if (parts.includes("..")) return "the inputs live in the run's folder: a name cannot go up out of it with \"..\".";
  if (parts.some((p) => p === "" || p === ".")) return "\".\" and empty parts between slashes name no file.";
  if (parts.some((p) => encoder.encode(p).length > 255)) return "a file name (each part between slashes) has at most 255 bytes.";
  if (byname) {
    for (let at = name.indexOf("/"); at >= 0; at = name.indexOf("/", at + 1)) {
      if (byname.has(name.slice(0, at))) return "the input " + name.slice(0, at) + " is a file, so it cannot also be a folder.";
    }
  }
  for (const o of others) {
    if (o.name === name && !byname) return "another input already has this name.";
    if (o.name.startsWith(name + "/")) return "the input " + o.name + " needs " + name + " to be a folder.";
    if (name.startsWith(o.name + "/")) return "the input " + o.name + " is a file, so it cannot also be a folder.";
  }
  return null;
}

// ---------------------------------------------------------------- tools

// What the page knows of each tool: a line on what it does, the controls
// that write its command line, what it reads from standard input, and the
// sample run.  The command line itself stays editable.
const TOOLS = {
  nibpak: {
    what: "Compresses up to 5120 bytes with a frequency-ranked nibble code and writes an assembler listing of the stream.",
    stdin: "Standard input: the answer to option v (the data name)",
    controls: [
      { key: "type", label: "type", choices: [["", "Aligned (default)"], ["1", "1 Non Aligned Advanced"], ["2", "2 Non Aligned Simple"], ["3", "3 Aligned"]] },
      { key: "s", label: "s single pass", check: true },
      { key: "d", label: "d trace", check: true },
      { key: "f", label: "f frequencies", check: true },
      { key: "v", label: "v ask for the name", check: true },
      { key: "b", label: "b also nibpak.bin", check: true },
      { key: "in", label: "input file", input: true },
      { key: "out", label: "listing file (empty: standard output)" },
    ],
    compose: (v) => {
      const flags = ["s", "d", "f", "v", "b"].filter((k) => v[k]).join("") + (v.type || "");
      return [flags ? "-" + flags : null, v.in, v.out].filter((w) => w);
    },
    sample: { files: ["nibpak/samples/level1.bin"], values: { in: "level1.bin", out: "level1.asm" } },
  },
  sndpack: {
    what: "Turns a WAV file into a bit-packed sound listing: every sample byte after the first 60 bytes becomes one bit. It takes no arguments and asks for the file name.",
    stdin: "Standard input: the file name typed at the prompt",
    names: "first",
    controls: [],
    compose: () => [],
    sample: { files: ["sndpack/samples/tone.wav"], stdin: "tone.wav\n" },
  },
  spritegen: {
    what: "Turns plain PBM bitmaps, named one per line on standard input, into sprite listings on standard output.",
    stdin: "Standard input: the bitmap names, one per line",
    stdinrows: 4,
    names: true,
    controls: [{ key: "t", label: "t type numbers", check: true }],
    compose: (v) => (v.t ? ["t"] : []),
    sample: { files: ["spritegen/samples/TANK.PBM", "spritegen/samples/BALL.PBM"], values: { t: true }, stdin: "TANK.PBM\nBALL.PBM\n" },
  },
  picstrip: {
    what: "Copies the 756 image bytes out of an 830-byte TI-82 picture file (.82I).",
    controls: [{ key: "in", label: "picture file", input: true }, { key: "out", label: "output file" }],
    compose: (v) => [v.in, v.out].filter((w) => w),
    sample: { files: ["picstrip/samples/PIC1.82I"], values: { in: "PIC1.82I", out: "PIC1.DAT" } },
  },
  pkgobj: {
    what: "Wraps an assembled program image NAME.OBJ into the TI-82 program file NAME.82P.",
    controls: [{ key: "obj", label: "object file name, without .OBJ", input: (name) => name.replace(/\.obj$/i, "") }],
    compose: (v) => [v.obj].filter((w) => w),
    sample: { files: ["pkgobj/samples/HELLO.OBJ"], values: { obj: "hello" } },
  },
  rawprog: {
    what: "Wraps a raw binary into TI-82 (.82p), TI-83 (.83p) or TI-83 Plus (.8xp) program files, or all three.",
    controls: [
      { key: "in", label: "input file", input: true },
      { key: "out", label: "output file (.82p, .83p, .8xp, or none for all three)" },
      { key: "name", label: "name on the calculator" },
    ],
    compose: (v) => [v.in, v.out, v.name].filter((w) => w),
    sample: { files: ["rawprog/samples/answer.bin"], values: { in: "answer.bin", out: "answer", name: "ANSWER" } },
  },
  pbmplain: {
    what: "Brings any PBM bitmap, plain or raw, with or without comments, or a PNG, BMP, GIF, TGA, PGM or PPM picture from a paint program (made black and white: -t N on the command line moves the threshold), to the form spritegen reads, on standard output.",
    stdin: "Standard input: a bitmap or picture, when no file is named",
    controls: [{ key: "in", label: "bitmap or picture file (empty: standard input)", input: true }],
    compose: (v) => [v.in].filter((w) => w),
    sample: { files: ["example/ship.pbm"], values: { in: "ship.pbm" } },
  },
};

// A tool the page has no words for gets a generic panel, whose sample is
// every file bundled from its samples/ folder, the command line left to
// the user.
function toolinfo(name) {
  if (TOOLS[name]) return TOOLS[name];
  const files = Object.keys(KIT.samples).filter((k) => k.startsWith(name + "/samples/")).sort();
  return { what: "", stdin: "Standard input", controls: [], compose: () => [], sample: files.length ? { files } : null };
}

// One tool's panel.
class toolpanel {
  constructor(tool) {
    this.tool = tool;
    this.info = toolinfo(tool);
    const node = document.getElementById("tool-template").content.firstElementChild.cloneNode(true);
    this.node = node;
    node.id = "tool-" + tool;
    node.querySelector(".name").textContent = tool;
    node.querySelector(".what").textContent = this.info.what;
    for (const prog of node.querySelectorAll(".prog")) prog.textContent = tool;
    // The tool's own help text, asked for the first time it is opened.
    const help = node.querySelector("details.help");
    help.addEventListener("toggle", async () => {
      if (!help.open || help.dataset.state) return;
      help.dataset.state = "running";
      const answer = await runjob({ tool, args: ["--help"], stdin: new Uint8Array(0), files: [] });
      help.querySelector(".help-text").textContent = answer.status === 0
        ? astext(answer.stdout) : "(" + tool + " has no --help)";
      help.dataset.state = "done";
    });
    this.args = node.querySelector(".args");
    this.stdin = node.querySelector(".stdin");
    this.result = node.querySelector(".result");
    this.state = node.querySelector(".state");
    this.runbutton = node.querySelector(".run");
    this.stopbutton = node.querySelector(".stop");
    this.stdinfile = null;
    this.values = {};
    this.inputs = new filelist(node.querySelector(".drop"), node.querySelector(".filelist"),
      node.querySelector(".files-input"), () => this.filesChanged());

    this.stdin.addEventListener("input", () => (this.stdin.dataset.auto = "0"));
    if (this.info.stdin) {
      node.querySelector(".stdin-label").textContent = this.info.stdin;
      this.stdin.rows = this.info.stdinrows || 2;
    } else {
      node.querySelector(".stdin-label").textContent = "Standard input (" + tool + " reads none)";
      this.stdin.rows = 1;
    }
    const stdinpicker = node.querySelector(".stdin-file-input");
    const stdinname = node.querySelector(".stdin-file-name");
    this.dropstdinfile = () => {
      this.stdinfile = null;
      stdinpicker.value = "";
      stdinname.replaceChildren();
    };
    stdinpicker.addEventListener("change", async () => {
      const f = stdinpicker.files[0];
      this.stdinfile = f ? { name: f.name, data: f } : null;
      stdinname.replaceChildren();
      if (this.stdinfile) {
        stdinname.append(this.stdinfile.name + " (" + plural(sizeof(this.stdinfile.data), "byte", "bytes") + ") ",
          el("button", { type: "button", class: "remove", onclick: this.dropstdinfile }, "use the text instead"));
      }
    });

    this.controls = {};
    const options = node.querySelector(".options");
    for (const c of this.info.controls) {
      let input;
      if (c.choices) {
        input = el("select", { "data-key": c.key }, ...c.choices.map(([v, t]) => el("option", { value: v }, t)));
      } else if (c.check) {
        input = el("input", { type: "checkbox", "data-key": c.key });
      } else {
        input = el("input", { type: "text", "data-key": c.key, spellcheck: "false" });
      }
      input.addEventListener(c.check || c.choices ? "change" : "input", () => {
        this.values[c.key] = c.check ? input.checked : input.value;
        this.compose();
      });
      this.controls[c.key] = input;
      options.append(el("label", { class: c.check ? "check" : "field" }, c.check ? input : c.label + " ", c.check ? " " + c.label : input));
    }
    node.querySelector(".load-sample").addEventListener("click", () => this.loadsample());
    node.querySelector(".clear").addEventListener("click", () => this.clear());
    if (!this.info.sample || !this.info.sample.files.every((k) => KIT.samples[k] !== undefined)) {
      node.querySelector(".load-sample").hidden = true;
    }
    this.runbutton.addEventListener("click", () => this.run());
    this.stopbutton.addEventListener("click", () => this.control && this.control.stop && this.control.stop());
  }

  compose() {
    this.args.value = this.info.compose(this.values).map(quoteword).join(" ");
  }

  setvalues(values) {
    this.values = Object.assign({}, values);
    for (const [key, input] of Object.entries(this.controls)) {
      const v = this.values[key];
      if (input.type === "checkbox") input.checked = !!v;
      else input.value = v || "";
    }
    this.compose();
  }

  // A first input file fills the control that names an input, and
  // spritegen's list of names, while they are empty.
  filesChanged() {
    const first = this.inputs.files[0];
    for (const c of this.info.controls) {
      if (c.input && first && !this.values[c.key]) {
        this.values[c.key] = typeof c.input === "function" ? c.input(first.name) : first.name;
        this.controls[c.key].value = this.values[c.key];
        this.compose();
      }
    }
    if (this.info.names && (this.stdin.value === "" || this.stdin.dataset.auto === "1")) {
      const files = this.info.names === "first" ? this.inputs.files.slice(0, 1) : this.inputs.files;
      this.stdin.value = files.map((f) => f.name + "\n").join("");
      this.stdin.dataset.auto = "1";
    }
  }

  clear() {
    this.inputs.clear();
    this.dropstdinfile();
    this.setvalues({});
    this.stdin.value = "";
    this.stdin.dataset.auto = "0";
    releaseresults(this.result);
    this.result.replaceChildren();
  }

  loadsample() {
    const s = this.info.sample;
    this.inputs.clear();
    this.dropstdinfile();
    for (const key of s.files) this.inputs.add(basename(key), samplebytes(key));
    this.setvalues(s.values || {});
    this.stdin.value = s.stdin || "";
    this.stdin.dataset.auto = "0";
    releaseresults(this.result);
    this.result.replaceChildren();
  }

  job() {
    return {
      tool: this.tool,
      args: splitargs(this.args.value),
      stdin: this.stdinfile ? this.stdinfile.data : encoder.encode(this.stdin.value),
      files: this.inputs.files.map((f) => ({ name: f.name, data: f.data })),
    };
  }

  async run() {
    const job = this.job();
    this.control = {};
    this.runbutton.disabled = true;
    this.stopbutton.disabled = false;
    this.state.textContent = "running\u2026";
    this.node.dataset.state = "running";
    const started = performance.now();
    const answer = await runjob(job, this.control);
    this.runbutton.disabled = false;
    this.stopbutton.disabled = true;
    this.state.textContent = answer.status === null ? "" : "done in " + Math.round(performance.now() - started) + " ms";
    showresult(this.result, job, answer);
    this.node.dataset.state = "done";
    this.node.dataset.runs = String(Number(this.node.dataset.runs || 0) + 1);
  }
}

// ---------------------------------------------------------------- the road

// One input of a road step: a sample, replaceable by a dropped or chosen file.
class roadinput {
  constructor(title, sample) {
    this.file = sample;
    this.nameview = el("code", {});
    this.picker = el("input", { type: "file", class: "files-input" });
    this.title = title;
    this.zone = el("div", { class: "drop small", tabindex: "0", role: "group" },
      title + ": ", this.nameview, " ", el("label", { class: "pick" }, "choose another", this.picker), " or drop one here");
    openpicker(this.zone, this.picker);
    const take = async (files) => {
      const f = files[0];
      if (f) this.set({ name: f.name, data: new Uint8Array(await f.arrayBuffer()) });
    };
    this.picker.addEventListener("change", () => take(this.picker.files));
    this.zone.addEventListener("dragover", (e) => e.preventDefault());
    this.zone.addEventListener("drop", (e) => {
      e.preventDefault();
      take(e.dataTransfer.files);
    });
    this.set(sample);
  }
  set(file) {
    this.file = file;
    this.nameview.textContent = file ? file.name + " (" + plural(file.data.length, "byte", "bytes") + ")" : "none";
    this.zone.setAttribute("aria-label", this.title + ": " + this.nameview.textContent +
      "; drop another file here, or press Enter to choose one");
    if (this.onchange) this.onchange();
  }
}

// The road's PBM step in the words of example/build.sh, for an input and
// the plain bitmap's name: the arguments to run, the command to show, and
// whether the bitmap comes on standard output (a "> NAME" at the end) or
// in the file named.
function pbmcommand(input, plain) {
  const line = (KIT.road || []).find((l) => l.startsWith("pbmplain ")) || "pbmplain ship.pbm > SHIP.PBM";
  const tostdout = /\s>\s*\S+\s*$/.test(line);
  const words = splitargs(line.replace(/\s>\s*\S+\s*$/, "")).slice(1);
  const args = words.map((w) => (w === "ship.pbm" ? input : w === "SHIP.PBM" ? plain : w));
  const text = "pbmplain " + args.map(quoteword).join(" ") + (tostdout ? " > " + quoteword(plain) : "");
  return { args, text, tostdout };
}

function firstsample(keys) {
  for (const key of keys) {
    const data = samplebytes(key);
    if (data) return { name: basename(key), data };
  }
  return null;
}

// spritegen's listing with its binary numbers (00000001b) written as
// binutils-z80 reads them (0b00000001), as the example's road does with
// sed -E 's/\b([01]{8})b\b/0b\1/g'; every other byte stays.
function binutilsform(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
  text = text.replace(/\b([01]{8})b\b/g, "0b$1");
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

// What keeps an assembled image from running as a TI-83 Plus assembly
// program called `name`, in words; empty when nothing does.
const FREE_RAM = 24000;      // a freshly reset TI-83 Plus has a little more free
const RUN_LIMIT = 0xC000 - 0x9D95;   // code past $C000 cannot run
function imageproblems(file, name) {
  const problems = [];
  const n = file.data.length;
  if (n < 2 || file.data[0] !== 0xBB || file.data[1] !== 0x6D) {
    problems.push(file.name + " does not begin with the bytes $BB,$6D, the two tokens (AsmPrgm) that mark a TI-83 Plus " +
      "assembly program: the calculator would not run it with Asm(. Start your source with .db $BB,$6D and link it at $9D93.");
  }
  // The program variable: two size bytes and the image, and its entry in
  // the table of variables (nine bytes and the name).
  const needed = n + 2 + 9 + name.length;
  if (needed > FREE_RAM) {
    problems.push(file.name + " is " + n + " bytes: as a program it takes " + needed + " bytes of RAM, more than the " +
      FREE_RAM + " bytes a TI-83 Plus has free.");
  }
  if (name === "") problems.push("The program needs a name on the calculator.");
  else if (name.length > 8) problems.push("The name " + name + " has " + name.length + " characters; a program's name has at most 8.");
  if (name !== "" && !/^[A-Z]/.test(name)) problems.push("The name " + name + " must begin with a capital letter A to Z.");
  const bad = [...new Set(name.slice(1).replace(/[A-Z0-9]/g, ""))];
  if (bad.length) problems.push("The name " + name + " holds " + bad.map((c) => "\u201c" + c + "\u201d").join(", ") + ": a program's name takes only the capital letters A to Z and the digits 0 to 9.");
  return problems;
}

function stem(name) {
  const b = basename(name);
  const dot = b.lastIndexOf(".");
  return dot > 0 ? b.slice(0, dot) : b;
}

// The steps of the road.  Each run() resolves to true when every tool of
// the step ended with status 0.
function roadsteps() {
  const haspbm = KIT.tools.includes("pbmplain");
  const steps = [];

  // 1. A bitmap through the PBM tool, then spritegen t.
  {
    const input = new roadinput("Bitmap", haspbm ? firstsample(["example/ship.pbm", "spritegen/samples/TANK.PBM"])
      : firstsample(["spritegen/samples/TANK.PBM"]));
    const body = el("div", {});
    const pbmspot = haspbm
      ? el("p", { class: "spot" }, "pbmplain brings the bitmap to the form spritegen reads: ", el("code", { class: "cmd pbm" }))
      : el("p", { class: "spot missing", "data-spot": "pbmplain" },
        "\u2691 The PBM tool (pbmplain) is not part of this build: the bitmap goes to spritegen as it is, so it must already be in the form spritegen reads (a comment line, every pixel its own number).");
    const cmd = el("code", { class: "cmd" });
    const show = () => {
      const f = input.file;
      const plain = haspbm ? stem(f.name).toUpperCase() + ".PBM" : f.name;
      if (haspbm) pbmspot.querySelector(".pbm").textContent = pbmcommand(f.name, plain).text;
      cmd.textContent = "echo " + plain + " | spritegen t > " + stem(f.name).toLowerCase() + ".asm";
    };
    input.onchange = show;
    show();
    const results = el("div", { class: "step-results" });
    steps.push({
      id: "sprite", title: "Sprite", input, node: el("div", {}, input.zone, pbmspot, el("p", {}, cmd), body, results),
      run: async () => {
        const f = input.file;
        releaseresults(results);
        results.replaceChildren();
        let bitmap = f;
        if (haspbm) {
          const plain = stem(f.name).toUpperCase() + ".PBM";
          const pbm = pbmcommand(f.name, plain);
          const job = { tool: "pbmplain", args: pbm.args, stdin: new Uint8Array(0), files: [f] };
          const answer = await runjob(job);
          const box = el("div", { class: "result", "data-tool": "pbmplain" });
          showresult(box, job, answer, { stdoutname: plain });
          results.append(box);
          if (answer.status !== 0) return false;
          const written = answer.files.find((x) => x.name === plain);
          if (!pbm.tostdout && !written) return false;
          bitmap = { name: plain, data: pbm.tostdout ? answer.stdout.blob : written.data.blob };
        }
        const job = { tool: "spritegen", args: ["t"], stdin: encoder.encode(bitmap.name + "\n"), files: [bitmap] };
        const answer = await runjob(job);
        const box = el("div", { class: "result", "data-tool": "spritegen" });
        const listing = stem(f.name).toLowerCase() + ".asm";
        showresult(box, job, answer, { stdoutname: listing });
        if (answer.status === 0) {
          // The same listing for binutils-z80, which reads 0b00000001 where
          // spritegen writes 00000001b (spasm-ng takes spritegen's form).
          const rewritten = stem(f.name).toLowerCase() + ".s";
          const urls = box.urls;
          ownerurls = urls;
          box.append(el("p", { class: "variant" }, "For spasm-ng: ", el("code", { text: listing }), " as it is (the standard output above). For binutils-z80, with its binary numbers rewritten: ",
            el("code", { text: rewritten }), " ", download(binutilsform(new Uint8Array(await answer.stdout.blob.arrayBuffer())), rewritten, "variant")));
        }
        results.append(box);
        return answer.status === 0;
      },
    });
  }

  // 2. A WAV through sndpack.
  {
    const input = new roadinput("Sound", firstsample(["example/beep.wav", "sndpack/samples/tone.wav"]));
    const cmd = el("code", { class: "cmd" });
    input.onchange = () => (cmd.textContent = "echo " + input.file.name + " | sndpack");
    input.onchange();
    const results = el("div", { class: "step-results" });
    steps.push({
      id: "sound", title: "Sound", input, node: el("div", {}, input.zone, el("p", {}, cmd), results),
      run: async () => {
        const f = input.file;
        const job = { tool: "sndpack", args: [], stdin: encoder.encode(f.name + "\n"), files: [f] };
        const answer = await runjob(job);
        const box = el("div", { class: "result", "data-tool": "sndpack" });
        showresult(box, job, answer);
        releaseresults(results);
        results.replaceChildren(box);
        return answer.status === 0;
      },
    });
  }

  // 3. Level data through nibpak.
  {
    const input = new roadinput("Level data", firstsample(["example/level.dat", "nibpak/samples/level1.bin"]));
    const cmd = el("code", { class: "cmd" });
    const listing = () => stem(input.file.name) + ".asm";
    input.onchange = () => (cmd.textContent = "nibpak " + quoteword(input.file.name) + " " + listing());
    input.onchange();
    const results = el("div", { class: "step-results" });
    steps.push({
      id: "level", title: "Level data", input, node: el("div", {}, input.zone, el("p", {}, cmd), results),
      run: async () => {
        const f = input.file;
        const job = { tool: "nibpak", args: [f.name, listing()], stdin: new Uint8Array(0), files: [f] };
        const answer = await runjob(job);
        const box = el("div", { class: "result", "data-tool": "nibpak" });
        showresult(box, job, answer);
        releaseresults(results);
        results.replaceChildren(box);
        return answer.status === 0;
      },
    });
  }

  // 4. The assembled program image through rawprog, to a TI-83 Plus file.
  {
    const input = new roadinput("Program image", firstsample(["example/ROAD.bin", "rawprog/samples/answer.bin"]));
    const name = el("input", { type: "text", class: "calcname", spellcheck: "false" });
    const cmd = el("code", { class: "cmd" });
    const show = () => {
      cmd.textContent = "rawprog " + quoteword(input.file.name) + " " + quoteword(name.value + ".8xp") + " " + quoteword(name.value);
    };
    input.onchange = () => {
      name.value = stem(input.file.name).toUpperCase().slice(0, 8);
      show();
    };
    name.addEventListener("input", show);
    input.onchange();
    const results = el("div", { class: "step-results" });
    const assemble = el("div", { class: "hint assemble" },
      el("p", {}, "The page cannot assemble: that step is done on a computer. Your program's source includes the three listings above, " +
        "as the example's road.z80 does, begins with the two tokens .db $BB,$6D and is linked at $9D93, where the calculator loads it. " +
        "The routines nibpak's listings call (unpak_*.z80) come with the kit, in its z80 folder."),
      el("ul", {},
        el("li", {}, "With spasm-ng (Windows, macOS or Linux): include the listings as the tools write them (", el("code", { text: "#include \"ship.asm\"" }),
          ") and run ", el("code", { class: "cmd", text: "spasm road.z80 ROAD.bin" }), "; read its messages, since its exit status can be 0 after an error."),
        el("li", {}, "With binutils-z80: include the sprite listing with its binary numbers rewritten (the ", el("code", { text: ".s" }),
          " file offered in step 1), then run ", el("code", { class: "cmd", text: "z80-unknown-coff-as -I z80 -o road.o road.z80" }), ", ",
          el("code", { class: "cmd", text: "z80-unknown-coff-ld -Ttext=0x9D93 -o road.out road.o" }), " and ",
          el("code", { class: "cmd", text: "z80-unknown-coff-objcopy -O binary road.out ROAD.bin" }), ".")),
      el("p", {}, "The image given here at first is the example's own ROAD.bin, assembled from the example's listings when this page was built: " +
        "it draws the example's ship and level and plays its beep. Give your own image to have yours."));
    const checks = el("div", { class: "checks" });
    steps.push({
      id: "program", title: "Program", input,
      node: el("div", {}, assemble, input.zone, el("p", {}, el("label", {}, "name on the calculator ", name)), el("p", {}, cmd), checks, results),
      run: async () => {
        const f = input.file;
        releaseresults(results);
        results.replaceChildren();
        const problems = imageproblems(f, name.value);
        checks.replaceChildren();
        if (problems.length) {
          checks.append(el("p", { class: "status failed", text: "Not wrapped: this image would not run on a TI-83 Plus." }),
            el("ul", { class: "problems" }, ...problems.map((p) => el("li", { text: p }))));
          return false;
        }
        if (f.data.length > RUN_LIMIT) {
          checks.append(el("p", { class: "warning", text: "\u26a0 " + f.name + " is " + f.data.length + " bytes: code past the first " + RUN_LIMIT +
            " (past $C000) cannot run on a TI-83 Plus; only data may lie there." }));
        }
        const job = { tool: "rawprog", args: [f.name, name.value + ".8xp", name.value], stdin: new Uint8Array(0), files: [f] };
        const answer = await runjob(job);
        const box = el("div", { class: "result", "data-tool": "rawprog" });
        showresult(box, job, answer);
        results.replaceChildren(box);
        return answer.status === 0 && answer.files.some((x) => x.name === name.value + ".8xp");
      },
    });
  }
  return steps;
}

function setuproad() {
  const holder = document.getElementById("road-steps");
  const steps = roadsteps();
  steps.forEach((step, i) => {
    const state = el("span", { class: "state" });
    const button = el("button", { type: "button", class: "run", "aria-label": "Run step " + (i + 1) + ", " + step.title }, "Run this step");
    step.go = async () => {
      button.disabled = true;
      state.textContent = "running\u2026";
      const ok = await step.run();
      state.textContent = ok ? "done" : "failed";
      button.disabled = false;
      return ok;
    };
    button.addEventListener("click", () => step.go());
    holder.append(el("section", { class: "step", id: "road-" + step.id },
      el("h3", {}, (i + 1) + ". " + step.title, " ", button, " ", state), step.node));
  });
  const all = document.getElementById("road-run");
  const allstate = document.getElementById("road-state");
  all.addEventListener("click", async () => {
    all.disabled = true;
    const road = document.getElementById("road");
    road.dataset.state = "running";
    let ok = true;
    for (const step of steps) {
      allstate.textContent = "running: " + step.title + "\u2026";
      ok = (await step.go()) && ok;
    }
    allstate.textContent = ok ? "the whole road ran: download the .8xp below" : "a step failed: see its messages (no program file that can run)";
    road.dataset.state = ok ? "done" : "failed";
    road.dataset.runs = String(Number(road.dataset.runs || 0) + 1);
    all.disabled = false;
  });
}

// ---------------------------------------------------------------- start

function start() {
  document.getElementById("version").textContent = KIT.version;
  const tabs = document.getElementById("tabs");
  const panels = document.getElementById("panels");
  const shown = [];
  // Tabs as a screen reader knows them: one tab stop, the arrow keys (and
  // Home, End) move between the tabs and show the tab reached.
  const show = (id) => {
    for (const p of document.querySelectorAll(".panel")) p.hidden = p.id !== id;
    for (const t of tabs.children) {
      const selected = t.dataset.panel === id;
      t.setAttribute("aria-selected", selected ? "true" : "false");
      t.tabIndex = selected ? 0 : -1;
    }
  };
  const choose = (id) => {
    show(id);
    history.replaceState(null, "", "#" + id);
  };
  const tab = (panel, text) => {
    const id = panel.id;
    panel.setAttribute("role", "tabpanel");
    panel.setAttribute("aria-labelledby", "tab-" + id);
    panel.tabIndex = 0;
    tabs.append(el("button", { type: "button", role: "tab", class: "tab", id: "tab-" + id, "data-panel": id,
      "aria-controls": id, onclick: () => choose(id) }, text));
    shown.push(id);
  };
  tabs.addEventListener("keydown", (e) => {
    const list = [...tabs.children];
    const at = list.indexOf(document.activeElement);
    if (at < 0) return;
    const to = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: list.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const next = list[(to + list.length) % list.length];
    choose(next.dataset.panel);
    next.focus();
  });
  const road = document.getElementById("road");
  panels.append(road);
  tab(road, "The road");
  setuproad();
  for (const tool of KIT.tools) {
    const panel = new toolpanel(tool);
    panels.append(panel.node);
    tab(panel.node, tool);
  }
  const follow = () => {
    const wanted = location.hash.slice(1);
    show(shown.includes(wanted) ? wanted : "road");
  };
  window.addEventListener("hashchange", follow);
  follow();
}

start();
