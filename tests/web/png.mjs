// PNG files as RGBA pixels, for the web tests: the program's own pictures
// (palette images of 1 to 8 bits) and the browser's screenshots (8-bit RGB
// or RGBA). Non-interlaced only; anything else is refused, not guessed at.
import { inflateSync } from "node:zlib";

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Returns { width, height, rgba } with rgba a Uint8Array of width * height * 4.
export function decodePng(data) {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (data.length < 8 || signature.some((b, i) => data[i] !== b)) throw new Error("not a PNG file");
  let pos = 8;
  let header = null;
  let palette = null;
  let transparency = null;
  const idat = [];
  while (pos + 8 <= data.length) {
    const length = data.readUInt32BE(pos);
    const kind = data.toString("latin1", pos + 4, pos + 8);
    const body = data.subarray(pos + 8, pos + 8 + length);
    pos += 12 + length;
    if (kind === "IHDR") {
      header = {
        width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8],
        colorType: body[9], interlace: body[12],
      };
    } else if (kind === "PLTE") {
      palette = body;
    } else if (kind === "tRNS") {
      transparency = body;
    } else if (kind === "IDAT") {
      idat.push(body);
    } else if (kind === "IEND") {
      break;
    }
  }
  if (header === null) throw new Error("PNG without a header");
  const { width, height, depth, colorType, interlace } = header;
  const channels = { 2: 3, 3: 1, 6: 4 }[colorType];
  const paletted = colorType === 3;
  if (channels === undefined || interlace !== 0 || (paletted ? ![1, 2, 4, 8].includes(depth) : depth !== 8)) {
    throw new Error(`unexpected PNG kind: colour type ${colorType}, depth ${depth}, interlace ${interlace}`);
  }
  if (paletted && palette === null) throw new Error("palette PNG without a palette");
  const raw = inflateSync(Buffer.concat(idat));
  const stride = Math.ceil((width * channels * depth) / 8);
  const bpp = Math.max(1, (channels * depth) / 8);
  if (raw.length < height * (stride + 1)) throw new Error("PNG image data too short");
  const rgba = new Uint8Array(width * height * 4);
  let previous = new Uint8Array(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Uint8Array.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= bpp ? line[i - bpp] : 0;
      const b = previous[i];
      const c = i >= bpp ? previous[i - bpp] : 0;
      if (filter === 1) line[i] = (line[i] + a) & 0xff;
      else if (filter === 2) line[i] = (line[i] + b) & 0xff;
      else if (filter === 3) line[i] = (line[i] + ((a + b) >> 1)) & 0xff;
      else if (filter === 4) line[i] = (line[i] + paeth(a, b, c)) & 0xff;
      else if (filter !== 0) throw new Error(`bad PNG filter ${filter}`);
    }
    for (let x = 0; x < width; ++x) {
      const out = (y * width + x) * 4;
      if (paletted) {
        const bit = x * depth;
        const index = (line[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
        if (index * 3 + 2 >= palette.length) throw new Error(`PNG colour index ${index} outside its palette`);
        rgba[out] = palette[index * 3];
        rgba[out + 1] = palette[index * 3 + 1];
        rgba[out + 2] = palette[index * 3 + 2];
        rgba[out + 3] = transparency !== null && index < transparency.length ? transparency[index] : 255;
      } else {
        rgba[out] = line[x * channels];
        rgba[out + 1] = line[x * channels + 1];
        rgba[out + 2] = line[x * channels + 2];
        rgba[out + 3] = channels === 4 ? line[x * channels + 3] : 255;
      }
    }
    previous = line;
  }
  return { width, height, rgba };
}
