// The page in a real browser: Debian's Chromium, driven by playwright-core
// (installed by `npm ci` from this folder's lock file, no browser download).
//   node browser_tests.mjs NPM_DIR SINGLE.html SITE_DIR QUADWEB
// NPM_DIR is where `npm ci` ran (it holds node_modules), SINGLE.html the
// single-file page, SITE_DIR the split build, QUADWEB the Linux program,
// whose headless pictures the screenshots must equal.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { decodePng } from "./png.mjs";
import { HEIGHT, WIDTH, firstDifference } from "./module.mjs";
import { assertFills, setUp } from "./chromium.mjs";

const args = process.argv.slice(2);
if (args.length !== 4) {
  console.error("usage: node browser_tests.mjs NPM_DIR SINGLE.html SITE_DIR QUADWEB");
  process.exit(2);
}
const [npmDir, singlePage, siteDir, quadweb] = args.map((a) => resolve(a));
const h = setUp(npmDir, siteDir, quadweb);
const { linuxPicture, assertPicture, withPage } = h;

const singleUrl = (query) => pathToFileURL(singlePage).href + query;

const pageState = (page) => page.evaluate(() => ({ ...window.quadweb, animation: null }));

async function waitForState(page, wanted) {
  await page.waitForFunction((s) => window.quadweb && window.quadweb.state === s, wanted, { timeout: 30000 });
}

// The screen without the page's line of text over the picture.
async function screenshot(page) {
  return decodePng(await page.screenshot({ type: "png", style: "#message { display: none !important; }" }));
}

// The page's screenshot is the Linux program's picture, exactly.
async function assertShows(page, seed, frames, message) {
  assertPicture((await screenshot(page)).rgba, seed, frames, message);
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
for (const [seed, frames, where, fps] of [[1, 1000, "file"], [65535, 2500, "file"], [4242, 300, "server"], [6, 40, "file", 100]]) {
  test(`seed ${seed}, ${frames} frames${fps ? `, ${fps} a second` : ""}, ${where === "file" ? "single file from file://" : "split build from a server"}: the headless picture`, async () => {
    const query = `?seed=${seed}&frames=${frames}${fps ? `&fps=${fps}` : ""}`;
    await withPage(where === "file" ? singleUrl(query) : h.siteUrl + query, async (p) => {
      await waitForState(p.page, "held");
      // The worker has taken over from the main thread's first frames.
      await p.page.waitForFunction(() => window.quadweb.drawing === "worker" && document.querySelectorAll("canvas").length === 1);
      assert.equal((await pageState(p.page)).frames, frames);
      const shot = await screenshot(p.page);
      assert.deepEqual([shot.width, shot.height], [WIDTH, HEIGHT]);
      assertPicture(shot.rgba, seed, frames);
      assert.deepEqual(p.errors, []);
    });
  });
}

// Larger windows: the largest whole scale that fits, centred on whole
// pixels, every picture pixel a clean block, black around it; the same in
// device pixels on a screen of two device pixels to the CSS pixel.
for (const [width, height, scale, blocks] of [[1300, 1000, 1, 2], [640, 480, 2, 2], [1000, 700, 1, 1], [1000, 700, 1.25, 1], [1280, 960, 1.5, 3]]) {
  test(`a ${width} x ${height} window at device scale ${scale}: ${blocks} x ${blocks} blocks, centred`, async () => {
    await withPage(singleUrl("?seed=1&frames=400"), { width, height, scale }, async (p) => {
      await waitForState(p.page, "held");
      const shot = await screenshot(p.page);
      const across = width * scale;
      const down = height * scale;
      assert.deepEqual([shot.width, shot.height], [across, down]);
      const left = Math.floor((across - WIDTH * blocks) / 2);
      const top = Math.floor((down - HEIGHT * blocks) / 2);
      const expected = enlarged(linuxPicture(1, 400), blocks, left, top, across, down);
      assert.equal(firstDifference(shot.rgba, expected, across), null);
    });
  });
}

test("a window resized after the run keeps the picture, scaled again", async () => {
  await withPage(singleUrl("?seed=1&frames=400"), async (p) => {
    await waitForState(p.page, "held");
    await p.page.setViewportSize({ width: 1300, height: 1000 });
    await p.page.waitForFunction(() => window.quadweb.screen && window.quadweb.screen.across === 1300);
    const shot = await screenshot(p.page);
    const expected = enlarged(linuxPicture(1, 400), 2, 10, 20, 1300, 1000);
    assert.equal(firstDifference(shot.rgba, expected, 1300), null);
  });
});

test("unpaced, the page animates with the cursor hidden; a key stops it and says how to start again", async () => {
  await withPage(singleUrl("?seed=7"), async (p) => {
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
  });
});

test("a tap ends the animation too", async () => {
  await withPage(singleUrl("?seed=3"), async (p) => {
    await p.page.waitForFunction(() => window.quadweb.frames > 0);
    await p.page.mouse.click(320, 240);
    await waitForState(p.page, "ended");
    assert.ok(await p.page.locator("#message").isVisible());
  });
});

test("a page at its frame limit says it is held there until a key, then says how to start again", async () => {
  await withPage(singleUrl("?seed=2&frames=50"), async (p) => {
    await waitForState(p.page, "held");
    assert.match(await p.page.locator("#message").innerText(), /^Held at 50 frames of seed 2\. A key or tap ends the run;/);
    await p.page.keyboard.press("Enter");
    await waitForState(p.page, "ended");
    assert.match(await p.page.locator("#message").innerText(), /^Stopped after 50 frames of seed 2\./);
  });
});

test("paced by fps, the page draws no more frames than are due", async () => {
  const fps = 20;
  const opened = performance.now();
  await withPage(singleUrl(`?seed=1&fps=${fps}`), async (p) => {
    await p.page.waitForFunction(() => window.quadweb.frames >= 3);
    await p.page.waitForTimeout(500);
    const { frames } = await pageState(p.page);
    const seconds = (performance.now() - opened) / 1000;
    assert.ok(frames <= Math.floor(seconds * fps) + 1, `${frames} frames in ${seconds.toFixed(2)} s at ${fps} a second`);
  });
});

// A bad parameter: one visible line saying what is wrong, no picture.
for (const [query, message] of [
  ["?seed=abc", "quadweb: seed needs a whole number from 0 to 65535, or random, not 'abc'"],
  ["?seed=65536", "quadweb: seed needs a whole number from 0 to 65535, or random, not '65536'"],
  // A + is itself, not a space.
  ["?seed=+1", "quadweb: seed needs a whole number from 0 to 65535, or random, not '+1'"],
  ["?seed=%2B1", "quadweb: seed needs a whole number from 0 to 65535, or random, not '+1'"],
  ["?frames=1%201", "quadweb: frames needs a whole number from 0 to 9007199254740991, not '1 1'"],
  ["?seed=", "quadweb: seed needs a whole number from 0 to 65535, or random, not ''"],
  ["?frames=-1", "quadweb: frames needs a whole number from 0 to 9007199254740991, not '-1'"],
  // Past the top, the message says where the range ends.
  ["?frames=9007199254740992", "quadweb: frames needs a whole number from 0 to 9007199254740991, not '9007199254740992'"],
  ["?fps=0", "quadweb: fps needs a whole number from 1 to 1000000, not '0'"],
  ["?fps=2.5", "quadweb: fps needs a whole number from 1 to 1000000, not '2.5'"],
  ["?seed=1&colour=red", "quadweb: unknown parameter 'colour' (the page takes seed, frames and fps)"],
]) {
  test(`${query}: "${message}"`, async () => {
    await withPage(singleUrl(query), async (p) => {
      await waitForState(p.page, "error");
      const line = p.page.locator("#message");
      assert.ok(await line.isVisible());
      assert.equal(await line.innerText(), message);
      assert.ok(!(await p.page.locator("#screen").isVisible()));
    });
  });
}

// The script carries the module: the split build runs from a disk as well.
test("the split build opened from a disk runs: the headless picture", async () => {
  await withPage(pathToFileURL(join(siteDir, "index.html")).href + "?seed=12&frames=600", async (p) => {
    await waitForState(p.page, "held");
    await p.page.waitForFunction(() => window.quadweb.drawing === "worker");
    await assertShows(p.page, 12, 600);
    assert.deepEqual(p.errors, []);
  });
});

// At two device pixels to the CSS pixel or more, the picture fills the
// window at 4:3 by any scale, each device pixel the picture pixel nearest
// its centre (a rounding either way at a block's edge), black around it.
for (const [width, height, scale] of [[390, 844, 3], [1000, 700, 2]]) {
  test(`a ${width} x ${height} window at device scale ${scale}: the picture fills it at 4:3, nearest neighbour`, async () => {
    await withPage(singleUrl("?seed=1&frames=400"), { width, height, scale }, async (p) => {
      await waitForState(p.page, "held");
      const shot = await screenshot(p.page);
      const across = width * scale;
      const down = height * scale;
      assertFills(shot, linuxPicture(1, 400), across, down);
    });
  });
}

// What the page stops on is the picture of the frame count it reports,
// by a key and by a tap, drawn in the worker and on the main thread.
const noOffscreen = () => { delete HTMLCanvasElement.prototype.transferControlToOffscreen; };
for (const [how, seed, init] of [["a key", 7, null], ["a tap", 3, null], ["a key, drawn on the main thread", 9, noOffscreen]]) {
  test(`${how} stops the run on the picture of the frame count it reports`, async () => {
    await withPage(singleUrl(`?seed=${seed}`), { init }, async (p) => {
      // (The main thread draws the first frames while the worker starts.)
      await p.page.waitForFunction((d) => window.quadweb.frames > 1000 && window.quadweb.drawing === d,
                                   init ? "main thread" : "worker");
      if (how === "a tap") await p.page.mouse.click(320, 240);
      else await p.page.keyboard.press("x");
      await waitForState(p.page, "ended");
      const { frames } = await pageState(p.page);
      const shot = await screenshot(p.page);
      assertPicture(shot.rgba, seed, frames, `${frames} frames`);
      assert.deepEqual(p.errors, []);
    });
  });
}

test("browser shortcuts, Tab, modifiers, function keys, the menu key, a right or middle click and scrolling do not end the run", async () => {
  await withPage(singleUrl("?seed=1"), async (p) => {
    await p.page.waitForFunction(() => window.quadweb.frames > 0);
    for (const key of ["Control+Equal", "Control+Minus", "Control+c", "Control+l", "Control+Shift+I", "Alt+ArrowLeft",
                       "Meta+r", "F11", "F12", "F1", "Shift", "Control", "Alt", "Meta", "CapsLock", "ContextMenu",
                       "PrintScreen", "Pause", "Tab", "Shift+Tab"]) {
      await p.page.keyboard.press(key);
    }
    await p.page.mouse.click(320, 240, { button: "right" });
    await p.page.mouse.click(320, 240, { button: "middle" });
    await p.page.mouse.move(320, 240);
    await p.page.mouse.wheel(0, 300);
    const { state, frames } = await pageState(p.page);
    assert.equal(state, "animating");
    await p.page.waitForFunction((n) => window.quadweb.frames > n, frames);
    await p.page.keyboard.press("Shift+KeyQ");
    await waitForState(p.page, "ended");
  });
});

// The file saved is the program's own picture: 640 x 480, the 16 colours.
test("S and the Save PNG control save the picture as the program's --save writes it", async () => {
  await withPage(singleUrl("?seed=5&frames=700"), async (p) => {
    await waitForState(p.page, "held");
    const saved = async (act) => {
      const [download] = await Promise.all([p.page.waitForEvent("download"), act()]);
      assert.equal(download.suggestedFilename(), "quadweb-seed5-700.png");
      return readFileSync(await download.path());
    };
    for (const file of [await saved(() => p.page.keyboard.press("s")),
                        await saved(() => p.page.getByRole("button", { name: "Save PNG" }).click())]) {
      assert.deepEqual([file.readUInt32BE(16), file.readUInt32BE(20), file[24], file[25]], [WIDTH, HEIGHT, 4, 3],
                       "640 x 480, four bits a pixel, paletted");
      const png = decodePng(file);
      assertPicture(png.rgba, 5, 700);
    }
    // Saving is no key for the run: it is still held.
    assert.equal((await pageState(p.page)).state, "held");
  });
});

test("after the end a key starts a fresh web with the next seed, and the address says which", async () => {
  await withPage(singleUrl("?seed=65535&frames=100"), async (p) => {
    await waitForState(p.page, "held");
    await p.page.keyboard.press("Enter");
    await waitForState(p.page, "ended");
    await p.page.keyboard.press("Enter");
    await p.page.waitForFunction(() => window.quadweb.state === "held" && window.quadweb.seed === 0);
    await assertShows(p.page, 0, 100);
    assert.match(p.page.url(), /\?seed=0&frames=100$/);
    assert.equal(await p.page.locator("#message a").getAttribute("href"), "?seed=0&frames=100");
  });
});

test("a tap after the end starts a fresh web too; a double-click goes full screen instead", async () => {
  await withPage(singleUrl("?seed=4&frames=60"), async (p) => {
    await waitForState(p.page, "held");
    await p.page.mouse.click(320, 100);
    await waitForState(p.page, "ended");
    await p.page.mouse.dblclick(320, 100);
    await p.page.waitForFunction(() => document.fullscreenElement !== null);
    await p.page.waitForTimeout(500);
    assert.equal((await pageState(p.page)).seed, 4, "no fresh web from a double-click");
    await p.page.mouse.click(320, 100);
    await p.page.waitForFunction(() => window.quadweb.state === "held" && window.quadweb.seed === 5);
  });
});

test("F goes full screen and back without ending the run", async () => {
  await withPage(singleUrl("?seed=1"), async (p) => {
    await p.page.waitForFunction(() => window.quadweb.frames > 0);
    await p.page.keyboard.press("f");
    await p.page.waitForFunction(() => document.fullscreenElement !== null);
    await p.page.keyboard.press("f");
    await p.page.waitForFunction(() => document.fullscreenElement === null);
    assert.equal((await pageState(p.page)).state, "animating");
  });
});

// Seeds: random, and the clock's (the ticks since the start, as the program
// has always had it); either way the address then names the seed shown.
for (const query of ["?seed=random&frames=200", "?frames=200"]) {
  test(`${query}: the seed shown is in the address and the picture is that seed's`, async () => {
    await withPage(singleUrl(query), async (p) => {
      await waitForState(p.page, "held");
      const { seed } = await pageState(p.page);
      assert.ok(Number.isInteger(seed) && seed >= 0 && seed <= 65535);
      assert.match(p.page.url(), new RegExp(`\\?seed=${seed}&frames=200$`));
      await assertShows(p.page, seed, 200);
    });
  });
}

test("with reduced motion asked for, the page shows the finished picture of 300 frames and says why", async () => {
  await withPage(singleUrl("?seed=2"), { reducedMotion: "reduce" }, async (p) => {
    await waitForState(p.page, "held");
    assert.equal((await pageState(p.page)).frames, 300);
    assert.match(await p.page.locator("#message").innerText(), /^Held at 300 frames of seed 2 \(your system asks for reduced motion\)/);
    await assertShows(p.page, 2, 300);
  });
});

test("one frame is one frame", async () => {
  await withPage(singleUrl("?seed=1&frames=1"), async (p) => {
    await waitForState(p.page, "held");
    assert.match(await p.page.locator("#message").innerText(), /^Held at 1 frame of seed 1\./);
    await p.page.keyboard.press("x");
    assert.match(await p.page.locator("#message").innerText(), /^Stopped after 1 frame of seed 1\./);
  });
});

test("an overlong bad value is cut short and the line wraps inside the window", async () => {
  await withPage(singleUrl(`?seed=${"9".repeat(500)}`), { width: 400, height: 300 }, async (p) => {
    await waitForState(p.page, "error");
    const line = p.page.locator("#message");
    assert.equal(await line.innerText(), `quadweb: seed needs a whole number from 0 to 65535, or random, not '${"9".repeat(40)}…'`);
    const box = await line.boundingBox();
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 400 && box.y + box.height <= 300, JSON.stringify(box));
    assert.ok(await line.evaluate((e) => e.scrollWidth <= e.clientWidth));
  });
});

test("the page has the project's icon, a title and a description", async () => {
  await withPage(singleUrl("?seed=1&frames=1"), async (p) => {
    assert.equal(await p.page.title(), "quadweb");
    const icon = await p.page.locator("link[rel=icon]").getAttribute("href");
    const iconFile = join(dirname(fileURLToPath(import.meta.url)), "../../dist/icons/16x16/quadweb.png");
    assert.equal(icon, `data:image/png;base64,${readFileSync(iconFile).toString("base64")}`);
    assert.ok((await p.page.locator("meta[name=description]").getAttribute("content")).length > 40);
  });
});

// The page's code follows document.visibilityState; a headless browser's
// page is never hidden, so the test hides it the way the code sees it.
const hide = (hidden) => {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  document.dispatchEvent(new Event("visibilitychange"));
};
test("a hidden page draws nothing, unpaced or paced; a paced run then goes on at its pace, no burst", async () => {
  for (const query of ["?seed=1", "?seed=1&fps=50"]) {
    await withPage(singleUrl(query), async (p) => {
      await p.page.waitForFunction(() => window.quadweb.frames > 10);
      await p.page.evaluate(hide, true);
      await p.page.waitForTimeout(100);
      // The engine's own count, as the picture it saves names it (the
      // page's status is told only with a picture shown).
      const drawn = () => p.page.evaluate(() => window.quadweb.animation.save().then((name) => Number(/-(\d+)\.png$/.exec(name)[1])));
      const hidden = await drawn();
      await p.page.waitForTimeout(1000);
      const later = await drawn();
      assert.equal(later, hidden, `${query}: frames drawn while hidden`);
      if (query.includes("fps")) {
        await p.page.evaluate(hide, false);
        await p.page.waitForTimeout(200);
        const shown = (await pageState(p.page)).frames - later;
        // 200 ms at 50 a second is 10 frames; a burst for the second hidden would be 50 more.
        assert.ok(shown <= 10 + 3, `${shown} frames within 200 ms of showing again`);
      }
    });
  }
});


test("two <quad-web> elements on one page: each is exact", async () => {
  const url = h.embedPage("two.html", '<quad-web seed="1" frames="300"></quad-web><quad-web seed="65535" frames="700" fps="2000"></quad-web>');
  await withPage(url, { width: 700, height: 1000 }, async (p) => {
    const elements = p.page.locator("quad-web");
    await p.page.waitForFunction(() => [...document.querySelectorAll("quad-web")].every((e) => e.status && e.status.state === "held"));
    for (const [i, seed, frames] of [[0, 1, 300], [1, 65535, 700]]) {
      const shot = decodePng(await elements.nth(i).screenshot({ type: "png" }));
      assert.deepEqual([shot.width, shot.height], [WIDTH, HEIGHT]);
      assertPicture(shot.rgba, seed, frames, `element ${i}`);
    }
    assert.equal(await p.page.evaluate(() => window.quadweb), undefined, "no page-wide state");
    assert.deepEqual(p.errors, []);
  });
});

test("keys go to the animation that has the focus; start(canvas, options) draws on a canvas of the page's", async () => {
  const url = h.embedPage("focus.html", '<quad-web seed="3"></quad-web><canvas style="width:320px;height:240px"></canvas>' +
                        '<script>addEventListener("load", () => { window.mine = QuadWeb.start(document.querySelector("canvas"), { seed: 4 }); });</script>');
  await withPage(url, { width: 700, height: 800 }, async (p) => {
    await p.page.waitForFunction(() => document.querySelector("quad-web").status.frames > 0 && window.mine && window.mine.status.frames > 0);
    await p.page.locator("body > canvas").focus();
    await p.page.keyboard.press("x");
    await p.page.waitForFunction(() => window.mine.status.state === "ended");
    assert.equal(await p.page.evaluate(() => document.querySelector("quad-web").status.state), "animating");
    await p.page.locator("quad-web").focus();
    await p.page.keyboard.press("x");
    await p.page.waitForFunction(() => document.querySelector("quad-web").status.state === "ended");
    const { seed, frames } = await p.page.evaluate(() => window.mine.status);
    assert.equal(seed, 4);
    // 320 x 240 CSS pixels: the picture scaled down to fit, smoothed.
    const shot = decodePng(await p.page.locator("body > canvas").screenshot({ type: "png" }));
    assert.deepEqual([shot.width, shot.height], [320, 240]);
    assert.ok(frames > 0);
  });
});

// While it animates, the page's main thread is never busy for long: the
// longest task in Chromium's trace, over a second of drawing.
test("while the page animates, its main thread's longest task is under 16 ms", async () => {
  await withPage(singleUrl("?seed=1"), async (p) => {
    await p.page.waitForFunction(() => window.quadweb.frames > 0);
    await h.browser.startTracing(p.page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
    await p.page.waitForTimeout(1000);
    const trace = JSON.parse((await h.browser.stopTracing()).toString());
    const events = trace.traceEvents;
    const main = new Set(events.filter((e) => e.name === "thread_name" && e.args.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
    const tasks = events.filter((e) => e.name === "RunTask" && e.ph === "X" && main.has(`${e.pid}:${e.tid}`));
    assert.ok(tasks.length > 30, `${tasks.length} tasks traced`);
    // On the thread's own clock where the trace has it: a shared machine
    // that takes the processor away mid-task does not lengthen it.
    const took = (e) => (e.tdur ?? e.dur) / 1000;
    const longest = tasks.reduce((a, b) => (took(a) >= took(b) ? a : b));
    assert.ok(took(longest) < 16, `the longest task took ${took(longest).toFixed(1)} ms (${longest.dur / 1000} ms by the clock): ${JSON.stringify(longest.args)}`);
    assert.equal((await pageState(p.page)).state, "animating");
  });
});

// The head start: a key before the worker has taken over ends the run on
// the main thread's picture; the fresh web after it is the worker's.
// The key goes in with the first picture, whoever draws it.
const keyWithTheFirstPicture = () => {
  const timer = setInterval(() => {
    if (window.quadweb && window.quadweb.frames > 0) {
      clearInterval(timer);
      document.documentElement.dispatchEvent(new KeyboardEvent("keydown", { key: "x", code: "KeyX", bubbles: true }));
    }
  }, 0);
};
test("a key in the first frames, before the worker takes over, stops on that picture; the next web is the worker's", async () => {
  await withPage(singleUrl("?seed=11"), { init: keyWithTheFirstPicture }, async (p) => {
    await waitForState(p.page, "ended");
    const { frames, drawing } = await pageState(p.page);
    assert.equal(drawing, "main thread", "the key came before the hand-over");
    await assertShows(p.page, 11, frames, `${frames} frames`);
    await p.page.keyboard.press("Enter");
    await p.page.waitForFunction(() => window.quadweb.seed === 12 && window.quadweb.frames > 500);
    await p.page.keyboard.press("Enter");
    await waitForState(p.page, "ended");
    const after = await pageState(p.page);
    assert.equal(after.drawing, "worker");
    await assertShows(p.page, 12, after.frames, `${after.frames} frames`);
    assert.deepEqual(p.errors, []);
  });
});

// A worker that cannot start (a page's content security policy, say): the
// main thread draws instead, with the head start and without.
const brokenWorker = () => {
  const Real = window.Worker;
  window.Worker = class extends Real {
    constructor(url, options) {
      super(URL.createObjectURL(new Blob(["throw new Error('no worker here')"])), options);
    }
  };
};
test("a worker that fails to start leaves the drawing to the main thread, exact", async () => {
  await withPage(singleUrl("?seed=8&frames=900"), { init: brokenWorker }, async (p) => {
    await waitForState(p.page, "held");
    assert.equal((await pageState(p.page)).drawing, "main thread");
    await assertShows(p.page, 8, 900);
  });
  const url = h.embedPage("broken.html", '<canvas style="width:640px;height:480px;display:block"></canvas>' +
                        '<script>addEventListener("load", () => { window.mine = QuadWeb.start(document.querySelector("canvas"), { seed: 9, frames: 700 }); });</script>');
  await withPage(url, { init: brokenWorker }, async (q) => {
    await q.page.waitForFunction(() => window.mine && window.mine.status.state === "held");
    assert.equal(await q.page.evaluate(() => window.mine.status.drawing), "main thread");
    const shot = decodePng(await q.page.locator("canvas").screenshot({ type: "png" }));
    assertPicture(shot.rgba, 9, 700);
  });
});

// The line over a held picture fades after the pointer is still, so the
// picture is seen whole, and comes back when the pointer moves; it is a
// polite live region, read out as it changes.
test("the held line fades a few seconds after the pointer last moved, uncovering the picture, and comes back with movement", async () => {
  await withPage(singleUrl("?seed=3&frames=400"), async (p) => {
    await waitForState(p.page, "held");
    assert.equal(await p.page.locator("#message").getAttribute("role"), "status");
    await p.page.waitForTimeout(3600);
    const whole = decodePng(await p.page.screenshot({ type: "png", animations: "disabled" }));
    assertPicture(whole.rgba, 3, 400, "the picture, nothing over it");
    await p.page.mouse.move(100, 100);
    await p.page.mouse.move(120, 110);
    await p.page.waitForFunction(() => getComputedStyle(document.getElementById("message")).opacity === "1");
    const covered = decodePng(await p.page.screenshot({ type: "png", animations: "disabled" }));
    assert.notEqual(firstDifference(covered.rgba, linuxPicture(3, 400), WIDTH), null, "the line is back");
    // A key ends the run: the line says so, shown again.
    await p.page.keyboard.press("x");
    await waitForState(p.page, "ended");
    await p.page.waitForFunction(() => getComputedStyle(document.getElementById("message")).opacity === "1");
  });
});

test("an error line does not fade", async () => {
  await withPage(singleUrl("?seed=x"), async (p) => {
    await waitForState(p.page, "error");
    await p.page.waitForTimeout(3600);
    assert.equal(await p.page.evaluate(() => getComputedStyle(document.getElementById("message")).opacity), "1");
  });
});
