// The web build's module outside a browser: instantiated with the page's two
// imports, driven through its exports as the page drives it.
import { readFileSync } from "node:fs";

export const WIDTH = 640;
export const HEIGHT = 480;
export const RUN = { animating: 1, key: 2, frameLimit: 3 };

export function loadModule(path) {
  const compiled = new WebAssembly.Module(readFileSync(path));
  const failures = [];
  let memory = null;
  const instance = new WebAssembly.Instance(compiled, {
    quadweb: {
      now: () => performance.now(),
      fail: (text, length, status) => {
        failures.push({ text: Buffer.from(memory.buffer, text, length).toString("latin1"), status });
      },
    },
  });
  const e = instance.exports;
  memory = e.memory;
  e._initialize();
  return {
    imports: WebAssembly.Module.imports(compiled),
    exports: e,
    failures,
    // The picture as the page would show it now.
    picture() {
      e.quadweb_present();
      return new Uint8Array(e.memory.buffer, e.quadweb_picture(), WIDTH * HEIGHT * 4);
    },
    // Runs to the end, `chunk` frames a call, the way the page does.
    runToEnd(chunk = 4096) {
      let state = RUN.animating;
      while (state === RUN.animating) state = e.quadweb_run(chunk);
      return state;
    },
  };
}

// The first pixel where two RGBA pictures differ, or null.
export function firstDifference(a, b, width) {
  if (a.length !== b.length) return `sizes differ: ${a.length} and ${b.length} bytes`;
  for (let i = 0; i < a.length; i += 4) {
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) {
      const p = i / 4;
      return `pixel (${p % width}, ${Math.floor(p / width)}) is ${[...a.subarray(i, i + 4)]}, ` +
             `expected ${[...b.subarray(i, i + 4)]}`;
    }
  }
  return null;
}
