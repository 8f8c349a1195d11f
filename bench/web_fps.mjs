// Frames a second of the web build against the native one on one thread,
// same seed and frames: the native program headless on one thread
// (--threads 1 --stats), the module alone in Node and in Chromium (the whole
// run in one go), and the page in Chromium, drawing in its worker and
// showing the picture once a display frame, and drawing on the main thread
// (as where a browser has no OffscreenCanvas) in half of each display frame;
// then how soon the page shows its first picture and what it weighs.
//   node bench/web_fps.mjs BUILD_DIR [SEED [FRAMES [RUNS]]]
// BUILD_DIR is a build with -DQUADWEB_WEB=ON whose tests have run once
// (playwright-core is then in BUILD_DIR/tests/web/npm). Each figure is the
// median of RUNS runs.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [buildArg, seedArg = "1", framesArg = "200000", runsArg = "5"] = process.argv.slice(2);
if (!buildArg) {
  console.error("usage: node bench/web_fps.mjs BUILD_DIR [SEED [FRAMES [RUNS]]]");
  process.exit(2);
}
const build = resolve(buildArg);
const seed = Number(seedArg);
const frames = Number(framesArg);
const runs = Number(runsArg);
const wasm = readFileSync(join(build, "quadweb.wasm"));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Runs in Node and, as text, in the browser: one whole run, frames a second.
function moduleRun(bytes, seed, frames) {
  const instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), {
    quadweb: { now: () => performance.now(), fail: () => {} },
  });
  const e = instance.exports;
  e._initialize();
  const t0 = performance.now();
  e.quadweb_start(seed, frames);
  // In calls of 2048 frames, as the page calls it in pieces: a call that
  // stays inside the module for the whole run would run it as first compiled.
  while (e.quadweb_run(2048) === 1) {}
  e.quadweb_present();
  const ms = performance.now() - t0;
  if (e.quadweb_frames() !== frames) throw new Error(`drew ${e.quadweb_frames()} frames`);
  return (frames * 1000) / ms;
}

// The native program on one thread, on the line path it chooses (AVX-512 or
// AVX2 where the processor has them) or on the scalar path, the code the
// module runs.
const nativeRun = (path) => {
  const env = { ...process.env };
  if (path) env.QUADWEB_LINE_PATH = path;
  else delete env.QUADWEB_LINE_PATH;
  const run = spawnSync(join(build, "quadweb"),
    ["--headless", "--threads", "1", "--seed", String(seed), "--frames", String(frames), "--stats"], { env });
  const out = run.stderr.toString();
  const m = /([0-9]+) frames\/s/.exec(out);
  if (!m) throw new Error(`no --stats line in: ${out}`);
  return Number(m[1]);
};

const { chromium } = createRequire(join(build, "tests", "web", "npm", "package.json"))("playwright-core");
const browser = await chromium.launch({
  executablePath: process.env.QUADWEB_CHROMIUM || "/usr/bin/chromium",
  chromiumSandbox: process.getuid() !== 0,
  args: ["--force-color-profile=srgb"],
});
const context = await browser.newContext({ viewport: { width: 640, height: 480 }, deviceScaleFactor: 1 });
const page = await context.newPage();
const chromiumRun = () => page.evaluate(
  ({ source, base64, seed, frames }) => {
    const run = new Function(`return (${source})`)();
    return run(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)), seed, frames);
  },
  { source: moduleRun.toString(), base64: wasm.toString("base64"), seed, frames });
// The same page with no OffscreenCanvas to hand to a worker.
const fallback = await context.newPage();
await fallback.addInitScript(() => { delete HTMLCanvasElement.prototype.transferControlToOffscreen; });
const pageUrl = pathToFileURL(join(build, "quadweb.html")).href;
const pageRun = async (tab, query) => {
  await tab.goto(`${pageUrl}?${query}`);
  await tab.waitForFunction(() => window.quadweb.state === "held", null, { timeout: 600000 });
  return tab.evaluate(() => ({ ...window.quadweb, animation: null }));
};
const pageFps = async (tab) => {
  const s = await pageRun(tab, `seed=${seed}&frames=${frames}`);
  return (s.frames * 1000) / (s.stopped - s.started);
};
// Milliseconds from the start of the page's loading to its first picture
// with lines on it.
const firstPicture = async () => (await pageRun(page, "seed=1&frames=100")).firstPicture;

// The kinds of run take turns, so a change in the machine's load between
// them moves all alike.
const results = { native: [], scalar: [], node: [], chromium: [], page: [], fallback: [], first: [] };
for (let i = 0; i < runs; ++i) {
  results.native.push(nativeRun(null));
  results.scalar.push(nativeRun("scalar"));
  results.node.push(moduleRun(wasm, seed, frames));
  await page.goto("about:blank");
  results.chromium.push(await chromiumRun());
  results.page.push(await pageFps(page));
  results.fallback.push(await pageFps(fallback));
  results.first.push(await firstPicture());
}
await browser.close();
const native = median(results.native);
const scalar = median(results.scalar);

const row = (what, fps) =>
  console.log(`${what.padEnd(50)} ${Math.round(fps).toString().padStart(9)} frames/s  ${(fps / native).toFixed(2)} x native  ` +
              `${(fps / scalar).toFixed(2)} x native scalar`);
console.log(`seed ${seed}, ${frames} frames, median of ${runs} runs`);
row("native, quadweb --headless --threads 1 --stats", native);
row("native, the same with QUADWEB_LINE_PATH=scalar", scalar);
row("module alone, Node " + process.version, median(results.node));
row("module alone, Chromium " + browser.version(), median(results.chromium));
row("the page in Chromium (its worker)", median(results.page));
row("the page on the main thread (half of each frame)", median(results.fallback));
const first = [...results.first].sort((a, b) => a - b);
console.log(`first picture: ${first.map((t) => t.toFixed(0)).join(", ")} ms (median ${median(first).toFixed(0)})`);
const gz = (name) => spawnSync("gzip", ["-9c", join(build, name)]).stdout.length;
console.log(`page weight, gzip -9: quadweb.html ${gz("quadweb.html")} bytes; web/ ` +
            `${gz("web/index.html") + gz("web/quadweb.js")} bytes`);
