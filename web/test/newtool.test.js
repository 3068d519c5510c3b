// A new tool in the page, with no edit but its folder and its name in the
// list: a scratch copy of the tree (toolchain/newtool.sh) with picstrip's
// folder copied to picnew and picnew added to KIT_TOOLS, its page built by
// its own web/build.sh and its picnew built natively; the page must list
// picnew, give it a panel, and run it over its bundled sample and for its
// --help with the bytes the native picnew gives.
//
//   WEB_TEST_OUT  where the scratch tree and its builds go, in newtool/
//                 (default build-webtest)
//   CHROMIUM      the browser (default: chromium or chromium-browser on PATH)
//   JOBS          the builds' parallel jobs (default: the processors, at most 8)
// Without Emscripten, the browser or what web/build.sh needs the test is
// skipped, and fails when CI is set.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const harness = require("../harness.js");

const root = path.resolve(__dirname, "..", "..");
const outdir = path.resolve(process.env.WEB_TEST_OUT || path.join(root, "build-webtest"));
const work = path.join(outdir, "newtool");
const tree = path.join(work, "tree");
const nativebin = path.join(work, "linux", "bin");
const pagedir = path.join(work, "page");
const from = "picstrip";
const tool = "picnew";

function missing() {
  for (const [cmd, pkg] of [["emcmake", "emscripten"], ["cmake", "cmake"], ["sox", "sox"],
    ["z80-unknown-coff-as", "binutils-z80"], ["python3", "python3"]]) {
    if (!harness.onpath([cmd])) return cmd + " is not on PATH (Debian package " + pkg + ")";
  }
  if (!harness.browserpath) return "chromium is not on PATH (Debian package chromium)";
  if (!harness.playwright()) return "playwright-core is not installed (npm ci in web/)";
  return null;
}
const absent = missing();
if (absent && process.env.CI) {
  test("the new tool's page test can run", () => assert.fail(absent));
}
const skip = absent ? absent : false;

function runs(cmd, args, env) {
  const r = spawnSync(cmd, args, { encoding: "utf8", env: { ...process.env, ...env }, maxBuffer: 1 << 26 });
  if (r.error) throw r.error;
  assert.equal(r.status, 0, [cmd, ...args].join(" ") + "\n" + r.stdout + r.stderr);
}

let server = null;
let browser = null;
let page = null;
const pageerrors = [];

before(async () => {
  if (skip) return;
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  runs("sh", [path.join(root, "toolchain", "newtool.sh"), root, tree, from, tool]);
  const jobs = process.env.JOBS || String(Math.min(8, os.availableParallelism()));
  // The native picnew alone (with kitio and calcfile), to measure the page against.
  runs("cmake", ["-S", tree, "-B", path.join(work, "linux"), "-DKIT_TESTS=OFF", "-DKIT_BENCHMARKS=OFF"]);
  runs("cmake", ["--build", path.join(work, "linux"), "-j", jobs, "--target", tool]);
  runs("sh", [path.join(tree, "web", "build.sh"), pagedir, path.join(work, "wasm")], { JOBS: jobs });
  let base;
  ({ server, base } = await harness.startserver(pagedir));
  browser = await harness.launch();
  page = await (await browser.newContext({ acceptDownloads: true })).newPage();
  page.on("pageerror", (e) => pageerrors.push(String(e)));
  await page.goto(base + "index.html", { waitUntil: "load" });
});

after(async () => {
  if (browser) await browser.close();
  if (server) {
    server.removeAllListeners("exit");
    server.kill();
  }
});

test("a tool copied from a folder, with one line in the list, is listed and has its panel", { skip }, async () => {
  const listed = fs.readFileSync(path.join(work, "wasm", "kit-tools.txt"), "utf8").split("\n").filter((l) => l);
  assert.equal(listed[listed.length - 1], tool, "the build lists the new tool last");
  assert.ok(listed.includes(from));
  assert.deepEqual(await page.evaluate(() => KIT.tools), listed, "the page's tools are the build's");
  assert.equal(await page.locator(`#tabs button[data-panel="tool-${tool}"]`).textContent(), tool);
  assert.ok(await page.evaluate((t) => Object.keys(KIT.samples).includes(t + "/samples/PIC1.82I"), tool),
    "the new tool's sample is bundled");
});

test("the new tool runs in the page over its sample with the native program's bytes", { skip }, async () => {
  await harness.showpanel(page, "tool-" + tool);
  const panel = page.locator("#tool-" + tool);
  await panel.locator("button.load-sample").click();
  await panel.locator(`.filelist li[data-name="PIC1.82I"]`).waitFor();
  await panel.locator(".args").fill("PIC1.82I PIC1.DAT");
  const web = await harness.runpanel(page, tool);
  const input = { name: "PIC1.82I", data: fs.readFileSync(path.join(tree, tool, "samples", "PIC1.82I")) };
  const native = harness.runnative(nativebin, tool, ["PIC1.82I", "PIC1.DAT"], Buffer.alloc(0), [input]);
  assert.equal(native.status, 0, "the native program's status");
  assert.equal(native.files.get("PIC1.DAT").length, 756, "the native program stripped the picture");
  harness.compare(tool, web, native);
});

test("the new tool's --help in the page is the native program's", { skip }, async () => {
  await harness.showpanel(page, "tool-" + tool);
  const help = page.locator("#tool-" + tool + " details.help");
  await help.locator("summary").click();
  await page.waitForFunction((id) => document.querySelector("#" + id + " details.help").dataset.state === "done", "tool-" + tool);
  const native = harness.runnative(nativebin, tool, ["--help"], Buffer.alloc(0), []);
  assert.equal(native.status, 0);
  assert.match(native.stdout.toString("utf8"), new RegExp("\\b" + tool + "\\b"));
  assert.equal(await help.locator("pre.help-text").textContent(), native.stdout.toString("utf8").replace(/\r\n/g, "\n"));
  assert.deepEqual(pageerrors, [], "errors in the page");
});
