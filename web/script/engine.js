// --- The drawing, in a worker or on the main thread ----------------------
// drawingEngine runs where the picture is drawn. It is written out as
// text into the worker, so it uses nothing from around it. `post` sends a
// message to the page; the returned function takes the page's messages:
//   {type: "load", bytes}                 compile the module
//   {type: "start", canvas?, seed, frames, fps, still, started?, across,
//    down, ratio, fill, visible, timeOrigin}  a fresh run (started: its
//                                         start on the page's clock; still:
//                                         no picture until the run's end)
//   {type: "size", across, down, ratio, fill}  the canvas's size in device
//                                         pixels, and whether to fill it
//   {type: "pace", fps}                   frames a second from now on
//   {type: "key", code} / {type: "tap"}   a keystroke for the run
//   {type: "visible", visible}            drawing or not (a hidden page,
//                                         paused, out of view)
//   {type: "save"}                        the picture as a PNG file
//   {type: "rest"}                        no more drawing of this run
//                                         (another's picture is shown)
//   {type: "halt"}                        no more drawing, for good
// and it answers {type: "state", ...} after each picture shown,
// {type: "png", bytes, seed, frames} and {type: "error", message}.
function drawingEngine(post, inWorker) {
  // The picture's size, as the module has it (from the first run on).
  let W = 0;
  let H = 0;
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
      // (While hidden, a paced run's start as if the time hidden so far had
      // not been: where its schedule stands.)
      started: hidden && run.fps > 0 ? run.started + now() - run.hiddenAt : run.started,
      stopped: run.stopped, firstPicture: run.firstPicture,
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
    } catch (error) {
      fail(failure !== null ? failure.trim() : `quadweb: ${error.message}`);
      return 0;
    }
  }

  // The largest whole number of device pixels per picture pixel that fits,
  // centred on whole device pixels; at two device pixels or more to the
  // CSS pixel, where a block is too small to see, or when asked to fill,
  // any scale that fills the screen at 4:3, each device pixel the nearest
  // picture pixel. A screen smaller than the picture gets it smoothed.
  function layOut(across, down, ratio, fill) {
    if (screen === null || across < 1 || down < 1) return;
    screen.width = across;
    screen.height = down;
    const fit = Math.min(across / W, down / H);
    let scale = ratio >= 2 || fill ? fit : Math.floor(fit);
    if (scale < 1) scale = fit;
    const width = Math.round(W * scale);
    const height = Math.round(H * scale);
    place = { left: Math.floor((across - width) / 2), top: Math.floor((down - height) / 2), width, height };
    // (A canvas given a size is cleared, and without alpha that is black.)
    screenContext.imageSmoothingEnabled = scale < 1;
    drawScreen();
  }

  // At one device pixel a picture pixel the picture goes straight onto the
  // screen; scaled, through the picture's own canvas.
  const direct = () => place.width === W && place.height === H;

  function drawScreen() {
    if (place === null || image === null) return;
    if (direct()) return screenContext.putImageData(image, place.left, place.top);
    pictureContext.putImageData(image, 0, 0);
    screenContext.drawImage(picture, place.left, place.top, place.width, place.height);
  }

  // The module's picture onto the screen, as it stands.
  function present() {
    if (wasm === null || screen === null) return;
    wasm.quadweb_present();
    if (image === null || image.data.buffer !== wasm.memory.buffer) {
      const bytes = new Uint8ClampedArray(wasm.memory.buffer, wasm.quadweb_picture(), W * H * 4);
      image = new ImageData(bytes, W, H);
    }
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
    if (!run.still && (run.presents === 0 || (run.firstPicture === 0 && run.state === "animating"))) present();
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
    if (run.state === "animating" && !run.still && wasm.quadweb_frames() !== run.shown) present();
    schedule();
  }

  function begin(message) {
    if (message.canvas) screen = message.canvas;
    if ("visible" in message) hidden = !message.visible;
    timeOffset = performance.timeOrigin - message.timeOrigin;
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
    if (screenContext === null) {
      W = wasm.quadweb_width();
      H = wasm.quadweb_height();
      screenContext = screen.getContext("2d", { alpha: false });
      picture = typeof OffscreenCanvas === "function" ? new OffscreenCanvas(W, H) : document.createElement("canvas");
      picture.width = W;
      picture.height = H;
      pictureContext = picture.getContext("2d", { alpha: false });
    }
    run = { state: "animating", seed: 0, fps: message.fps, still: message.still, started: 0, stopped: 0, hiddenAt: 0,
            firstPicture: 0, shown: -1, presents: 0 };
    if (message.across) layOut(message.across, message.down, message.ratio, message.fill);
    const state = call(wasm.quadweb_start, message.seed, message.frames);
    if (run.state === "error") return;
    run.seed = wasm.quadweb_seed();
    run.started = message.started || now();
    run.hiddenAt = now();
    lastTick = null;
    if (state !== wasm.quadweb_animating()) return void finish(state);
    // Told before the first slice, which may already reach the frame limit:
    // a run that animates says so before it says it is held or ended.
    report();
    slice();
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

  // A new pace: the frames drawn so far are as if drawn at it, so the next
  // is due one frame's time from now.
  function pace(fps) {
    if (run === null || run.state !== "animating") return;
    run.fps = fps;
    if (fps > 0) run.started = now() - (wasm.quadweb_frames() * 1000) / fps;
    run.hiddenAt = now();
    if (timer !== null) clearTimeout(timer);
    timer = null;
    schedule();
  }

  // Until the module is compiled the page's messages wait, in order; once
  // halted the engine takes none.
  let waiting = [];
  let halted = false;
  return (message) => {
    if (halted) return;
    if (message.type === "halt" || message.type === "rest") {
      halted = message.type === "halt";
      if (run !== null) run.state = "halted";
      if (timer !== null) clearTimeout(timer);
      timer = null;
      return;
    }
    if (message.type === "load") {
      // A worker may compile at once; a main thread only asynchronously.
      const compiling = inWorker ? Promise.resolve().then(() => new WebAssembly.Module(message.bytes))
                                 : WebAssembly.compile(message.bytes);
      compiling.then((module) => {
        if (halted) return;
        compiled = module;
        const queue = waiting;
        waiting = null;
        queue.forEach(take);
      }, (error) => fail(`quadweb: ${error.message}`));
    } else if (waiting !== null) {
      waiting.push(message);
    } else {
      take(message);
    }
  };
  function take(message) {
    if (message.type === "start") {
      begin(message);
    } else if (message.type === "size") {
      layOut(message.across, message.down, message.ratio, message.fill);
      report();
    } else if (message.type === "pace") {
      pace(message.fps);
    } else if (message.type === "key" || message.type === "tap") {
      if (run !== null && run.state === "animating") {
        wasm.quadweb_key(message.type === "tap" ? wasm.quadweb_key_escape() : message.code || wasm.quadweb_key_other());
        // The key is read at once, not at the next frame's time: the run
        // ends after the frame already drawn.
        const state = call(wasm.quadweb_run, 1);
        if (run.state === "animating" && state !== wasm.quadweb_animating()) finish(state);
      }
    } else if (message.type === "visible") {
      show(message.visible);
    } else if (message.type === "save") {
      save();
    }
  }
}
