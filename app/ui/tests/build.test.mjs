// The production build is what the shell embeds: exactly four files, one module script and
// one stylesheet under content-hashed names, no inline script, and the 64 x 64 RGBA emblem.

import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test } from 'node:test';
import { distDir } from './harness.mjs';

function files(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name)) : [`/${relative(distDir, join(dir, e.name))}`],
  );
}

test('the build holds the page, the emblem, one script and one stylesheet', () => {
  const found = files(distDir).sort();
  assert.equal(found.length, 4, found.join(' '));
  assert.deepEqual(
    found.filter((f) => !f.startsWith('/assets/')),
    ['/index.html', '/logo.png'],
  );
  assert.match(
    found.find((f) => f.endsWith('.js')),
    /^\/assets\/index-[\w-]{8}\.js$/,
  );
  assert.match(
    found.find((f) => f.endsWith('.css')),
    /^\/assets\/index-[\w-]{8}\.css$/,
  );
});

test('the page loads its script and stylesheet from /assets/ and has no inline script', () => {
  const html = readFileSync(join(distDir, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
  assert.equal(scripts.length, 1);
  assert.match(scripts[0], /^<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js">$/);
  assert.doesNotMatch(html, /<script\b[^>]*>[^<]+<\/script>/);
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event handler');
  assert.doesNotMatch(html, /javascript:/i);
  const sheets = [...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g)].map((m) => m[0]);
  assert.deepEqual(sheets.length, 1);
  assert.match(sheets[0], /crossorigin/);
  assert.match(sheets[0], /href="\/assets\/index-[\w-]+\.css"/);
  assert.doesNotMatch(html, /modulepreload/);
});

test('the emblem is a 64 x 64 RGBA PNG', () => {
  const png = readFileSync(join(distDir, 'logo.png'));
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.toString('latin1', 12, 16), 'IHDR');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [64, 64, 8, 6]);
});

test('the lock file names no download addresses', () => {
  const root = join(distDir, '..');
  assert.match(readFileSync(join(root, '.npmrc'), 'utf8'), /^omit-lockfile-registry-resolved=true$/m);
  const lock = JSON.parse(readFileSync(join(root, 'package-lock.json'), 'utf8'));
  const resolved = Object.entries(lock.packages)
    .filter(([, p]) => 'resolved' in p)
    .map(([k]) => k);
  assert.deepEqual(resolved, []);
});
