// Draws the launcher's emblem (64 x 64 RGBA PNG) into public/logo.png.
// The emblem is plain geometry, so it is drawn here instead of kept as an opaque binary
// whose origin nobody remembers: run `node tools/make-logo.mjs` after changing it.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';

const SIZE = 64;
const SAMPLES = 4; // 4 x 4 samples per pixel give smooth edges

const GOLD = [0xf0, 0xbe, 0x5a];
const TEAL = [0x1f, 0x8a, 0x7d];
const NIGHT = [0x14, 0x1b, 0x2d];

// Colour of one sample point, or null where the emblem is transparent.
// Layers from the back: a night disc with a gold ring, a teal diamond, a gold "T".
function sample(x, y) {
  const cx = x - 32, cy = y - 32;
  const r = Math.hypot(cx, cy);
  if (r > 31) return null;
  let colour = r > 27.5 ? GOLD : NIGHT;
  if (Math.abs(cx) + Math.abs(cy) < 21) colour = TEAL;
  const bar = cy > -13 && cy < -7 && Math.abs(cx) < 13;
  const stem = cy >= -7 && cy < 15 && Math.abs(cx) < 3.2;
  if (bar || stem) colour = GOLD;
  return colour;
}

function pixels() {
  const out = Buffer.alloc(SIZE * SIZE * 4);
  for (let py = 0; py < SIZE; py++) {
    for (let px = 0; px < SIZE; px++) {
      let hits = 0;
      const sum = [0, 0, 0];
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const c = sample(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES);
          if (!c) continue;
          hits++;
          for (let i = 0; i < 3; i++) sum[i] += c[i];
        }
      }
      const o = (py * SIZE + px) * 4;
      if (hits) for (let i = 0; i < 3; i++) out[o + i] = Math.round(sum[i] / hits);
      out[o + 3] = Math.round((255 * hits) / (SAMPLES * SAMPLES));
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

export function encodePng() {
  const rgba = pixels();
  const rows = Buffer.alloc(SIZE * (SIZE * 4 + 1));
  for (let y = 0; y < SIZE; y++) {
    rows[y * (SIZE * 4 + 1)] = 0; // filter: none
    rgba.copy(rows, y * (SIZE * 4 + 1) + 1, y * SIZE * 4, (y + 1) * SIZE * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(SIZE, 0);
  ihdr.writeUInt32BE(SIZE, 4);
  ihdr[8] = 8; // bits per channel
  ihdr[9] = 6; // colour type: RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const target = fileURLToPath(new URL('../public/logo.png', import.meta.url));
  writeFileSync(target, encodePng());
  console.log(`wrote ${target}`);
}
