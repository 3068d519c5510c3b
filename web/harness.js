// What the browser tests of the web page (web/test/) share: the native
// runs they measure the page against, the byte comparison, the server and
// the browser, and the driving of a tool's panel.
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawn, spawnSync } = require("node:child_process");

function onpath(names) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of names) {
      const full = path.join(dir, name);
      try {
        fs.accessSync(full, fs.constants.X_OK);
        return full;
      } catch (e) {
        // not here
      }
    }
  }
  return null;
}
const browserpath = process.env.CHROMIUM || onpath(["chromium", "chromium-browser"]);

function playwright() {
  try {
    return require("playwright-core");
  } catch (e) {
    return null;
  }
}

// Runs the native program bindir/tool as a shell would in a fresh directory holding the
// files; gives its status, streams and every file new or changed.
function runnative(bindir, tool, args, stdin, files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "calckit-webtest-"));
  try {
    for (const f of files) {
      fs.mkdirSync(path.dirname(path.join(dir, f.name)), { recursive: true });
      fs.writeFileSync(path.join(dir, f.name), f.data);
    }
    const r = spawnSync(path.join(bindir, tool), args, {
      cwd: dir, input: stdin, argv0: tool, maxBuffer: 1 << 28, env: { PATH: process.env.PATH || "/usr/bin:/bin" },
    });
    if (r.error) throw r.error;
    const written = new Map();
    const walk = (sub) => {
      for (const name of fs.readdirSync(path.join(dir, sub))) {
        const rel = sub ? sub + "/" + name : name;
        const st = fs.lstatSync(path.join(dir, rel));
        if (st.isDirectory()) walk(rel);
        else if (st.isFile()) {
          const data = fs.readFileSync(path.join(dir, rel));
          const given = files.find((f) => f.name === rel);
          if (!given || !Buffer.from(given.data).equals(data)) written.set(rel, data);
        }
      }
    };
    walk("");
    return { status: r.status, stdout: r.stdout, stderr: r.stderr, files: written };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// nibpak's and spritegen's banners carry the moment each program was
// compiled (__DATE__ and __TIME__); the two builds differ only there.
const stamp = /(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-3][0-9] [0-9]{4}( [0-2][0-9]:[0-5][0-9]:[0-5][0-9])?/g;
function unstamped(tool, bytes) {
  if (tool !== "nibpak" && tool !== "spritegen") return Buffer.from(bytes);
  return Buffer.from(Buffer.from(bytes).toString("latin1").replace(stamp, (m) => "#".repeat(m.length)), "latin1");
}

function samebytes(actual, expected, what) {
  const a = Buffer.from(actual);
  const e = Buffer.from(expected);
  if (a.equals(e)) return;
  let at = 0;
  while (at < a.length && at < e.length && a[at] === e[at]) ++at;
  assert.fail(
    what + ": " + a.length + " bytes from the page, " + e.length + " from the program; first difference at " + at +
      "\n page:    " + JSON.stringify(a.subarray(Math.max(0, at - 20), at + 40).toString("latin1")) +
      "\n program: " + JSON.stringify(e.subarray(Math.max(0, at - 20), at + 40).toString("latin1")),
  );
}

// Serves dir with Python's http.server on a free port of 127.0.0.1; gives
// the server, its address and its request log so far.
function startserver(dir) {
  return new Promise((resolve, reject) => {
    const server = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    let text = "";
    let log = "";
    const timer = setTimeout(() => reject(new Error("http.server did not start: " + text)), 20000);
    server.stdout.on("data", (chunk) => {
      text += chunk;
      const m = /port (\d+)/.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve({ server, base: "http://127.0.0.1:" + m[1] + "/", log: () => log });
      }
    });
    server.stderr.on("data", (chunk) => (log += chunk));  // the request log
    server.on("exit", (code) => reject(new Error("http.server ended with " + code + ": " + text)));
  });
}

// Debian's chromium, headless, with nothing of its own on the network.
function launch() {
  return playwright().chromium.launch({
    executablePath: browserpath,
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required"],
  });
}

async function showpanel(page, id) {
  await page.click(`#tabs button[data-panel="${id}"]`);
  await page.locator("#" + id).waitFor({ state: "visible" });
}


async function fetchdownload(page, link) {
  const [dl] = await Promise.all([page.waitForEvent("download"), link.click()]);
  const file = await dl.path();
  return { name: dl.suggestedFilename(), data: fs.readFileSync(file) };
}

// Everything the page shows of a run in `box`: status, the downloaded
// streams and files.
async function readresult(page, box) {
  const status = await box.locator(".status").getAttribute("data-status");
  const stream = async (cls) => {
    const link = box.locator(`a.download.${cls}`);
    return (await link.count()) ? (await fetchdownload(page, link)).data : Buffer.alloc(0);
  };
  const files = new Map();
  const links = box.locator("ul.written a.download.file");
  for (let i = 0; i < (await links.count()); ++i) {
    const link = links.nth(i);
    const name = await link.getAttribute("data-name");
    const got = await fetchdownload(page, link);
    assert.equal(got.name, path.basename(name), "the download is named after the file");
    files.set(name, got.data);
  }
  return { status: status === "none" ? null : Number(status), stdout: await stream("stdout"), stderr: await stream("stderr"), files };
}

function compare(tool, web, native) {
  assert.equal(web.status, native.status, tool + ": exit status");
  samebytes(unstamped(tool, web.stdout), unstamped(tool, native.stdout), tool + ": standard output");
  samebytes(unstamped(tool, web.stderr), unstamped(tool, native.stderr), tool + ": standard error");
  assert.deepEqual([...web.files.keys()].sort(), [...native.files.keys()].sort(), tool + ": the files written");
  for (const [name, data] of native.files) samebytes(web.files.get(name), data, tool + ": " + name);
}

async function runpanel(page, tool) {
  const panel = page.locator("#tool-" + tool);
  const runs = Number((await panel.getAttribute("data-runs")) || 0);
  await panel.locator("button.run").click();
  await page.waitForFunction(
    ({ id, runs }) => Number(document.getElementById(id).dataset.runs || 0) > runs,
    { id: "tool-" + tool, runs }, { timeout: 60000 },
  );
  return readresult(page, panel.locator(".result"));
}

module.exports = {
  onpath, browserpath, playwright, runnative, unstamped, samebytes, startserver, launch,
  showpanel, fetchdownload, readresult, compare, runpanel,
};
