// Types of the quadweb package: QuadWeb.start and the <quad-web> element.

/** Where an animation stands. */
export type QuadWebState = "loading" | "animating" | "held" | "ended" | "error";

/** An animation's status, kept current as it runs. */
export interface QuadWebStatus {
  state: QuadWebState;
  /** Frames drawn, as the picture shown has them. */
  frames: number;
  /** The run's seed, 0..65535; null until it has started. */
  seed: number | null;
  /** Why it is in "error", or the line a page shows. */
  message: string;
  paused: boolean;
  /** The finished picture was shown at once, as the system asks for reduced motion. */
  reducedMotion: boolean;
  /** "worker" or "main thread". */
  drawing: string;
}

export interface QuadWebOptions {
  /** 0..65535, "random", or none: from the clock at the start. */
  seed?: number | "random";
  /** Hold the picture after this many frames. */
  frames?: number;
  /** Frames a second, 1..1000000; none: as fast as it draws. */
  fps?: number;
  /** Called as the status changes. */
  onchange?: (status: QuadWebStatus) => void;
  /** The element whose keys and clicks are the animation's (the canvas). */
  keys?: Element;
  /** The element that goes full screen (the canvas). */
  fullscreen?: Element;
  /** "blocks": whole device pixels a picture pixel (the default); "fill": the canvas filled at 4:3. */
  fit?: "blocks" | "fill";
  paused?: boolean;
  /** Animate even where the system asks for reduced motion. */
  motion?: boolean;
  /** false: the canvas is not named for assistive technology; a function: it is given the name. */
  label?: false | ((name: string) => void);
  /** false: draw on the main thread. */
  worker?: boolean;
  /** The canvas is positioned (fixed or absolute): the main thread draws the first frames. */
  headStart?: boolean;
}

export interface QuadWebAnimation {
  readonly status: QuadWebStatus;
  /** Saves the picture as a PNG file; resolves to its name, or null. */
  save(): Promise<string | null>;
  fullscreen(): Promise<void>;
  /** A fresh web: the next seed unless one is given. */
  again(seed?: number | "random"): void;
  pause(): void;
  resume(): void;
  /** Stops it for good: nothing of it runs after this. */
  stop(): void;
}

/** Draws an animation on `canvas`. A bad value, an unknown option or a canvas in use throws a TypeError. */
export function start(canvas: HTMLCanvasElement, options?: QuadWebOptions): QuadWebAnimation;

/** <quad-web seed frames fps fit paused motion>, defined as the module loads. */
export declare class QuadWebElement extends HTMLElement {
  readonly status: QuadWebStatus | null;
  pause(): void;
  resume(): void;
}

declare global {
  interface HTMLElementTagNameMap {
    "quad-web": QuadWebElement;
  }
  interface HTMLElementEventMap {
    "quadweb-change": CustomEvent<QuadWebStatus>;
  }
  interface Window {
    QuadWeb: { start: typeof start };
  }
}
