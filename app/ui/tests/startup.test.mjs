// Start-up order, what a failed start leaves, the information's rendering and the title bar.

import assert from 'node:assert/strict';
import { HOLD, browserSuite, channel, eventually, hidden, makeInfo, pause, text } from './harness.mjs';

const suite = browserSuite();

const STARTUP = [
  'listen:progress',
  'listen:launcher-update',
  'get_info',
  'get_news',
  'refresh_channels',
  'check_update',
];

suite.test(
  'start-up calls come in order, each waiting for what it needs',
  {
    responders: { 'listen:progress': HOLD, get_info: HOLD, get_news: HOLD, refresh_channels: HOLD, check_update: HOLD },
  },
  async ({ page, fake }) => {
    // Nothing goes on until the progress subscription is in place.
    const sub = await fake.next('listen:progress');
    await pause(50);
    assert.deepEqual(fake.names(), ['listen:progress']);
    await sub.resolve(null);

    const info = await fake.next('get_info');
    assert.equal(await text(page, '#status-text'), 'Iniciando…');
    await info.resolve(makeInfo());

    // The news load is not waited for; the channel refresh is, and the check comes after it.
    const refresh = await fake.next('refresh_channels');
    await eventually(async () => assert.equal(await text(page, '#status-text'), 'Procurando atualizações…'));
    assert.equal(fake.count('check_update'), 0);
    await refresh.resolve({ info: makeInfo(), notice: null, verified: true });

    const check = await fake.next('check_update');
    assert.deepEqual(check.args, { repair: false });
    assert.deepEqual(fake.names(), STARTUP);
    assert.deepEqual(fake.calls.find((c) => c.name === 'get_info').args, {});
    await check.resolve({ status: 'ready', version: '1.0.0', downloadedFiles: 0, deletedFiles: 0, message: null });
    await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
    (await fake.next('get_news')).resolve({ items: [], offline: false });
  },
);

for (const [what, responders] of [
  ['get_info is refused', { get_info: { reject: { code: 'other', message: 'x' } } }],
  ['the progress subscription fails', { 'listen:progress': { reject: 'no events' } }],
]) {
  suite.test(
    `when ${what} the page stays at its first status and waits for nothing`,
    {
      responders,
    },
    async ({ page, fake }) => {
      await pause(100);
      assert.equal(await text(page, '#status-text'), 'Iniciando…');
      // Focus, the retry button and the settings button need information; none came.
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.locator('#btn-retry').evaluate((b) => b.click());
      await page.click('#btn-settings');
      await page.click('#btn-min');
      await pause(50);
      assert.equal(await page.locator('#settings').evaluate((d) => d.open), false);
      const names = fake.names().filter((n) => !n.startsWith('window:'));
      assert.ok(
        !names.includes('get_news') && !names.includes('refresh_channels') && !names.includes('check_update'),
        names.join(),
      );
      assert.deepEqual(
        fake.names().filter((n) => n.startsWith('window:')),
        ['window:minimize'],
      );
    },
  );
}

suite.test(
  'information is rendered: version, badge, play label, footer links',
  {
    info: makeInfo({
      channel: 'test',
      channels: [channel('live', 'Oficial'), channel('test', null)],
      closedChannels: [],
      links: {
        discord: 'https://discord.example/x',
        forum: 'https://forum.example/',
        site: 'https://tolvaren.example/',
      },
    }),
  },
  async ({ page }) => {
    await eventually(async () =>
      assert.equal(await text(page, '#launcher-version'), `Launcher v${makeInfo().launcherVersion}`),
    );
    assert.equal(await hidden(page, '#channel-badge'), false);
    assert.equal(await text(page, '#channel-badge'), 'Teste');
    assert.equal(
      await page.locator('#channel-badge').evaluate((el) => getComputedStyle(el).textTransform),
      'uppercase',
    );
    assert.equal(await text(page, '#btn-play'), 'Jogar (Teste)');
    const links = await page
      .locator('#links a')
      .evaluateAll((as) => as.map((a) => [a.textContent, a.getAttribute('href'), a.className, a.style.textDecoration]));
    assert.deepEqual(links, [
      ['Discord', 'https://discord.example/x', 'link-btn', 'none'],
      ['forum', 'https://forum.example/', 'link-btn', 'none'],
      ['Site', 'https://tolvaren.example/', 'link-btn', 'none'],
    ]);
  },
);

suite.test('the official channel has no badge and a plain play label', {}, async ({ page }) => {
  await eventually(async () =>
    assert.equal(await text(page, '#launcher-version'), `Launcher v${makeInfo().launcherVersion}`),
  );
  assert.equal(await hidden(page, '#channel-badge'), true);
  assert.equal(await text(page, '#btn-play'), 'Jogar');
});

suite.test(
  'channel labels: named entry, closed entry, built-in names, bare id',
  {
    info: makeInfo({
      channel: 'beta',
      channels: [channel('live', null), channel('beta', null), channel('test', '  '), channel('gamma', 'Gama')],
      closedChannels: [channel('pvp', 'Arena'), channel('live', 'Não usado')],
    }),
  },
  async ({ page }) => {
    // The settings dialog lists every open channel under its label.
    await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
    await page.click('#btn-settings');
    const options = await page
      .locator('#set-channel option')
      .evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [
      ['live', 'Oficial'], // the first entry has no name: the built-in name, not the closed entry's
      ['beta', 'beta'],
      ['test', '  '], // a name of blanks is still a name
      ['gamma', 'Gama'],
    ]);
    assert.equal(await text(page, '#btn-play'), 'Jogar (beta)');
  },
);

suite.test(
  'window buttons and dragging reach the window operations; failures are ignored',
  {
    responders: { 'window:minimize': { reject: 'no window' } },
  },
  async ({ page, fake }) => {
    await page.click('#btn-min');
    await page.click('#btn-close');
    const bar = page.locator('#titlebar');
    const box = await bar.boundingBox();
    // Primary button on the bar's empty middle, on the word mark: drag. On a button, or with
    // another button: no drag.
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.locator('.wordmark').click();
    await page.locator('#btn-settings svg').dispatchEvent('mousedown', { button: 0 });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    await pause(50);
    assert.deepEqual(
      fake.names().filter((n) => n.startsWith('window:')),
      ['window:minimize', 'window:close', 'window:startDragging', 'window:startDragging'],
    );
  },
);

suite.test(
  'the launcher-update event announces the new launcher',
  {
    responders: { check_update: HOLD },
  },
  async ({ page, fake }) => {
    await fake.next('check_update');
    await fake.emit('launcher-update', '0.5.0');
    assert.equal(await text(page, '#status-text'), 'Atualizando o launcher para a versão 0.5.0…');
  },
);
