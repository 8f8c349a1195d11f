// quadweb in a web page. The WebAssembly module draws in a worker of its
// own onto the canvas (an OffscreenCanvas handed to the worker), so its
// frame loop runs all the time and the page's main thread stays free; where
// a browser cannot do that, the same drawing runs on the main thread in half
// of each display frame. The page itself reads its address's parameters and
// says what happened in one line; other pages take the animation as
// QuadWeb.start(canvas, options) or as a <quad-web> element. No framework.
"use strict";

(() => {
  // A finished picture of this many frames, instead of motion, for a reader
  // whose system asks for reduced motion: the web as it stands after about
  // ten seconds at the screensaver's pace.
  const REDUCED_MOTION_FRAMES = 300;
  // Clicks closer together than this are a double-click, not a fresh web.
  const DOUBLE_CLICK_MS = 300;

  // --- The drawing, in a worker or on the main thread ----------------------
  // quadwebEngine runs where the picture is drawn. It is written out as
  // text into the worker, so it uses nothing from around it. `post` sends a
  // message to the page; the returned function takes the page's messages:
  //   {type: "load", bytes}                 compile the module
  //   {type: "start", canvas?, seed, frames, fps, started?, across, down,
  //    ratio, timeOrigin}                   a fresh run (started: its start
  //                                         on the page's clock)
  //   {type: "size", across, down, ratio}   the canvas's size in device pixels
  //   {type: "key", code} / {type: "tap"}   a keystroke for the run
  //   {type: "visible", visible}            the page shown or hidden
  //   {type: "save"}                        the picture as a PNG file
  //   {type: "halt"}                        no more drawing (another took over)
  // and it answers {type: "state", ...} after each picture shown,
  // {type: "png", bytes, seed, frames} and {type: "error", message}.
  function quadwebEngine(post, inWorker) {
    const W = 640;
    const H = 480;
    // In a worker: frames are drawn for this long between looks at the
    // worker's messages and display frames.
    const SLICE_MS = 4;
    // On the main thread: drawing takes at most this share of each display
    // frame (measured), so the page stays responsive.
    const DRAW_SHARE = 0.5;
    const DISPLAY_FRAME = { initial: 1000 / 60, least: 4, most: 50 };
    // Each call into the module is sized to take about this long, so the
    // time is checked often without a clock read a frame.
    const CALL_MS = 0.5;
    const MAX_CALL_FRAMES = 1 << 20;

    let compiled = null;
    let wasm = null;
    let failure = null;
    // The canvas shown, and its 2D context.
    let screen = null;
    let screenContext = null;
    // The 640 x 480 picture, put there before scaling.
    let picture = null;
    let pictureContext = null;
    let image = null;
    // Where the picture lies on the screen, in device pixels.
    let place = null;
    let run = null;
    let hidden = false;
    // From this clock to the page's.
    let timeOffset = 0;
    let sliceQueued = false;
    let timer = null;
    let frameAsked = false;
    let callFrames = 64;
    let displayFrame = DISPLAY_FRAME.initial;
    let lastTick = null;

    const now = () => performance.now() + timeOffset;
    const channel = inWorker ? new MessageChannel() : null;
    if (channel) {
      channel.port1.onmessage = () => {
        sliceQueued = false;
        slice();
      };
    }
    const nextFrame = typeof requestAnimationFrame === "function"
      ? (f) => requestAnimationFrame(f)
      : (f) => setTimeout(() => f(performance.now()), 16);

    function report(extra) {
      if (run === null) return;
      post(Object.assign({
        type: "state", state: run.state, frames: wasm.quadweb_frames(), seed: run.seed,
        started: run.started, stopped: run.stopped, firstPicture: run.firstPicture,
        presents: run.presents, screen: screen ? { across: screen.width, down: screen.height } : null,
      }, extra));
    }

    function fail(text) {
      if (run !== null) run.state = "error";
      post({ type: "error", message: text });
    }

    // A call into the module; its trap (a failure inside) ends the run.
    function call(f, ...args) {
      try {
        return f(...args);
      } catch (e) {
        fail(failure !== null ? failure.trim() : `quadweb: ${e.message}`);
        return 0;
      }
    }

    // The largest whole number of device pixels per picture pixel that fits,
    // centred on whole device pixels; at two device pixels or more to the
    // CSS pixel, where a block is too small to see, any scale that fills the
    // screen at 4:3. A screen smaller than the picture gets it smoothed.
    function layOut(across, down, ratio) {
      if (screen === null || across < 1 || down < 1) return;
      screen.width = across;
      screen.height = down;
      const fit = Math.min(across / W, down / H);
      let scale = ratio >= 2 ? fit : Math.floor(fit);
      if (scale < 1) scale = fit;
      const width = Math.round(W * scale);
      const height = Math.round(H * scale);
      place = { left: Math.floor((across - width) / 2), top: Math.floor((down - height) / 2), width, height };
      // (A canvas given a size is cleared, and without alpha that is black.)
      screenContext.imageSmoothingEnabled = scale < 1;
      if (wasm !== null) drawScreen();
    }

    function drawScreen() {
      if (place !== null) screenContext.drawImage(picture, place.left, place.top, place.width, place.height);
    }

    // The module's picture onto the screen, as it stands.
    function present() {
      if (wasm === null || screen === null) return;
      wasm.quadweb_present();
      if (image === null || image.data.buffer !== wasm.memory.buffer) {
        const bytes = new Uint8ClampedArray(wasm.memory.buffer, wasm.quadweb_picture(), W * H * 4);
        image = new ImageData(bytes, W, H);
      }
      pictureContext.putImageData(image, 0, 0);
      drawScreen();
      run.shown = wasm.quadweb_frames();
      run.presents += 1;
      if (run.firstPicture === 0 && run.shown > 0) run.firstPicture = now();
      // A worker's canvas reaches the screen after its task: the run's end
      // is told once its last picture is shown.
      if (inWorker && run.state !== "animating") nextFrame(() => nextFrame(() => report()));
      else report();
    }

    // Frames that may be drawn now: with fps, frame k is due k / fps
    // seconds after the start (time hidden not counted).
    function due() {
      if (run.fps <= 0) return Infinity;
      return Math.floor(((now() - run.started) * run.fps) / 1000) + 1 - wasm.quadweb_frames();
    }

    function drawUntil(end) {
      for (;;) {
        const wanted = Math.min(callFrames, due());
        if (wanted <= 0) return;
        const before = performance.now();
        const state = call(wasm.quadweb_run, wanted);
        const after = performance.now();
        if (run.state === "error") return;
        if (state !== wasm.quadweb_animating()) {
          finish(state);
          return;
        }
        if (wanted === callFrames) {
          const perFrame = Math.max(after - before, 0.01) / wanted;
          callFrames = Math.max(1, Math.min(MAX_CALL_FRAMES, Math.round(CALL_MS / perFrame)));
        }
        if (after >= end) return;
      }
    }

    function finish(state) {
      run.state = state === wasm.quadweb_frame_limit() ? "held" : "ended";
      run.stopped = now();
      if (timer !== null) clearTimeout(timer);
      timer = null;
      present();
    }

    const animating = () => run !== null && run.state === "animating" && !hidden;

    // In a worker the frames go on between display frames, a slice at a
    // time; a paced run waits for its next frame's time.
    function slice() {
      if (!animating()) return;
      // The first picture goes up after a short slice.
      drawUntil(performance.now() + (run.presents === 0 ? 1 : SLICE_MS));
      if (run.presents === 0 || (run.firstPicture === 0 && run.state === "animating")) present();
      schedule();
    }

    function schedule() {
      if (!animating()) return;
      askFrame();
      if (!inWorker || sliceQueued || timer !== null) return;
      const wait = run.fps > 0 ? run.started + (wasm.quadweb_frames() * 1000) / run.fps - now() : 0;
      if (wait > 1) {
        timer = setTimeout(() => {
          timer = null;
          slice();
        }, wait);
      } else {
        sliceQueued = true;
        channel.port2.postMessage(0);
      }
    }

    function askFrame() {
      if (frameAsked) return;
      frameAsked = true;
      nextFrame(onFrame);
    }

    // A display frame: on the main thread the drawing happens here; either
    // way, what was drawn since the last one is shown.
    function onFrame(t) {
      frameAsked = false;
      if (!animating()) return;
      if (!inWorker) {
        if (lastTick !== null) {
          const measured = Math.min(DISPLAY_FRAME.most, Math.max(DISPLAY_FRAME.least, t - lastTick));
          displayFrame += (measured - displayFrame) / 8;
        }
        lastTick = t;
        drawUntil(performance.now() + displayFrame * DRAW_SHARE);
        if (run.state === "error") return;
      }
      if (run.state === "animating" && wasm.quadweb_frames() !== run.shown) present();
      schedule();
    }

    function begin(m) {
      if (m.canvas) screen = m.canvas;
      if (screenContext === null) {
        screenContext = screen.getContext("2d", { alpha: false });
        picture = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(W, H) : document.createElement("canvas");
        picture.width = W;
        picture.height = H;
        pictureContext = picture.getContext("2d", { alpha: false });
      }
      timeOffset = performance.timeOrigin - m.timeOrigin;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      failure = null;
      image = null;
      let instance;
      const imports = {
        quadweb: {
          now: () => performance.now(),
          fail: (text, length) => {
            failure = new TextDecoder().decode(new Uint8Array(instance.exports.memory.buffer, text, length));
          },
        },
      };
      instance = new WebAssembly.Instance(compiled, imports);
      wasm = instance.exports;
      wasm._initialize();
      run = { state: "animating", seed: 0, fps: m.fps, started: 0, stopped: 0, hiddenAt: 0,
              firstPicture: 0, shown: -1, presents: 0 };
      if (m.across) layOut(m.across, m.down, m.ratio);
      const state = call(wasm.quadweb_start, m.seed, m.frames);
      if (run.state === "error") return;
      run.seed = wasm.quadweb_seed();
      run.started = m.started || now();
      lastTick = null;
      if (state !== wasm.quadweb_animating()) finish(state);
      else slice();
    }

    function show(visible) {
      if (visible === !hidden) return;
      hidden = !visible;
      if (run === null) return;
      if (hidden) {
        run.hiddenAt = now();
        if (timer !== null) clearTimeout(timer);
        timer = null;
      } else {
        // A paced run picks up its schedule from here, not in one burst.
        if (run.fps > 0) run.started += now() - run.hiddenAt;
        lastTick = null;
        schedule();
      }
    }

    // --- The picture as a PNG file: 640 x 480, four bits a pixel, the 16
    // colours as its palette.
    const CRC = new Uint32Array(256).map((_, n) => {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      return c;
    });
    function chunk(kind, body) {
      const out = new Uint8Array(12 + body.length);
      const view = new DataView(out.buffer);
      view.setUint32(0, body.length);
      for (let i = 0; i < 4; ++i) out[4 + i] = kind.charCodeAt(i);
      out.set(body, 8);
      let c = 0xffffffff;
      for (let i = 4; i < 8 + body.length; ++i) c = CRC[(c ^ out[i]) & 0xff] ^ (c >>> 8);
      view.setUint32(8 + body.length, (c ^ 0xffffffff) >>> 0);
      return out;
    }
    // zlib data (CompressionStream: Chrome 80, Firefox 113, Safari 16.4).
    async function zlib(data) {
      const stream = new Blob([data]).stream().pipeThrough(new CompressionStream("deflate"));
      return new Uint8Array(await new Response(stream).arrayBuffer());
    }
    async function save() {
      // (Without CompressionStream there is no file: the page hears so.)
      if (wasm === null || typeof CompressionStream !== "function") return post({ type: "png", bytes: null });
      wasm.quadweb_present();
      const indices = new Uint8Array(wasm.memory.buffer, wasm.quadweb_indices(), W * H);
      const rows = new Uint8Array(H * (1 + W / 2));
      for (let y = 0; y < H; ++y) {
        const row = y * (1 + W / 2);
        for (let x = 0; x < W; x += 2) {
          rows[row + 1 + x / 2] = (indices[y * W + x] << 4) | indices[y * W + x + 1];
        }
      }
      const frames = wasm.quadweb_frames();
      const header = new Uint8Array(13);
      new DataView(header.buffer).setUint32(0, W);
      new DataView(header.buffer).setUint32(4, H);
      header.set([4, 3, 0, 0, 0], 8);
      const colours = new Uint8Array(48);
      const palette = new Uint8Array(wasm.memory.buffer, wasm.quadweb_palette(), 64);
      for (let i = 0; i < 16; ++i) colours.set(palette.subarray(i * 4, i * 4 + 3), i * 3);
      const parts = [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header),
                     chunk("PLTE", colours), chunk("IDAT", await zlib(rows)), chunk("IEND", new Uint8Array(0))];
      const file = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      parts.reduce((at, p) => (file.set(p, at), at + p.length), 0);
      post({ type: "png", bytes: file.buffer, seed: run.seed, frames }, [file.buffer]);
    }

    // Until the module is compiled the page's messages wait, in order.
    let waiting = [];
    return (m) => {
      if (m.type === "halt") {
        if (run !== null) run.state = "halted";
        if (timer !== null) clearTimeout(timer);
        timer = null;
        return;
      }
      if (m.type === "load") {
        // A worker may compile at once; a main thread only asynchronously.
        const compiling = inWorker ? Promise.resolve().then(() => new WebAssembly.Module(m.bytes))
                                   : WebAssembly.compile(m.bytes);
        compiling.then((c) => {
          compiled = c;
          const queue = waiting;
          waiting = null;
          queue.forEach(take);
        }, (e) => fail(`quadweb: ${e.message}`));
      } else if (waiting !== null) {
        waiting.push(m);
      } else {
        take(m);
      }
    };
    function take(m) {
      if (m.type === "start") {
        begin(m);
      } else if (m.type === "size") {
        layOut(m.across, m.down, m.ratio);
        report();
      } else if (m.type === "key" || m.type === "tap") {
        if (run !== null && run.state === "animating") {
          wasm.quadweb_key(m.type === "tap" ? wasm.quadweb_key_escape() : m.code || wasm.quadweb_key_other());
          // The key is read at once, not at the next frame's time: the run
          // ends after the frame already drawn.
          const state = call(wasm.quadweb_run, 1);
          if (run.state === "animating" && state !== wasm.quadweb_animating()) finish(state);
        }
      } else if (m.type === "visible") {
        show(m.visible);
      } else if (m.type === "save") {
        save();
      }
    }
  }
  // --- The module's bytes: inline in the single-file page, else fetched
  // once from beside this script.
  const scriptUrl = document.currentScript && document.currentScript.src;
  let moduleBytes = null;
  function loadBytes() {
    if (moduleBytes === null) {
      moduleBytes = (async () => {
        if (typeof QUADWEB_WASM_HEX !== "undefined") {
          const bytes = new Uint8Array(QUADWEB_WASM_HEX.length / 2);
          for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(QUADWEB_WASM_HEX.substr(2 * i, 2), 16);
          return bytes.buffer;
        }
        const url = new URL("quadweb.wasm", scriptUrl || document.baseURI).href;
        let response;
        try {
          response = await fetch(url);
          if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
        } catch (e) {
          throw new Error(`cannot load quadweb.wasm (${e.message}); from a disk, open the ` +
                          "single-file quadweb.html instead");
        }
        return response.arrayBuffer();
      })();
    }
    return moduleBytes;
  }

  // --- The keyboard --------------------------------------------------------
  // PC scan codes (set 1) of the keys a browser names by KeyboardEvent.code.
  const SCAN_CODES = (() => {
    const codes = {
      Escape: 0x01, Minus: 0x0c, Equal: 0x0d, Backspace: 0x0e, Tab: 0x0f,
      BracketLeft: 0x1a, BracketRight: 0x1b, Enter: 0x1c, Semicolon: 0x27, Quote: 0x28,
      Backquote: 0x29, Backslash: 0x2b, Comma: 0x33, Period: 0x34, Slash: 0x35,
      NumpadMultiply: 0x37, Space: 0x39, Home: 0x47, ArrowUp: 0x48, PageUp: 0x49,
      NumpadSubtract: 0x4a, ArrowLeft: 0x4b, ArrowRight: 0x4d, NumpadAdd: 0x4e, End: 0x4f,
      ArrowDown: 0x50, PageDown: 0x51, Insert: 0x52, Delete: 0x53, NumpadEnter: 0x1c,
    };
    "1234567890".split("").forEach((d, i) => { codes["Digit" + d] = 0x02 + i; });
    ["QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"].forEach((row, r) => {
      const first = [0x10, 0x1e, 0x2c][r];
      row.split("").forEach((c, i) => { codes["Key" + c] = first + i; });
    });
    return codes;
  })();
  const CHARACTERS = { Escape: 0x1b, Enter: 0x0d, Backspace: 0x08, Tab: 0x09 };

  // A keystroke's 16-bit code, as the BIOS gives it: scan code high,
  // character low; 0 for a key with neither (the module has its code).
  function keyCode(event) {
    const scan = SCAN_CODES[event.code] || 0;
    let ch = CHARACTERS[event.key] || 0;
    if (event.key.length === 1 && event.key.charCodeAt(0) < 0x80) ch = event.key.charCodeAt(0);
    return (scan << 8) | ch;
  }

  // The animation's keys: a character, or a key of the PC keyboard named
  // above, without Ctrl, Alt or Meta. The rest (modifiers, function keys,
  // the menu key, media keys, browser shortcuts) are the browser's.
  const plainKey = (event) => !event.ctrlKey && !event.altKey && !event.metaKey && !event.isComposing &&
                              (event.key.length === 1 || event.code in SCAN_CODES);

  // --- One animation on a canvas -------------------------------------------
  // start(canvas, options) draws on `canvas` and returns the animation:
  //   options.seed    0..65535, "random", or none: from the clock at the start
  //   options.frames  hold the picture after this many frames
  //   options.fps     frames a second (none: as fast as it draws)
  //   options.keys    the element whose keys and clicks are the animation's
  //                   (the canvas; it is made focusable)
  //   options.fullscreen  the element that goes full screen (the canvas)
  //   options.onchange(status)  called as the animation's status changes
  //   options.worker  false: draw on the main thread
  //   options.headStart  the canvas is positioned (fixed or absolute): the
  //                   main thread draws the first frames on a copy laid over
  //                   it while the worker starts, then the worker takes over
  // The animation has .status (state: loading, animating, held, ended or
  // error; frames; seed; message) and save(), fullscreen(), again(seed),
  // stop(). A plain key, a primary click or a tap ends the run; another
  // then starts a fresh web with the next seed; S saves the picture, F or a
  // double-click goes full screen.
  function start(canvas, options = {}) {
    const status = {
      state: "loading", frames: 0, seed: null, message: "", started: 0, stopped: 0,
      firstPicture: 0, presents: 0, screen: null, drawing: "", reducedMotion: false,
    };
    const settings = { seed: randomSeed(options.seed), frames: whole(options.frames, 0, Number.MAX_SAFE_INTEGER, -1),
                       fps: whole(options.fps, 1, 1000000, 0) };
    const reduce = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    if (reduce && options.frames == null && options.fps == null) {
      settings.frames = REDUCED_MOTION_FRAMES;
      status.reducedMotion = true;
    }
    const a = {
      canvas, options, status, settings, listeners: [], size: null, bytes: null, began: false,
      drawer: null, // the engine whose picture is shown
      worker: null, // the worker's engine, while it is not (yet) the drawer
      saveWanted: null,
      changed: () => options.onchange && options.onchange(status),
      failed: (message) => {
        status.state = "error";
        status.message = message;
        a.changed();
      },
      listen: (target, type, f) => {
        target.addEventListener(type, f);
        a.listeners.push(() => target.removeEventListener(type, f));
      },
    };
    const animation = {
      status,
      save: () => save(a),
      fullscreen: () => fullscreen(options.fullscreen || canvas),
      again: (seed) => again(a, seed),
      stop: () => stop(a),
    };
    watchSize(a);
    listenForInput(a, animation);
    openEngines(a);
    loadBytes().then((bytes) => {
      a.bytes = bytes;
      begin(a);
    }, (e) => a.failed(`quadweb: ${e.message}`));
    return animation;
  }

  // The engines. The worker comes from text (a Blob URL, so it also runs
  // from a disk) where the canvas can be handed to it, and starts at once,
  // while the module's bytes are read. With a head start the main thread
  // draws meanwhile on a copy of the canvas laid over it; the worker,
  // started from the same seed at the same moment, takes over once its
  // picture has at least as many frames. A worker that cannot start leaves
  // the drawing to the main thread.
  function openEngines(a) {
    const offscreen = a.options.worker !== false && typeof Worker === "function" &&
                      typeof a.canvas.transferControlToOffscreen === "function";
    if (offscreen) {
      try {
        a.worker = workerEngine(a);
      } catch {
        a.worker = null;
      }
    }
    if (a.worker === null) {
      a.drawer = mainEngine(a, a.canvas);
    } else if (a.options.headStart) {
      const overlay = a.canvas.cloneNode();
      overlay.removeAttribute("id");
      a.canvas.after(overlay);
      a.drawer = mainEngine(a, overlay);
      a.drawer.overlay = overlay;
    } else {
      a.drawer = a.worker;
      a.worker = null;
    }
  }

  function workerEngine(a) {
    const text = `"use strict";const handle=(${quadwebEngine})((m,t)=>postMessage(m,t||[]),true);` +
                 "onmessage=(e)=>handle(e.data);";
    const url = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
    const worker = new Worker(url);
    const e = { kind: "worker", frames: 0, shown: 0, state: "", send: (m, t) => worker.postMessage(m, t || []) };
    worker.onmessage = (event) => {
      URL.revokeObjectURL(url);
      onEngine(a, e, event.data);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      e.send = () => {};
      if (a.worker === e) {
        a.worker = null;
      } else if (a.status.presents > 0) {
        a.failed("quadweb: the drawing worker stopped");
      } else {
        // It never drew: a fresh canvas in the handed one's place, drawn on here.
        const fresh = a.canvas.cloneNode();
        a.canvas.replaceWith(fresh);
        a.canvas = fresh;
        watchSize(a);
        a.drawer = mainEngine(a, fresh);
        a.began = false;
        begin(a);
      }
    };
    e.stop = () => worker.terminate();
    return e;
  }

  function mainEngine(a, canvas) {
    const e = { kind: "main thread", canvas, frames: 0, shown: 0, state: "" };
    const handle = quadwebEngine((m) => queueMicrotask(() => onEngine(a, e, m)), false);
    e.send = (m) => handle(m);
    e.stop = () => handle({ type: "halt" });
    return e;
  }

  function onEngine(a, e, m) {
    if (m.type === "state") {
      e.shown = e.frames;
      e.frames = m.frames;
      e.state = m.state;
      e.last = m;
      if (e === a.drawer) {
        showState(a);
        if (a.worker !== null && !a.worker.started && m.seed !== null) startWorker(a, m);
      }
      handOver(a);
    } else if (m.type === "png") {
      if (!m.bytes) return a.saveWanted && a.saveWanted(null);
      const link = document.createElement("a");
      link.href = URL.createObjectURL(new Blob([m.bytes], { type: "image/png" }));
      link.download = `quadweb-seed${m.seed}-${m.frames}.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      if (a.saveWanted) a.saveWanted(link.download);
      a.saveWanted = null;
    } else if (m.type === "error") {
      if (e === a.drawer) a.failed(m.message);
      else a.worker = null;
    }
  }

  // The status as the engine shown last told it.
  function showState(a) {
    const { status } = a;
    const m = a.drawer.last;
    const was = status.state;
    const first = status.firstPicture;
    Object.assign(status, m, { drawing: a.drawer.kind });
    delete status.type;
    if (first) status.firstPicture = first;
    if (was === "ended" && m.state === "held") status.state = "ended";
    a.changed();
  }

  // The worker's run: the head start's seed and start time, so that both
  // draw the same frames at the same times.
  function startWorker(a, m) {
    const w = a.worker;
    w.started = true;
    w.send({ type: "load", bytes: a.bytes.slice(0) });
    const canvas = a.canvas.transferControlToOffscreen();
    w.send({ type: "start", canvas, seed: m.seed, frames: a.settings.frames, fps: a.settings.fps, started: m.started,
             timeOrigin: performance.timeOrigin, ...(a.size || measure(a.canvas)) }, [canvas]);
    w.send({ type: "visible", visible: document.visibilityState !== "hidden" });
  }

  // The worker takes over once the picture it shows has all the head
  // start's frames; a run the head start ended by a key stays as it is
  // until a fresh web.
  function handOver(a) {
    const w = a.worker;
    const d = a.drawer;
    if (w === null || !w.started || !d.overlay) return;
    if (d.state === "ended") return void w.send({ type: "halt" });
    // (A paced run's worker shows each frame as it is due: its latest.)
    const shown = w.state === "animating" && a.settings.fps <= 0 ? w.shown : w.frames;
    if (w.state === "" || w.state === "error" || shown < d.frames) return;
    takeOver(a);
  }
  function takeOver(a, show = true) {
    a.drawer.stop();
    a.drawer.overlay.remove();
    a.drawer = a.worker;
    a.worker = null;
    if (show && a.drawer.last) showState(a);
  }

  function begin(a) {
    const { settings } = a;
    const m = { type: "start", seed: settings.seed, frames: settings.frames, fps: settings.fps,
                timeOrigin: performance.timeOrigin, ...(a.size || measure(a.canvas)) };
    const d = a.drawer;
    if (!a.began) {
      a.began = true;
      d.send({ type: "load", bytes: a.bytes.slice(0) });
      m.canvas = d.kind === "worker" ? a.canvas.transferControlToOffscreen() : d.canvas;
      d.send(m, d.kind === "worker" ? [m.canvas] : []);
      d.send({ type: "visible", visible: document.visibilityState !== "hidden" });
    } else {
      d.send(m);
    }
  }

  // A fresh web: the next seed unless one is given.
  function again(a, seed) {
    if (!a.began || a.status.state === "error") return;
    clearTimeout(a.restartTimer);
    a.settings.seed = seed ?? (a.status.seed + 1) % 65536;
    if (a.worker !== null && a.worker.started) takeOver(a, false);
    a.status.state = "loading";
    a.status.frames = 0;
    begin(a);
  }

  function stop(a) {
    a.listeners.forEach((off) => off());
    for (const e of [a.drawer, a.worker]) if (e) e.stop();
    if (a.drawer.overlay) a.drawer.overlay.remove();
  }

  function save(a) {
    return new Promise((resolve) => {
      if (a.status.state === "loading" || a.status.state === "error") return resolve(null);
      a.saveWanted = resolve;
      a.drawer.send({ type: "save" });
    });
  }

  function fullscreen(element) {
    if (document.fullscreenElement) return document.exitFullscreen();
    if (element.requestFullscreen) return element.requestFullscreen().catch(() => {});
    return Promise.resolve();
  }

  // The canvas's size in device pixels: its size times the device pixel
  // ratio, or exactly as the browser counts them where it says and agrees
  // (under device emulation it reports the unscaled size).
  function measure(canvas, box) {
    const ratio = window.devicePixelRatio || 1;
    let across = Math.round(canvas.clientWidth * ratio);
    let down = Math.round(canvas.clientHeight * ratio);
    if (box && Math.abs(box.inlineSize - across) <= 1 && Math.abs(box.blockSize - down) <= 1) {
      across = box.inlineSize;
      down = box.blockSize;
    }
    return { across, down, ratio };
  }
  function watchSize(a) {
    if (typeof ResizeObserver !== "function") return;
    if (a.observer) a.observer.disconnect();
    a.observer = new ResizeObserver((entries) => {
      const box = entries[0].devicePixelContentBoxSize;
      a.size = measure(a.canvas, box && box[0]);
      if (!a.began) return;
      for (const e of [a.drawer, a.worker]) if (e) e.send({ type: "size", ...a.size });
    });
    try {
      a.observer.observe(a.canvas, { box: "device-pixel-content-box" });
    } catch {
      a.observer.observe(a.canvas);
    }
    a.listeners.push(() => a.observer.disconnect());
  }

  // Keys and clicks: the animation's own, the page's controls', and the
  // browser's (shortcuts, other buttons, scrolls and pinches: no click).
  function listenForInput(a, animation) {
    const keys = a.options.keys || a.canvas;
    const { status } = a;
    if (!keys.hasAttribute("tabindex") && keys instanceof HTMLElement) keys.tabIndex = 0;
    const control = (event) => event.target.closest && event.target.closest("a, button, input, select, textarea");
    const end = () => {
      status.state = "ended";
      a.changed();
    };
    a.listen(keys, "keydown", (event) => {
      if (!plainKey(event) || control(event)) return;
      event.preventDefault();
      const letter = event.key.toLowerCase();
      if (letter === "s") return void animation.save();
      if (letter === "f") return void animation.fullscreen();
      if (status.state === "animating") a.drawer.send({ type: "key", code: keyCode(event) });
      else if (status.state === "held") end();
      else if (status.state === "ended" && !event.repeat) animation.again();
    });
    a.listen(keys, "click", (event) => {
      if (event.button !== 0 || control(event)) return;
      if (status.state === "animating") a.drawer.send({ type: "tap" });
      else if (status.state === "held") end();
      else if (status.state === "ended" && event.detail === 1) a.restartTimer = setTimeout(() => animation.again(), DOUBLE_CLICK_MS);
    });
    a.listen(keys, "dblclick", () => {
      clearTimeout(a.restartTimer);
      animation.fullscreen();
    });
    // A hidden page draws nothing.
    a.listen(document, "visibilitychange", () => {
      if (!a.began) return;
      for (const e of [a.drawer, a.worker]) if (e) e.send({ type: "visible", visible: document.visibilityState !== "hidden" });
    });
  }

  // An option's whole number within bounds, else the default (a bad
  // attribute of <quad-web> falls back rather than becoming 0).
  const whole = (n, least, most, otherwise) => (Number.isInteger(n) && n >= least && n <= most ? n : otherwise);
  function randomSeed(seed) {
    if (seed !== "random") return whole(seed, 0, 65535, -1);
    return crypto.getRandomValues(new Uint16Array(1))[0];
  }

  // --- <quad-web seed="7" frames="1000" fps="30">: an animation in the
  // element, 4:3 unless styled otherwise.
  if (typeof customElements === "object" && !customElements.get("quad-web")) {
    customElements.define("quad-web", class extends HTMLElement {
      connectedCallback() {
        if (this.animation) return;
        const root = this.attachShadow({ mode: "open" });
        root.innerHTML = "<style>:host{display:block;position:relative;aspect-ratio:4/3;background:#000;" +
                         "touch-action:manipulation}canvas{position:absolute;inset:0;width:100%;height:100%;" +
                         "image-rendering:pixelated;outline:none}</style><canvas></canvas>";
        const number = (name) => (this.hasAttribute(name) ? this.getAttribute(name) : undefined);
        const seed = number("seed");
        this.animation = start(root.querySelector("canvas"), {
          seed: seed === "random" || seed === undefined ? seed : Number(seed),
          frames: number("frames") === undefined ? undefined : Number(number("frames")),
          fps: number("fps") === undefined ? undefined : Number(number("fps")),
          keys: this, fullscreen: this, headStart: true,
          onchange: (status) => this.dispatchEvent(new CustomEvent("quadweb-change", { detail: status })),
        });
      }
      disconnectedCallback() {
        if (this.animation) this.animation.stop();
        this.animation = null;
      }
      get status() {
        return this.animation ? this.animation.status : null;
      }
    });
  }
  window.QuadWeb = { start };

  // --- The page: its address's parameters, checked the way the program's
  // options are, and one line that says what happened.
  const PARAMETERS = {
    seed: { least: 0, most: 65535, words: "a whole number from 0 to 65535, or random" },
    frames: { least: 0, most: Number.MAX_SAFE_INTEGER, words: "a whole number of 0 or more" },
    fps: { least: 1, most: 1000000, words: "a whole number from 1 to 1000000" },
  };
  const QUOTED_MOST = 40;

  // Each name=value as written (a + stays a +), decoded.
  function parseParameters(search) {
    const settings = {};
    for (const part of search.replace(/^\?/, "").split("&")) {
      if (part === "") continue;
      const at = part.indexOf("=");
      const decode = (t) => { try { return decodeURIComponent(t); } catch { return t; } };
      const name = decode(at < 0 ? part : part.slice(0, at));
      const value = at < 0 ? "" : decode(part.slice(at + 1));
      const limit = PARAMETERS[name];
      const quote = (t) => `'${t.length > QUOTED_MOST ? t.slice(0, QUOTED_MOST) + "…" : t}'`;
      if (limit === undefined) {
        throw new Error(`unknown parameter ${quote(name)} (the page takes seed, frames and fps)`);
      }
      if (name === "seed" && value === "random") {
        settings.seed = "random";
        continue;
      }
      const n = /^[0-9]+$/.test(value) ? Number(value) : NaN;
      if (!(n >= limit.least && n <= limit.most)) throw new Error(`${name} needs ${limit.words}, not ${quote(value)}`);
      settings[name] = n;
    }
    return settings;
  }

  function runPage(canvas, line) {
    const showError = (text) => {
      document.querySelectorAll("canvas").forEach((c) => { c.hidden = true; });
      line.className = "error";
      line.textContent = text;
      line.hidden = false;
    };
    let settings;
    try {
      settings = parseParameters(window.location.search);
    } catch (e) {
      window.quadweb = { state: "error", message: `quadweb: ${e.message}` };
      return showError(window.quadweb.message);
    }
    // The address says what is on the screen, so that it brings back the
    // same web.
    const address = (seed) => `?${new URLSearchParams({ seed, ...settings, seed })}`;
    let shown = "";
    const animation = start(canvas, {
      ...settings, keys: document.documentElement, fullscreen: document.documentElement, headStart: true,
      onchange: (s) => {
        if (s.state === "error") return showError(s.message);
        document.body.classList.toggle("animating", s.state === "animating");
        if (`${s.state} ${s.seed}` === shown || s.state === "loading") return;
        shown = `${s.state} ${s.seed}`;
        try {
          history.replaceState(null, "", address(s.seed));
        } catch {
          // an address the browser will not change (some file:// pages)
        }
        line.hidden = s.state === "animating";
        if (!line.hidden) endLine(s, line, animation, address(s.seed));
      },
    });
    window.quadweb = animation.status;
    window.quadweb.animation = animation;
    canvas.focus({ preventScroll: true });
  }

  // What a held or ended run says: where it stands, its seed as a link that
  // brings it back, what a key or tap does next, and the two controls.
  function endLine(s, line, animation, link) {
    const node = (tag, text, f) => {
      const e = document.createElement(tag);
      e.textContent = text;
      if (f) e.addEventListener("click", f);
      else e.href = link;
      return e;
    };
    const frames = `${s.frames.toLocaleString("en")} frame${s.frames === 1 ? "" : "s"}`;
    const words = s.state === "held"
      ? [`Held at ${frames} of `, node("a", `seed ${s.seed}`),
         `${s.reducedMotion ? " (your system asks for reduced motion)" : ""}. A key or tap ends the run; `]
      : [`Stopped after ${frames} of `, node("a", `seed ${s.seed}`),
         `. A key or tap: a new web (seed ${(s.seed + 1) % 65536}); `];
    line.className = "";
    line.replaceChildren(...words, "S: save the picture; F: full screen. ", node("button", "Save PNG", animation.save),
                         " ", node("button", "Full screen", animation.fullscreen));
    s.message = line.textContent;
  }

  const pageCanvas = document.querySelector("canvas[data-quadweb-page]");
  if (pageCanvas) runPage(pageCanvas, document.querySelector("[data-quadweb-message]"));
})();
