// The page in a real browser: Debian's Chromium, driven by playwright-core
// (installed by `npm ci` from this folder's lock file, no browser download).
//   node browser_tests.mjs NPM_DIR SINGLE.html SITE_DIR QUADWEB
// NPM_DIR is where `npm ci` ran (it holds node_modules), SINGLE.html the
// single-file page, SITE_DIR the split build, QUADWEB the Linux program,
// whose headless pictures the screenshots must equal.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { decodePng } from "./png.mjs";
import { HEIGHT, WIDTH, firstDifference } from "./module.mjs";

const args = process.argv.slice(2);
if (args.length !== 4) {
  console.error("usage: node browser_tests.mjs NPM_DIR SINGLE.html SITE_DIR QUADWEB");
  process.exit(2);
}
const [npmDir, singlePage, siteDir, quadweb] = args.map((a) => resolve(a));
const { chromium } = createRequire(join(npmDir, "package.json"))("playwright-core");
const CHROMIUM = process.env.QUADWEB_CHROMIUM || "/usr/bin/chromium";

const work = mkdtempSync(join(tmpdir(), "quadweb-browser-"));
let browser;
let server;
let siteUrl;

before(async () => {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    // The sandbox cannot start as root; anyone else keeps it.
    chromiumSandbox: process.getuid() !== 0,
    // Colours exactly as the page gives them, whatever the machine's profile.
    args: ["--force-color-profile=srgb"],
  });
  // The split build from a web server on the loopback address.
  const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };
  server = createServer((request, response) => {
    const name = new URL(request.url, "http://localhost").pathname.replace(/^\/$/, "/index.html");
    try {
      const body = readFileSync(join(siteDir, name.replace(/\.\./g, "")));
      response.writeHead(200, { "Content-Type": types[extname(name)] || "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  siteUrl = `http://127.0.0.1:${server.address().port}/`;
});

after(async () => {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

const singleUrl = (query) => pathToFileURL(singlePage).href + query;

function linuxPicture(seed, frames) {
  const file = join(work, `seed${seed}-frames${frames}.png`);
  execFileSync(quadweb, ["--headless", "--seed", String(seed), "--frames", String(frames), "--save", file]);
  return decodePng(readFileSync(file)).rgba;
}

async function openPage(url, { width = WIDTH, height = HEIGHT, scale = 1 } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url);
  return { page, errors, close: () => context.close() };
}

const pageState = (page) => page.evaluate(() => ({ ...window.quadweb }));

async function waitForState(page, wanted) {
  await page.waitForFunction((s) => window.quadweb && window.quadweb.state === s, wanted, { timeout: 30000 });
}

// The screen without the page's line of text over the picture.
async function screenshot(page) {
  return decodePng(await page.screenshot({ type: "png", style: "#message { display: none !important; }" }));
}

// The picture enlarged by `scale` at (left, top) in a shot of `width`
// pixels across, black everywhere else.
function enlarged(picture, scale, left, top, width, height) {
  const out = new Uint8Array(width * height * 4);
  for (let i = 3; i < out.length; i += 4) out[i] = 255;
  for (let y = 0; y < HEIGHT * scale; ++y) {
    for (let x = 0; x < WIDTH * scale; ++x) {
      const from = (Math.floor(y / scale) * WIDTH + Math.floor(x / scale)) * 4;
      out.set(picture.subarray(from, from + 4), ((top + y) * width + left + x) * 4);
    }
  }
  return out;
}

// At device scale factor 1 and a viewport of exactly 640 x 480, the shot is
// the picture, pixel for pixel: the single file from the disk, the split
// build from a server.
for (const [seed, frames, where] of [[1, 1000, "file"], [65535, 2500, "file"], [4242, 300, "server"]]) {
  test(`seed ${seed}, ${frames} frames, ${where === "file" ? "single file from file://" : "split build from a server"}: the headless picture`, async () => {
    const query = `?seed=${seed}&frames=${frames}`;
    const p = await openPage(where === "file" ? singleUrl(query) : siteUrl + query);
    try {
      await waitForState(p.page, "held");
      assert.equal((await pageState(p.page)).frames, frames);
      const shot = await screenshot(p.page);
      assert.deepEqual([shot.width, shot.height], [WIDTH, HEIGHT]);
      assert.equal(firstDifference(shot.rgba, linuxPicture(seed, frames), WIDTH), null);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
}

// Larger windows: the largest whole scale that fits, centred on whole
// pixels, every picture pixel a clean block, black around it; the same in
// device pixels on a screen of two device pixels to the CSS pixel.
for (const [width, height, scale, blocks] of [[1300, 1000, 1, 2], [640, 480, 2, 2], [1000, 700, 1, 1], [1000, 700, 1.25, 1], [1280, 960, 1.5, 3]]) {
  test(`a ${width} x ${height} window at device scale ${scale}: ${blocks} x ${blocks} blocks, centred`, async () => {
    const p = await openPage(singleUrl("?seed=1&frames=400"), { width, height, scale });
    try {
      await waitForState(p.page, "held");
      const shot = await screenshot(p.page);
      const across = width * scale;
      const down = height * scale;
      assert.deepEqual([shot.width, shot.height], [across, down]);
      const left = Math.floor((across - WIDTH * blocks) / 2);
      const top = Math.floor((down - HEIGHT * blocks) / 2);
      const expected = enlarged(linuxPicture(1, 400), blocks, left, top, across, down);
      assert.equal(firstDifference(shot.rgba, expected, across), null);
    } finally {
      await p.close();
    }
  });
}

test("a window resized after the run keeps the picture, scaled again", async () => {
  const p = await openPage(singleUrl("?seed=1&frames=400"));
  try {
    await waitForState(p.page, "held");
    await p.page.setViewportSize({ width: 1300, height: 1000 });
    await p.page.waitForFunction(() => document.getElementById("screen").width === 1300);
    const shot = await screenshot(p.page);
    const expected = enlarged(linuxPicture(1, 400), 2, 10, 20, 1300, 1000);
    assert.equal(firstDifference(shot.rgba, expected, 1300), null);
  } finally {
    await p.close();
  }
});

test("unpaced, the page animates with the cursor hidden; a key stops it and says how to start again", async () => {
  const p = await openPage(singleUrl("?seed=7"));
  try {
    await waitForState(p.page, "animating");
    await p.page.waitForFunction(() => window.quadweb.frames > 0);
    const first = (await pageState(p.page)).frames;
    await p.page.waitForFunction((n) => window.quadweb.frames > n, first);
    assert.equal(await p.page.evaluate(() => getComputedStyle(document.body).cursor), "none");
    await p.page.keyboard.press("x");
    await waitForState(p.page, "ended");
    const stopped = (await pageState(p.page)).frames;
    // A few display frames later the count still stands.
    for (let i = 0; i < 5; ++i) await p.page.evaluate(() => new Promise(requestAnimationFrame));
    const later = await pageState(p.page);
    assert.equal(later.frames, stopped);
    assert.match(await p.page.locator("#message").innerText(),
                 new RegExp(`^Stopped after ${stopped.toLocaleString("en")} frames of seed 7\\. A key or tap: a new web \\(seed 8\\); S: save the picture; F: full screen\\.`));
    assert.notEqual(await p.page.evaluate(() => getComputedStyle(document.body).cursor), "none");
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test("a tap ends the animation too", async () => {
  const p = await openPage(singleUrl("?seed=3"));
  try {
    await p.page.waitForFunction(() => window.quadweb.frames > 0);
    await p.page.mouse.click(320, 240);
    await waitForState(p.page, "ended");
    assert.ok(await p.page.locator("#message").isVisible());
  } finally {
    await p.close();
  }
});

test("a page at its frame limit says it is held there until a key, then says how to start again", async () => {
  const p = await openPage(singleUrl("?seed=2&frames=50"));
  try {
    await waitForState(p.page, "held");
    assert.match(await p.page.locator("#message").innerText(), /^Held at 50 frames of seed 2\. A key or tap ends the run;/);
    await p.page.keyboard.press("Enter");
    await waitForState(p.page, "ended");
    assert.match(await p.page.locator("#message").innerText(), /^Stopped after 50 frames of seed 2\./);
  } finally {
    await p.close();
  }
});

test("paced by fps, the page draws no more frames than are due", async () => {
  const fps = 20;
  const opened = performance.now();
  const p = await openPage(singleUrl(`?seed=1&fps=${fps}`));
  try {
    await p.page.waitForFunction(() => window.quadweb.frames >= 3);
    await p.page.waitForTimeout(500);
    const { frames } = await pageState(p.page);
    const seconds = (performance.now() - opened) / 1000;
    assert.ok(frames <= Math.floor(seconds * fps) + 1, `${frames} frames in ${seconds.toFixed(2)} s at ${fps} a second`);
  } finally {
    await p.close();
  }
});

// A bad parameter: one visible line saying what is wrong, no picture.
for (const [query, message] of [
  ["?seed=abc", "quadweb: seed needs a whole number from 0 to 65535, or random, not 'abc'"],
  ["?seed=65536", "quadweb: seed needs a whole number from 0 to 65535, or random, not '65536'"],
  // A + is itself, not a space.
  ["?seed=+1", "quadweb: seed needs a whole number from 0 to 65535, or random, not '+1'"],
  ["?seed=%2B1", "quadweb: seed needs a whole number from 0 to 65535, or random, not '+1'"],
  ["?frames=1%201", "quadweb: frames needs a whole number of 0 or more, not '1 1'"],
  ["?seed=", "quadweb: seed needs a whole number from 0 to 65535, or random, not ''"],
  ["?frames=-1", "quadweb: frames needs a whole number of 0 or more, not '-1'"],
  ["?fps=0", "quadweb: fps needs a whole number from 1 to 1000000, not '0'"],
  ["?fps=2.5", "quadweb: fps needs a whole number from 1 to 1000000, not '2.5'"],
  ["?seed=1&colour=red", "quadweb: unknown parameter 'colour' (the page takes seed, frames and fps)"],
]) {
  test(`${query}: "${message}"`, async () => {
    const p = await openPage(singleUrl(query));
    try {
      await waitForState(p.page, "error");
      const line = p.page.locator("#message");
      assert.ok(await line.isVisible());
      assert.equal(await line.innerText(), message);
      assert.ok(!(await p.page.locator("#screen").isVisible()));
    } finally {
      await p.close();
    }
  });
}

test("the split build opened from a disk says to use the single file", async () => {
  const p = await openPage(pathToFileURL(join(siteDir, "index.html")).href);
  try {
    await waitForState(p.page, "error");
    assert.match(await p.page.locator("#message").innerText(), /^quadweb: cannot load quadweb\.wasm .*single-file quadweb\.html/);
  } finally {
    await p.close();
  }
});
