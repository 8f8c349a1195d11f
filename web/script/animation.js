// A finished picture of this many frames, instead of motion, for a reader
// whose system asks for reduced motion: the web as it stands after about
// ten seconds at the screensaver's pace.
const REDUCED_MOTION_FRAMES = 300;
// Clicks closer together than this are a double-click, not a fresh web.
const DOUBLE_CLICK_MS = 300;

// --- One animation on a canvas -------------------------------------------
// start(canvas, options) draws on `canvas` and returns the animation:
//   options.seed    0..65535, "random", or none: from the clock at the start
//   options.frames  hold the picture after this many frames
//   options.fps     frames a second (none: as fast as it draws)
//   options.keys    the element whose keys and clicks are the animation's
//                   (the canvas; it is made focusable)
//   options.fullscreen  the element that goes full screen (the canvas)
//   options.onchange(status)  called as the animation's status changes
//   options.fit     "blocks" (whole device pixels a picture pixel) or "fill"
//   options.paused  start paused
//   options.motion  animate even where the system asks for reduced motion
//   options.label   false: the canvas is not named; a function: it is
//                   given the name instead
//   options.worker  false: draw on the main thread
//   options.headStart  the canvas is positioned (fixed or absolute): the
//                   main thread draws the first frames on a copy laid over
//                   it while the worker starts, then the worker takes over
// A bad value, an unknown option or a canvas already in use throws at once.
// The animation has .status (state: loading, animating, held, ended or
// error; frames; seed; paused; message) and save(), fullscreen(),
// again(seed), pause(), resume(), stop(). A plain key, a primary click or a
// tap ends the run; another then starts a fresh web with the next seed; S
// saves the picture, F or a double-click goes full screen.
function start(canvas, options = {}) {
  const player = makePlayer(canvas, options);
  const { status } = player;
  const animation = {
    status,
    save: () => save(player),
    fullscreen: () => fullscreen(options.fullscreen || player.canvas),
    again: (seed) => again(player, seed === undefined ? undefined : seedFor(optionValue("seed", seed))),
    pause: () => setPaused(player, true),
    resume: () => setPaused(player, false),
    stop: () => stop(player),
  };
  players.set(animation, player);
  canvasesInUse.set(canvas, "has an animation (stop it first, or give another canvas)");
  watchSize(player);
  watchView(player);
  listenForInput(player, animation);
  openEngines(player);
  loadBytes().then((bytes) => {
    player.bytes = bytes;
    begin(player);
  }, (error) => player.failed(`quadweb: ${error.message}`));
  return animation;
}

// Each animation's inner state, for <quad-web>, which changes its values.
const players = new WeakMap();
// The canvases an animation draws on, or has handed to a worker: a canvas
// can be drawn on by one animation at a time, and once handed over, never
// again from this page.
const canvasesInUse = new WeakMap();
const OPTION_NAMES = [...VALUE_NAMES, "onchange", "keys", "fullscreen", "worker", "headStart", "fit", "paused", "motion", "label"];

// An animation's inner state, from start's arguments; a misuse throws here,
// before anything runs.
function makePlayer(canvas, options) {
  const misuse = (text) => {
    throw new TypeError(`quadweb: ${text}`);
  };
  if (typeof HTMLCanvasElement !== "function" || !(canvas instanceof HTMLCanvasElement)) misuse("QuadWeb.start needs a <canvas> element");
  if (canvasesInUse.has(canvas)) misuse(`this canvas ${canvasesInUse.get(canvas)}`);
  if (typeof options !== "object" || options === null) misuse("QuadWeb.start's options are an object");
  for (const name of Object.keys(options)) {
    if (!OPTION_NAMES.includes(name)) misuse(`unknown option ${quote(name)} (QuadWeb.start takes ${OPTION_NAMES.join(", ")})`);
  }
  if (options.onchange != null && typeof options.onchange !== "function") misuse("onchange is a function");
  for (const name of ["keys", "fullscreen"]) {
    if (options[name] != null && !(options[name] instanceof Element)) misuse(`${name} is an element`);
  }
  if (options.fit != null && !FITS.includes(options.fit)) misuse(`fit is ${FITS.join(" or ")}, not ${quote(String(options.fit))}`);
  const values = {};
  for (const name of VALUE_NAMES) values[name] = optionValue(name, options[name]);
  const status = {
    state: "loading", frames: 0, seed: null, message: "", started: 0, stopped: 0,
    firstPicture: 0, presents: 0, screen: null, drawing: "", reducedMotion: false, paused: Boolean(options.paused),
  };
  const settings = { seed: seedFor(values.seed), frames: values.frames ?? -1, fps: values.fps ?? 0, still: false };
  // Reduced motion: the finished picture (of the frames asked for, or of
  // REDUCED_MOTION_FRAMES) at once, unless the animation opts out.
  const reduce = !options.motion && typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  if (reduce) {
    settings.frames = values.frames ?? REDUCED_MOTION_FRAMES;
    settings.fps = 0;
    settings.still = true;
    status.reducedMotion = true;
  }
  const player = {
    canvas, options, status, settings, listeners: [], size: null, bytes: null, began: false, stopped: false, handedOver: false,
    fill: options.fit === "fill", inView: true,
    drawer: null, // the engine whose picture is shown
    worker: null, // the worker's engine, while it is not (yet) the drawer
    offscreen: null, // the canvas's control, until the worker has it
    saves: [], // the saves asked for, oldest first, each waiting for its file
    changed: () => {
      if (player.stopped) return;
      label(player);
      if (options.onchange) options.onchange(status);
    },
    failed: (message) => {
      status.state = "error";
      status.message = message;
      player.changed();
    },
    listen: (target, type, f) => {
      target.addEventListener(type, f);
      player.listeners.push(() => target.removeEventListener(type, f));
    },
  };
  return player;
}

// A value of start's options, or of again's seed; a bad one throws.
function optionValue(name, value) {
  try {
    return checkValue(name, value);
  } catch (error) {
    throw new TypeError(`quadweb: ${error.message}`);
  }
}

// How the picture fills its canvas: "blocks", whole device pixels per
// picture pixel (filling at two device pixels to the CSS pixel or more), or
// "fill", the canvas filled at 4:3 at any device pixel ratio.
const FITS = ["blocks", "fill"];

// What the animation is, for assistive technology: a picture, named by
// its seed and where it stands; it changes with the state, not with every
// picture, so a screen reader is not flooded. The canvas is named unless
// its page named it (options.label false: the page names it elsewhere).
function describe(status) {
  const frames = `${status.frames.toLocaleString("en")} frame${status.frames === 1 ? "" : "s"}`;
  const seed = `quadweb: seed ${status.seed}`;
  return { loading: "quadweb: loading", animating: `${seed}, animating`, held: `${seed}, ${frames}, held`,
           ended: `${seed}, ${frames}, stopped`, error: status.message }[status.state];
}
function label(player) {
  const { canvas, options, status } = player;
  const text = describe(status);
  if (options.label === false || text === undefined) return;
  if (typeof options.label === "function") return options.label(text);
  if (!canvas.hasAttribute("role")) canvas.setAttribute("role", "img");
  if (canvas.getAttribute("aria-label") !== text) canvas.setAttribute("aria-label", text);
}

// The engines. The worker comes from text (a Blob URL, so it also runs
// from a disk) where the canvas can be handed to it, and starts at once,
// while the module's bytes are read. With a head start the main thread
// draws meanwhile on a copy of the canvas laid over it; the worker,
// started from the same seed at the same moment, takes over once its
// picture has at least as many frames. A worker that cannot start leaves
// the drawing to the main thread.
function openEngines(player) {
  const offscreen = player.options.worker !== false && typeof Worker === "function" &&
                    typeof player.canvas.transferControlToOffscreen === "function";
  if (offscreen) {
    try {
      player.worker = workerEngine(player);
      player.offscreen = player.canvas.transferControlToOffscreen();
      player.handedOver = true;
      canvasesInUse.set(player.canvas, "was handed to a drawing worker, and cannot be drawn on again (give another canvas)");
    } catch {
      if (player.worker !== null) player.worker.stop();
      player.worker = null;
    }
  }
  if (player.worker === null) {
    player.drawer = mainEngine(player, player.canvas);
  } else if (player.options.headStart) {
    const overlay = player.canvas.cloneNode();
    overlay.removeAttribute("id");
    player.canvas.after(overlay);
    player.drawer = mainEngine(player, overlay);
    player.drawer.overlay = overlay;
  } else {
    player.drawer = player.worker;
    player.worker = null;
  }
}

function workerEngine(player) {
  const text = `"use strict";const handle=(${drawingEngine})((message,transfer)=>postMessage(message,transfer||[]),true);` +
               "onmessage=(event)=>handle(event.data);";
  const url = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
  const worker = new Worker(url);
  const engine = { kind: "worker", frames: 0, shown: 0, state: "", send: (message, transfer) => worker.postMessage(message, transfer || []) };
  worker.onmessage = (event) => {
    URL.revokeObjectURL(url);
    onEngine(player, engine, event.data);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    engine.send = () => {};
    if (player.stopped) return;
    if (player.worker === engine) {
      player.worker = null;
    } else if (player.status.presents > 0) {
      player.failed("quadweb: the drawing worker stopped");
    } else {
      // It never drew: a fresh canvas in the handed one's place, drawn on here.
      const fresh = player.canvas.cloneNode();
      player.canvas.replaceWith(fresh);
      player.canvas = fresh;
      player.handedOver = false;
      canvasesInUse.set(fresh, "has an animation (stop it first, or give another canvas)");
      watchSize(player);
      watchView(player);
      player.drawer = mainEngine(player, fresh);
      player.began = false;
      if (player.bytes !== null) begin(player);
    }
  };
  engine.stop = () => worker.terminate();
  return engine;
}

function mainEngine(player, canvas) {
  const engine = { kind: "main thread", canvas, frames: 0, shown: 0, state: "" };
  const handle = drawingEngine((message) => queueMicrotask(() => onEngine(player, engine, message)), false);
  engine.send = (message) => handle(message);
  engine.stop = () => handle({ type: "halt" });
  return engine;
}

function onEngine(player, engine, message) {
  if (player.stopped) return;
  if (message.type === "state") {
    engine.shown = engine.frames;
    engine.frames = message.frames;
    engine.state = message.state;
    engine.last = message;
    if (engine === player.drawer) {
      showState(player);
      if (player.worker !== null && !player.worker.started && message.seed !== null) startWorker(player, message);
    }
    handOver(player);
  } else if (message.type === "png") {
    const saved = player.saves.shift() || (() => {});
    if (!message.bytes) return saved(null);
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([message.bytes], { type: "image/png" }));
    link.download = `quadweb-seed${message.seed}-${message.frames}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    saved(link.download);
  } else if (message.type === "error") {
    if (engine === player.drawer) player.failed(message.message);
    else player.worker = null;
  }
}

// The status as the engine shown last told it.
function showState(player) {
  const { status } = player;
  const last = player.drawer.last;
  const was = status.state;
  const first = status.firstPicture;
  Object.assign(status, last, { drawing: player.drawer.kind });
  delete status.type;
  if (first) status.firstPicture = first;
  if (was === "ended" && last.state === "held") status.state = "ended";
  player.changed();
}

// The worker's run: the head start's seed and start time, so that both
// draw the same frames at the same times.
function startWorker(player, message) {
  const worker = player.worker;
  worker.started = true;
  worker.send({ type: "load", bytes: player.bytes.slice(0) });
  const canvas = player.offscreen;
  player.offscreen = null;
  worker.send({ type: "start", ...player.settings, canvas, seed: message.seed, started: message.started,
                timeOrigin: performance.timeOrigin, ...sizeOf(player), visible: drawing(player) }, [canvas]);
}

// The worker takes over once the picture it shows has all the head
// start's frames; a run the head start ended by a key stays as it is
// until a fresh web.
function handOver(player) {
  const { worker, drawer } = player;
  if (worker === null || !worker.started || !drawer.overlay) return;
  if (drawer.state === "ended") return void worker.send({ type: "rest" });
  // (A paced run's worker shows each frame as it is due: its latest.)
  const shown = worker.state === "animating" && player.settings.fps <= 0 ? worker.shown : worker.frames;
  if (worker.state === "" || worker.state === "error" || shown < drawer.frames) return;
  takeOver(player);
}
function takeOver(player, show = true) {
  player.drawer.stop();
  player.drawer.overlay.remove();
  player.drawer = player.worker;
  player.worker = null;
  if (show && player.drawer.last) showState(player);
}

function begin(player) {
  if (player.stopped) return;
  const message = { type: "start", ...player.settings, timeOrigin: performance.timeOrigin, ...sizeOf(player),
                    visible: drawing(player) };
  const { drawer } = player;
  if (!player.began) {
    player.began = true;
    drawer.send({ type: "load", bytes: player.bytes.slice(0) });
    if (drawer.kind === "worker") {
      message.canvas = player.offscreen;
      player.offscreen = null;
    } else {
      message.canvas = drawer.canvas;
    }
    drawer.send(message, drawer.kind === "worker" ? [message.canvas] : []);
  } else {
    drawer.send(message);
  }
}

// A fresh web: the next seed unless one is given.
function again(player, seed) {
  if (!player.began || player.status.state === "error") return;
  clearTimeout(player.restartTimer);
  player.settings.seed = seed ?? (player.status.seed + 1) % 65536;
  if (player.worker !== null && player.worker.started) takeOver(player, false);
  player.status.state = "loading";
  player.status.frames = 0;
  begin(player);
}

// Nothing of the animation runs after this: no engine, no listener, no
// change told. A canvas it drew on itself is free for another.
function stop(player) {
  if (player.stopped) return;
  player.stopped = true;
  player.listeners.forEach((off) => off());
  for (const engine of [player.drawer, player.worker]) if (engine) engine.stop();
  if (player.drawer.overlay) player.drawer.overlay.remove();
  if (!player.handedOver) canvasesInUse.delete(player.canvas);
}

// Whether the engines draw: not while the page is hidden, the animation
// paused or its canvas out of view.
const drawing = (player) => document.visibilityState !== "hidden" && !player.status.paused && player.inView;
function tellDrawing(player) {
  if (!player.began) return;
  for (const engine of [player.drawer, player.worker]) if (engine) engine.send({ type: "visible", visible: drawing(player) });
}
function setPaused(player, paused) {
  if (player.status.paused === paused) return;
  player.status.paused = paused;
  tellDrawing(player);
}
// A change of the run's values: the same run re-paced, or a fresh run.
function setPace(player, fps) {
  player.settings.fps = fps;
  if (!player.began) return;
  for (const engine of [player.drawer, player.worker]) if (engine) engine.send({ type: "pace", fps });
}
function setFit(player, fit) {
  player.fill = fit === "fill";
  if (!player.began) return;
  for (const engine of [player.drawer, player.worker]) if (engine) engine.send({ type: "size", ...sizeOf(player) });
}

// An element out of view draws nothing, as a hidden page does.
function watchView(player) {
  if (typeof IntersectionObserver !== "function") return;
  // (Until the observer first tells, as the canvas lies now.)
  const box = player.canvas.getBoundingClientRect();
  player.inView = box.bottom >= 0 && box.right >= 0 && box.top <= innerHeight && box.left <= innerWidth;
  if (player.viewObserver) player.viewObserver.disconnect();
  player.viewObserver = new IntersectionObserver((entries) => {
    const inView = entries[entries.length - 1].isIntersecting;
    if (inView === player.inView) return;
    player.inView = inView;
    tellDrawing(player);
  });
  player.viewObserver.observe(player.canvas);
  player.listeners.push(() => player.viewObserver.disconnect());
}

function save(player) {
  return new Promise((resolve) => {
    if (player.stopped || player.status.state === "loading" || player.status.state === "error") return resolve(null);
    player.saves.push(resolve);
    player.drawer.send({ type: "save" });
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
const sizeOf = (player) => ({ ...(player.size || measure(player.canvas)), fill: player.fill });
function watchSize(player) {
  if (typeof ResizeObserver !== "function") return;
  if (player.observer) player.observer.disconnect();
  player.observer = new ResizeObserver((entries) => {
    const box = entries[0].devicePixelContentBoxSize;
    player.size = measure(player.canvas, box && box[0]);
    if (!player.began) return;
    for (const engine of [player.drawer, player.worker]) if (engine) engine.send({ type: "size", ...sizeOf(player) });
  });
  try {
    player.observer.observe(player.canvas, { box: "device-pixel-content-box" });
  } catch {
    player.observer.observe(player.canvas);
  }
  player.listeners.push(() => player.observer.disconnect());
}

// Keys and clicks: the animation's own, the page's controls', and the
// browser's (shortcuts, other buttons, scrolls and pinches: no click).
function listenForInput(player, animation) {
  const keys = player.options.keys || player.canvas;
  const { status } = player;
  if (!keys.hasAttribute("tabindex") && keys instanceof HTMLElement) keys.tabIndex = 0;
  const control = (event) => event.target.closest && event.target.closest("a, button, input, select, textarea");
  const end = () => {
    status.state = "ended";
    player.changed();
  };
  player.listen(keys, "keydown", (event) => {
    if (!plainKey(event) || control(event)) return;
    event.preventDefault();
    const letter = event.key.toLowerCase();
    if (letter === "s") return void animation.save();
    if (letter === "f") return void animation.fullscreen();
    if (status.state === "animating") player.drawer.send({ type: "key", code: keyCode(event) });
    else if (status.state === "held") end();
    else if (status.state === "ended" && !event.repeat) animation.again();
  });
  player.listen(keys, "click", (event) => {
    if (event.button !== 0 || control(event)) return;
    if (status.state === "animating") player.drawer.send({ type: "tap" });
    else if (status.state === "held") end();
    else if (status.state === "ended" && event.detail === 1) player.restartTimer = setTimeout(() => animation.again(), DOUBLE_CLICK_MS);
  });
  player.listen(keys, "dblclick", () => {
    clearTimeout(player.restartTimer);
    animation.fullscreen();
  });
  // A hidden page draws nothing.
  player.listen(document, "visibilitychange", () => tellDrawing(player));
}

// The way in for other pages' scripts (the ES module exports start too).
if (typeof window === "object") window.QuadWeb = { start };
