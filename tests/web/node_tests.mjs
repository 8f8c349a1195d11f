// The web build's module in Node: its pictures against the Linux program's
// headless pictures and the checked-in one, and its run control.
//   node node_tests.mjs WASM QUADWEB GOLDEN.png
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { decodePng } from "./png.mjs";
import { HEIGHT, RUN, WIDTH, firstDifference, loadModule } from "./module.mjs";

const [wasmPath, quadweb, goldenPath] = process.argv.slice(2);
if (!wasmPath || !quadweb || !goldenPath) {
  console.error("usage: node node_tests.mjs WASM QUADWEB GOLDEN.png");
  process.exit(2);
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

test("seed 1, 1000 frames: the checked-in picture", () => {
  const golden = decodePng(readFileSync(goldenPath));
  assert.equal(golden.width * golden.height, WIDTH * HEIGHT);
  assert.equal(firstDifference(webPicture(1, 1000, 100), golden.rgba, WIDTH), null);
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
