// The committed emblem images are what tools/make-logo.mjs draws: the page's logo, the icon
// set of the executable and the window, and the Windows icon file built from that set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { ICON_SIZES, encodeIco, encodePng } from '../tools/make-logo.mjs';

const file = (rel) => readFileSync(fileURLToPath(new URL(rel, import.meta.url)));

test('the committed images are the drawing tool output', () => {
  assert.deepEqual(file('../public/logo.png'), encodePng());
  const pngs = ICON_SIZES.map((size) => ({ size, png: encodePng(size) }));
  for (const { size, png } of pngs) {
    assert.deepEqual(file(`../../icons/icon-${size}.png`), png, `icon-${size}.png`);
  }
  assert.deepEqual(file('../../windows/launcher.ico'), encodeIco(pngs));
});
