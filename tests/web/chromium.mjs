// What the browser tests share: Debian's Chromium through playwright-core,
// the split build from a server on the loopback address with the pages the
// tests write beside it, and the Linux program's headless pictures that the
// screenshots must equal.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { decodePng } from "./png.mjs";
import { HEIGHT, WIDTH, firstDifference } from "./module.mjs";

// setUp(NPM_DIR, SITE_DIR, QUADWEB) launches the browser and the server
// before the file's tests and ends them after; it returns the harness.
export function setUp(npmDir, siteDir, quadweb) {
  const { chromium } = createRequire(join(npmDir, "package.json"))("playwright-core");
  const work = mkdtempSync(join(tmpdir(), "quadweb-browser-"));
  const h = { work, browser: null, siteUrl: null };
  let server;

  before(async () => {
    h.browser = await chromium.launch({
      executablePath: process.env.QUADWEB_CHROMIUM || "/usr/bin/chromium",
      // The sandbox cannot start as root; anyone else keeps it.
      chromiumSandbox: process.getuid() !== 0,
      // Colours exactly as the page gives them, whatever the machine's profile.
      args: ["--force-color-profile=srgb"],
    });
    const types = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css",
                    ".wasm": "application/wasm", ".json": "application/json" };
    server = createServer((request, response) => {
      const name = new URL(request.url, "http://localhost").pathname.replace(/^\/$/, "/index.html");
      try {
        // /test/NAME: a file a test wrote, beside the site's files.
        const file = name.startsWith("/test/") ? join(work, name.slice(6)) : join(siteDir, name);
        const body = readFileSync(file.replace(/\.\./g, ""));
        response.writeHead(200, { "Content-Type": types[extname(name)] || "application/octet-stream" });
        response.end(body);
      } catch {
        response.writeHead(404);
        response.end();
      }
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    h.siteUrl = `http://127.0.0.1:${server.address().port}/`;
  });

  after(async () => {
    await h.browser?.close();
    server?.close();
    rmSync(work, { recursive: true, force: true });
  });

  // The Linux program's headless picture, RGBA; one run for each seed and frame count.
  const linuxPictures = new Map();
  h.linuxPicture = (seed, frames) => {
    const key = `${seed}/${frames}`;
    if (!linuxPictures.has(key)) {
      const file = join(work, `seed${seed}-frames${frames}.png`);
      execFileSync(quadweb, ["--headless", "--seed", String(seed), "--frames", String(frames), "--save", file]);
      linuxPictures.set(key, decodePng(readFileSync(file)).rgba);
    }
    return linuxPictures.get(key);
  };

  // `rgba`, 640 x 480, is the Linux program's picture of `frames` frames of `seed`.
  h.assertPicture = (rgba, seed, frames, message) => {
    assert.equal(firstDifference(rgba, h.linuxPicture(seed, frames), WIDTH), null, message);
  };

  h.openPage = async (url, { width = WIDTH, height = HEIGHT, scale = 1, reducedMotion = "no-preference", init = null } = {}) => {
    const context = await h.browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale, reducedMotion });
    const page = await context.newPage();
    if (init) await page.addInitScript(init);
    // Uncaught exceptions, and the console's errors (a policy's refusals among them).
    const errors = [];
    const consoleErrors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    page.on("console", (m) => {
      if (m.type() === "error") consoleErrors.push(m.text());
    });
    await page.goto(url);
    return { page, context, errors, consoleErrors, close: () => context.close() };
  };

  // Runs `body` with a page opened as openPage opens it, and closes the page
  // whatever the body does.
  h.withPage = async (url, options, body) => {
    if (body === undefined) [options, body] = [{}, options];
    const p = await h.openPage(url, options);
    try {
      await body(p);
    } finally {
      await p.close();
    }
  };

  // A page of its own, from the server, that loads the split build's
  // quadweb.js (or, with `head` given, whatever that says).
  h.embedPage = (name, body, { head = "", script = '<script src="/quadweb.js"></script>' } = {}) => {
    writeFileSync(join(work, name), `<!DOCTYPE html><html><head><meta charset="utf-8">${head}<style>body{margin:0;background:#333}` +
                  `quad-web{width:640px;height:480px;margin:0 0 10px}</style></head><body>${body}${script}</body></html>`);
    return `${h.siteUrl}test/${name}`;
  };
  h.writeFile = (name, text) => writeFileSync(join(work, name), text);

  // A screenshot of an element, or of a region, as RGBA.
  h.shoot = async (locator) => decodePng(await locator.screenshot({ type: "png" }));

  return h;
}

// `shot` (across x down device pixels) shows the picture filling it at 4:3
// by any scale, each device pixel the picture pixel nearest its centre (a
// rounding either way at a block's edge), black around it.
export function assertFills(shot, picture, across, down) {
  const fit = Math.min(across / WIDTH, down / HEIGHT);
  const w = Math.round(WIDTH * fit);
  const h = Math.round(HEIGHT * fit);
  assert.ok(w === across || h === down, "fills the width or the height");
  const left = Math.floor((across - w) / 2);
  const top = Math.floor((down - h) / 2);
  const at = (rgba, i) => rgba.subarray(i * 4, i * 4 + 4).join();
  for (let y = 0; y < down; ++y) {
    for (let x = 0; x < across; ++x) {
      const got = at(shot.rgba, y * across + x);
      const inside = x >= left && x < left + w && y >= top && y < top + h;
      if (!inside) {
        assert.equal(got, "0,0,0,255", `(${x}, ${y}) outside the picture`);
        continue;
      }
      const sx = ((x - left + 0.5) * WIDTH) / w;
      const sy = ((y - top + 0.5) * HEIGHT) / h;
      const near = [];
      for (const px of new Set([Math.floor(sx), Math.floor(sx - 0.5), Math.floor(sx + 0.5)])) {
        for (const py of new Set([Math.floor(sy), Math.floor(sy - 0.5), Math.floor(sy + 0.5)])) {
          if (px >= 0 && px < WIDTH && py >= 0 && py < HEIGHT) near.push(at(picture, py * WIDTH + px));
        }
      }
      assert.ok(near.includes(got), `(${x}, ${y}) is ${got}, not a colour of picture pixel (${sx | 0}, ${sy | 0}) or its neighbours`);
    }
  }
}
