// quadweb in a web page: loads the WebAssembly module, drives its frame loop
// from requestAnimationFrame, shows the picture on a canvas and feeds it the
// keyboard. No framework; the page's state is readable as window.quadweb.
"use strict";

(() => {
  const WIDTH = 640;
  const HEIGHT = 480;

  // The module's run states (quadweb_start and quadweb_run return them).
  const RUN_ANIMATING = 1;
  const RUN_KEY = 2;
  const RUN_FRAME_LIMIT = 3;

  // Unpaced, drawing takes at most this share of each display frame, so the
  // page stays responsive; the display frame's length is measured.
  const DRAW_SHARE = 0.5;
  const DISPLAY_FRAME_MS = { initial: 1000 / 60, least: 4, most: 50 };
  // Each call into the module is sized to take about this long, so the
  // budget is checked often without a clock read per frame.
  const CALL_MS = 1;
  const MAX_CALL_FRAMES = 1 << 20;

  // A tap ends the run like the Escape key.
  const KEY_ESCAPE = 0x011b;
  // A key that has no scan code of its own: an extended key without a character.
  const KEY_OTHER = 0xff00;

  const status = {
    state: "loading", // loading, animating, held, ended, error
    frames: 0,
    message: "",
    started: 0, // performance.now() when the run started
    stopped: 0, // and when it stopped animating
  };
  window.quadweb = status;

  const canvas = document.getElementById("screen");
  const messageLine = document.getElementById("message");

  function showMessage(text) {
    status.message = text;
    messageLine.textContent = text;
    messageLine.hidden = false;
  }

  // A page that cannot run says why in one line, instead of staying blank.
  function fail(text) {
    status.state = "error";
    document.body.classList.remove("animating");
    canvas.hidden = true;
    messageLine.classList.add("error");
    showMessage(text);
  }

  // The URL's parameters, checked the way the program's options are.
  function parseParameters(search) {
    const limits = {
      seed: { least: 0, most: 65535, words: "a whole number from 0 to 65535" },
      frames: { least: 0, most: Number.MAX_SAFE_INTEGER, words: "a whole number of 0 or more" },
      fps: { least: 1, most: 1000000, words: "a whole number from 1 to 1000000" },
    };
    const settings = { seed: -1, frames: -1, fps: 0 };
    for (const [name, value] of new URLSearchParams(search)) {
      const limit = limits[name];
      if (limit === undefined) {
        throw new Error(`unknown parameter '${name}' (the page takes seed, frames and fps)`);
      }
      const n = /^[0-9]+$/.test(value) ? Number(value) : NaN;
      if (!(n >= limit.least && n <= limit.most)) {
        throw new Error(`${name} needs ${limit.words}, not '${value}'`);
      }
      settings[name] = n;
    }
    return settings;
  }

  // PC scan codes (set 1) of the keys a browser names by KeyboardEvent.code.
  const SCAN_CODES = (() => {
    const codes = {
      Escape: 0x01, Minus: 0x0c, Equal: 0x0d, Backspace: 0x0e, Tab: 0x0f,
      BracketLeft: 0x1a, BracketRight: 0x1b, Enter: 0x1c, Semicolon: 0x27, Quote: 0x28,
      Backquote: 0x29, Backslash: 0x2b, Comma: 0x33, Period: 0x34, Slash: 0x35,
      NumpadMultiply: 0x37, Space: 0x39, Home: 0x47, ArrowUp: 0x48, PageUp: 0x49,
      NumpadSubtract: 0x4a, ArrowLeft: 0x4b, ArrowRight: 0x4d, NumpadAdd: 0x4e, End: 0x4f,
      ArrowDown: 0x50, PageDown: 0x51, Insert: 0x52, Delete: 0x53, NumpadEnter: 0x1c,
      F11: 0x57, F12: 0x58,
    };
    "1234567890".split("").forEach((d, i) => { codes["Digit" + d] = 0x02 + i; });
    ["QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"].forEach((row, r) => {
      const first = [0x10, 0x1e, 0x2c][r];
      row.split("").forEach((c, i) => { codes["Key" + c] = first + i; });
    });
    for (let i = 1; i <= 10; ++i) codes["F" + i] = 0x3a + i;
    return codes;
  })();

  const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock",
                                 "NumLock", "ScrollLock", "OS", "Fn", "Hyper", "Super"]);

  // A keystroke's 16-bit code, as the BIOS gives it: scan code high,
  // character low (control characters for Ctrl with a letter); never 0.
  function keyCode(event) {
    const scan = SCAN_CODES[event.code] || 0;
    let ch = 0;
    if (event.key.length === 1 && event.key.charCodeAt(0) < 0x80) {
      ch = event.key.charCodeAt(0);
      if (event.ctrlKey && /^[a-z]$/i.test(event.key)) ch = event.key.toUpperCase().charCodeAt(0) - 0x40;
    } else if (event.key === "Escape") {
      ch = 0x1b;
    } else if (event.key === "Enter") {
      ch = 0x0d;
    } else if (event.key === "Backspace") {
      ch = 0x08;
    } else if (event.key === "Tab") {
      ch = 0x09;
    }
    const code = (scan << 8) | ch;
    return code !== 0 ? code : KEY_OTHER;
  }

  // The screen is a canvas over the whole window with one canvas pixel to
  // each device pixel; the page scales the picture into it itself, at the
  // largest whole number of device pixels per picture pixel that fits,
  // centred on whole device pixels, black around it, so every picture pixel
  // is a clean block at any device scale (125 %, 150 %, ...). A window smaller
  // than the picture gets it scaled down, smoothed, to fit with its 4:3 shape.
  const screen = canvas.getContext("2d", { alpha: false });
  const picture = document.createElement("canvas");
  picture.width = WIDTH;
  picture.height = HEIGHT;
  const pictureContext = picture.getContext("2d", { alpha: false });
  let place = null; // where the picture goes on the screen, in device pixels

  function layOut(across, down) {
    if (across < 1 || down < 1) return;
    canvas.width = across;
    canvas.height = down;
    let scale = Math.floor(Math.min(across / WIDTH, down / HEIGHT));
    if (scale < 1) scale = Math.min(across / WIDTH, down / HEIGHT);
    const width = Math.round(WIDTH * scale);
    const height = Math.round(HEIGHT * scale);
    place = { left: Math.floor((across - width) / 2), top: Math.floor((down - height) / 2), width, height };
    screen.fillStyle = "#000";
    screen.fillRect(0, 0, across, down);
    screen.imageSmoothingEnabled = scale < 1;
    screen.drawImage(picture, place.left, place.top, place.width, place.height);
  }

  // The canvas's size in device pixels: its size times the device pixel
  // ratio, or exactly as the browser counts them where it says and agrees
  // (under device emulation it reports the unscaled size).
  function watchSize() {
    let device = null;
    const update = () => {
      const ratio = window.devicePixelRatio || 1;
      let across = Math.round(canvas.clientWidth * ratio);
      let down = Math.round(canvas.clientHeight * ratio);
      if (device !== null && Math.abs(device.across - across) <= 1 && Math.abs(device.down - down) <= 1) {
        ({ across, down } = device);
      }
      if (place === null || across !== canvas.width || down !== canvas.height) layOut(across, down);
    };
    window.addEventListener("resize", update);
    if (typeof ResizeObserver !== "undefined") {
      new ResizeObserver((entries) => {
        const box = entries[0].devicePixelContentBoxSize;
        device = box && box[0] ? { across: box[0].inlineSize, down: box[0].blockSize } : null;
        update();
      }).observe(canvas);
    }
    update();
  }

  async function loadModule(imports) {
    if (typeof QUADWEB_WASM_BASE64 !== "undefined") {
      const text = atob(QUADWEB_WASM_BASE64);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
      return (await WebAssembly.instantiate(bytes, imports)).instance;
    }
    let response;
    try {
      response = await fetch("quadweb.wasm");
      if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
    } catch (e) {
      throw new Error(`cannot load quadweb.wasm (${e.message}); from a disk, open the ` +
                      "single-file quadweb.html instead");
    }
    return (await WebAssembly.instantiate(await response.arrayBuffer(), imports)).instance;
  }

  async function start() {
    let settings;
    try {
      settings = parseParameters(window.location.search);
    } catch (e) {
      fail(`quadweb: ${e.message}`);
      return;
    }

    let failure = null;
    const imports = {
      quadweb: {
        now: () => performance.now(),
        fail: (text, length) => {
          failure = new TextDecoder().decode(new Uint8Array(module.exports.memory.buffer, text, length));
        },
      },
    };
    let module;
    try {
      module = await loadModule(imports);
    } catch (e) {
      fail(`quadweb: ${e.message}`);
      return;
    }
    const wasm = module.exports;
    wasm._initialize();

    let image = null;
    function show() {
      // The module's memory never grows, but a fresh view is cheap insurance.
      if (image === null || image.data.buffer !== wasm.memory.buffer) {
        const bytes = new Uint8ClampedArray(wasm.memory.buffer, wasm.quadweb_picture(), WIDTH * HEIGHT * 4);
        image = new ImageData(bytes, WIDTH, HEIGHT);
      }
      pictureContext.putImageData(image, 0, 0);
      if (place !== null) screen.drawImage(picture, place.left, place.top, place.width, place.height);
    }

    // Calls into the module; a failure inside it (its trap) ends the page's run.
    function call(f, ...args) {
      try {
        return f(...args);
      } catch (e) {
        fail(failure !== null ? failure.trim() : `quadweb: ${e.message}`);
        return 0;
      }
    }

    function end() {
      if (status.state === "ended" || status.state === "error") return;
      status.state = "ended";
      document.body.classList.remove("animating");
      showMessage(`Stopped after ${status.frames} frames. Reload the page to start again.`);
    }

    function key(code) {
      if (status.state === "animating") {
        call(wasm.quadweb_key, code);
      } else if (status.state === "held") {
        end();
      }
    }

    window.addEventListener("keydown", (event) => {
      if (MODIFIER_KEYS.has(event.key)) return;
      // Browser shortcuts keep working; any other key is the animation's.
      if (!event.ctrlKey && !event.metaKey && !event.altKey && !/^F[0-9]+$/.test(event.key)) {
        event.preventDefault();
      }
      key(keyCode(event));
    });
    window.addEventListener("pointerdown", () => key(KEY_ESCAPE));
    watchSize();

    let state = call(wasm.quadweb_start, settings.seed, settings.frames);
    if (status.state === "error") return;
    const started = performance.now();
    status.started = started;
    status.state = "animating";
    document.body.classList.add("animating");
    show();

    let displayFrame = DISPLAY_FRAME_MS.initial;
    let lastTick = null;
    let callFrames = 64;

    function tick(now) {
      if (lastTick !== null) {
        const measured = Math.min(DISPLAY_FRAME_MS.most, Math.max(DISPLAY_FRAME_MS.least, now - lastTick));
        displayFrame += (measured - displayFrame) / 8;
      }
      lastTick = now;
      const budgetEnd = performance.now() + displayFrame * DRAW_SHARE;
      // Paced: frame k is due k / fps seconds after the start.
      const due = settings.fps > 0 ? Math.floor(((now - started) * settings.fps) / 1000) + 1 : Infinity;
      for (;;) {
        const wanted = Math.min(callFrames, due - wasm.quadweb_frames());
        if (wanted <= 0) break;
        const before = performance.now();
        state = call(wasm.quadweb_run, wanted);
        const after = performance.now();
        if (status.state === "error") return;
        if (state !== RUN_ANIMATING) break;
        if (wanted === callFrames) {
          const perFrame = Math.max(after - before, 0.01) / wanted;
          callFrames = Math.max(1, Math.min(MAX_CALL_FRAMES, Math.round(CALL_MS / perFrame)));
        }
        if (after >= budgetEnd) break;
      }
      status.frames = wasm.quadweb_frames();
      show();
      if (state !== RUN_ANIMATING) status.stopped = performance.now();
      if (state === RUN_ANIMATING) {
        requestAnimationFrame(tick);
      } else if (state === RUN_FRAME_LIMIT) {
        status.state = "held";
        document.body.classList.remove("animating");
      } else if (state === RUN_KEY) {
        end();
      }
    }
    requestAnimationFrame(tick);
  }

  start();
})();
