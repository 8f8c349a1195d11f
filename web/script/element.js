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
