// --- <quad-web seed="7" frames="1000" fps="30">: an animation in the
// element, 4:3 unless styled otherwise. Its attributes:
//   seed, frames, fps  by the page's rules (a bad one is the error, shown in
//                      the element's box); a change of seed or frames starts
//                      the run again, of fps re-paces it
//   fit="fill"         the box filled at 4:3 at any device pixel ratio
//                      (fit="blocks", the default: whole device pixels)
//   paused             no drawing while it is there (pause(), resume())
//   motion             animates even where the system asks for reduced motion
// Moved (taken out and put back in one task, as frameworks do) it goes on;
// taken out of the page it stops, its worker ended, and put back it starts
// afresh. It is a picture to assistive technology, named by its seed and
// where it stands, and quadweb-change tells each change of state or seed.
const ELEMENT_STYLE =
  ":host{display:block;position:relative;aspect-ratio:4/3;background:#000;touch-action:manipulation}" +
  ":host(:focus-visible){outline:2px solid #5ff;outline-offset:2px}:host([hidden]){display:none}" +
  "canvas{position:absolute;inset:0;width:100%;height:100%;image-rendering:pixelated;outline:none}" +
  "p{position:absolute;left:0;right:0;top:50%;transform:translateY(-50%);margin:0;padding:.4em .8em;" +
  "font:16px/1.4 monospace;color:#fff;text-align:center;overflow-wrap:anywhere}[hidden]{display:none}";
let elementSheet = null;

// The element's style as a constructed style sheet, which a page's content
// security policy (style-src) does not refuse as it does a <style>.
function styleShadow(root) {
  try {
    if (elementSheet === null) {
      elementSheet = new CSSStyleSheet();
      elementSheet.replaceSync(ELEMENT_STYLE);
    }
    root.adoptedStyleSheets = [elementSheet];
  } catch {
    const style = document.createElement("style");
    style.textContent = ELEMENT_STYLE;
    root.append(style);
  }
}

const QuadWebElement = typeof HTMLElement !== "function" ? undefined : class QuadWebElement extends HTMLElement {
  static get observedAttributes() {
    return [...VALUE_NAMES, "fit", "paused", "motion"];
  }

  constructor() {
    super();
    this.animation = null;
    this.failure = null;
    const root = this.shadowRoot || this.attachShadow({ mode: "open" });
    styleShadow(root);
    this.line = document.createElement("p");
    this.line.hidden = true;
    root.append(this.line);
    this.internals = typeof this.attachInternals === "function" ? this.attachInternals() : null;
  }

  connectedCallback() {
    if (this.animation === null && this.failure === null) this.run();
  }

  disconnectedCallback() {
    // Put back within the task (a move), it goes on.
    queueMicrotask(() => {
      if (this.isConnected) return;
      this.end();
      this.failure = null;
    });
  }

  attributeChangedCallback(name, old, value) {
    if (old === value || (this.animation === null && this.failure === null)) return;
    const player = this.animation && players.get(this.animation);
    const running = player && player.status.state !== "error";
    if (name === "paused" && player) return void setPaused(player, value !== null);
    if (name === "fit" && running && FITS.includes(value ?? "blocks")) return void setFit(player, value ?? "blocks");
    if (name === "fps" && running && !player.status.reducedMotion && (value === null || /^[0-9]+$/.test(value))) {
      const fps = value === null ? 0 : Number(value);
      if (value === null || (fps >= VALUE_RULES.fps.least && fps <= VALUE_RULES.fps.most)) return void setPace(player, fps);
    }
    this.end();
    this.failure = null;
    this.run();
  }

  get status() {
    return this.animation ? this.animation.status : this.failure;
  }

  pause() {
    this.setAttribute("paused", "");
  }

  resume() {
    this.removeAttribute("paused");
  }

  // A run from the attributes, on a fresh canvas (a canvas handed to a
  // worker cannot be drawn on again).
  run() {
    const options = {};
    const fit = this.getAttribute("fit") ?? "blocks";
    try {
      for (const name of VALUE_NAMES) if (this.hasAttribute(name)) options[name] = parseValue(name, this.getAttribute(name));
      if (!FITS.includes(fit)) throw new Error(`fit needs ${FITS.join(" or ")}, not ${quote(fit)}`);
    } catch (error) {
      return this.fail(`quadweb: ${error.message}`);
    }
    const root = this.shadowRoot;
    root.querySelectorAll("canvas").forEach((canvas) => canvas.remove());
    const canvas = document.createElement("canvas");
    root.prepend(canvas);
    this.line.hidden = true;
    this.name("quadweb: loading");
    let told = "";
    this.animation = start(canvas, {
      ...options, fit, paused: this.hasAttribute("paused"), motion: this.hasAttribute("motion"),
      keys: this, fullscreen: this, headStart: true, label: (text) => this.name(text),
      onchange: (status) => {
        if (status.state === "error") this.show(status.message);
        if (`${status.state} ${status.seed}` === told) return;
        told = `${status.state} ${status.seed}`;
        this.dispatchEvent(new CustomEvent("quadweb-change", { detail: status }));
      },
    });
  }

  end() {
    if (this.animation) this.animation.stop();
    this.animation = null;
  }

  fail(message) {
    this.failure = { state: "error", message, frames: 0, seed: null };
    this.show(message);
    this.name(message);
    this.dispatchEvent(new CustomEvent("quadweb-change", { detail: this.failure }));
  }

  // An error, in the element's own box instead of the picture.
  show(message) {
    this.shadowRoot.querySelectorAll("canvas").forEach((canvas) => { canvas.hidden = true; });
    this.line.textContent = message;
    this.line.hidden = false;
  }

  // A picture to assistive technology, and its name.
  name(text) {
    if (this.internals && "ariaLabel" in this.internals) {
      this.internals.role = "img";
      this.internals.ariaLabel = text;
    } else {
      if (!this.hasAttribute("role")) this.setAttribute("role", "img");
      this.setAttribute("aria-label", text);
    }
  }
};
if (typeof customElements === "object" && !customElements.get("quad-web")) customElements.define("quad-web", QuadWebElement);
