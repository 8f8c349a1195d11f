// The single-file page is kept within 16 KB (16,384 bytes) as `gzip -9`
// compresses it: a change that grows it past that fails here.
//   node page_weight.mjs SINGLE.html
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";

const LIMIT = 16384;
const [page] = process.argv.slice(2);
if (!page) {
  console.error("usage: node page_weight.mjs SINGLE.html");
  process.exit(2);
}

test(`the single-file page is at most ${LIMIT} bytes by gzip -9`, () => {
  const size = execFileSync("gzip", ["-9", "-c", page], { maxBuffer: 1 << 26 }).length;
  assert.ok(size <= LIMIT, `${page} is ${size} bytes by gzip -9, ${size - LIMIT} over the ${LIMIT} the page may weigh`);
});
