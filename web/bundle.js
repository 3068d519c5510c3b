// Puts the page together: the static files of web/, and kit.js, which
// holds everything the page needs to run the tools without asking any
// server again: the worker's text, the one compiled module of every tool,
// the bundled samples and the kit's version.
//   node web/bundle.js ROOT BUILDDIR PAGEDIR ROADDIR
// BUILDDIR is the Emscripten build: the module in its bin/, and the kit's
// tools and version as it lists them (kit-tools.txt, kit-version.txt).
// ROADDIR holds the worked example's road as example/build.sh made it:
// its beep.wav and ROAD.bin are bundled beside the example's own files.
"use strict";
const fs = require("fs");
const path = require("path");

const [root, builddir, pagedir, roaddir, ...extra] = process.argv.slice(2);
if (!root || !builddir || !pagedir || !roaddir || extra.length > 0) {
  console.error("usage: node web/bundle.js ROOT BUILDDIR PAGEDIR ROADDIR");
  process.exit(2);
}
const web = path.join(root, "web");
const bindir = path.join(builddir, "bin");

// The lines of one of the build's lists.
function buildlist(name) {
  return fs.readFileSync(path.join(builddir, name), "utf8").split("\n").filter((l) => l !== "");
}
const tools = buildlist("kit-tools.txt");
const [version = ""] = buildlist("kit-version.txt");
if (tools.length === 0 || version === "") {
  console.error("web/bundle.js: " + builddir + " lists no tools or no version");
  process.exit(1);
}

// The one module of every tool (web/multicall.cmake): its glue, and its
// WebAssembly as base64, which the page compiles once.
const glue = fs.readFileSync(path.join(bindir, "kit.js"), "utf8");
const wasm = fs.readFileSync(path.join(bindir, "kit.wasm")).toString("base64");

// Sample inputs: the data files of each tool's samples/ directory and of the
// worked example, keyed by their path in the source tree.
const samples = {};
function addsamples(dir, keep) {
  const full = path.join(root, dir);
  if (!fs.existsSync(full)) return;
  for (const name of fs.readdirSync(full).sort()) {
    const file = path.join(full, name);
    if (!fs.statSync(file).isFile() || !keep(name)) continue;
    samples[dir + "/" + name] = fs.readFileSync(file).toString("base64");
  }
}
for (const tool of tools) addsamples(tool + "/samples", (name) => !/\.(sh|py)$/.test(name));
addsamples("example", (name) => /\.(pbm|dat|wav|bin)$/i.test(name));
for (const name of ["beep.wav", "ROAD.bin"]) {
  samples["example/" + name] = fs.readFileSync(path.join(roaddir, name)).toString("base64");
}

// The commands of the example's road, as example/build.sh runs them (the
// page shows its steps in the same words).
const roadscript = fs.readFileSync(path.join(root, "example", "build.sh"), "utf8").split("\n");
const roadfrom = roadscript.findIndex((l) => l.startsWith("# The road, as the README gives it"));
const roadto = roadscript.findIndex((l) => l.startsWith("# The end of the road"));
const road = roadfrom >= 0 && roadto > roadfrom ? roadscript.slice(roadfrom + 1, roadto) : [];

const kit = {
  version,
  road,
  tools,
  worker: fs.readFileSync(path.join(web, "worker.js"), "utf8"),
  glue,
  wasm,
  samples,
};
fs.mkdirSync(pagedir, { recursive: true });
fs.writeFileSync(
  path.join(pagedir, "kit.js"),
  "// Made by web/bundle.js: the kit's tools, compiled to one WebAssembly module, and its samples.\n" +
    '"use strict";\nvar KIT = ' + JSON.stringify(kit) + ";\n",
);
for (const name of ["index.html", "style.css", "page.js"]) {
  fs.copyFileSync(path.join(web, name), path.join(pagedir, name));
}
console.log(
  "bundled " + tools.join(" ") + " and " + Object.keys(samples).length + " samples into " + pagedir,
);
