// Screenshots of the main states, written to build/ui-screenshots/ for a person to look at.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  HOLD,
  LONG_IO_DETAIL,
  browserSuite,
  channel,
  distDir,
  ensureScreenshotDir,
  eventually,
  makeInfo,
  progress,
  refreshOf,
  text,
} from './harness.mjs';

const suite = browserSuite();
const dir = ensureScreenshotDir();
const PNG = readFileSync(join(distDir, 'logo.png'));

const NEWS = {
  items: [
    {
      title: 'Temporada 3: As Ruínas de Vel',
      date: '2025-03-05',
      image: 'https://img.example/hero.png',
      markdown:
        'A nova temporada chegou com **três masmorras** e um chefe inédito.\nEntre hoje e ganhe um *baú de boas-vindas*.\n\n' +
        '- Novas missões diárias\n- Ajustes de equilíbrio no `guerreiro`\n- Correções de interface\n\n' +
        'Veja todos os detalhes no [site oficial](https://tolvaren.example/t3).',
      url: 'https://tolvaren.example/t3',
    },
    { title: 'Manutenção programada', date: '2025-02-20', markdown: 'Os servidores ficarão fora do ar das 3h às 5h.' },
    { title: 'Evento de Carnaval', date: '2025-02-10', markdown: 'Fantasias e recompensas especiais.' },
  ],
  offline: false,
};

const routes = (page) =>
  page.route('https://img.example/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: PNG }));

async function shot(page, name) {
  await page.waitForTimeout(350); // transitions settle
  await page.screenshot({ path: join(dir, `${name}.png`), animations: 'disabled' });
}

suite.test(
  'screenshot: ready',
  {
    route: routes,
    responders: {
      get_news: NEWS,
      check_update: { status: 'ready', version: '3.0.1', downloadedFiles: 12, deletedFiles: 0, message: null },
    },
  },
  async ({ page }) => {
    await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
    await eventually(async () => assert.equal(await page.locator('img.hero').evaluate((i) => i.naturalWidth), 64));
    await shot(page, 'ready');
  },
);

const TEST_CHANNEL = makeInfo({
  channel: 'test',
  channels: [channel('live', 'Oficial'), channel('test', 'Teste', 'Servidor de testes: pode reiniciar sem aviso.')],
  closedChannels: [],
});

suite.test(
  'screenshot: downloading on the test channel',
  {
    route: routes,
    info: TEST_CHANNEL,
    responders: { get_news: NEWS, check_update: HOLD },
  },
  async ({ page, fake }) => {
    await fake.next('check_update');
    await fake.emit(
      'progress',
      progress('downloading', {
        bundle: true,
        loaded: 734 * 1024 * 1024,
        total: 1.8 * 1024 ** 3,
        filesDone: 1204,
        filesTotal: 3311,
        speed: 11.4 * 1024 * 1024,
        fraction: 0.4,
      }),
    );
    await shot(page, 'downloading');
    await fake.emit('progress', progress('extracting', { filesDone: 2100, filesTotal: 3311, fraction: 0.63 }));
    await shot(page, 'extracting');
  },
);

suite.test(
  'screenshot: closed',
  {
    info: makeInfo({
      channels: [],
      closed: true,
      closedChannels: [
        channel('live', 'Oficial', 'Manutenção até as 18h.'),
        channel('test', 'Teste', 'Voltamos na próxima semana.'),
      ],
    }),
    responders: {
      get_news: NEWS,
      check_update: { status: 'closed', version: null, downloadedFiles: 0, deletedFiles: 0, message: null },
    },
    route: routes,
  },
  async ({ page }) => {
    await eventually(async () => assert.equal(await text(page, '#status-text'), 'Servidores fechados'));
    await shot(page, 'closed');
  },
);

suite.test(
  'screenshot: settings dialog',
  {
    info: makeInfo({ channels: [channel('live', 'Oficial'), channel('test', 'Teste')], closedChannels: [] }),
    responders: {
      get_news: NEWS,
      save_settings: { reject: { code: 'settings', message: 'a pasta não está vazia e não contém uma instalação' } },
    },
    route: routes,
  },
  async ({ page, fake }) => {
    await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
    await page.click('#btn-settings');
    await page.selectOption('#set-channel', 'test');
    await page.click('#settings summary');
    await page.fill('#set-install', 'D:\\Documentos');
    await page.click('#btn-settings-save');
    await eventually(async () => assert.equal(await page.locator('#settings-error').isVisible(), true));
    await shot(page, 'settings');
    fake.set('refresh_channels', refreshOf(makeInfo()));
  },
);

suite.test(
  'screenshot: game-running question',
  {
    responders: { get_news: NEWS, check_update: { reject: { code: 'game_running', message: 'game running' } } },
    route: routes,
  },
  async ({ page }) => {
    await eventually(async () => assert.equal(await page.locator('#confirm').evaluate((d) => d.open), true));
    await shot(page, 'confirm');
  },
);

suite.test(
  'screenshot: failed check',
  {
    responders: {
      get_news: NEWS,
      check_update: { reject: { code: 'bad_signature', message: 'bad signature: manifest.json' } },
    },
    route: routes,
  },
  async ({ page }) => {
    await eventually(async () => assert.equal(await page.locator('#status-text.error').count(), 1));
    await shot(page, 'error');
  },
);

suite.test(
  'screenshot: a disk error with a long detail on the test channel',
  {
    info: TEST_CHANNEL,
    responders: { get_news: NEWS, check_update: { reject: { code: 'io', message: LONG_IO_DETAIL } } },
    route: routes,
  },
  async ({ page }) => {
    await eventually(async () => assert.equal(await page.locator('#status-text.error').count(), 1));
    await shot(page, 'error-long-detail');
  },
);
