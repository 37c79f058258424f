// The status bar as drawn in each state of the controller: nothing runs out of its box or over
// a button, the headline keeps its width, and the bar keeps one height throughout.

import assert from 'node:assert/strict';
import {
  HOLD,
  LONG_IO_DETAIL,
  STAGING_NAME,
  barFaults,
  barHeight,
  browserSuite,
  channel,
  eventually,
  makeInfo,
  progress,
  text,
} from './harness.mjs';

const suite = browserSuite();
const MiB = 1024 * 1024;

const TEST_CHANNEL = makeInfo({
  channel: 'test',
  channels: [channel('live', 'Oficial'), channel('test', 'Teste', 'Servidor de testes: pode reiniciar sem aviso.')],
  closedChannels: [],
});
const BUNDLE_PROGRESS = progress('downloading', {
  bundle: true,
  loaded: 734 * MiB,
  total: 1.8 * 1024 * MiB,
  filesDone: 1204,
  filesTotal: 3311,
  speed: 11.4 * MiB,
  fraction: 0.4,
});

const failing = (code, message) => ({ check_update: { reject: { code, message } } });
const closedInfo = (over = {}) =>
  makeInfo({
    channels: [],
    closed: true,
    closedChannels: [
      channel('live', 'Oficial', 'Manutenção até as 18h.'),
      channel('test', 'Teste', 'Voltamos na próxima semana.'),
    ],
    ...over,
  });
const CLOSED = { status: 'closed', version: null, downloadedFiles: 0, deletedFiles: 0, message: null };

// [state, page options, brings the page to the state]
const STATES = [
  [
    'starting',
    { responders: { get_info: HOLD } },
    async ({ page }) => {
      await eventually(async () => assert.equal(await text(page, '#status-text'), 'Iniciando…'));
    },
  ],
  [
    'ready',
    {},
    async ({ page }) => {
      await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
    },
  ],
  [
    'checking on the test channel',
    { info: TEST_CHANNEL, responders: { check_update: HOLD } },
    async ({ fake }) => {
      await fake.next('check_update');
      await fake.emit('progress', progress('checking'));
    },
  ],
  [
    'downloading on the test channel',
    { info: TEST_CHANNEL, responders: { check_update: HOLD } },
    async ({ page, fake }) => {
      await fake.next('check_update');
      await fake.emit('progress', BUNDLE_PROGRESS);
      await eventually(async () => assert.match(await text(page, '#status-detail'), /11,4\u00a0MB\/s$/));
    },
  ],
  [
    'a disk error with a long path on the test channel',
    { info: TEST_CHANNEL, responders: failing('io', LONG_IO_DETAIL) },
    async ({ page }) => {
      await eventually(async () => assert.equal(await text(page, '#status-text'), 'Erro ao gravar arquivos no disco.'));
    },
  ],
  [
    'the longest headline with a long detail on the test channel',
    {
      info: TEST_CHANNEL,
      responders: failing('bad_signature', `assinatura inválida: ${STAGING_NAME}${STAGING_NAME}`),
    },
    async ({ page }) => {
      await eventually(async () => assert.equal(await page.locator('#status-text.error').count(), 1));
    },
  ],
  [
    'a failure without a code on the official channel',
    { responders: failing(undefined, LONG_IO_DETAIL) },
    async ({ page }) => {
      await eventually(async () => assert.equal(await page.locator('#status-text.error').count(), 1));
    },
  ],
  [
    'closed',
    { info: closedInfo(), responders: { check_update: CLOSED } },
    async ({ page }) => {
      await eventually(async () => assert.equal(await text(page, '#status-text'), 'Servidores fechados'));
    },
  ],
  [
    'closed, unverified, with a long message',
    {
      info: closedInfo({
        channelsSource: 'cache',
        closedMessage: Array.from({ length: 8 }, (_, i) => `Linha ${i + 1} do aviso.`).join('\n'),
      }),
      responders: { check_update: CLOSED, refresh_channels: { reject: { code: 'network', message: 'offline' } } },
    },
    async ({ page }) => {
      await eventually(async () => assert.equal(await text(page, '#status-text'), 'Servidores fechados'));
    },
  ],
];

const heights = new Map();
for (const [state, opts, reach] of STATES) {
  suite.test(`the status bar in the state: ${state}`, opts, async (session) => {
    await reach(session);
    await session.page.waitForTimeout(50); // layout after the last text change
    assert.deepEqual(await barFaults(session.page), []);
    heights.set(state, await barHeight(session.page));
  });
}

suite.test('the status bar keeps one height in every state', {}, async () => {
  assert.equal(heights.size, STATES.length, 'every state was measured');
  assert.deepEqual(new Set(heights.values()), new Set([106]), JSON.stringify(Object.fromEntries(heights)));
});

suite.test(
  'a clipped text has the whole of it in its title, a text that fits has none',
  {
    info: makeInfo({
      ...TEST_CHANNEL,
      channels: [channel('live', 'Oficial'), channel('test', 'Teste', 'Servidor de testes. '.repeat(12).trim())],
    }),
    responders: { check_update: HOLD },
  },
  async ({ page, fake }) => {
    const check = await fake.next('check_update');
    const title = (sel) => page.locator(sel).getAttribute('title');
    assert.equal(await title('#channel-note'), 'Servidor de testes. '.repeat(12).trim());
    await check.reject({ code: 'io', message: LONG_IO_DETAIL });
    await eventually(async () => assert.equal(await page.locator('#status-text.error').count(), 1));
    assert.equal(await title('#status-detail'), LONG_IO_DETAIL);
    assert.ok(
      await page.locator('#status-detail').evaluate((el) => el.scrollHeight > el.clientHeight),
      'the detail is clipped',
    );
    assert.equal(await title('#status-text'), null);
    await fake.emit('progress', progress('checking'));
    assert.deepEqual([await title('#status-text'), await title('#status-detail')], [null, null]);
  },
);

suite.test('the check catches a detail that runs over the buttons', {}, async ({ page }) => {
  await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
  await page.locator('#status-detail').evaluate((el) => {
    el.style.cssText = 'display: inline; white-space: nowrap; overflow: visible';
    el.textContent = 'x'.repeat(200);
  });
  const faults = await barFaults(page);
  assert.ok(
    faults.some((f) => f.includes('covers #btn-repair')),
    faults.join('; '),
  );
});
