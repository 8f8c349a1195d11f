// The npm package as a project uses it: the tarball the build packed,
// installed offline into a scratch project, then used from its pages (the ES
// module through an import map, the classic script) and from Node.
//   node package_tests.mjs NPM_DIR TARBALL QUADWEB
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { HEIGHT, WIDTH } from "./module.mjs";
import { setUp } from "./chromium.mjs";

const args = process.argv.slice(2);
if (args.length !== 3) {
  console.error("usage: node package_tests.mjs NPM_DIR TARBALL QUADWEB");
  process.exit(2);
}
const [npmDir, tarball, quadweb] = args.map((a) => resolve(a));

// The scratch project, with the package installed from the tarball alone.
const project = mkdtempSync(join(tmpdir(), "quadweb-package-"));
writeFileSync(join(project, "package.json"), JSON.stringify({ name: "scratch", version: "1.0.0", private: true }));
execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", "--loglevel=error", "--cache", join(project, ".npm"), tarball],
             { cwd: project, stdio: ["ignore", "inherit", "inherit"] });
const installed = join(project, "node_modules", "quadweb");
const h = setUp(npmDir, project, quadweb);

test("the package has its files and says where its module, script and types are", () => {
  const manifest = JSON.parse(readFileSync(join(installed, "package.json"), "utf8"));
  assert.deepEqual(manifest.exports["."], { types: "./quadweb.d.ts", import: "./quadweb.mjs", default: "./quadweb.js" });
  for (const file of ["quadweb.js", "quadweb.mjs", "quadweb.d.ts", "README.md", "LICENSE"]) {
    assert.ok(readFileSync(join(installed, file)).length > 0, file);
  }
});

test("imported in Node by its name, the ES module gives what its types declare", async () => {
  const module = await import(pathToFileURL(join(installed, "quadweb.mjs")).href);
  const resolved = execFileSync("node", ["--input-type=module", "-e", "console.log(import.meta.resolve('quadweb'))"], { cwd: project }).toString().trim();
  assert.equal(resolved, pathToFileURL(join(installed, "quadweb.mjs")).href);
  const declared = [...readFileSync(join(installed, "quadweb.d.ts"), "utf8").matchAll(/^export (?:declare )?(?:function|class) (\w+)/gm)].map((m) => m[1]);
  assert.deepEqual(Object.keys(module).sort(), declared.sort());
  assert.equal(typeof module.start, "function");
});

// A TypeScript project's use of it checks, strictly, against the package's
// declarations, and a wrong use does not (each @ts-expect-error must err).
test("the declarations type a project's use of the package, and refuse a wrong one", () => {
  writeFileSync(join(project, "use.mts"), `import { start, QuadWebElement, type QuadWebStatus } from "quadweb";
const canvas = document.createElement("canvas");
const animation = start(canvas, { seed: 4, frames: 600, fit: "fill", onchange: (s: QuadWebStatus) => console.log(s.state, s.frames) });
animation.pause();
const saved: Promise<string | null> = animation.save();
document.querySelector("quad-web")?.addEventListener("quadweb-change", (e) => console.log(e.detail.seed));
const made: QuadWebElement = document.createElement("quad-web");
made.pause();
window.QuadWeb.start(canvas, { seed: "random" });
// @ts-expect-error: a seed is a number or "random"
start(canvas, { seed: "7" });
// @ts-expect-error: no such option
start(canvas, { sed: 4 });
// @ts-expect-error: fit is blocks or fill
start(canvas, { fit: "cover" });
void saved;
`);
  execFileSync(process.env.QUADWEB_TSC || "tsc", ["--noEmit", "--strict", "--module", "node16", "--moduleResolution", "node16",
                                                 "--target", "es2020", "--lib", "es2020,dom", "use.mts"], { cwd: project, stdio: "inherit" });
});

test("a page of the project draws with the ES module (import map) and with the classic script, exactly", async () => {
  writeFileSync(join(project, "module.html"), '<!DOCTYPE html><html><head><meta charset="utf-8">' +
                '<script type="importmap">{"imports": {"quadweb": "/node_modules/quadweb/quadweb.mjs"}}</script>' +
                '<style>body{margin:0}canvas,quad-web{display:block;width:640px;height:480px}</style></head><body>' +
                '<canvas id="mine"></canvas><quad-web seed="13" frames="800"></quad-web><script type="module">' +
                'import { start, QuadWebElement } from "quadweb"; window.mine = start(document.getElementById("mine"), { seed: 12, frames: 600 });' +
                'window.same = customElements.get("quad-web") === QuadWebElement;</script></body></html>');
  writeFileSync(join(project, "classic.html"), '<!DOCTYPE html><html><head><meta charset="utf-8">' +
                '<style>body{margin:0}quad-web{width:640px}</style></head><body><quad-web seed="14" frames="900"></quad-web>' +
                '<script src="node_modules/quadweb/quadweb.js"></script></body></html>');
  await h.withPage(`${h.siteUrl}module.html`, { width: 700, height: 1000 }, async (p) => {
    await p.page.waitForFunction(() => window.mine?.status.state === "held" && document.querySelector("quad-web").status?.state === "held");
    assert.equal(await p.page.evaluate(() => window.same), true);
    for (const [selector, seed, frames] of [["#mine", 12, 600], ["quad-web", 13, 800]]) {
      const shot = await h.shoot(p.page.locator(selector));
      assert.deepEqual([shot.width, shot.height], [WIDTH, HEIGHT]);
      h.assertPicture(shot.rgba, seed, frames, selector);
    }
    assert.deepEqual(p.errors, []);
  });
  // From the disk too: the script carries the module.
  await h.withPage(pathToFileURL(join(project, "classic.html")).href, { width: 700, height: 600 }, async (p) => {
    await p.page.waitForFunction(() => document.querySelector("quad-web").status?.state === "held");
    h.assertPicture((await h.shoot(p.page.locator("quad-web"))).rgba, 14, 900);
    assert.equal(await p.page.evaluate(() => typeof window.QuadWeb.start), "function");
    assert.deepEqual(p.errors, []);
  });
});
