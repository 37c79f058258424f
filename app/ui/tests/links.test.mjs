// Links never navigate the web view; only absolute http(s) ones are handed to open_link.

import assert from 'node:assert/strict';
import { browserSuite, channel, eventually, makeInfo, pause } from './harness.mjs';

const suite = browserSuite();

// [href as written, what open_link receives (null: not called)]
const HREFS = [
  ['https://tolvaren.example/', 'https://tolvaren.example/'],
  ['HTTPS://Tolvaren.Example:443/a b?x=1#y', 'https://tolvaren.example/a%20b?x=1#y'],
  ['http://tolvaren.example', 'http://tolvaren.example/'],
  ['/relative', null],
  ['#top', null],
  ['', null],
  ['mailto:suporte@tolvaren.example', null],
  ['javascript:alert(1)', null],
  ['file:///C:/Windows/notepad.exe', null],
  ['tolvaren.example', null],
  ['https://', null],
];

suite.test(
  'footer links: only http(s) addresses are opened, normalised; none is followed',
  {
    info: makeInfo({ links: Object.fromEntries(HREFS.map(([href], i) => [`k${String(i).padStart(2, '0')}`, href])) }),
  },
  async ({ page, fake }) => {
    const start = page.url();
    const navigations = [];
    page.on('framenavigated', (f) => navigations.push(f.url()));
    await eventually(async () => assert.equal(await page.locator('#links a').count(), HREFS.length));
    for (const [i, [href, opened]] of HREFS.entries()) {
      const before = fake.count('open_link');
      await page.locator('#links a').nth(i).click();
      await pause(20);
      const calls = fake.calls
        .filter((c) => c.name === 'open_link')
        .slice(before)
        .map((c) => c.args);
      assert.deepEqual(calls, opened === null ? [] : [{ url: opened }], href);
    }
    await pause(50);
    assert.equal(page.url(), start);
    assert.deepEqual(navigations, []);
  },
);

suite.test(
  'closed-mode links and links added anywhere are handled the same way',
  {
    info: makeInfo({ channels: [], closed: true, closedChannels: [channel('live')] }),
    responders: {
      check_update: { status: 'closed', version: null, downloadedFiles: 0, deletedFiles: 0, message: null },
      open_link: { reject: { code: 'url', message: 'apenas links http(s)' } },
    },
  },
  async ({ page, fake }) => {
    const start = page.url();
    await eventually(async () => assert.equal(await page.locator('#closed-links a').count(), 2));
    await page.locator('#closed-links a', { hasText: 'Site' }).click();
    // A click on an element inside a link, a link without href, a link that opens a window.
    await page.evaluate(() => {
      const add = (html) => document.getElementById('channel-note').insertAdjacentHTML('beforeend', html);
      document.getElementById('channel-note').hidden = false;
      add('<a id="nested" href="https://nested.example/"><b id="inner">dentro</b></a> ');
      add('<a id="bare">sem destino</a> ');
      add('<a id="blank" href="https://blank.example/" target="_blank">nova janela</a>');
    });
    const popups = [];
    page.on('popup', (p) => popups.push(p.url()));
    await page.click('#inner');
    await page.click('#bare');
    await page.click('#blank');
    await page.focus('#nested');
    await page.keyboard.press('Enter');
    await pause(80);
    assert.equal(page.url(), start);
    assert.deepEqual(popups, []);
    assert.deepEqual(
      fake.calls.filter((c) => c.name === 'open_link').map((c) => c.args.url),
      ['https://tolvaren.example/', 'https://nested.example/', 'https://blank.example/', 'https://nested.example/'],
    );
  },
);
