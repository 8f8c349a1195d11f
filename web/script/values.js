// --- Values: the page's parameters and the options of an animation.
// An option's whole number within bounds, else the default (a bad
// attribute of <quad-web> falls back rather than becoming 0).
const whole = (n, least, most, otherwise) => (Number.isInteger(n) && n >= least && n <= most ? n : otherwise);
function randomSeed(seed) {
  if (seed !== "random") return whole(seed, 0, 65535, -1);
  return crypto.getRandomValues(new Uint16Array(1))[0];
}

// The page's address parameters, checked the way the program's options are.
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
