// --- Values: one set of rules for an animation's seed, frames and fps,
// whether they come from the page's address, <quad-web>'s attributes or
// QuadWeb.start's options, checked the way the program checks its options.
// A bad one is one line saying what is wrong, never a quiet default.
const VALUE_RULES = {
  seed: { least: 0, most: 65535, words: "a whole number from 0 to 65535, or random" },
  frames: { least: 0, most: Number.MAX_SAFE_INTEGER, words: `a whole number from 0 to ${Number.MAX_SAFE_INTEGER}` },
  fps: { least: 1, most: 1000000, words: "a whole number from 1 to 1000000" },
};
const VALUE_NAMES = Object.keys(VALUE_RULES);
// A value quoted in a message is cut short after this many characters.
const QUOTED_MOST = 40;
const quote = (text) => `'${text.length > QUOTED_MOST ? text.slice(0, QUOTED_MOST) + "…" : text}'`;

// A value as written (an address's parameter, an attribute): decimal digits
// only, or random for the seed. Throws the line that says what is wrong.
function parseValue(name, text) {
  const rule = VALUE_RULES[name];
  if (name === "seed" && text === "random") return "random";
  const n = /^[0-9]+$/.test(text) ? Number(text) : NaN;
  if (!(n >= rule.least && n <= rule.most)) throw new Error(`${name} needs ${rule.words}, not ${quote(text)}`);
  return n;
}

// A value as a script gives it: a whole number (or "random" for the seed);
// undefined or null is no value. A string of digits is not a number.
function checkValue(name, value) {
  if (value === undefined || value === null) return undefined;
  const rule = VALUE_RULES[name];
  if (name === "seed" && value === "random") return value;
  if (Number.isInteger(value) && value >= rule.least && value <= rule.most) return value;
  const given = typeof value === "string" ? `the string ${quote(value)}` : typeof value === "number" ? String(value) : `a value of type ${typeof value}`;
  throw new Error(`${name} needs ${rule.words}, not ${given}`);
}

// A seed for the module: 0..65535, a random one, or -1 for the clock's.
function seedFor(seed) {
  if (seed === undefined) return -1;
  return seed === "random" ? crypto.getRandomValues(new Uint16Array(1))[0] : seed;
}

// The page's address: each name=value as written (a + stays a +), decoded.
function parseParameters(search) {
  const settings = {};
  for (const part of search.replace(/^\?/, "").split("&")) {
    if (part === "") continue;
    const at = part.indexOf("=");
    const decode = (text) => {
      try {
        return decodeURIComponent(text);
      } catch {
        return text;
      }
    };
    const name = decode(at < 0 ? part : part.slice(0, at));
    if (!VALUE_NAMES.includes(name)) {
      throw new Error(`unknown parameter ${quote(name)} (the page takes seed, frames and fps)`);
    }
    settings[name] = parseValue(name, at < 0 ? "" : decode(part.slice(at + 1)));
  }
  return settings;
}
