// <quad-web> and QuadWeb.start as a web author uses them, and as a hostile
// one misuses them, on pages these tests write, in Debian's Chromium.
//   node element_tests.mjs NPM_DIR SITE_DIR QUADWEB
import { test } from "node:test";
import assert from "node:assert/strict";
import { resolve } from "node:path";
import { HEIGHT, WIDTH, firstDifference } from "./module.mjs";
import { assertFills, setUp } from "./chromium.mjs";

const args = process.argv.slice(2);
if (args.length !== 3) {
  console.error("usage: node element_tests.mjs NPM_DIR SITE_DIR QUADWEB");
  process.exit(2);
}
const h = setUp(...args.map((a) => resolve(a)));

const element = (selector = "quad-web") => `document.querySelector(${JSON.stringify(selector)})`;
async function waitFor(page, condition, arg) {
  await page.waitForFunction(condition, arg, { timeout: 30000 });
}
const stateOf = (page, selector = "quad-web") =>
  page.evaluate((s) => { const st = document.querySelector(s).status; return st && { ...st }; }, selector);

// The element's picture, exact, by a screenshot of it (640 x 480 at scale 1).
async function assertElementShows(page, selector, seed, frames, message) {
  const shot = await h.shoot(page.locator(selector));
  assert.deepEqual([shot.width, shot.height], [WIDTH, HEIGHT]);
  h.assertPicture(shot.rgba, seed, frames, message);
}

// Polls until the page's dedicated workers number `count`.
async function waitForWorkers(page, count) {
  for (let i = 0; i < 100 && page.workers().length !== count; ++i) await page.waitForTimeout(50);
  assert.equal(page.workers().length, count, "the page's workers");
}

test("Tab and Shift+Tab move the focus past <quad-web> and a started canvas as past any control, with a focus ring; the runs go on", async () => {
  const url = h.embedPage("tab.html", '<button id="before">before</button><quad-web seed="5"></quad-web>' +
                          '<canvas style="width:320px;height:240px;display:block"></canvas><button id="after">after</button>' +
                          '<script>addEventListener("load", () => { window.mine = QuadWeb.start(document.querySelector("canvas"), { seed: 6 }); });</script>');
  await h.withPage(url, { width: 700, height: 1000 }, async (p) => {
    await waitFor(p.page, () => document.querySelector("quad-web").status.state === "animating" && window.mine?.status.state === "animating");
    await p.page.focus("#before");
    const focused = () => p.page.evaluate(() => document.activeElement.id || document.activeElement.localName);
    const ring = () => p.page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    const walk = async (key) => {
      const seen = [];
      for (let i = 0; i < 3; ++i) {
        await p.page.keyboard.press(key);
        seen.push(`${await focused()} ${await ring()}`);
      }
      return seen;
    };
    assert.deepEqual(await walk("Tab"), ["quad-web solid", "canvas auto", "after auto"]);
    assert.deepEqual(await walk("Shift+Tab"), ["canvas auto", "quad-web solid", "before auto"]);
    assert.deepEqual([await stateOf(p.page), await p.page.evaluate(() => window.mine.status)].map((s) => `${s.state} ${s.seed}`),
                     ["animating 5", "animating 6"], "Tab is no key of the runs");
    assert.deepEqual(p.errors, []);
  });
});

test("moved to another parent, <quad-web> goes on: one shadow root, the same run, one worker, no exception", async () => {
  const url = h.embedPage("move.html", '<div id="a"><quad-web seed="8"></quad-web></div><div id="b"></div>');
  await h.withPage(url, { width: 700, height: 1000 }, async (p) => {
    await waitFor(p.page, () => document.querySelector("quad-web").status.drawing === "worker");
    const frames = await p.page.evaluate(() => {
      const e = document.querySelector("quad-web");
      window.root = e.shadowRoot;
      window.first = e.status;
      document.getElementById("b").appendChild(e);
      return e.status.frames;
    });
    await waitFor(p.page, (n) => document.querySelector("quad-web").status.frames > n + 100, frames);
    assert.ok(await p.page.evaluate(() => {
      const e = document.querySelector("quad-web");
      return e.shadowRoot === window.root && e.status === window.first && e.parentElement.id === "b";
    }));
    assert.equal((await stateOf(p.page)).seed, 8);
    await waitForWorkers(p.page, 1);
    assert.deepEqual(p.errors, []);
  });
});

test("taken out of the page, <quad-web> stops and its worker ends; put back, it starts again from its attributes", async () => {
  const url = h.embedPage("remove.html", '<quad-web seed="9" frames="100000000"></quad-web>');
  await h.withPage(url, { width: 700, height: 1000 }, async (p) => {
    await waitFor(p.page, () => document.querySelector("quad-web").status.drawing === "worker");
    await waitForWorkers(p.page, 1);
    await p.page.evaluate(() => { window.taken = document.querySelector("quad-web"); window.taken.remove(); });
    await waitForWorkers(p.page, 0);
    assert.equal(await p.page.evaluate(() => window.taken.status), null);
    await p.page.evaluate(() => document.body.append(window.taken));
    await waitFor(p.page, () => window.taken.status?.state === "animating" && window.taken.status.drawing === "worker");
    assert.equal((await stateOf(p.page)).seed, 9);
    await waitForWorkers(p.page, 1);
    assert.deepEqual(p.errors, []);
  });
});

// The main thread's busy time over `ms`, from Chromium's trace.
async function mainThreadBusy(page, ms) {
  await h.browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
  await page.waitForTimeout(ms);
  const events = JSON.parse((await h.browser.stopTracing()).toString()).traceEvents;
  const main = new Set(events.filter((e) => e.name === "thread_name" && e.args.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  return events.filter((e) => e.name === "RunTask" && e.ph === "X" && main.has(`${e.pid}:${e.tid}`))
               .reduce((sum, e) => sum + (e.tdur ?? e.dur) / 1000, 0);
}

// However soon after insertion an element is removed, nothing of it runs:
// no main-thread drawing (which took half of every frame) and no worker.
for (const when of ["in the task that added them", "a display frame later", "30 ms later", "after their first pictures"]) {
  test(`20 elements removed ${when}: the main thread stays idle and no worker is left`, async () => {
    const url = h.embedPage("twenty.html", "");
    await h.withPage(url, { width: 700, height: 1000 }, async (p) => {
      await p.page.evaluate(async (w) => {
        const made = [];
        for (let i = 0; i < 20; ++i) {
          const e = document.createElement("quad-web");
          e.setAttribute("seed", String(i));
          e.style.width = "32px";
          e.style.height = "24px";
          document.body.append(e);
          made.push(e);
        }
        if (w.startsWith("a display")) await new Promise(requestAnimationFrame);
        if (w.startsWith("30")) await new Promise((r) => setTimeout(r, 30));
        if (w.startsWith("after")) {
          await new Promise((r) => {
            const timer = setInterval(() => {
              if (made.every((e) => e.status && e.status.frames > 0)) r(clearInterval(timer));
            }, 5);
          });
        }
        made.forEach((e) => e.remove());
      }, when);
      await p.page.waitForTimeout(300);
      const busy = await mainThreadBusy(p.page, 2000);
      assert.ok(busy < 200, `the main thread was busy ${busy.toFixed(0)} ms of 2000 after the removal`);
      await waitForWorkers(p.page, 0);
      assert.deepEqual(p.errors, []);
    });
  });
}

test("seed and frames are observed: a change starts the run again with them; a bad one is the error, in the box; a good one again runs", async () => {
  const url = h.embedPage("observe.html", '<quad-web seed="1" frames="300"></quad-web>');
  await h.withPage(url, { width: 700, height: 1000 }, async (p) => {
    const held = (seed, frames) => waitFor(p.page, ([s, f]) => {
      const st = document.querySelector("quad-web").status;
      return st && st.state === "held" && st.seed === s && st.frames === f;
    }, [seed, frames]);
    await held(1, 300);
    await p.page.evaluate(() => document.querySelector("quad-web").setAttribute("seed", "2"));
    await held(2, 300);
    await assertElementShows(p.page, "quad-web", 2, 300);
    await p.page.evaluate(() => document.querySelector("quad-web").setAttribute("frames", "500"));
    await held(2, 500);
    await assertElementShows(p.page, "quad-web", 2, 500);
    await p.page.evaluate(() => document.querySelector("quad-web").setAttribute("seed", "x"));
    await waitFor(p.page, () => document.querySelector("quad-web").status.state === "error");
    assert.equal(await p.page.evaluate(() => document.querySelector("quad-web").shadowRoot.querySelector("p:not([hidden])")?.textContent),
                 "quadweb: seed needs a whole number from 0 to 65535, or random, not 'x'");
    await p.page.evaluate(() => document.querySelector("quad-web").setAttribute("seed", "3"));
    await held(3, 500);
    await assertElementShows(p.page, "quad-web", 3, 500);
    await waitForWorkers(p.page, 1);
    assert.deepEqual(p.errors, []);
  });
});

test("fps is observed: a change re-paces the same run, not a fresh one", async () => {
  const url = h.embedPage("pace.html", '<quad-web seed="4" fps="20"></quad-web>');
  await h.withPage(url, { width: 700, height: 1000 }, async (p) => {
    await waitFor(p.page, () => document.querySelector("quad-web").status.frames >= 5);
    const before = await p.page.evaluate(() => {
      const e = document.querySelector("quad-web");
      window.first = e.status;
      e.setAttribute("fps", "1000");
      return e.status.frames;
    });
    await waitFor(p.page, (n) => document.querySelector("quad-web").status.frames >= n + 200, before);
    assert.ok(await p.page.evaluate(() => document.querySelector("quad-web").status === window.first), "the same run");
    await p.page.evaluate(() => document.querySelector("quad-web").setAttribute("fps", "1"));
    await p.page.waitForTimeout(300);
    const slow = (await stateOf(p.page)).frames;
    await p.page.waitForTimeout(1500);
    assert.ok((await stateOf(p.page)).frames - slow <= 3, "one frame a second");
    assert.equal((await stateOf(p.page)).seed, 4);
    assert.deepEqual(p.errors, []);
  });
});

test("quadweb-change is told when the state or the seed changes, not with every picture; status.frames is current", async () => {
  const url = h.embedPage("change.html", '<quad-web seed="7" fps="30"></quad-web><quad-web seed="9" frames="3000"></quad-web>' +
                          '<script>window.told = [[], []]; document.querySelectorAll("quad-web").forEach((e, i) => ' +
                          'e.addEventListener("quadweb-change", (event) => window.told[i].push(`${event.detail.state} ${event.detail.seed}`)));</script>');
  await h.withPage(url, { width: 700, height: 1100 }, async (p) => {
    await waitFor(p.page, () => document.querySelectorAll("quad-web")[1].status.state === "held");
    const first = (await stateOf(p.page)).frames;
    await p.page.waitForTimeout(2000);
    const later = (await stateOf(p.page)).frames;
    assert.ok(later > first + 30, `frames ${first} then ${later}`);
    assert.deepEqual(await p.page.evaluate(() => window.told), [["animating 7"], ["animating 9", "held 9"]]);
    await p.page.evaluate(() => document.querySelectorAll("quad-web")[1].setAttribute("seed", "10"));
    await waitFor(p.page, () => document.querySelectorAll("quad-web")[1].status.seed === 10 && document.querySelectorAll("quad-web")[1].status.state === "held");
    assert.deepEqual((await p.page.evaluate(() => window.told))[1], ["animating 9", "held 9", "animating 10", "held 10"]);
  });
});

// Attributes by the page's own rules: each bad one is the error state, its
// line shown in the element's box instead of a picture.
const SEED_WORDS = "seed needs a whole number from 0 to 65535, or random";
const FRAMES_WORDS = "frames needs a whole number from 0 to 9007199254740991";
const FPS_WORDS = "fps needs a whole number from 1 to 1000000";
const BAD_ATTRIBUTES = [
  ["seed", "0x10", SEED_WORDS], ["seed", "  7  ", SEED_WORDS], ["seed", "", SEED_WORDS], ["seed", "1e9", SEED_WORDS],
  ["seed", "-1", SEED_WORDS], ["seed", "1.5", SEED_WORDS], ["seed", "abc", SEED_WORDS], ["seed", "65536", SEED_WORDS],
  ["seed", "Infinity", SEED_WORDS], ["frames", "1e2", FRAMES_WORDS], ["frames", "", FRAMES_WORDS], ["frames", "-5", FRAMES_WORDS],
  ["frames", "9007199254740992", FRAMES_WORDS],
  ["fps", "0", FPS_WORDS], ["fps", "2.5", FPS_WORDS], ["fit", "cover", "fit needs blocks or fill"],
];
test("a bad attribute is the error state with the page's line, shown in the element's box", async () => {
  const body = BAD_ATTRIBUTES.map(([name, value]) => `<quad-web style="width:320px;height:240px" ${name}="${value}"></quad-web>`).join("");
  await h.withPage(h.embedPage("bad.html", body), { width: 700, height: 1000 }, async (p) => {
    const shown = await p.page.evaluate(() => [...document.querySelectorAll("quad-web")].map((e) => {
      const line = e.shadowRoot.querySelector("p");
      const box = line.getBoundingClientRect();
      const host = e.getBoundingClientRect();
      const inside = box.width > 0 && box.left >= host.left && box.right <= host.right && box.top >= host.top && box.bottom <= host.bottom;
      return [e.status.state, e.status.message, line.textContent, inside, [...e.shadowRoot.querySelectorAll("canvas")].every((c) => c.hidden)];
    }));
    BAD_ATTRIBUTES.forEach(([name, value, words], i) => {
      const message = `quadweb: ${words}, not '${value}'`;
      assert.deepEqual(shown[i], ["error", message, message, true, true], `${name}="${value}"`);
    });
    assert.deepEqual(p.errors, []);
  });
});

// QuadWeb.start's misuses throw at once, with a clear line.
const MISUSES = [
  ["{ seed: '7' }", "quadweb: seed needs a whole number from 0 to 65535, or random, not the string '7'"],
  ["{ seed: 7.5 }", "quadweb: seed needs a whole number from 0 to 65535, or random, not 7.5"],
  ["{ seed: 65536 }", "quadweb: seed needs a whole number from 0 to 65535, or random, not 65536"],
  ["{ frames: -1 }", "quadweb: frames needs a whole number from 0 to 9007199254740991, not -1"],
  ["{ frames: '100' }", "quadweb: frames needs a whole number from 0 to 9007199254740991, not the string '100'"],
  ["{ fps: 0 }", "quadweb: fps needs a whole number from 1 to 1000000, not 0"],
  ["{ fps: Infinity }", "quadweb: fps needs a whole number from 1 to 1000000, not Infinity"],
  ["{ sed: 4 }", /^quadweb: unknown option 'sed' \(QuadWeb\.start takes seed, frames, fps, /],
  ["{ onchange: 'x' }", "quadweb: onchange is a function"],
  ["{ fit: 'cover' }", "quadweb: fit is blocks or fill, not 'cover'"],
  ["7", "quadweb: QuadWeb.start's options are an object"],
];
test("QuadWeb.start: a bad value, an unknown option, a non-canvas or a canvas in use throws at once", async () => {
  const url = h.embedPage("misuse.html", '<canvas id="one"></canvas><canvas id="two"></canvas><div id="div"></div>');
  await h.withPage(url, async (p) => {
    const attempt = (code) => p.page.evaluate((c) => {
      try {
        // eslint-disable-next-line no-new-func
        return new Function(c)() && "no exception";
      } catch (e) {
        return `${e.name}: ${e.message}`;
      }
    }, code);
    for (const [options, message] of MISUSES) {
      const got = await attempt(`return QuadWeb.start(document.createElement("canvas"), ${options});`);
      if (typeof message === "string") assert.equal(got, `TypeError: ${message}`, options);
      else assert.match(got, new RegExp(`^TypeError: ${message.source.slice(1)}`), options);
    }
    assert.equal(await attempt("return QuadWeb.start(document.getElementById('div'));"), "TypeError: quadweb: QuadWeb.start needs a <canvas> element");
    // A canvas handed to a worker is spent; one drawn on the main thread is free once stopped.
    assert.equal(await attempt("window.a = QuadWeb.start(document.getElementById('one'), { seed: 1 }); return QuadWeb.start(document.getElementById('one'));"),
                 "TypeError: quadweb: this canvas was handed to a drawing worker, and cannot be drawn on again (give another canvas)");
    assert.equal(await attempt("window.b = QuadWeb.start(document.getElementById('two'), { seed: 2, worker: false }); return QuadWeb.start(document.getElementById('two'));"),
                 "TypeError: quadweb: this canvas has an animation (stop it first, or give another canvas)");
    assert.equal(await attempt("window.b.stop(); window.c = QuadWeb.start(document.getElementById('two'), { seed: 3, frames: 50, worker: false }); return true;"), "no exception");
    await waitFor(p.page, () => window.a.status.state === "animating" && window.c.status.state === "held" && window.c.status.seed === 3);
    assert.equal(await attempt("window.a.again(1.5);"), "TypeError: quadweb: seed needs a whole number from 0 to 65535, or random, not 1.5");
    // Two saves at once are two files; a stopped animation saves nothing, and says so at once.
    assert.deepEqual(await p.page.evaluate(() => Promise.all([window.c.save(), window.c.save()])), ["quadweb-seed3-50.png", "quadweb-seed3-50.png"]);
    // A stopped animation saves nothing, and says so at once.
    assert.equal(await p.page.evaluate(() => { window.a.stop(); return window.a.save(); }), null);
    assert.deepEqual(p.errors, []);
  });
});

// The policies a page may set: where a Blob worker is refused, both draw on
// the main thread; where WebAssembly is, both reach "error" with a line (the
// element's in its box); where inline style is, the element keeps its own.
for (const [policy, drawing] of [
  ["script-src 'self' 'wasm-unsafe-eval'", "main thread"],
  ["worker-src 'none'", "main thread"],
  ["script-src 'self'", null],
  ["style-src 'self'", "worker"],
]) {
  test(`under "${policy}", <quad-web> and QuadWeb.start ${drawing ? `draw exactly (${drawing})` : 'reach "error" with a line'}`, async () => {
    const name = `csp-${policy.replace(/\W+/g, "-")}`;
    h.writeFile(`${name}.css`, "body{margin:0}quad-web{width:640px}#mine{display:block;width:640px;height:480px}");
    h.writeFile(`${name}.js`, "addEventListener('load', () => { window.mine = QuadWeb.start(document.getElementById('mine'), { seed: 11, frames: 500 }); });");
    h.writeFile(`${name}.html`, `<!DOCTYPE html><html><head><meta charset="utf-8">` +
                `<meta http-equiv="Content-Security-Policy" content="${policy}"><link rel="stylesheet" href="/test/${name}.css"></head>` +
                `<body><quad-web seed="10" frames="400"></quad-web><canvas id="mine"></canvas>` +
                `<script src="/quadweb.js"></script><script src="/test/${name}.js"></script></body></html>`);
    await h.withPage(`${h.siteUrl}test/${name}.html`, { width: 700, height: 1000 }, async (p) => {
      const settled = drawing ? "held" : "error";
      await waitFor(p.page, (s) => document.querySelector("quad-web").status?.state === s && window.mine?.status.state === s, settled);
      const [mine, theirs] = [await p.page.evaluate(() => window.mine.status), await stateOf(p.page)];
      if (drawing) {
        assert.deepEqual([theirs.drawing, mine.drawing].map((d) => (d === "worker" ? "worker" : "main thread")), [drawing, drawing]);
        await assertElementShows(p.page, "quad-web", 10, 400, "the element");
        await assertElementShows(p.page, "#mine", 11, 500, "QuadWeb.start's canvas");
      } else {
        for (const s of [mine, theirs]) assert.match(s.message, /^quadweb: .*WebAssembly/);
        assert.equal(await p.page.evaluate(() => document.querySelector("quad-web").shadowRoot.querySelector("p").textContent), theirs.message);
        assert.ok(await p.page.locator("quad-web").evaluate((e) => e.shadowRoot.querySelector("p").checkVisibility()));
      }
      assert.deepEqual(p.errors, []);
    });
  });
}

test("with reduced motion asked for, every element shows its finished picture at once, unless it has the motion attribute", async () => {
  const url = h.embedPage("reduced.html", '<quad-web id="r" seed="2" fps="30"></quad-web><quad-web id="f" seed="3" frames="700" fps="30"></quad-web>' +
                          '<quad-web id="m" seed="4" fps="30" motion></quad-web><canvas id="mine" style="width:640px;height:480px;display:block"></canvas>' +
                          '<script>addEventListener("load", () => { window.mine = QuadWeb.start(document.getElementById("mine"), { seed: 5, fps: 30 }); });</script>');
  await h.withPage(url, { width: 700, height: 2100, reducedMotion: "reduce" }, async (p) => {
    await waitFor(p.page, () => document.querySelector("quad-web").status?.state === "held" && document.getElementById("f").status?.state === "held" &&
                                window.mine?.status.state === "held" && document.getElementById("m").status?.frames > 0);
    await assertElementShows(p.page, "#r", 2, 300);
    await assertElementShows(p.page, "#f", 3, 700);
    await assertElementShows(p.page, "#mine", 5, 300);
    assert.equal((await stateOf(p.page)).reducedMotion, true);
    const moving = await stateOf(p.page, "#m");
    assert.deepEqual([moving.state, moving.reducedMotion], ["animating", false]);
  });
});

test("fit=\"fill\": an 884 x 663 element at device scale 1 is filled at 4:3, nearest neighbour; fit=\"blocks\" then centres whole blocks", async () => {
  const url = h.embedPage("fit.html", '<quad-web seed="1" frames="400" fit="fill" style="width:884px;height:663px"></quad-web>');
  await h.withPage(url, { width: 900, height: 700 }, async (p) => {
    await waitFor(p.page, () => document.querySelector("quad-web").status?.state === "held" && document.querySelector("quad-web").status.screen);
    const shot = await h.shoot(p.page.locator("quad-web"));
    assert.deepEqual([shot.width, shot.height], [884, 663]);
    assertFills(shot, h.linuxPicture(1, 400), 884, 663);
    await p.page.evaluate(() => document.querySelector("quad-web").setAttribute("fit", "blocks"));
    await p.page.waitForTimeout(300);
    const blocks = await h.shoot(p.page.locator("quad-web"));
    const middle = new Uint8Array(WIDTH * HEIGHT * 4);
    for (let y = 0; y < HEIGHT; ++y) middle.set(blocks.rgba.subarray(((y + 91) * 884 + 122) * 4, ((y + 91) * 884 + 122 + WIDTH) * 4), y * WIDTH * 4);
    assert.equal(firstDifference(middle, h.linuxPicture(1, 400), WIDTH), null);
    assert.deepEqual([...blocks.rgba.subarray(0, 4), ...blocks.rgba.subarray((90 * 884 + 121) * 4, (90 * 884 + 122) * 4)], [0, 0, 0, 255, 0, 0, 0, 255]);
  });
});

test("each animation is a picture to assistive technology, named by its seed and where it stands, renamed with the state only", async () => {
  const url = h.embedPage("named.html", '<quad-web seed="1" frames="300"></quad-web><quad-web seed="2" frames="1200"></quad-web>' +
                          '<quad-web seed="3"></quad-web><canvas id="mine" style="width:320px;height:240px;display:block"></canvas>' +
                          '<script>addEventListener("load", () => { window.mine = QuadWeb.start(document.getElementById("mine"), { seed: 4, fps: 60 });' +
                          ' window.names = []; new MutationObserver(() => names.push(mine.status.state)).observe(document.getElementById("mine"), { attributeFilter: ["aria-label"] }); });</script>');
  await h.withPage(url, { width: 700, height: 1800 }, async (p) => {
    await waitFor(p.page, () => [...document.querySelectorAll("quad-web")].every((e) => e.status?.state === (e.hasAttribute("frames") ? "held" : "animating")));
    await p.page.waitForTimeout(1000);
    const cdp = await p.context.newCDPSession(p.page);
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    const images = nodes.filter((n) => n.role?.value === "image").map((n) => n.name?.value).sort();
    assert.deepEqual(images, ["quadweb: seed 1, 300 frames, held", "quadweb: seed 2, 1,200 frames, held", "quadweb: seed 3, animating",
                              "quadweb: seed 4, animating"]);
    assert.ok((await p.page.evaluate(() => window.names.length)) <= 2, "named again with the state, not each picture");
  });
});

test("pause() and resume() (the paused attribute) stop and go on; an element out of view draws nothing, then keeps its pace", async () => {
  const url = h.embedPage("pause.html", '<quad-web seed="5"></quad-web><div style="height:3000px"></div><quad-web id="far" seed="6" fps="50"></quad-web>');
  await h.withPage(url, { width: 700, height: 700 }, async (p) => {
    await waitFor(p.page, () => document.querySelector("quad-web").status?.frames > 0);
    await p.page.evaluate(() => document.querySelector("quad-web").pause());
    assert.equal(await p.page.evaluate(() => document.querySelector("quad-web").hasAttribute("paused") && document.querySelector("quad-web").status.paused), true);
    await p.page.waitForTimeout(300);
    const paused = (await stateOf(p.page)).frames;
    await p.page.waitForTimeout(700);
    assert.equal((await stateOf(p.page)).frames, paused, "no frames while paused");
    await p.page.evaluate(() => document.querySelector("quad-web").resume());
    await waitFor(p.page, (n) => document.querySelector("quad-web").status.frames > n, paused);
    const far = await stateOf(p.page, "#far");
    assert.ok(far.frames <= 5, `${far.frames} frames drawn out of view`);
    await p.page.evaluate(() => document.getElementById("far").scrollIntoView());
    await waitFor(p.page, () => document.getElementById("far").status.frames > 5);
    const shown = (await stateOf(p.page, "#far")).frames;
    await p.page.waitForTimeout(200);
    const more = (await stateOf(p.page, "#far")).frames - shown;
    assert.ok(more <= 10 + 3, `${more} frames within 200 ms at 50 a second`);
    assert.deepEqual(p.errors, []);
  });
});
