// --- The page (quadweb.html): its address's parameters, one animation full
// window, and one line that says what happened.
function runPage(canvas, line) {
  const showError = (text) => {
    document.querySelectorAll("canvas").forEach((each) => { each.hidden = true; });
    line.className = "error";
    line.textContent = text;
    line.hidden = false;
  };
  let settings;
  try {
    settings = parseParameters(window.location.search);
  } catch (error) {
    window.quadweb = { state: "error", message: `quadweb: ${error.message}` };
    return showError(window.quadweb.message);
  }
  // The address says what is on the screen, so that it brings back the
  // same web.
  const address = (seed) => `?${new URLSearchParams(Object.assign({ seed }, settings, { seed }))}`;
  let shown = "";
  const stir = quietLine(line);
  // (A frame count or a pace in the address is asked for: it animates even
  // where the system asks for reduced motion.)
  const animation = start(canvas, {
    ...settings, motion: "frames" in settings || "fps" in settings,
    keys: document.documentElement, fullscreen: document.documentElement, headStart: true,
    onchange: (status) => {
      if (status.state === "error") return showError(status.message);
      document.body.classList.toggle("animating", status.state === "animating");
      if (`${status.state} ${status.seed}` === shown || status.state === "loading") return;
      shown = `${status.state} ${status.seed}`;
      try {
        history.replaceState(null, "", address(status.seed));
      } catch {
        // an address the browser will not change (some file:// pages)
      }
      line.hidden = status.state === "animating";
      if (!line.hidden) endLine(status, line, animation, address(status.seed));
      stir();
    },
  });
  window.quadweb = animation.status;
  window.quadweb.animation = animation;
  canvas.focus({ preventScroll: true });
}

// The line over a held or ended picture fades QUIET_MS after the pointer
// last moved, and comes back when it moves, at a touch or when the focus
// goes into the line, so that the picture is seen whole; an error stays.
const QUIET_MS = 3000;
function quietLine(line) {
  let timer = null;
  const stir = () => {
    document.body.classList.remove("quiet");
    clearTimeout(timer);
    timer = setTimeout(() => document.body.classList.add("quiet"), QUIET_MS);
  };
  for (const type of ["pointermove", "pointerdown"]) addEventListener(type, stir);
  line.addEventListener("focusin", stir);
  return stir;
}

// What a held or ended run says: where it stands, its seed as a link that
// brings it back, what a key or tap does next, and the two controls.
function endLine(status, line, animation, link) {
  const node = (tag, text, onClick) => {
    const element = document.createElement(tag);
    element.textContent = text;
    if (onClick) element.addEventListener("click", onClick);
    else element.href = link;
    return element;
  };
  const frames = `${status.frames.toLocaleString("en")} frame${status.frames === 1 ? "" : "s"}`;
  const words = status.state === "held"
    ? [`Held at ${frames} of `, node("a", `seed ${status.seed}`),
       `${status.reducedMotion ? " (your system asks for reduced motion)" : ""}. A key or tap ends the run; `]
    : [`Stopped after ${frames} of `, node("a", `seed ${status.seed}`),
       `. A key or tap: a new web (seed ${(status.seed + 1) % 65536}); `];
  line.className = "";
  line.replaceChildren(...words, "S: save the picture; F: full screen. ", node("button", "Save PNG", animation.save),
                       " ", node("button", "Full screen", animation.fullscreen));
  status.message = line.textContent;
}

const pageCanvas = typeof document === "object" && document.querySelector("canvas[data-quadweb-page]");
if (pageCanvas) runPage(pageCanvas, document.querySelector("[data-quadweb-message]"));
