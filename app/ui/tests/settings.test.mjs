// The settings dialog: filling, the channel hint, the save round trip and its error line.

import assert from 'node:assert/strict';
import {
  HOLD,
  browserSuite,
  channel,
  disabled,
  eventually,
  hidden,
  makeInfo,
  pause,
  ready,
  refreshOf,
  text,
} from './harness.mjs';

const suite = browserSuite();

const TWO = makeInfo({
  channels: [channel('live', 'Oficial', 'Temporada 3 no ar'), channel('test', 'Teste', 'Servidor de testes')],
  closedChannels: [],
  afterPlay: 'minimize',
  baseUrlOverride: 'https://mirror.example',
  baseUrl: 'https://mirror.example',
});

// The advanced part stays as the user left it from one opening to the next.
async function advanced(page) {
  if (!(await page.locator('#settings details').evaluate((d) => d.open))) await page.click('#settings summary');
}

const isOpen = (page) => page.locator('#settings').evaluate((d) => d.open);

async function opened(page) {
  await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
  await page.click('#btn-settings');
  assert.equal(await isOpen(page), true);
}

async function form(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      row: !$('set-channel-row').hidden,
      options: [...$('set-channel').options].map((o) => `${o.value}=${o.textContent}`),
      channel: $('set-channel').value,
      install: $('set-install').value,
      afterPlay: $('set-afterplay').value,
      baseUrl: $('set-baseurl').value,
      hint: $('set-channel-hint').hidden ? null : $('set-channel-hint').textContent,
      error: $('settings-error').hidden ? null : $('settings-error').textContent,
    };
  });
}

suite.test('the dialog is filled from the information', { info: TWO }, async ({ page }) => {
  await opened(page);
  assert.deepEqual(await form(page), {
    row: true,
    options: ['live=Oficial', 'test=Teste'],
    channel: 'live',
    install: 'C:\\Jogos\\Tolvaren',
    afterPlay: 'minimize',
    baseUrl: 'https://mirror.example',
    hint: 'Temporada 3 no ar',
    error: null,
  });
});

suite.test(
  'one open channel hides the row and sends it unchanged; no override is an empty field',
  {},
  async ({ page, fake }) => {
    await opened(page);
    const f = await form(page);
    assert.deepEqual([f.row, f.options, f.baseUrl, f.afterPlay, f.hint], [false, ['live=Oficial'], '', 'close', null]);
    fake.set('save_settings', makeInfo());
    await page.click('#btn-settings-save');
    await eventually(async () => assert.equal(await isOpen(page), false));
    assert.deepEqual(fake.calls.find((c) => c.name === 'save_settings').args, {
      input: { channel: 'live', installDir: 'C:\\Jogos\\Tolvaren', baseUrlOverride: null, afterPlay: 'close' },
    });
    // Nothing changed: no news load and no check.
    await pause(50);
    assert.deepEqual([fake.count('get_news'), fake.count('refresh_channels'), fake.count('check_update')], [1, 1, 1]);
  },
);

suite.test('the channel hint follows the chosen channel and the folder field', { info: TWO }, async ({ page }) => {
  await opened(page);
  const sentence = (folder) =>
    `Servidor de testes O canal Teste tem pasta e configurações do jogo próprias (“${folder}-test”); o canal oficial não é alterado.`;
  await page.selectOption('#set-channel', 'test');
  assert.equal((await form(page)).hint, sentence('C:\\Jogos\\Tolvaren'));
  // Typing alone does not redraw the hint; the next change does, with the typed folder.
  await page.fill('#set-install', 'D:\\Outro');
  assert.equal((await form(page)).hint, sentence('C:\\Jogos\\Tolvaren'));
  await page.selectOption('#set-channel', 'live');
  await page.selectOption('#set-channel', 'test');
  assert.equal((await form(page)).hint, sentence('D:\\Outro'));
  await page.fill('#set-install', '');
  await page.selectOption('#set-channel', 'live');
  await page.selectOption('#set-channel', 'test');
  assert.equal((await form(page)).hint, sentence('C:\\Jogos\\Tolvaren'));
});

suite.test(
  'the hint of the official channel without a message is hidden',
  {
    info: makeInfo({ channels: [channel('live', 'Oficial'), channel('beta', 'Beta')], closedChannels: [] }),
  },
  async ({ page }) => {
    await opened(page);
    assert.equal((await form(page)).hint, null);
    await page.selectOption('#set-channel', 'beta');
    assert.equal(
      (await form(page)).hint,
      'O canal Beta tem pasta e configurações do jogo próprias (“C:\\Jogos\\Tolvaren-beta”); o canal oficial não é alterado.',
    );
  },
);

suite.test(
  'cancel and Escape close without saving; reopening shows the saved values again',
  { info: TWO },
  async ({ page, fake }) => {
    await opened(page);
    await page.fill('#set-install', 'E:\\Temp');
    await page.selectOption('#set-channel', 'test');
    await page.click('#btn-settings-cancel');
    assert.equal(await isOpen(page), false);
    await page.click('#btn-settings');
    const f = await form(page);
    assert.deepEqual([f.install, f.channel, f.hint], ['C:\\Jogos\\Tolvaren', 'live', 'Temporada 3 no ar']);
    await advanced(page);
    await page.fill('#set-baseurl', 'https://x.example');
    await page.keyboard.press('Escape');
    assert.equal(await isOpen(page), false);
    assert.equal(fake.count('save_settings'), 0);
  },
);

suite.test(
  '"Abrir pasta do jogo" opens the folder and leaves the dialog open, even when it fails',
  {
    responders: { open_install_dir: { reject: { code: 'io', message: 'explorer failed' } } },
  },
  async ({ page, fake }) => {
    await opened(page);
    await advanced(page);
    await page.click('#btn-open-dir');
    await eventually(() => assert.equal(fake.count('open_install_dir'), 1));
    assert.deepEqual(fake.calls.find((c) => c.name === 'open_install_dir').args, {});
    assert.equal(await isOpen(page), true);
  },
);

// [name, edit, saved info, calls expected after the save]
const SAVES = [
  [
    'a new folder starts a check',
    async (page) => page.fill('#set-install', 'D:\\Jogo'),
    { ...TWO, installDir: 'D:\\Jogo', channelDir: 'D:\\Jogo' },
    ['save_settings', 'check_update'],
  ],
  [
    'a new channel starts a check',
    async (page) => page.selectOption('#set-channel', 'test'),
    { ...TWO, channel: 'test', channelDir: 'C:\\Jogos\\Tolvaren-test' },
    ['save_settings', 'check_update'],
  ],
  [
    'only after-play changes: nothing more',
    async (page) => page.selectOption('#set-afterplay', 'close'),
    { ...TWO, afterPlay: 'close' },
    ['save_settings'],
  ],
  [
    'a new server reloads the news, refreshes the channels, then checks',
    async (page) => {
      await advanced(page);
      await page.fill('#set-baseurl', 'https://other.example');
    },
    { ...TWO, baseUrl: 'https://other.example', baseUrlOverride: 'https://other.example' },
    ['save_settings', 'get_news', 'refresh_channels', 'check_update'],
  ],
];

for (const [name, edit, saved, expected] of SAVES) {
  suite.test(`save: ${name}`, { info: TWO }, async ({ page, fake }) => {
    await opened(page);
    await edit(page);
    fake.set('save_settings', saved);
    fake.set('refresh_channels', refreshOf(saved));
    const before = fake.calls.length;
    await page.click('#btn-settings-save');
    await eventually(async () => assert.equal(await isOpen(page), false));
    await pause(80);
    assert.deepEqual(fake.names().slice(before), expected);
    if (saved.channel === 'test') assert.equal(await text(page, '#btn-play'), 'Jogar (Teste)');
  });
}

suite.test('the check after a server change waits for the channel refresh', { info: TWO }, async ({ page, fake }) => {
  await opened(page);
  await advanced(page);
  await page.fill('#set-baseurl', 'https://other.example');
  const saved = { ...TWO, baseUrl: 'https://other.example' };
  fake.set('save_settings', saved);
  fake.set('refresh_channels', HOLD);
  await page.locator('#set-baseurl').press('Enter'); // Enter in a text field saves too
  const refresh = await fake.next('refresh_channels');
  await pause(50);
  assert.equal(fake.count('check_update'), 1);
  await refresh.resolve(refreshOf({ ...saved, channel: 'test' }));
  await eventually(() => assert.equal(fake.count('check_update'), 2));
});

// [base field as typed, sent override]
const OVERRIDES = [
  ['', null],
  ['   ', '   '],
  [' https://m.example/ ', ' https://m.example/ '],
];

suite.test('the base field is sent as typed, empty as null', { info: TWO }, async ({ page, fake }) => {
  await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
  fake.set('save_settings', TWO);
  for (const [typed, sent] of OVERRIDES) {
    await page.click('#btn-settings');
    await advanced(page);
    await page.fill('#set-baseurl', typed);
    await page.click('#btn-settings-save');
    await eventually(async () => assert.equal(await isOpen(page), false));
    assert.equal(fake.calls.filter((c) => c.name === 'save_settings').at(-1).args.input.baseUrlOverride, sent);
  }
});

// [rejection, shown text]
const FAILURES = [
  [
    { code: 'settings', message: 'a pasta não está vazia e não contém uma instalação' },
    'a pasta não está vazia e não contém uma instalação',
  ],
  [{ code: 'busy', message: 'aguarde a atualização terminar' }, 'aguarde a atualização terminar'],
  ['invalid args `input`: missing field `afterPlay`', 'invalid args `input`: missing field `afterPlay`'],
];

suite.test(
  'a refused save shows the native message verbatim and keeps the input',
  { info: TWO },
  async ({ page, fake }) => {
    await opened(page);
    await page.fill('#set-install', 'Z:\\cheia');
    for (const [rejection, shown] of FAILURES) {
      fake.set('save_settings', { reject: rejection });
      await page.click('#btn-settings-save');
      await eventually(async () => assert.equal((await form(page)).error, shown));
      assert.equal(await isOpen(page), true);
      assert.equal((await form(page)).install, 'Z:\\cheia');
    }
    assert.equal(await text(page, '#btn-play'), 'Jogar');
    await pause(50);
    assert.deepEqual([fake.count('refresh_channels'), fake.count('check_update')], [1, 1]);
    // The error belongs to that opening only.
    await page.click('#btn-settings-cancel');
    await page.click('#btn-settings');
    assert.equal((await form(page)).error, null);
    assert.equal(await hidden(page, '#settings-error'), true);
  },
);

// The native side answers a command that it runs at once as soon as it has run it; one that has
// not answered within the page's limit will not, and the dialog says so instead of waiting for
// ever. A check is a task there, and runs as long as its download: it is never cut short.
suite.test(
  'a save without an answer ends with a message after 30 s; a check without one is still waited for',
  { info: TWO, clock: new Date('2025-03-05T12:00:00Z').getTime(), responders: { check_update: HOLD } },
  async ({ page, fake }) => {
    const check = await fake.next('check_update');
    fake.set('save_settings', HOLD);
    await page.click('#btn-settings');
    await page.click('#btn-settings-save');
    await fake.next('save_settings');
    await page.clock.runFor(29_999);
    await pause(50);
    assert.equal((await form(page)).error, null);
    await page.clock.runFor(1);
    await eventually(async () => assert.equal((await form(page)).error, 'no answer to save_settings within 30 s'));
    assert.equal(await isOpen(page), true);

    await page.click('#btn-settings-cancel');
    await page.clock.runFor(2 * 60 * 60_000);
    await pause(50);
    assert.deepEqual(
      [await text(page, '#status-text'), await disabled(page, '#btn-repair')],
      ['Procurando atualizações…', true],
    );
    await check.resolve(ready());
    await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
  },
);
