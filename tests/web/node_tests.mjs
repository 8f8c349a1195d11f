// The web build's module in Node: its pictures against the Linux program's
// headless pictures and the golden pictures, and its run control.
//   node node_tests.mjs WASM QUADWEB SOURCE_DIR
// SOURCE_DIR is the tree, for the golden pictures' table
// (tests/unit/golden_pictures.h) and the palette (core/palette.h).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { decodePng } from "./png.mjs";
import { HEIGHT, RUN, WIDTH, firstDifference, loadModule } from "./module.mjs";

const [wasmPath, quadweb, sourceDir] = process.argv.slice(2);
if (!wasmPath || !quadweb || !sourceDir) {
  console.error("usage: node node_tests.mjs WASM QUADWEB SOURCE_DIR");
  process.exit(2);
}

// The golden pictures, as the unit tests keep them: seed, frames and the
// FNV-1a hash of the colour indices, row after row.
function goldenPictures() {
  const text = readFileSync(join(sourceDir, "tests/unit/golden_pictures.h"), "utf8");
  const table = text.slice(text.indexOf("GOLDEN_PICTURES[]"));
  const rows = [...table.matchAll(/\{\s*(\d+),\s*(\d+),\s*(0x[0-9a-f]+)ull\s*\}/g)];
  return rows.map(([, seed, frames, hash]) => ({ seed: Number(seed), frames: Number(frames), hash: BigInt(hash) }));
}

// The 16 colours as the module stores them, to read its picture back as
// colour indices.
function paletteIndex() {
  const text = readFileSync(join(sourceDir, "core/palette.h"), "utf8");
  const table = text.slice(text.indexOf("palette_rgb[PALETTE_SIZE]"));
  const colours = [...table.matchAll(/\{(0x[0-9A-Fa-f]{2}), (0x[0-9A-Fa-f]{2}), (0x[0-9A-Fa-f]{2})\}/g)].slice(0, 16);
  assert.equal(colours.length, 16);
  return new Map(colours.map(([, r, g, b], i) => [`${Number(r)},${Number(g)},${Number(b)},255`, i]));
}

function indexHash(rgba, index) {
  let h = 14695981039346656037n;
  for (let i = 0; i < rgba.length; i += 4) {
    const c = index.get(`${rgba[i]},${rgba[i + 1]},${rgba[i + 2]},${rgba[i + 3]}`);
    if (c === undefined) throw new Error(`pixel ${i / 4} has no palette colour`);
    h = BigInt.asUintN(64, (h ^ BigInt(c)) * 1099511628211n);
  }
  return h;
}

const work = mkdtempSync(join(tmpdir(), "quadweb-node-"));
process.on("exit", () => rmSync(work, { recursive: true, force: true }));

function linuxPicture(seed, frames) {
  const file = join(work, `seed${seed}-frames${frames}.png`);
  execFileSync(quadweb, ["--headless", "--seed", String(seed), "--frames", String(frames), "--save", file]);
  return decodePng(readFileSync(file)).rgba;
}

function webPicture(seed, frames, chunk) {
  const m = loadModule(wasmPath);
  assert.equal(m.exports.quadweb_start(seed, frames), RUN.animating);
  assert.equal(m.runToEnd(chunk), RUN.frameLimit);
  assert.equal(m.exports.quadweb_frames(), frames);
  return m.picture();
}

test("the module imports only the page's clock and failure report, nothing from WASI", () => {
  const names = loadModule(wasmPath).imports.map((i) => `${i.module}.${i.name}`).sort();
  assert.deepEqual(names, ["quadweb.fail", "quadweb.now"]);
});

// An empty screen, one frame, and runs long enough for every vertex to
// rebound from every edge, at both ends of the seeds; the calls into the
// module cut the runs at different places.
for (const [seed, frames, chunk] of [[0, 0, 1], [0, 1, 1], [1, 100, 7], [4242, 1000, 64], [65535, 2500, 4096]]) {
  test(`seed ${seed}, ${frames} frames (${chunk} a call): the Linux headless picture`, () => {
    const difference = firstDifference(webPicture(seed, frames, chunk), linuxPicture(seed, frames), WIDTH);
    assert.equal(difference, null);
  });
}

test("the golden pictures", () => {
  const golden = goldenPictures();
  assert.ok(golden.length >= 10, "the golden pictures' table was not read");
  const index = paletteIndex();
  for (const g of golden) {
    assert.equal(indexHash(webPicture(g.seed, g.frames, 1000), index), g.hash, `seed ${g.seed}, ${g.frames} frames`);
  }
});

test("a key ends the run after the frame it came in, and drawing stops", () => {
  const m = loadModule(wasmPath);
  m.exports.quadweb_start(1, -1);
  assert.equal(m.exports.quadweb_run(50), RUN.animating);
  assert.equal(m.exports.quadweb_frames(), 50);
  m.exports.quadweb_key(0x1c0d);
  assert.equal(m.exports.quadweb_run(50), RUN.key);
  assert.equal(m.exports.quadweb_frames(), 50);
  const after = Uint8Array.from(m.picture());
  assert.equal(m.exports.quadweb_run(50), RUN.key);
  assert.equal(firstDifference(m.picture(), after, WIDTH), null);
});

test("a key code of 0 is no keystroke", () => {
  const m = loadModule(wasmPath);
  m.exports.quadweb_start(1, -1);
  m.exports.quadweb_key(0);
  assert.equal(m.exports.quadweb_run(10), RUN.animating);
  assert.equal(m.exports.quadweb_frames(), 10);
});

test("a key waiting at the start: nothing is drawn and the key is read", () => {
  const m = loadModule(wasmPath);
  m.exports.quadweb_key(0x011b);
  m.exports.quadweb_start(1, -1);
  assert.equal(m.exports.quadweb_run(5), RUN.key);
  assert.equal(m.exports.quadweb_frames(), 0);
  const black = new Uint8Array(WIDTH * HEIGHT * 4).fill(0);
  for (let i = 3; i < black.length; i += 4) black[i] = 255;
  assert.equal(firstDifference(m.picture(), black, WIDTH), null);
  assert.deepEqual(m.failures, []);
});
