// Draws the launcher's emblem as RGBA PNG images: the page's 64 x 64 logo (public/logo.png)
// and, with --icons, the executable's and the window's icon set: PNG images of 16, 24, 32, 48,
// 64 and 256 px (app/icons/) and the Windows icon file that holds them all (app/windows/launcher.ico).
// The emblem is plain geometry, so it is drawn here instead of kept as an opaque binary
// whose origin nobody remembers: run `node tools/make-logo.mjs` (and with --icons) after changing it.
import { mkdirSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

// The emblem is designed on a 64-unit square; other sizes scale it.
const DESIGN = 64;
export const ICON_SIZES = [16, 24, 32, 48, 64, 256];

// 4 x 4 samples per pixel give smooth edges at 64 px and above; smaller images take more per
// pixel so that every pixel still averages about a quarter unit of the design.
function samplesPerPixel(size) {
  return Math.max(4, Math.ceil((4 * DESIGN) / size));
}

const GOLD = [0xf0, 0xbe, 0x5a];
const TEAL = [0x1f, 0x8a, 0x7d];
const NIGHT = [0x14, 0x1b, 0x2d];

// Colour of one sample point, or null where the emblem is transparent.
// Layers from the back: a night disc with a gold ring, a teal diamond, a gold "T".
function sample(x, y) {
  const cx = x - 32,
    cy = y - 32;
  const r = Math.hypot(cx, cy);
  if (r > 31) return null;
  let colour = r > 27.5 ? GOLD : NIGHT;
  if (Math.abs(cx) + Math.abs(cy) < 21) colour = TEAL;
  const bar = cy > -13 && cy < -7 && Math.abs(cx) < 13;
  const stem = cy >= -7 && cy < 15 && Math.abs(cx) < 3.2;
  if (bar || stem) colour = GOLD;
  return colour;
}

function pixels(size) {
  const samples = samplesPerPixel(size);
  const scale = DESIGN / size;
  const out = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let hits = 0;
      const sum = [0, 0, 0];
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const c = sample((px + (sx + 0.5) / samples) * scale, (py + (sy + 0.5) / samples) * scale);
          if (!c) continue;
          hits++;
          for (let i = 0; i < 3; i++) sum[i] += c[i];
        }
      }
      const o = (py * size + px) * 4;
      if (hits) for (let i = 0; i < 3; i++) out[o + i] = Math.round(sum[i] / hits);
      out[o + 3] = Math.round((255 * hits) / (samples * samples));
    }
  }
  return out;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng(size = DESIGN) {
  const rgba = pixels(size);
  const stride = size * 4 + 1;
  const rows = Buffer.alloc(size * stride);
  for (let y = 0; y < size; y++) {
    rows[y * stride] = 0; // filter: none
    rgba.copy(rows, y * stride + 1, y * size * 4, (y + 1) * size * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bits per channel
  ihdr[9] = 6; // colour type: RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A Windows icon file whose images are the given PNG files (Vista and later read PNG entries).
export function encodeIco(pngs) {
  const head = Buffer.alloc(6);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // type: icon
  head.writeUInt16LE(pngs.length, 4);
  const entries = [];
  let offset = 6 + 16 * pngs.length;
  for (const { size, png } of pngs) {
    const e = Buffer.alloc(16);
    e[0] = size >= 256 ? 0 : size; // 0 stands for 256
    e[1] = size >= 256 ? 0 : size;
    e[2] = 0; // no palette
    e[3] = 0;
    e.writeUInt16LE(1, 4); // planes
    e.writeUInt16LE(32, 6); // bits per pixel
    e.writeUInt32LE(png.length, 8);
    e.writeUInt32LE(offset, 12);
    offset += png.length;
    entries.push(e);
  }
  return Buffer.concat([head, ...entries, ...pngs.map((p) => p.png)]);
}

function writeIcons() {
  const iconDir = fileURLToPath(new URL('../../icons/', import.meta.url));
  mkdirSync(iconDir, { recursive: true });
  const pngs = ICON_SIZES.map((size) => ({ size, png: encodePng(size) }));
  for (const { size, png } of pngs) {
    const target = `${iconDir}icon-${size}.png`;
    writeFileSync(target, png);
    console.log(`wrote ${target}`);
  }
  const ico = fileURLToPath(new URL('../../windows/launcher.ico', import.meta.url));
  mkdirSync(fileURLToPath(new URL('../../windows/', import.meta.url)), { recursive: true });
  writeFileSync(ico, encodeIco(pngs));
  console.log(`wrote ${ico}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (process.argv.includes('--icons')) {
    writeIcons();
  } else {
    const target = fileURLToPath(new URL('../public/logo.png', import.meta.url));
    writeFileSync(target, encodePng());
    console.log(`wrote ${target}`);
  }
}
