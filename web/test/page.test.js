// The browser test of the web page.  It serves the built page (make web)
// with Python's http.server on 127.0.0.1, drives Debian's chromium with
// Playwright, runs every tool through the page's own controls (the sample
// button, the file picker, drag and drop, the option controls, the command
// line and standard input boxes), downloads what the page offers and
// compares it byte for byte with what the native programs (make) give for
// the same inputs.  It checks the previews against the inputs, checks that
// nothing is asked of any server once the page has loaded (the browser is
// offline from then on), and saves screenshots.
//
//   WEB_PAGE_DIR  the built page (default build-web)
//   NATIVE_BIN    the native programs (default build/bin)
//   WEB_TEST_OUT  where screenshots go (default build-webtest)
//   CHROMIUM      the browser (default: chromium or chromium-browser on PATH)
// Without the page, the programs or the browser the tests are skipped,
// and fail when CI is set.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const harness = require("../harness.js");

const { onpath, browserpath, playwright, unstamped, samebytes, compare } = harness;

const root = path.resolve(__dirname, "..", "..");
const pagedir = path.resolve(process.env.WEB_PAGE_DIR || path.join(root, "build-web"));
const nativebin = path.resolve(process.env.NATIVE_BIN || path.join(root, "build", "bin"));
const outdir = path.resolve(process.env.WEB_TEST_OUT || path.join(root, "build-webtest"));
const wasmdir = path.resolve(process.env.WEB_WASM_DIR || path.join(root, "build-wasm"));
const runnative = (tool, args, stdin, files) => harness.runnative(nativebin, tool, args, stdin, files);

// What is missing for the test to run, or null.
function missing() {
  if (!fs.existsSync(path.join(pagedir, "kit.js"))) return "the page is not built (make web)";
  if (!fs.existsSync(path.join(nativebin, "rawprog"))) return "the native programs are not built (make)";
  if (!browserpath) return "chromium is not on PATH (Debian package chromium)";
  if (!playwright()) return "playwright-core is not installed (npm ci in web/)";
  return null;
}
const absent = missing();
if (absent && process.env.CI) {
  test("the browser test can run", () => assert.fail(absent));
}
const skip = absent ? absent : false;

// ------------------------------------------------------------ the samples

const sample = (key) => path.join(root, key);
const bytesof = (key) => fs.readFileSync(sample(key));
const kittools = fs.existsSync(path.join(pagedir, "kit.js"))
  ? JSON.parse(/"tools":(\[[^\]]*\])/.exec(fs.readFileSync(path.join(pagedir, "kit.js"), "utf8"))[1])
  : [];
const haspbm = kittools.includes("pbmplain");

// ------------------------------------------------------------ native runs

// ------------------------------------------------------------ the browser

let server = null;
let browser = null;
let context = null;
let page = null;
let base = null;
let loaded = false;
const requests = { before: [], after: [] };
const pageerrors = [];
const consoleerrors = [];
let serverlog = () => "";
const showpanel = (id) => harness.showpanel(page, id);
const fetchdownload = (link) => harness.fetchdownload(page, link);
const readresult = (box) => harness.readresult(page, box);
const runpanel = (tool) => harness.runpanel(page, tool);

before(async () => {
  if (skip) return;
  fs.mkdirSync(outdir, { recursive: true });
  ({ server, base, log: serverlog } = await harness.startserver(pagedir));
  browser = await harness.launch();
  context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1100, height: 900 } });
  context.on("request", (r) => (loaded ? requests.after : requests.before).push(r.url()));
  page = await context.newPage();
  page.on("pageerror", (e) => pageerrors.push(String(e)));
  // File choosers are caught from the start (a test waits for one).
  page.on("filechooser", () => {});
  page.on("console", (m) => {
    if (m.type() === "error") consoleerrors.push(m.text());
  });
  // Every breach of the page's Content-Security-Policy, as the page sees it.
  await page.addInitScript(() => {
    window.cspviolations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.cspviolations.push(e.violatedDirective + " " + e.blockedURI));
  });
  await page.goto(base + "index.html", { waitUntil: "load" });
  loaded = true;
  // From here on the page has no network at all.
  await context.setOffline(true);
});

after(async () => {
  if (browser) await browser.close();
  if (server) {
    server.removeAllListeners("exit");
    server.kill();
  }
});

// Gives the page files by dropping them on the panel's drop zone.
async function dropfiles(selector, files) {
  await page.evaluate(
    ({ selector, files }) => {
      const dt = new DataTransfer();
      for (const f of files) {
        const bytes = Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0));
        dt.items.add(new File([bytes], f.name));
      }
      const zone = document.querySelector(selector);
      zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    },
    { selector, files: files.map((f) => ({ name: f.name, b64: Buffer.from(f.data).toString("base64") })) },
  );
}

// ------------------------------------------------------------ the cases

// Each case gives a tool its inputs one way (the sample button, the file
// picker or a drop), may set controls, the command line or standard input,
// and says what the page must have made of it: `args` is the command line
// the page runs, `files` and `stdin` the inputs the native run gets.
const S = {
  level1: { name: "level1.bin", key: "nibpak/samples/level1.bin" },
  notes: { name: "notes.txt", key: "nibpak/samples/notes.txt" },
  tone: { name: "tone.wav", key: "sndpack/samples/tone.wav" },
  tank: { name: "TANK.PBM", key: "spritegen/samples/TANK.PBM" },
  ball: { name: "BALL.PBM", key: "spritegen/samples/BALL.PBM" },
  pic: { name: "PIC1.82I", key: "picstrip/samples/PIC1.82I" },
  hello: { name: "HELLO.OBJ", key: "pkgobj/samples/HELLO.OBJ" },
  answer: { name: "answer.bin", key: "rawprog/samples/answer.bin" },
};

const cases = [
  { tool: "nibpak", how: "sample", files: [S.level1], args: "level1.bin level1.asm" },
  {
    tool: "nibpak", how: "picker", files: [S.notes], args: "-b1 notes.txt notes.asm",
    controls: async (panel) => {
      await panel.locator('input[data-key="b"]').check();
      await panel.locator('select[data-key="type"]').selectOption("1");
      await panel.locator('input[data-key="out"]').fill("notes.asm");
    },
  },
  { tool: "nibpak", how: "sample", files: [S.level1], args: "-s2 level1.bin", set: "-s2 level1.bin" },
  { tool: "nibpak", how: "sample", files: [S.level1], args: "-v level1.bin lv.asm", set: "-v level1.bin lv.asm", stdin: "Level One\n" },
  { tool: "nibpak", how: "picker", files: [S.notes], args: "-fd notes.txt", set: "-fd notes.txt" },
  { tool: "nibpak", how: "sample", files: [S.level1], args: "-sx level1.bin", set: "-sx level1.bin", status: 255 },
  { tool: "nibpak", how: "sample", files: [S.level1], args: "", set: "", status: 1 },
  { tool: "sndpack", how: "sample", files: [S.tone], args: "", stdin: "tone.wav\n" },
  {
    tool: "sndpack", how: "picker", files: [{ name: "BEEP.WAV", key: S.tone.key }], rename: ["tone.wav", "BEEP.WAV"], args: "",
    stdin: "BEEP.WAV\n", note: "the name typed follows the file's new name",
  },
  { tool: "sndpack", how: "drop", files: [{ name: "BEEP.WAV", key: S.tone.key }], rename: ["tone.wav", "BEEP.WAV"], args: "", stdin: "BEEP\n" },
  { tool: "sndpack", how: "sample", files: [S.tone], args: "", stdin: "  missing.wav rest of line\n", status: 1 },
  { tool: "spritegen", how: "sample", files: [S.tank, S.ball], args: "t", stdin: "TANK.PBM\nBALL.PBM\n" },
  {
    tool: "spritegen", how: "drop", files: [S.tank, S.ball], args: "", stdin: "TANK.PBM\nBALL.PBM\n",
    note: "dropped files fill the list of names",
  },
  { tool: "spritegen", how: "sample", files: [S.tank, S.ball], args: "", set: "", stdin: "BALL.PBM\nNONE.PBM\nTANK.PBM", status: 1 },
  {
    tool: "spritegen", how: "sample", files: [S.tank, S.ball], args: "T", set: "T",
    stdinfile: { name: "names.txt", data: Buffer.from("\r\nTANK.PBM\r\n\r\nBALL.PBM\r\n") },
  },
  { tool: "picstrip", how: "drop", files: [S.pic], args: "PIC1.82I PIC1.DAT", controls: async (panel) => {
    await panel.locator('input[data-key="out"]').fill("PIC1.DAT");
  } },
  { tool: "picstrip", how: "sample", files: [S.pic], args: "?", set: "?" },
  { tool: "picstrip", how: "sample", files: [S.pic], args: "PIC1.82I", set: "PIC1.82I", status: 1 },
  { tool: "picstrip", how: "sample", files: [S.pic], args: "NOPE.82I out.dat", set: "NOPE.82I out.dat", status: 2 },
  { tool: "pkgobj", how: "sample", files: [S.hello], args: "hello" },
  { tool: "pkgobj", how: "sample", files: [S.hello], args: "missing", set: "missing", status: 2 },
  { tool: "rawprog", how: "sample", files: [S.answer], args: "answer.bin answer ANSWER" },
  { tool: "rawprog", how: "picker", files: [S.answer], args: "answer.bin game.8xp -GAME", controls: async (panel) => {
    await panel.locator('input[data-key="out"]').fill("game.8xp");
    await panel.locator('input[data-key="name"]').fill("-GAME");
  } },
  { tool: "rawprog", how: "sample", files: [S.answer], args: "'my prog.bin' x.83p X", set: "'my prog.bin' x.83p X", status: 1 },
  { tool: "rawprog", how: "sample", files: [S.answer], args: "answer.bin", set: "answer.bin", status: 1 },
  { tool: "rawprog", how: "sample", files: [S.answer], args: "--version", set: "--version" },
];
if (haspbm && fs.existsSync(sample("example/ship.pbm"))) {
  const ship = { name: "ship.pbm", key: "example/ship.pbm" };
  cases.push({ tool: "pbmplain", how: "sample", files: [ship], args: "ship.pbm" });
  cases.push({ tool: "pbmplain", how: "sample", files: [ship], args: "", set: "", stdinfile: { name: "ship.pbm", data: bytesof(ship.key) } });
}

const tested = new Set();
for (const c of cases) {
  const input = c.stdinfile ? " < " + c.stdinfile.name : c.stdin ? " < " + JSON.stringify(c.stdin) : "";
  const title = `${c.tool} ${c.args || "(no arguments)"}${input} through the page (${c.how})`;
  test(title, { skip }, async () => {
    await showpanel("tool-" + c.tool);
    const panel = page.locator("#tool-" + c.tool);
    const disk = c.files.map((f) => ({ name: f.name, data: bytesof(f.key) }));
    if (c.how === "sample") {
      await panel.locator("button.load-sample").click();
    } else {
      // Fresh inputs through the picker or a drop.
      await panel.locator("button.clear").click();
      assert.equal(await panel.locator(".args").inputValue(), "", "Clear empties the command line");
      const sources = c.files.map((f) => ({ name: path.basename(f.key), data: bytesof(f.key) }));
      if (c.how === "picker") {
        await panel.locator(".drop input.files-input").setInputFiles(sources.map((f) => ({
          name: f.name, mimeType: "application/octet-stream", buffer: f.data,
        })));
      } else {
        await dropfiles("#tool-" + c.tool + " .drop", sources);
      }
      await page.waitForFunction(
        ({ id, n }) => document.querySelectorAll("#" + id + " .filelist li").length === n,
        { id: "tool-" + c.tool, n: c.files.length },
      );
    }
    if (c.rename) {
      const name = panel.locator(`.filelist li[data-name="${c.rename[0]}"] input.filename`);
      await name.fill(c.rename[1]);
      await name.blur();
    }
    if (c.controls) await c.controls(panel);
    if (c.set !== undefined) await panel.locator(".args").fill(c.set);
    if (c.stdin !== undefined && (c.how === "sample" || c.note === undefined)) await panel.locator(".stdin").fill(c.stdin);
    if (c.stdinfile) {
      await panel.locator(".stdin-file-input").setInputFiles({ name: c.stdinfile.name, mimeType: "application/octet-stream", buffer: c.stdinfile.data });
      await panel.locator(".stdin-file-name").filter({ hasText: c.stdinfile.name }).waitFor();
    }
    assert.equal(await panel.locator(".args").inputValue(), c.args, "the command line the page runs");
    if (c.stdin !== undefined) assert.equal(await panel.locator(".stdin").inputValue(), c.stdin, "the standard input the page gives");

    const web = await runpanel(c.tool);
    const stdin = c.stdinfile ? c.stdinfile.data : Buffer.from(c.stdin || "");
    const native = runnative(c.tool, splitshell(c.args), stdin, disk);
    if (c.status !== undefined) assert.equal(native.status, c.status, "the native program's status");
    else assert.equal(native.status, 0, "the native program's status");
    compare(c.tool, web, native);
    tested.add(c.tool);

    if (c === cases.find((x) => x.tool === c.tool)) {
      await checkpreview(c.tool, panel, native, disk);
    }
  });
}

// The words of a command line, for the native run (the page splits it as
// a shell would; these cases quote only with '...').
function splitshell(line) {
  const words = [];
  const re = /'([^']*)'|(\S+)/g;
  let m;
  while ((m = re.exec(line))) words.push(m[1] !== undefined ? m[1] : m[2]);
  return words;
}

// ------------------------------------------------------------ previews

// The pixels of a plain PBM bitmap: comments dropped, then the magic, the
// width, the height and one digit per pixel (blanks between them or not).
// spritegen's form (a comment line, every pixel its own number) is one case.
function pbmpixels(data) {
  const text = data.toString("latin1").replace(/#[^\n]*/g, " ");
  const words = text.trim().split(/\s+/);
  const w = Number(words[1]);
  const h = Number(words[2]);
  const digits = words.slice(3).join("").split("").map(Number);
  const rows = [];
  for (let y = 0; y < h; ++y) rows.push(digits.slice(y * w, (y + 1) * w));
  return { w, h, rows };
}

// Whether each cell of a canvas is dark, sampled at the cell centres.
async function canvascells(locator, w, h, scale) {
  return locator.evaluate((canvas, { w, h, scale }) => {
    const g = canvas.getContext("2d");
    const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
    const rows = [];
    for (let y = 0; y < h; ++y) {
      const row = [];
      for (let x = 0; x < w; ++x) {
        const cx = Math.floor(x * scale + scale / 2), cy = Math.floor(y * scale + scale / 2);
        const i = (cy * canvas.width + cx) * 4;
        row.push(px[i] + px[i + 1] + px[i + 2] < 384 ? 1 : 0);
      }
      rows.push(row);
    }
    return rows;
  }, { w, h, scale });
}

async function checkpreview(tool, panel, native, disk) {
  const box = panel.locator(".result");
  if (tool === "spritegen") {
    for (const f of disk) {
      const { w, h, rows } = pbmpixels(f.data);
      const canvas = box.locator(`canvas.sprite[data-picture="${f.name}"]`);
      assert.equal(await canvas.count(), 1, "one sprite drawn for " + f.name);
      assert.equal(Number(await canvas.getAttribute("data-width")), w);
      assert.equal(Number(await canvas.getAttribute("data-height")), h);
      const scale = Number(await canvas.getAttribute("data-scale"));
      assert.ok(scale >= 2, "the sprite is drawn scaled up");
      assert.deepEqual(await canvascells(canvas, w, h, scale), rows, "the sprite canvas of " + f.name + " shows the bitmap");
      const caption = await canvas.locator("xpath=..").locator("figcaption").textContent();
      assert.match(caption, new RegExp(f.name.replace(".", "\\.") + ".*actor" + f.name.split(".")[0] + ".*" + w + " \u00d7 " + h));
    }
    await panel.screenshot({ path: path.join(outdir, "spritegen.png") });
  } else if (tool === "picstrip") {
    const image = disk[0].data.subarray(72, 828);
    const want = [];
    for (let y = 0; y < 63; ++y) {
      const row = [];
      for (let x = 0; x < 96; ++x) row.push((image[y * 12 + (x >> 3)] >> (7 - (x & 7))) & 1);
      want.push(row);
    }
    const canvas = box.locator("canvas.picture");
    assert.equal(await canvas.getAttribute("width"), String(96 * Number(await canvas.getAttribute("data-scale"))));
    assert.deepEqual(await canvascells(canvas, 96, 63, Number(await canvas.getAttribute("data-scale"))), want,
      "the picture canvas shows the 756 image bytes");
  } else if (tool === "sndpack") {
    // The packed bits, worked out from the WAV itself: every byte after the
    // first 60 is a sample, set from 128 up; whole bytes only.
    const wav = disk[0].data;
    const count = Math.floor((wav.length - 60) / 8) * 8;
    const bits = [];
    for (let i = 0; i < count; ++i) bits.push(wav[60 + i] >= 128 ? 1 : 0);
    const canvas = box.locator("canvas.wave");
    assert.equal(Number(await canvas.getAttribute("data-bits")), bits.length);
    const px = Number(await canvas.getAttribute("data-px"));
    assert.equal(Number(await canvas.getAttribute("data-per")), 1);
    const drawn = await canvas.evaluate((c, { n, px }) => {
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      const ink = (x, y) => {
        const i = (y * c.width + x) * 4;
        return d[i] + d[i + 1] + d[i + 2] < 500;
      };
      const out = [];
      for (let i = 0; i < n; ++i) {
        const x = i * px + Math.floor(px / 2);
        out.push(ink(x, 20) && !ink(x, 60) ? 1 : !ink(x, 20) && ink(x, 60) ? 0 : -1);
      }
      return out;
    }, { n: bits.length, px });
    assert.deepEqual(drawn, bits, "the waveform shows the packed bits");
    const rate = wav.readUInt32LE(24);
    await box.locator("button.play").click();
    await page.waitForFunction(() => document.querySelector("#tool-sndpack canvas.wave").dataset.playedRate);
    assert.equal(Number(await canvas.getAttribute("data-played-rate")), rate, "the sound plays at the WAV's own rate");
    assert.match(await box.locator(".play-state").textContent(), new RegExp("playing at " + rate + " Hz"));
  } else if (tool === "pbmplain") {
    const { w, h, rows } = pbmpixels(disk[0].data);
    const canvas = box.locator("canvas.sprite");
    assert.equal(Number(await canvas.getAttribute("data-width")), w);
    assert.equal(Number(await canvas.getAttribute("data-height")), h);
    assert.deepEqual(await canvascells(canvas, w, h, Number(await canvas.getAttribute("data-scale"))), rows,
      "the converted bitmap is drawn with the input's pixels");
  } else if (tool === "nibpak") {
    const passes = [...native.stderr.toString("latin1").matchAll(/Pass (\d+): Compressed (\d+) to (\d+)/g)];
    assert.ok(passes.length > 0, "the sample shrinks");
    const rows = await box.locator("table.bars tr").evaluateAll((trs) => trs.map((tr) => Number(tr.dataset.bytes)));
    assert.deepEqual(rows, [Number(passes[0][2]), ...passes.map((p) => Number(p[3]))], "a bar for the input and each pass");
  }
}

// ------------------------------------------------------------ the road

// The worked example's road as the native programs make it, with
// example/build.sh itself (sox, the programs, binutils-z80): every file it
// made, by name.  Null, with the reason in `roadmissing`, when a program
// it needs is absent.
const roadmissing = !onpath(["sox"]) ? "sox is not on PATH (Debian package sox)"
  : !onpath(["z80-unknown-coff-as"]) ? "binutils-z80 is not installed (Debian package binutils-z80)" : null;
let nativeroadfiles = null;
function nativeroad() {
  if (nativeroadfiles) return nativeroadfiles;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "calckit-webroad-"));
  try {
    const r = spawnSync("sh", [path.join(root, "example", "build.sh"), nativebin, dir], { encoding: "latin1" });
    assert.equal(r.status, 0, "the example's road with the native programs: " + r.stderr);
    nativeroadfiles = new Map(fs.readdirSync(dir).map((name) => [name, fs.readFileSync(path.join(dir, name))]));
    return nativeroadfiles;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
if (!skip && roadmissing && process.env.CI) {
  test("the native road can run", () => assert.fail(roadmissing));
}
const roadskip = skip || roadmissing || false;

async function runroad() {
  await showpanel("road");
  const runs = Number((await page.locator("#road").getAttribute("data-runs")) || 0);
  await page.click("#road-run");
  await page.waitForFunction((runs) => Number(document.getElementById("road").dataset.runs || 0) > runs, runs, { timeout: 120000 });
}

// The default road is the example's: each step's output equals the
// native road's file, down to ROAD.8xp, the program that the example's
// test runs on the emulator.
test("the road runs the example's road through the page, offline, to the native road's ROAD.8xp", { skip: roadskip }, async () => {
  const road = nativeroad();
  await runroad();
  assert.equal(await page.locator("#road").getAttribute("data-state"), "done", "every step of the road gave its file");
  assert.match(await page.locator("#road-state").textContent(), /^the whole road ran/);

  // 1. the sprite, in both forms
  const ship = { name: "ship.pbm", data: bytesof("example/ship.pbm") };
  let plain = ship;
  if (haspbm) {
    // The command the page shows is the road's own, and runs as shown.
    const shown = await page.locator("#road-sprite code.cmd.pbm").textContent();
    const roadline = fs.readFileSync(path.join(root, "example", "build.sh"), "utf8").split("\n").find((l) => l.startsWith("pbmplain "));
    assert.equal(shown, roadline, "the page shows the road's pbmplain command");
    const tostdout = / > SHIP\.PBM$/.test(shown);
    const converted = runnative("pbmplain", splitshell(shown.replace(/ > SHIP\.PBM$/, "")).slice(1), Buffer.alloc(0), [ship]);
    const bitmap = tostdout ? converted.stdout : converted.files.get("SHIP.PBM");
    samebytes(bitmap, road.get("SHIP.PBM"), "pbmplain's bitmap as the road makes it");
    plain = { name: "SHIP.PBM", data: bitmap };
    compare("pbmplain", await readresult(page.locator('#road-sprite .result[data-tool="pbmplain"]')), converted);
  } else {
    assert.equal(await page.locator('#road-sprite [data-spot="pbmplain"]').count(), 1, "the PBM tool's place is marked");
  }
  const sprite = runnative("spritegen", ["t"], Buffer.from(plain.name + "\n"), [plain]);
  const spritebox = page.locator('#road-sprite .result[data-tool="spritegen"]');
  const spriteweb = await readresult(spritebox);
  compare("spritegen", spriteweb, sprite);
  if (haspbm) samebytes(unstamped("spritegen", spriteweb.stdout), unstamped("spritegen", road.get("ship.asm")), "the road's ship.asm");
  assert.equal(await spritebox.locator("a.download.stdout").getAttribute("download"), "ship.asm");
  assert.equal(await spritebox.locator("canvas.sprite").count(), 1, "the road's sprite is drawn");
  const variant = await fetchdownload(spritebox.locator("a.download.variant"));
  assert.equal(variant.name, "ship.s");
  samebytes(variant.data, road.get("ship.s"), "the listing rewritten for binutils-z80, as the road's sed makes it");

  // 2. the sound: the bundled beep.wav is the one sox makes for the road
  const wav = { name: "beep.wav", data: road.get("beep.wav") };
  const soundbox = page.locator('#road-sound .result[data-tool="sndpack"]');
  const soundweb = await readresult(soundbox);
  compare("sndpack", soundweb, runnative("sndpack", [], Buffer.from("beep.wav\n"), [wav]));
  samebytes(soundweb.files.get("beep.ASM"), road.get("beep.ASM"), "the road's beep.ASM");
  assert.equal(await soundbox.locator("canvas.wave").count(), 1, "the road's sound is drawn");

  // 3. the level data
  const level = { name: "level.dat", data: bytesof("example/level.dat") };
  const levelbox = page.locator('#road-level .result[data-tool="nibpak"]');
  const levelweb = await readresult(levelbox);
  compare("nibpak", levelweb, runnative("nibpak", ["level.dat", "level.asm"], Buffer.alloc(0), [level]));
  samebytes(levelweb.files.get("level.asm"), road.get("level.asm"), "the road's level.asm");
  assert.ok((await levelbox.locator("table.bars tr").count()) >= 2, "the passes are drawn");

  // 4. the program: the example's ROAD.bin, wrapped
  const prog = { name: "ROAD.bin", data: road.get("ROAD.bin") };
  const progbox = page.locator('#road-program .result[data-tool="rawprog"]');
  const progweb = await readresult(progbox);
  compare("rawprog", progweb, runnative("rawprog", ["ROAD.bin", "ROAD.8xp", "ROAD"], Buffer.alloc(0), [prog]));
  assert.deepEqual([...progweb.files.keys()], ["ROAD.8xp"], "the road ends in one TI-83 Plus program file");
  samebytes(progweb.files.get("ROAD.8xp"), road.get("ROAD.8xp"), "the page's ROAD.8xp is the native road's");

  await page.screenshot({ path: path.join(outdir, "road.png"), fullPage: true });

  // A step takes a file dropped on it in place of its sample.
  const notes = { name: "notes.txt", data: bytesof("nibpak/samples/notes.txt") };
  await dropfiles("#road-level .drop", [notes]);
  await page.locator("#road-level .drop code").filter({ hasText: "notes.txt" }).waitFor();
  await page.locator("#road-level h3 button.run").click();
  await page.locator("#road-level h3 .state").filter({ hasText: /^(done|failed)$/ }).waitFor();
  compare("nibpak", await readresult(levelbox), runnative("nibpak", ["notes.txt", "notes.asm"], Buffer.alloc(0), [notes]));
  await dropfiles("#road-level .drop", [level]);
  await page.locator("#road-level .drop code").filter({ hasText: "level.dat" }).waitFor();
});

// The program step wraps only an image that can run as a TI-83 Plus
// assembly program under a name the calculator takes, and says why not in
// words; then the road does not say it ran.
test("the road's program step refuses an image or a name the calculator cannot run", { skip }, async () => {
  const tokens = Buffer.from([0xBB, 0x6D]);
  const good = Buffer.concat([tokens, Buffer.from([0xC9])]);
  const rows = [
    { file: "answer.bin", data: bytesof("rawprog/samples/answer.bin"), name: "ANSWER", say: [/answer\.bin does not begin with the bytes \$BB,\$6D/] },
    { file: "EMPTY.bin", data: Buffer.alloc(0), name: "EMPTY", say: [/EMPTY\.bin does not begin with the bytes \$BB,\$6D/] },
    { file: "HALF.bin", data: Buffer.from([0xBB]), name: "HALF", say: [/\$BB,\$6D/] },
    { file: "BIG.bin", data: Buffer.concat([tokens, Buffer.alloc(23990)]), name: "BIG", say: [/BIG\.bin is 23992 bytes: as a program it takes 24006 bytes of RAM, more than the 24000/] },
    { file: "P.bin", data: good, name: "", say: [/needs a name/] },
    { file: "P.bin", data: good, name: "TOOLONGNM", say: [/TOOLONGNM has 9 characters; a program's name has at most 8/] },
    { file: "P.bin", data: good, name: "9LIVES", say: [/must begin with a capital letter/] },
    { file: "P.bin", data: good, name: "GAME-1", say: [/GAME-1 holds \u201c-\u201d: a program's name takes only/] },
    { file: "P.bin", data: good, name: "game", say: [/must begin with a capital letter/, /holds \u201ca\u201d, \u201cm\u201d, \u201ce\u201d/] },
    { file: "answer.bin", data: bytesof("rawprog/samples/answer.bin"), name: "A B", say: [/\$BB,\$6D/, /holds \u201c \u201d/] },
  ];
  await showpanel("road");
  for (const r of rows) {
    await dropfiles("#road-program .drop", [{ name: r.file, data: r.data }]);
    await page.locator("#road-program .drop code").filter({ hasText: r.file + " (" }).waitFor();
    await page.locator("#road-program input.calcname").fill(r.name);
    await runroad();
    const what = r.file + " as " + JSON.stringify(r.name);
    assert.equal(await page.locator("#road").getAttribute("data-state"), "failed", what + ": the road failed");
    assert.doesNotMatch(await page.locator("#road-state").textContent(), /whole road ran/, what);
    assert.equal(await page.locator("#road-program h3 .state").textContent(), "failed", what);
    const said = await page.locator("#road-program .checks ul.problems li").allTextContents();
    assert.equal(said.length, r.say.length, what + ": " + JSON.stringify(said));
    r.say.forEach((re, i) => assert.match(said[i], re, what));
    assert.equal(await page.locator('#road-program .result[data-tool="rawprog"]').count(), 0, what + ": nothing wrapped");
  }
  // An image that can run is wrapped again at once.
  await dropfiles("#road-program .drop", [{ name: "P.bin", data: good }]);
  await page.locator("#road-program .drop code").filter({ hasText: "P.bin (" }).waitFor();
  assert.equal(await page.locator("#road-program input.calcname").inputValue(), "P");
  await page.locator("#road-program h3 button.run").click();
  await page.locator("#road-program h3 .state").filter({ hasText: /^(done|failed)$/ }).waitFor();
  assert.equal(await page.locator("#road-program h3 .state").textContent(), "done");
  assert.equal(await page.locator("#road-program .checks ul.problems").count(), 0, "no problem left shown");
  const web = await readresult(page.locator('#road-program .result[data-tool="rawprog"]'));
  compare("rawprog", web, runnative("rawprog", ["P.bin", "P.8xp", "P"], Buffer.alloc(0), [{ name: "P.bin", data: good }]));
});

// A run goes on in its worker while the page answers, and Stop ends it.
test("the page stays responsive during a run, and Stop ends it", { skip }, async () => {
  await showpanel("tool-spritegen");
  const panel = page.locator("#tool-spritegen");
  await panel.locator("button.clear").click();
  await panel.locator(".drop input.files-input").setInputFiles({
    name: "HUGE.PBM", mimeType: "application/octet-stream", buffer: Buffer.from("P1\n# huge\n32767 32767\n"),
  });
  await panel.locator('.filelist li[data-name="HUGE.PBM"]').waitFor();
  await panel.locator("button.run").click();
  await page.waitForFunction(() => document.getElementById("tool-spritegen").dataset.state === "running");
  // The page's own thread is free: a tab switch and back, while the run goes on.
  const started = Date.now();
  await showpanel("tool-nibpak");
  await showpanel("tool-spritegen");
  assert.equal(await panel.getAttribute("data-state"), "running", "still running");
  assert.ok(Date.now() - started < 2000, "the page answered at once");
  await panel.locator("button.stop").click();
  await page.waitForFunction(() => document.getElementById("tool-spritegen").dataset.state === "done");
  assert.equal(await panel.locator(".result .status").getAttribute("data-status"), "none");
  assert.equal(await panel.locator(".result .status").textContent(), "Stopped.");
  assert.equal(await panel.locator("button.run").isEnabled(), true);
  assert.equal(await panel.locator("button.stop").isEnabled(), false);
});

// pkgobj reports a failed create through a C++ exception, as natively: an
// input kept in a folder named like the program file makes that folder.
// The error number is the system's, and the page's system (Emscripten)
// numbers its errors in its own way, so only the number may differ.
test("pkgobj's run-time error comes through the page", { skip }, async () => {
  await showpanel("tool-pkgobj");
  const panel = page.locator("#tool-pkgobj");
  await panel.locator("button.load-sample").click();
  await panel.locator(".drop input.files-input").setInputFiles({ name: "keep", mimeType: "application/octet-stream", buffer: Buffer.from("x") });
  const name = panel.locator('.filelist li[data-name="keep"] input.filename');
  await name.fill("HELLO.82P/keep");
  await name.blur();
  const web = await runpanel("pkgobj");
  const native = runnative("pkgobj", ["hello"], Buffer.alloc(0), [
    { name: "HELLO.OBJ", data: bytesof(S.hello.key) }, { name: "HELLO.82P/keep", data: Buffer.from("x") }]);
  const message = /^Runtime error (\d+): cannot create HELLO\.82P\r\n$/;
  for (const [who, run] of [["page", web], ["program", native]]) {
    const m = message.exec(run.stdout.toString("latin1"));
    assert.ok(m, who + " says why: " + JSON.stringify(run.stdout.toString("latin1")));
    assert.equal(run.status, Number(m[1]), who + ": the status is the error number");
    assert.ok(run.status > 2 && run.status < 100, who + ": a system error number");
  }
  samebytes(web.stderr, native.stderr, "pkgobj: standard error");
  assert.deepEqual([...web.files.keys()], [], "no program file");
});

// Gives a tool panel fresh inputs through its file picker.
async function freshinputs(tool, files) {
  await showpanel("tool-" + tool);
  const panel = page.locator("#tool-" + tool);
  await panel.locator("button.clear").click();
  await panel.locator(".drop input.files-input").setInputFiles(files.map((f) => ({
    name: f.name, mimeType: "application/octet-stream", buffer: Buffer.from(f.data),
  })));
  await page.waitForFunction(({ id, n }) => document.querySelectorAll("#" + id + " .filelist li").length === n,
    { id: "tool-" + tool, n: files.length });
  return panel;
}

// The previews show what the listings hold, not what the page guesses: a
// sprite from spritegen's own .db numbers (an assembler keeps the low 8
// bits of 110000000b), a sound from the .db lines only, whatever the label
// line above them holds.
test("the previews draw what the listings hold, whatever the input", { skip }, async () => {
  // Pixel values 10 and -1 make numbers of nine digits and a minus sign.
  const odd = { name: "ODD.PBM", data: Buffer.from("P1\n# odd values\n3 3\n1 10 0\n-1 1 0\n0 0 1\n") };
  let panel = await freshinputs("spritegen", [odd]);
  const web = await runpanel("spritegen");
  const native = runnative("spritegen", [], Buffer.from("ODD.PBM\n"), [odd]);
  compare("spritegen", web, native);
  const rows = [...native.stdout.toString("latin1").matchAll(/^\s*\.db\s+(-?[01]+)b\r?$/gm)].map((m) => parseInt(m[1], 2) & 0xff);
  assert.deepEqual(rows, [0x80, 0x40, 0x20], "the listing's rows, as an assembler keeps them");
  const canvas = panel.locator('.result canvas.sprite[data-picture="ODD.PBM"]');
  assert.equal(await canvas.count(), 1);
  const want = rows.map((b) => [0, 1, 2].map((x) => (b >> (7 - x)) & 1));
  assert.deepEqual(await canvascells(canvas, 3, 3, Number(await canvas.getAttribute("data-scale"))), want,
    "the sprite shows the listing's bytes");
  assert.match(await panel.locator(".result .odd-rows").textContent(), /row 1: 110000000b is not a byte.*row 2: -11000000b is not a byte/);

  // A WAV named with "$": the label line holds $FF$00, the data lines do not.
  const wav = { name: "a$FF$00.wav", data: bytesof("sndpack/samples/tone.wav") };
  panel = await freshinputs("sndpack", [wav]);
  const sound = await runpanel("sndpack");
  compare("sndpack", sound, runnative("sndpack", [], Buffer.from(wav.name + "\n"), [wav]));
  const count = Math.floor((wav.data.length - 60) / 8) * 8;
  const wave = panel.locator(".result canvas.wave");
  assert.equal(Number(await wave.getAttribute("data-bits")), count, "one bit for each packed sample");
  assert.match(await panel.locator(".result .sound-info").textContent(), new RegExp("^" + count + " samples \\(" + count / 8 + " packed bytes\\)"));
});

// A file written outside the run's folder is listed with its whole path;
// a name the memory file system cannot hold is refused with its reason.
test("every file a run writes is shown, wherever its name points", { skip }, async () => {
  const answer = { name: "answer.bin", data: bytesof(S.answer.key) };
  const panel = await freshinputs("rawprog", [answer]);
  const expected = runnative("rawprog", ["answer.bin", "x.8xp", "X"], Buffer.alloc(0), [answer]).files.get("x.8xp");
  for (const [target, shown] of [["/tmp/out.8xp", "/tmp/out.8xp"], ["../up.8xp", "/home/up.8xp"], ["sub/../in.8xp", null]]) {
    await panel.locator(".args").fill("answer.bin " + target + " X");
    const web = await runpanel("rawprog");
    assert.equal(web.status, 0, target);
    const name = shown || "in.8xp";
    assert.deepEqual([...web.files.keys()], [name], target + ": the file the run wrote");
    samebytes(web.files.get(name), expected, target);
    const item = panel.locator(`ul.written li[data-name="${name}"]`);
    if (shown) assert.match(await item.textContent(), /outside the run's folder/, target);
    else assert.doesNotMatch(await item.textContent(), /outside/, target);
  }
});

test("a name the run's folder cannot hold is refused at renaming, with the reason", { skip }, async () => {
  const panel = await freshinputs("nibpak", [{ name: "a", data: Buffer.from("x") }, { name: "b", data: Buffer.from("y") }]);
  const rename = async (from, to) => {
    const box = panel.locator(`.filelist li[data-name="${from}"] input.filename`);
    await box.fill(to);
    await box.blur();
  };
  const refused = [
    [".", /"\." and empty parts between slashes name no file/],
    ["", /a file needs a name/],
    ["../a", /cannot go up out of it/],
    ["x/../a", /cannot go up out of it/],
    ["/etc/a", /cannot begin with \//],
    ["d//a", /empty parts/],
    ["a/", /empty parts/],
    ["b", /another input already has this name/],
    ["b/c", /the input b is a file, so it cannot also be a folder/],
    ["x".repeat(256), /at most 255 bytes/],
  ];
  for (const [to, why] of refused) {
    await rename("a", to);
    assert.equal(await panel.locator('.filelist li[data-name="a"] input.filename').inputValue(), "a", JSON.stringify(to) + ": the name stays");
    const note = panel.locator(".name-note");
    assert.equal(await note.getAttribute("role"), "alert");
    assert.match(await note.textContent(), why, JSON.stringify(to));
    assert.ok((await note.textContent()).startsWith("Not renamed to " + JSON.stringify(to)), "says which name");
  }
  // Taken as written, blanks and all, and then a folder for the other.
  await rename("a", " a b ");
  assert.equal(await panel.locator(".name-note").textContent(), "", "the note goes with a good name");
  assert.equal(await panel.locator('.filelist li[data-name=" a b "] input.filename').inputValue(), " a b ");
  await rename("b", "d/b");
  await rename(" a b ", "d");
  assert.match(await panel.locator(".name-note").textContent(), /the input d\/b needs d to be a folder/);
  await panel.locator(".args").fill("' a b ' out.asm");
  const web = await runpanel("nibpak");
  const native = runnative("nibpak", [" a b ", "out.asm"], Buffer.alloc(0),
    [{ name: " a b ", data: Buffer.from("x") }, { name: "d/b", data: Buffer.from("y") }]);
  compare("nibpak", web, native);
});

// The kit's own lines come first, one a line, warnings marked, and the
// status is not green when there were any; long lines wrap.
test("warnings are shown where they are seen", { skip }, async () => {
  const rows = [
    { tool: "spritegen", files: [S.tank], args: "-t", stdin: "TANK.PBM\n" },
    { tool: "sndpack", files: [{ name: "song.wav", key: S.tone.key }], args: "", stdin: "song.wav\n", patch: (d) => {
      d.writeUInt16LE(2, 22);      // stereo
      d.writeUInt16LE(16, 34);     // 16-bit
      return d;
    } },
    { tool: "rawprog", files: [S.answer], args: "answer.bin answer.8XP A" },
  ];
  for (const r of rows) {
    const files = r.files.map((f) => ({ name: f.name, data: r.patch ? r.patch(Buffer.from(bytesof(f.key))) : bytesof(f.key) }));
    const panel = await freshinputs(r.tool, files);
    await panel.locator(".args").fill(r.args);
    if (r.stdin) await panel.locator(".stdin").fill(r.stdin);
    const web = await runpanel(r.tool);
    const native = runnative(r.tool, splitshell(r.args), Buffer.from(r.stdin || ""), files);
    compare(r.tool, web, native);
    const lines = native.stderr.toString("utf8").split("\r\n").flatMap((l) => {
      const at = l.indexOf(r.tool + ": ");
      return at < 0 ? [] : [l.slice(at)];
    });
    assert.ok(lines.length >= 1 && lines.every((l) => l.startsWith(r.tool + ": warning:")), r.tool + " warns: " + lines);
    const box = panel.locator(".result");
    const shown = box.locator("ul.kit-lines li");
    assert.deepEqual(await shown.allTextContents(), lines.map((l) => "\u26a0 " + l), r.tool + ": the warnings, one a line");
    assert.equal(await box.locator("ul.kit-lines li.warning").count(), lines.length);
    const order = await box.evaluate((b) => {
      const list = b.querySelector("ul.kit-lines");
      const err = b.querySelector("pre.stderr");
      return !!(list.compareDocumentPosition(err) & Node.DOCUMENT_POSITION_FOLLOWING);
    });
    assert.ok(order, r.tool + ": above the standard error box");
    const status = box.locator(".status");
    assert.equal(await status.getAttribute("class"), "status warn", r.tool + ": the status is marked as a warning");
    const count = lines.length === 1 ? "1 warning" : lines.length + " warnings";
    assert.ok((await status.textContent()).endsWith("with " + count + "."), r.tool + ": the status counts " + count);
    for (const sel of ["ul.kit-lines", "pre.stderr"]) {
      const fits = await box.locator(sel).evaluate((e) => e.scrollWidth <= e.clientWidth);
      assert.ok(fits, r.tool + ": " + sel + " wraps its long lines");
    }
  }
  // A run with no word of the kit's own keeps a green status.
  await freshinputs("rawprog", [{ name: "answer.bin", data: bytesof(S.answer.key) }]);
  // (a TI-83 file: the sample is no TI-83 Plus assembly program, which rawprog
  // would warn of for an .8xp)
  await page.locator("#tool-rawprog .args").fill("answer.bin a.83p A");
  await runpanel("rawprog");
  assert.equal(await page.locator("#tool-rawprog .result .status").getAttribute("class"), "status ok");
  assert.equal(await page.locator("#tool-rawprog .result ul.kit-lines").count(), 0);
});

// Presses Tab until the focus is on what `selector` finds (at most 40 times).
async function tabto(selector) {
  for (let i = 0; i < 40; ++i) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((sel) => document.activeElement && document.activeElement.matches(sel), selector)) return;
  }
  assert.fail("Tab never reached " + selector);
}

// One tool and the road, by keyboard alone, and what a screen reader is
// told (the accessibility tree, as Playwright's ARIA snapshot gives it).
test("a tool and the road work by keyboard alone, with every control named", { skip }, async () => {
  await showpanel("road");
  await page.locator("#tabs [data-panel=road]").focus();
  const tabs = ["road", ...kittools.map((t) => "tool-" + t)];
  const target = tabs.indexOf("tool-rawprog");
  for (let i = 0; i < target; ++i) await page.keyboard.press("ArrowRight");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.panel), "tool-rawprog", "the arrows move along the tabs");
  assert.equal(await page.locator("#tool-rawprog").isVisible(), true, "and show the tab reached");
  await page.keyboard.press("End");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.panel), tabs[tabs.length - 1]);
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.panel), "road", "from the last tab to the first");
  await page.keyboard.press("ArrowLeft");
  for (let i = tabs.length - 1; i > target; --i) await page.keyboard.press("ArrowLeft");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.panel), "tool-rawprog");
  assert.equal(await page.locator("#tabs").ariaSnapshot(), [
    '- tablist "The road and the tools":',
    ...tabs.map((id) => '  - tab "' + (id === "road" ? "The road" : id.slice(5)) + '"' + (id === "tool-rawprog" ? " [selected]" : "")),
  ].join("\n"), "the tabs as a screen reader knows them");

  // The rawprog panel: the drop zone opens the picker on Enter.
  const panel = page.locator("#tool-rawprog");
  await panel.locator("button.clear").click();
  await page.locator("#tabs [data-panel=tool-rawprog]").focus();
  await tabto("#tool-rawprog .drop");
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press("Enter")]);
  await chooser.setFiles({ name: "answer.bin", mimeType: "application/octet-stream", buffer: bytesof(S.answer.key) });
  await panel.locator('.filelist li[data-name="answer.bin"]').waitFor();
  await tabto('#tool-rawprog input[data-key="out"]');
  await page.keyboard.type("key.8xp");
  await tabto('#tool-rawprog input[data-key="name"]');
  await page.keyboard.type("KEY");
  await tabto("#tool-rawprog button.run");
  const runs = Number((await panel.getAttribute("data-runs")) || 0);
  await page.keyboard.press("Enter");
  await page.waitForFunction((runs) => Number(document.getElementById("tool-rawprog").dataset.runs || 0) > runs, runs);
  const web = await readresult(panel.locator(".result"));
  compare("rawprog", web, runnative("rawprog", ["answer.bin", "key.8xp", "KEY"], Buffer.alloc(0),
    [{ name: "answer.bin", data: bytesof(S.answer.key) }]));
  const tree = await panel.ariaSnapshot();
  for (const want of [
    'tabpanel "rawprog"',
    'group "Input files: drop them here, or press Enter to choose them"',
    'textbox "name of answer.bin": answer.bin',
    'button "remove answer.bin"',
    'button "Load the sample"',
    'textbox "input file": answer.bin',
    'textbox "name on the calculator": KEY',
    'button "Run"',
    'link "download key.8xp"',
    'link "download rawprog.stdout"',
  ]) {
    assert.ok(tree.includes(want), "the panel names " + want + ":\n" + tree);
  }
  assert.doesNotMatch(tree, /(link|button) "(download|\u2715)"/, "no control is named only by its sign");

  // The road: Home reaches its tab, Space on a step's drop zone opens its
  // picker, Enter runs the whole road.
  await page.locator("#tabs [data-panel=tool-rawprog]").focus();
  await page.keyboard.press("Home");
  assert.equal(await page.locator("#road").isVisible(), true);
  await tabto("#road-level .drop");
  const [levelchooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press(" ")]);
  await levelchooser.setFiles({ name: "level.dat", mimeType: "application/octet-stream", buffer: bytesof("example/level.dat") });
  await page.locator("#tabs [data-panel=road]").focus();
  await tabto("#road-run");
  const roadruns = Number((await page.locator("#road").getAttribute("data-runs")) || 0);
  await page.keyboard.press("Enter");
  await page.waitForFunction((runs) => Number(document.getElementById("road").dataset.runs || 0) > runs, roadruns, { timeout: 120000 });
  const roadtree = await page.locator("#road").ariaSnapshot();
  for (const want of ['button "Run the whole road"', 'button "Run step 4, Program"', /link "download [A-Z0-9]{1,8}\.8xp"/, 'link "download ship.s"',
    'group "Level data: level.dat (104 bytes); drop another file here, or press Enter to choose one"']) {
    assert.ok(typeof want === "string" ? roadtree.includes(want) : want.test(roadtree), "the road names " + want + ":\n" + roadtree);
  }
});

// ------------------------------------------------------------ big inputs

// The longest main-thread tasks since `mark`, as the page's own
// observer saw them (Chromium's long tasks: 50 ms or more).
async function longtasks() {
  return page.evaluate(() => {
    if (!window.longtasks) {
      window.longtasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.longtasks.push(e.duration);
      }).observe({ type: "longtask", buffered: false });
    }
    const seen = window.longtasks.slice();
    window.longtasks.length = 0;
    return seen;
  });
}

// A WAV of `size` bytes made the same way here and in the page: an 8-bit
// mono header at 8000 Hz, then a pattern of samples.
function bigwav(size) {
  const data = Buffer.alloc(size);
  for (let i = 44; i < size; ++i) data[i] = (i * 7 + (i >> 9)) & 0xff;
  const header = Buffer.from("RIFF....WAVEfmt ", "latin1");
  header.copy(data, 0);
  data.writeUInt32LE(size - 8, 4);
  data.writeUInt32LE(16, 16);
  data.writeUInt16LE(1, 20);
  data.writeUInt16LE(1, 22);
  data.writeUInt32LE(8000, 24);
  data.writeUInt32LE(8000, 28);
  data.writeUInt16LE(1, 32);
  data.writeUInt16LE(8, 34);
  Buffer.from("data", "latin1").copy(data, 36);
  data.writeUInt32LE(size - 44, 40);
  return data;
}

// Timings are printed, not asserted (the machine's speed is not the page's);
// what is asserted is that big inputs give the native program's bytes, a
// bounded preview and no error.
test("10,000 input files are added at once and give 500 sprites drawn, the rest counted", { skip }, async () => {
  await showpanel("tool-spritegen");
  const panel = page.locator("#tool-spritegen");
  await panel.locator("button.clear").click();
  const n = 10000;
  const name = (i) => "S" + String(i).padStart(5, "0") + ".PBM";
  const pbm = (i) => "P1\n# " + i + "\n8 1\n" + [...Array(8)].map((_, b) => ((i >> b) & 1)).join(" ") + "\n";
  await longtasks();
  const ms = await page.evaluate(({ n, pbmsrc, namesrc }) => {
    const pbm = new Function("i", pbmsrc), name = new Function("i", namesrc);
    const dt = new DataTransfer();
    for (let i = 0; i < n; ++i) dt.items.add(new File([pbm(i)], name(i)));
    const zone = document.querySelector("#tool-spritegen .drop");
    const started = performance.now();
    zone.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    return new Promise((resolve) => {
      const check = () => (document.querySelectorAll("#tool-spritegen .filelist li").length === n
        ? resolve(performance.now() - started) : setTimeout(check, 5));
      check();
    });
  }, { n, pbmsrc: "return " + pbm.toString().replace(/^\(i\) => /, ""), namesrc: "return " + name.toString().replace(/^\(i\) => /, "") });
  console.log("# adding " + n + " files, from the drop to the list drawn: " + ms.toFixed(0) + " ms");
  await longtasks();
  const names = [...Array(n)].map((_, i) => name(i) + "\n").join("");
  assert.equal(await panel.locator(".stdin").inputValue(), names, "every name on standard input");

  const started = Date.now();
  const web = await runpanel("spritegen");
  await panel.locator('.result .preview.sprites[data-drawn="all"]').waitFor({ timeout: 60000 });
  console.log("# spritegen on " + n + " files, run and preview: " + (Date.now() - started) + " ms, longest task " +
    Math.max(0, ...(await longtasks())).toFixed(0) + " ms");
  const files = [...Array(n)].map((_, i) => ({ name: name(i), data: Buffer.from(pbm(i)) }));
  compare("spritegen", web, runnative("spritegen", [], Buffer.from(names), files));
  assert.equal(await panel.locator(".result canvas.sprite").count(), 500, "the first 500 sprites drawn");
  assert.equal(await panel.locator(".result .preview .more").textContent(),
    "The first 500 are drawn, and 9,500 more are in the listing (download it for them all).");
  const last = panel.locator('.result canvas.sprite[data-picture="S00499.PBM"]');
  assert.deepEqual(await canvascells(last, 8, 1, Number(await last.getAttribute("data-scale"))), pbmpixels(Buffer.from(pbm(499))).rows);
  await panel.locator("button.clear").click();
});

test("a 200 MB WAV is packed, previewed and downloadable without an error", { skip }, async () => {
  const size = 200 * 1024 * 1024;
  await showpanel("tool-sndpack");
  const panel = page.locator("#tool-sndpack");
  await panel.locator("button.clear").click();
  await page.evaluate((size) => {
    const data = new Uint8Array(size);
    for (let i = 44; i < size; ++i) data[i] = (i * 7 + (i >> 9)) & 0xff;
    const v = new DataView(data.buffer);
    const tag = (at, t) => [...t].forEach((c, k) => (data[at + k] = c.charCodeAt(0)));
    tag(0, "RIFF"); tag(8, "WAVEfmt "); tag(36, "data");
    v.setUint32(4, size - 8, true); v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true);
    v.setUint32(24, 8000, true); v.setUint32(28, 8000, true); v.setUint16(32, 1, true); v.setUint16(34, 8, true);
    v.setUint32(40, size - 44, true);
    const dt = new DataTransfer();
    dt.items.add(new File([data], "big.wav"));
    document.querySelector("#tool-sndpack .drop").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, size);
  await panel.locator('.filelist li[data-name="big.wav"]').waitFor();
  await longtasks();
  const started = Date.now();
  const web = await runpanel("sndpack");
  const took = Date.now() - started;
  const tasks = await longtasks();
  console.log("# sndpack on a 200 MB WAV, run and preview: " + took + " ms; main-thread tasks of 50 ms or more: " +
    (tasks.length ? tasks.map((t) => t.toFixed(0)).join(", ") + " ms" : "none"));
  const native = runnative("sndpack", [], Buffer.from("big.wav\n"), [{ name: "big.wav", data: bigwav(size) }]);
  compare("sndpack", web, native);
  const bits = Math.floor((size - 60) / 8) * 8;
  const wave = panel.locator(".result canvas.wave");
  assert.equal(Number(await wave.getAttribute("data-bits")), bits);
  assert.equal(Number(await wave.getAttribute("width")), 960, "the waveform decimated to the canvas");
  assert.equal(Number(await wave.getAttribute("data-per")), Math.ceil(bits / 960));
  assert.deepEqual(pageerrors, [], "no error in the page");
  await panel.locator("button.clear").click();
});

// ------------------------------------------------------------ one module

// The page compiles its one module once; every run is a fresh instance in
// a worker of its own.  Measured beside the form the page had first (each
// tool alone, its WebAssembly inside, compiled again for every run): the
// same bytes from both, the timings printed.
test("one module for every tool: a small page, fresh runs, the same bytes as each tool built alone", { skip }, async () => {
  const pagebytes = ["index.html", "style.css", "kit.js", "page.js"].reduce((n, f) => n + fs.statSync(path.join(pagedir, f)).size, 0);
  assert.ok(pagebytes <= 1024 * 1024, "the page is " + pagebytes + " bytes, more than 1 MB");
  const alone = path.join(wasmdir, "bin", "rawprog.js");
  const before = kittools.reduce((n, t) => n + (fs.existsSync(path.join(wasmdir, "bin", t + ".js")) ? fs.statSync(path.join(wasmdir, "bin", t + ".js")).size : 0), 0);
  console.log("# the page: " + pagebytes.toLocaleString("en") + " bytes; the " + kittools.length + " tools built alone: " + before.toLocaleString("en") + " bytes");

  // No run sees another's files: a file the first run writes is new again
  // in the second.
  const answer = { name: "answer.bin", data: bytesof(S.answer.key) };
  const panel = await freshinputs("rawprog", [answer]);
  await panel.locator(".args").fill("answer.bin x.8xp X");
  for (let i = 0; i < 2; ++i) {
    await runpanel("rawprog");
    assert.match(await panel.locator('ul.written li[data-name="x.8xp"]').textContent(), /, new /, "run " + (i + 1) + " starts afresh");
  }

  const job = { tool: "rawprog", args: ["answer.bin", "x.8xp", "X"], files: [{ name: "answer.bin", b64: answer.data.toString("base64") }] };
  const timed = await page.evaluate(async ({ job, alonetext, rounds }) => {
    const files = () => job.files.map((f) => ({ name: f.name, data: Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0)) }));
    const median = (v) => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const bytesof = async (a) => Array.from(new Uint8Array(await a.files[0].data.blob.arrayBuffer()));
    const result = { module: [], alone: [] };
    let first = null, firstalone = null;
    for (let i = 0; i < rounds; ++i) {
      let t = performance.now();
      const a = await runjob({ tool: job.tool, args: job.args, stdin: new Uint8Array(0), files: files() });
      result.module.push(performance.now() - t);
      first = first || (await bytesof(a));
      if (!alonetext) continue;
      // The tool built alone, with the same runner: a new worker that
      // compiles the program's own WebAssembly.
      t = performance.now();
      const url = URL.createObjectURL(new Blob([alonetext + "\n;\n" + KIT.worker], { type: "text/javascript" }));
      const b = await new Promise((resolve) => {
        const w = new Worker(url);
        w.onmessage = (e) => {
          w.terminate();
          resolve(fromworker(e.data));
        };
        w.postMessage({ job: { tool: job.tool, args: job.args, stdin: new Uint8Array(0), files: files() } });
      });
      result.alone.push(performance.now() - t);
      URL.revokeObjectURL(url);
      firstalone = firstalone || (await bytesof(b));
    }
    return { module: median(result.module), alone: result.alone.length ? median(result.alone) : null, first, firstalone };
  }, { job, alonetext: fs.existsSync(alone) ? fs.readFileSync(alone, "utf8") : null, rounds: 15 });
  const native = runnative("rawprog", job.args, Buffer.alloc(0), [answer]).files.get("x.8xp");
  samebytes(Buffer.from(timed.first), native, "the one module's x.8xp");
  if (timed.firstalone) samebytes(Buffer.from(timed.firstalone), native, "rawprog built alone: x.8xp");
  console.log("# a small run (rawprog on its sample), median of 15, from the job to the answer: one module " + timed.module.toFixed(1) +
    " ms" + (timed.alone === null ? "" : "; rawprog built alone, compiled for the run " + timed.alone.toFixed(1) + " ms"));
});

// The page keeps at most 64 MB of a stream: a listing past that fails as on
// a full disk, with spritegen's own message and status, and the page says so.
test("a listing too big for the page fails as on a full disk", { skip }, async () => {
  await showpanel("tool-spritegen");
  const panel = page.locator("#tool-spritegen");
  await panel.locator("button.clear").click();
  await panel.locator(".drop input.files-input").setInputFiles({
    name: "HUGE.PBM", mimeType: "application/octet-stream", buffer: Buffer.from("P1\n# huge\n32767 32767\n"),
  });
  await panel.locator('.filelist li[data-name="HUGE.PBM"]').waitFor();
  assert.equal(await panel.locator(".stdin").inputValue(), "HUGE.PBM\n", "the list of names follows the files");
  const runs = Number((await panel.getAttribute("data-runs")) || 0);
  await panel.locator("button.run").click();
  await page.waitForFunction((runs) => Number(document.getElementById("tool-spritegen").dataset.runs || 0) > runs, runs, { timeout: 120000 });
  const box = panel.locator(".result");
  assert.equal(await box.locator(".status").getAttribute("data-status"), "2");
  assert.match(await box.locator(".warning").textContent(), /at most 64 MB of standard output/);
  assert.match(await box.locator("pre.stderr").textContent(), /^Error writing the sprite listing to standard output\.$/m);
});

test("each tool's --help is shown as the program gives it", { skip }, async () => {
  for (const tool of kittools) {
    await showpanel("tool-" + tool);
    const help = page.locator("#tool-" + tool + " details.help");
    await help.locator("summary").click();
    await page.waitForFunction((id) => document.querySelector("#" + id + " details.help").dataset.state === "done", "tool-" + tool);
    const shown = await help.locator("pre.help-text").textContent();
    const native = runnative(tool, ["--help"], Buffer.alloc(0), []);
    if (native.status === 0) {
      assert.equal(shown, native.stdout.toString("utf8").replace(/\r\n/g, "\n"), tool + " --help");
      assert.ok(shown.length > 20, tool + " says something");
    } else {
      assert.equal(shown, "(" + tool + " has no --help)");
    }
  }
});

test("every tool of the build was run through the page", { skip }, () => {
  const wanted = kittools.filter((t) => t !== "pbmplain" || fs.existsSync(sample("example/ship.pbm")));
  assert.deepEqual([...tested].sort(), [...wanted].sort());
});

test("nothing is asked of any server after the page has loaded", { skip }, async () => {
  assert.ok(requests.before.length >= 3, "the page, its style and scripts came from the server");
  for (const url of requests.before) assert.ok(url.startsWith(base), "loaded from the local server: " + url);
  const remote = requests.after.filter((url) => !/^(blob|data):/.test(url));
  assert.deepEqual(remote, [], "requests after loading");
  assert.deepEqual(pageerrors, [], "errors in the page");
  assert.deepEqual(consoleerrors, [], "errors on the page's console");
  assert.deepEqual(await page.evaluate(() => window.cspviolations), [], "breaches of the page's policy");
  // What the server itself answered, a favicon request included if the
  // browser made one: every request a 200 for one of the page's files.
  const answered = [...serverlog().matchAll(/"([A-Z]+) (\S+) HTTP\/[0-9.]+" (\d+)/g)].map((m) => m[1] + " " + m[2] + " " + m[3]);
  assert.ok(answered.length >= 4, "the server logged the page's requests: " + serverlog());
  const files = ["/index.html", "/style.css", "/kit.js", "/page.js"];
  for (const line of answered) {
    assert.match(line, /^GET \S+ 200$/, "the server's answer");
    assert.ok(files.includes(line.split(" ")[1]), "one of the page's files: " + line);
  }
  assert.deepEqual([...new Set(answered.map((l) => l.split(" ")[1]))].sort(), [...files].sort());
});

// The page's policy, read from the page itself: scripts from the page and
// WebAssembly only, workers and connections from blob: only, no inline
// style; and the page still starts under it when opened from disk.
test("the page is locked down by a strict policy, and works from disk under it", { skip }, async () => {
  const policy = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute("content");
  const directives = new Map(policy.split(";").map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v.join(" ")]));
  assert.equal(directives.get("default-src"), "'none'");
  assert.equal(directives.get("script-src"), "'self' 'wasm-unsafe-eval'");
  assert.equal(directives.get("worker-src"), "blob:");
  assert.equal(directives.get("connect-src"), "blob:");
  assert.equal(directives.get("style-src"), "'self'");
  assert.match(await page.locator('link[rel="icon"]').getAttribute("href"), /^data:image\/svg\+xml,/, "the favicon needs no request");

  const disk = await context.newPage();
  const errors = [];
  disk.on("pageerror", (e) => errors.push(String(e)));
  disk.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await disk.goto("file://" + path.join(pagedir, "index.html"));
  await disk.click('#tabs [data-panel="tool-rawprog"]');
  await disk.locator("#tool-rawprog button.load-sample").click();
  await disk.locator("#tool-rawprog button.run").click();
  await disk.locator('#tool-rawprog .result .status[data-status="0"]').waitFor();
  assert.deepEqual(errors, [], "errors in the page opened from disk");
  await disk.close();
});
