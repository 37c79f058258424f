// Channel refreshes: the focus gap, the forced timer, what a refresh changes, the notices,
// closed-server mode and the channel note.

import assert from 'node:assert/strict';
import {
  HOLD,
  browserSuite,
  channel,
  eventually,
  hidden,
  makeInfo,
  pause,
  ready,
  refreshOf,
  text,
} from './harness.mjs';

const suite = browserSuite();

const T0 = new Date('2025-03-05T12:00:00Z').getTime();

const focus = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

// The page's clock stands at T0 until a test moves it: the start-up refresh ends at T0.
async function startedAt(page, fake) {
  await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
  return fake.count('refresh_channels');
}

suite.test(
  'focus refreshes at most once in 30 s; the 180 s timer ignores the gap',
  {
    clock: T0,
  },
  async ({ page, fake }) => {
    const base = await startedAt(page, fake);
    await focus(page);
    await pause(50);
    assert.equal(fake.count('refresh_channels'), base, 'focus right after start-up');

    await page.clock.runFor(29_999);
    await focus(page);
    await pause(50);
    assert.equal(fake.count('refresh_channels'), base, 'focus before 30 s');

    await page.clock.runFor(1);
    await focus(page);
    await eventually(() => assert.equal(fake.count('refresh_channels'), base + 1));
    await focus(page);
    await pause(50);
    assert.equal(fake.count('refresh_channels'), base + 1, 'second focus right after a refresh');

    // The interval started with the page: its first tick is 180 s after load.
    await page.clock.runFor(150_000);
    await eventually(() => assert.equal(fake.count('refresh_channels'), base + 2));
    await focus(page);
    await pause(50);
    assert.equal(fake.count('refresh_channels'), base + 2, 'the tick counts as the last refresh');
    await page.clock.runFor(180_000);
    await eventually(() => assert.equal(fake.count('refresh_channels'), base + 3));
    // An unchanged channel list starts no check.
    assert.equal(fake.count('check_update'), 1);
  },
);

suite.test(
  'a focus or a tick during a check does nothing and leaves the gap where it was',
  {
    clock: T0,
    responders: { check_update: HOLD },
  },
  async ({ page, fake }) => {
    const check = await fake.next('check_update');
    const base = fake.count('refresh_channels');
    await page.clock.runFor(40_000);
    await focus(page);
    await pause(50);
    assert.equal(fake.count('refresh_channels'), base);
    await check.resolve(ready());
    await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
    // Had the ignored focus counted, this one would fall inside the gap.
    await page.clock.runFor(1_000);
    await focus(page);
    await eventually(() => assert.equal(fake.count('refresh_channels'), base + 1));

    await page.click('#btn-repair');
    const repair = await fake.next('check_update');
    await page.clock.runFor(180_000);
    await pause(50);
    assert.equal(fake.count('refresh_channels'), base + 1);
    await repair.resolve(ready());
  },
);

suite.test(
  'a focus before the first information does nothing; the start-up goes on when it comes',
  {
    clock: T0,
    responders: { get_info: HOLD },
  },
  async ({ page, fake }) => {
    const info = await fake.next('get_info');
    await page.clock.runFor(29_000);
    await focus(page);
    await pause(50);
    assert.equal(fake.count('refresh_channels'), 0);
    await info.resolve(makeInfo());
    await eventually(() => assert.equal(fake.count('check_update'), 1));
  },
);

// The page waits 30 s for get_info, which the native side answers at once; past that the start-up
// has failed, and the timer, a focus and the late answer start nothing.
suite.test(
  'a start-up whose information never comes stays starting; the timer and a focus do nothing',
  {
    clock: T0,
    responders: { get_info: HOLD },
  },
  async ({ page, fake }) => {
    const info = await fake.next('get_info');
    await page.clock.runFor(200_000);
    await focus(page);
    await info.resolve(makeInfo());
    await pause(50);
    assert.equal(await text(page, '#status-text'), 'Iniciando…');
    assert.deepEqual(
      ['get_news', 'refresh_channels', 'check_update'].map((name) => fake.count(name)),
      [0, 0, 0],
    );
  },
);

const TWO_OPEN = makeInfo({ channels: [channel('live', 'Oficial'), channel('test', 'Teste')], closedChannels: [] });

// [what the refresh answers, whether a check follows]
const REFRESH_OUTCOMES = [
  ['the same information', refreshOf(TWO_OPEN), false],
  ['another channel', refreshOf({ ...TWO_OPEN, channel: 'test' }), true],
  [
    'the servers closed',
    refreshOf(makeInfo({ channels: [], closed: true, closedChannels: [channel('live'), channel('test')] })),
    true,
  ],
  ['a failure', { reject: { code: 'config', message: 'x' } }, false],
];

for (const [what, answer, checks] of REFRESH_OUTCOMES) {
  suite.test(
    `an automatic refresh with ${what} ${checks ? 'starts a' : 'starts no'} check`,
    {
      info: TWO_OPEN,
      clock: T0,
    },
    async ({ page, fake }) => {
      const base = await startedAt(page, fake);
      fake.set('refresh_channels', answer);
      await page.clock.runFor(180_000);
      await eventually(() => assert.equal(fake.count('refresh_channels'), base + 1));
      // A check that follows comes once the refresh's answer is in, later on a loaded machine.
      if (checks) await eventually(() => assert.equal(fake.count('check_update'), 2));
      await pause(50);
      assert.equal(fake.count('check_update'), checks ? 2 : 1);
    },
  );
}

suite.test(
  'a failed start-up refresh changes nothing and the check still runs',
  {
    responders: { refresh_channels: { reject: 'refused' } },
  },
  async ({ page }) => {
    await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
    assert.equal(await text(page, '#launcher-version'), `Launcher v${makeInfo().launcherVersion}`);
  },
);

suite.test(
  'a disabled channel brings a notice, and the check does not wait for it',
  {
    responders: {
      refresh_channels: refreshOf(makeInfo({ closedChannels: [channel('test', 'Teste', 'Fim do teste')] }), {
        channel: 'test',
        disabled: true,
        message: 'Obrigado a todos.',
      }),
    },
  },
  async ({ page, fake }) => {
    await eventually(async () => assert.equal(await page.locator('#notice').evaluate((d) => d.open), true));
    assert.equal(await text(page, '#notice-title'), 'Canal Teste desativado');
    assert.equal(
      await text(page, '#notice-text'),
      'O canal Teste foi desativado. Você está no canal Oficial. Os arquivos do canal Teste continuam no computador.' +
        '\n\nObrigado a todos.',
    );
    // Line breaks in the notice show as breaks.
    assert.equal(await page.locator('#notice-text').evaluate((el) => getComputedStyle(el).whiteSpace), 'pre-line');
    await eventually(() => assert.equal(fake.count('check_update'), 1));
    await page.click('#notice button[value="ok"]');
    assert.equal(await page.locator('#notice').evaluate((d) => d.open), false);
  },
);

suite.test(
  'notice texts: without a message, and when channels could not be verified',
  {
    info: TWO_OPEN,
    clock: T0,
  },
  async ({ page, fake }) => {
    await startedAt(page, fake);
    for (const [notice, title, body] of [
      [
        { channel: 'test', disabled: true, message: null },
        'Canal Teste desativado',
        'O canal Teste foi desativado. Você está no canal Oficial. Os arquivos do canal Teste continuam no computador.',
      ],
      [
        { channel: 'live', disabled: false, message: null },
        'Canais indisponíveis',
        'Não foi possível verificar quais canais estão disponíveis. Usando o canal Teste por enquanto.',
      ],
    ]) {
      const info = notice.disabled
        ? makeInfo({ closedChannels: [channel('test', 'Teste')] })
        : makeInfo({
            channel: 'test',
            channels: [channel('test', 'Teste')],
            closedChannels: [channel('live', 'Oficial')],
          });
      fake.set('refresh_channels', refreshOf(info, notice));
      await page.clock.runFor(180_000);
      await eventually(async () => assert.equal(await page.locator('#notice').evaluate((d) => d.open), true));
      assert.equal(await text(page, '#notice-title'), title);
      assert.equal(await text(page, '#notice-text'), body);
      await page.keyboard.press('Escape');
      await eventually(async () => assert.equal(await page.locator('#notice').evaluate((d) => d.open), false));
    }
  },
);

async function closedView(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      status: `${$('status-text').textContent} | ${$('status-detail').textContent}`,
      error: $('status-text').classList.contains('error'),
      message: $('closed-message').hidden ? null : $('closed-message').textContent,
      barClosed: $('bar').classList.contains('closed'),
      progressShown: getComputedStyle($('progress')).display !== 'none',
      game: !$('actions-game').hidden,
      closed: !$('actions-closed').hidden,
      badge: !$('channel-badge').hidden,
      links: [...$('closed-links').children].map((a) => `${a.className}: ${a.textContent} ${a.getAttribute('href')}`),
    };
  });
}

const CLOSED_LINKS = [
  'btn secondary: Discord https://discord.example/tolvaren',
  'btn secondary: Site https://tolvaren.example/',
];
const STILL_CHECKING = 'O launcher verifica de novo a cada poucos minutos.';

// [name, info, verified, message, status detail]
const CLOSED_CASES = [
  [
    'one closed channel: its bare message',
    { closedChannels: [channel('live', 'Oficial', 'Manutenção até 18h')] },
    true,
    'Manutenção até 18h',
    STILL_CHECKING,
  ],
  [
    'several closed channels: labelled messages, one a line',
    {
      closedChannels: [
        channel('live', null, 'Manutenção'),
        channel('test', 'Teste', 'Volta amanhã'),
        channel('pvp', 'Arena'),
      ],
    },
    true,
    'Oficial: Manutenção\nTeste: Volta amanhã',
    STILL_CHECKING,
  ],
  [
    "the list message replaces the channels' messages",
    {
      closedMessage: 'Servidores em manutenção.\nVolte logo.',
      closedChannels: [channel('live', null, 'x'), channel('test', null, 'y')],
    },
    true,
    'Servidores em manutenção.\nVolte logo.',
    STILL_CHECKING,
  ],
  [
    'no message anywhere',
    { closedChannels: [channel('live'), channel('test')] },
    true,
    'Os servidores estão fechados no momento. Acompanhe as novidades no site e no Discord.',
    STILL_CHECKING,
  ],
  [
    'an unverified list from the cache',
    { channelsSource: 'cache', closedChannels: [channel('live')] },
    false,
    'Os servidores estão fechados no momento. Acompanhe as novidades no site e no Discord.',
    'Não foi possível verificar os servidores agora, tentando de novo em instantes.',
  ],
  [
    'an unverified refresh over a remote list',
    { channelsSource: 'remote', closedChannels: [channel('live')] },
    false,
    'Os servidores estão fechados no momento. Acompanhe as novidades no site e no Discord.',
    STILL_CHECKING,
  ],
];

for (const [name, over, verified, message, detail] of CLOSED_CASES) {
  const info = makeInfo({ channel: 'test', channels: [], closed: true, ...over });
  suite.test(
    `closed mode, ${name}`,
    {
      info,
      responders: {
        refresh_channels: refreshOf(info, null, verified),
        check_update: { status: 'closed', version: null, downloadedFiles: 0, deletedFiles: 0, message: null },
      },
    },
    async ({ page, fake }) => {
      await eventually(() => assert.equal(fake.count('check_update'), 1));
      await eventually(async () =>
        assert.deepEqual(await closedView(page), {
          status: `Servidores fechados | ${detail}`,
          error: false,
          message,
          barClosed: true,
          progressShown: false,
          game: false,
          closed: true,
          badge: false,
          links: CLOSED_LINKS,
        }),
      );
    },
  );
}

suite.test(
  '"Verificar agora" forces a refresh; an opened channel starts the check and leaves closed mode',
  {
    info: makeInfo({ channels: [], closed: true, closedChannels: [channel('live'), channel('test')] }),
    responders: {
      check_update: { status: 'closed', version: null, downloadedFiles: 0, deletedFiles: 0, message: null },
    },
    clock: T0,
  },
  async ({ page, fake }) => {
    await eventually(() => assert.equal(fake.count('check_update'), 1));
    const closed = makeInfo({ channels: [], closed: true, closedChannels: [channel('live'), channel('test')] });
    fake.set('refresh_channels', refreshOf(closed));
    await page.click('#btn-retry'); // no gap applies
    await eventually(() => assert.equal(fake.count('refresh_channels'), 2));
    await pause(50);
    assert.equal(fake.count('check_update'), 1, 'still closed: no check');

    fake.set('refresh_channels', refreshOf(makeInfo()));
    fake.set('check_update', ready('3.0.0'));
    await page.click('#btn-retry');
    await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
    const view = await closedView(page);
    assert.deepEqual(
      [view.barClosed, view.progressShown, view.game, view.closed, view.message],
      [false, true, true, false, null],
    );
    assert.equal(await page.locator('#btn-play').isEnabled(), true);
  },
);

// [name, info, note or null when hidden]
const NOTES = [
  [
    'current channel and closed channels',
    makeInfo({
      channels: [channel('live', 'Oficial', 'Evento hoje às 20h')],
      closedChannels: [
        channel('test', 'Teste', 'Fechado para ajustes'),
        channel('pvp', null, 'Em breve'),
        channel('old'),
      ],
    }),
    'Evento hoje às 20h · Teste: Fechado para ajustes · pvp: Em breve',
  ],
  ['only a closed channel', makeInfo({ closedChannels: [channel('test', null, 'Fechado')] }), 'Teste: Fechado'],
  ['no messages', makeInfo(), null],
  [
    'closed mode hides it',
    makeInfo({ channels: [], closed: true, closedChannels: [channel('live', null, 'm')] }),
    null,
  ],
];

for (const [name, info, note] of NOTES) {
  suite.test(`channel note: ${name}`, { info }, async ({ page, fake }) => {
    await eventually(() => assert.equal(fake.count('check_update'), 1));
    assert.equal(await hidden(page, '#channel-note'), note === null);
    if (note !== null) assert.equal(await text(page, '#channel-note'), note);
  });
}
