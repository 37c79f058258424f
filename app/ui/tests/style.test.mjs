// The document before the script runs, the layout, and the looks the script's states rely on.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  HOLD,
  browserSuite,
  channel,
  contrastFaults,
  eventually,
  makeInfo,
  progress,
  refreshOf,
  text,
} from './harness.mjs';

const suite = browserSuite();

test('before the script runs the page shows its first state', async () => {
  const context = await suite.browser.newContext({ javaScriptEnabled: false, viewport: { width: 1040, height: 660 } });
  try {
    const page = await context.newPage();
    await page.goto(suite.url);
    const state = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const shown = (id) => getComputedStyle($(id)).display !== 'none';
      return {
        lang: document.documentElement.lang,
        title: document.title,
        status: $('status-text').textContent,
        detail: $('status-detail').textContent,
        fill: getComputedStyle($('progress-fill')).width,
        repair: $('btn-repair').disabled,
        play: $('btn-play').disabled,
        shown: ['channel-badge', 'actions-game', 'actions-closed', 'closed-message', 'channel-note'].filter(shown),
        version: $('launcher-version').textContent,
        news: $('news-detail').textContent.trim(),
        dialogs: [...document.querySelectorAll('dialog')].filter((d) => d.open).length,
        scripts: [...document.scripts].map((s) => `${s.type} ${s.getAttribute('src')} ${s.crossOrigin}`),
      };
    });
    assert.match(state.scripts[0], /^module \/assets\/index-[\w-]+\.js anonymous$/);
    assert.deepEqual(
      { ...state, scripts: state.scripts.length },
      {
        lang: 'pt-BR',
        title: 'Tolvaren',
        status: 'Iniciando…',
        detail: '',
        fill: '0px',
        repair: false,
        play: true,
        shown: ['actions-game'],
        version: 'Launcher',
        news: 'Carregando notícias…',
        dialogs: 0,
        scripts: 1,
      },
    );
  } finally {
    await context.close();
  }
});

async function boxes(page) {
  return page.evaluate(() => {
    const box = (sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return [Math.round(r.width), Math.round(r.height)];
    };
    return {
      titlebar: box('#titlebar')[1],
      foot: box('.foot')[1],
      list: box('.news-list')[0],
      mark: box('.mark'),
      settingsIcon: box('#btn-settings svg'),
      winButton: box('#btn-min'),
      app: box('.app'),
    };
  });
}

suite.test('the grid: 56 px title bar, 30 px footer, a 290 px news list, the whole window', {}, async ({ page }) => {
  assert.deepEqual(await boxes(page), {
    titlebar: 56,
    foot: 30,
    list: 290,
    mark: [30, 30],
    settingsIcon: [20, 20],
    winButton: [34, 28],
    app: [1040, 660],
  });
  const theme = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    return [
      '--bg',
      '--panel',
      '--panel-2',
      '--line',
      '--text',
      '--muted',
      '--accent',
      '--accent-ink',
      '--teal',
      '--danger',
      '--radius',
    ]
      .map((p) => root.getPropertyValue(p).trim())
      .concat([root.colorScheme, root.fontSize, getComputedStyle(document.body).overflow]);
  });
  assert.deepEqual(theme, [
    '#0d1220',
    '#141b2d',
    '#1a2338',
    '#26314a',
    '#e7ebf3',
    '#8d98b0',
    '#f0be5a',
    '#1b1405',
    '#1f8a7d',
    '#e86a5f',
    '10px',
    'dark',
    '15px',
    'hidden',
  ]);
  assert.equal(await page.locator('.mark').getAttribute('draggable'), 'false');
});

suite.test('text is selectable only in the news detail and the closed message', {}, async ({ page }) => {
  const select = await page.evaluate(() =>
    [
      '#titlebar',
      '#status-text',
      '.news-list',
      '.foot',
      '#news-detail',
      '#closed-message',
      '#set-install',
      '#settings h3',
    ].map((sel) => `${sel} ${getComputedStyle(document.querySelector(sel)).userSelect}`),
  );
  assert.deepEqual(select, [
    '#titlebar none',
    '#status-text none',
    '.news-list none',
    '.foot none',
    '#news-detail text',
    '#closed-message text',
    '#set-install text',
    '#settings h3 none',
  ]);
});

async function fillLook(page) {
  return page.evaluate(() => {
    const fill = getComputedStyle(document.getElementById('progress-fill'));
    const track = document.getElementById('progress').getBoundingClientRect().width - 2; // inside the border
    return {
      widthShare: Math.round((parseFloat(fill.width) / track) * 100),
      animations: fill.animationName,
      stripes: fill.backgroundImage.startsWith('repeating-linear-gradient'),
    };
  });
}

for (const reducedMotion of [false, true]) {
  suite.test(
    `progress looks${reducedMotion ? ' under reduced motion' : ''}`,
    {
      reducedMotion,
      responders: { check_update: HOLD },
    },
    async ({ page, fake }) => {
      await fake.next('check_update');
      // The sliding segment is 30 % wide whatever width the script left on the fill.
      // Widths are read once the 0.25 s transition has run.
      await fake.emit('progress', progress('checking'));
      await page.locator('#progress-fill').evaluate((f) => {
        f.style.width = '80%';
      });
      await eventually(async () =>
        assert.deepEqual(await fillLook(page), { widthShare: 30, animations: 'progress-slide', stripes: false }),
      );
      await fake.emit('progress', progress('extracting', { fraction: 0.5 }));
      await eventually(async () =>
        assert.deepEqual(await fillLook(page), {
          widthShare: 50,
          animations: reducedMotion ? 'none' : 'progress-stripes',
          stripes: true,
        }),
      );
      await fake.emit('progress', progress('extracting'));
      await eventually(async () =>
        assert.deepEqual(await fillLook(page), {
          widthShare: 30,
          animations: reducedMotion ? 'progress-slide' : 'progress-slide, progress-stripes',
          stripes: true,
        }),
      );
    },
  );
}

suite.test(
  'hidden beats the display of a class; the closed bar takes the progress out of the flow',
  {
    info: makeInfo({
      channels: [],
      closed: true,
      closedChannels: [channel('live', null, Array.from({ length: 9 }, (_, i) => `linha ${i}`).join('\n'))],
    }),
    responders: {
      check_update: { status: 'closed', version: null, downloadedFiles: 0, deletedFiles: 0, message: null },
    },
  },
  async ({ page }) => {
    await eventually(async () => assert.equal(await page.locator('#actions-closed').isVisible(), true));
    const look = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const msg = $('closed-message');
      const ph = document.createElement('div');
      ph.className = 'placeholder';
      ph.hidden = true;
      document.body.append(ph);
      return {
        gameActions: getComputedStyle($('actions-game')).display,
        placeholder: getComputedStyle(ph).display,
        progressHeight: $('progress').getBoundingClientRect().height,
        messageMax: getComputedStyle(msg).maxHeight,
        messageScrolls: msg.scrollHeight > msg.clientHeight && getComputedStyle(msg).overflowY === 'auto',
        lines: msg.textContent.split('\n').length,
        whiteSpace: getComputedStyle(msg).whiteSpace,
      };
    });
    assert.deepEqual(look, {
      gameActions: 'none',
      placeholder: 'none',
      progressHeight: 0,
      messageMax: '69px',
      messageScrolls: true,
      lines: 9,
      whiteSpace: 'pre-line',
    });
  },
);

suite.test(
  'disabled buttons, error status, the selected news item',
  {
    responders: {
      check_update: { reject: { code: 'io', message: 'x' } },
      get_news: { items: [{ title: 'a' }, { title: 'b' }], offline: false },
    },
  },
  async ({ page }) => {
    await eventually(async () => assert.equal(await page.locator('#status-text.error').count(), 1));
    const look = await page.evaluate(() => {
      const cs = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        play: [cs('#btn-play').opacity, cs('#btn-play').cursor],
        error: cs('#status-text').color,
        selected: cs('.news-item[aria-current="true"]').boxShadow,
        other: cs('.news-item:not([aria-current])').boxShadow,
      };
    });
    assert.deepEqual(look, {
      play: ['0.45', 'not-allowed'],
      error: 'rgb(232, 106, 95)',
      selected: 'rgb(240, 190, 90) 3px 0px 0px 0px inset',
      other: 'none',
    });
  },
);

const NEWS = {
  items: [
    {
      title: 'Temporada nova',
      date: '2025-03-05',
      markdown: 'Texto com [um link](https://tolvaren.example/) e `código`.',
      url: 'https://tolvaren.example/n',
    },
    { title: 'Manutenção', date: '2025-02-20', markdown: 'Fora do ar.' },
  ],
  offline: true,
};
const TEST_CHANNEL = makeInfo({
  channel: 'test',
  channels: [channel('live', 'Oficial'), channel('test', 'Teste', 'Servidor de testes.')],
  closedChannels: [channel('old', 'Antigo', 'Encerrado.')],
});

// [state, page options, brings the page to the state]
const CONTRAST_STATES = [
  [
    'the ready page with news, badge and channel note',
    { info: TEST_CHANNEL, responders: { get_news: NEWS } },
    async ({ page }) => {
      await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
      await eventually(async () =>
        assert.equal(await page.locator('#news-state').textContent(), 'Mostrando notícias salvas (offline).'),
      );
    },
  ],
  [
    'a failed check',
    { responders: { check_update: { reject: { code: 'io', message: 'disco cheio' } } } },
    async ({ page }) => {
      await eventually(async () => assert.equal(await page.locator('#status-text.error').count(), 1));
    },
  ],
  [
    'closed mode',
    {
      info: makeInfo({ channels: [], closed: true, closedChannels: [channel('live', null, 'Manutenção.')] }),
      responders: {
        check_update: { status: 'closed', version: null, downloadedFiles: 0, deletedFiles: 0, message: null },
      },
    },
    async ({ page }) => {
      await eventually(async () => assert.equal(await text(page, '#status-text'), 'Servidores fechados'));
    },
  ],
  [
    'the settings dialog with its hints and an error',
    {
      info: TEST_CHANNEL,
      responders: { save_settings: { reject: { code: 'settings', message: 'pasta inválida' } } },
    },
    async ({ page }) => {
      await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
      await page.click('#btn-settings');
      await page.click('#settings summary');
      await page.click('#btn-settings-save');
      await eventually(async () => assert.equal(await page.locator('#settings-error').isVisible(), true));
      assert.equal(await page.locator('#set-channel-hint').isVisible(), true);
    },
  ],
  [
    'the game-running question',
    { responders: { check_update: { reject: { code: 'game_running', message: 'x' } } } },
    async ({ page }) => {
      await eventually(async () => assert.equal(await page.locator('#confirm').evaluate((d) => d.open), true));
    },
  ],
  [
    'a notice',
    {
      responders: {
        refresh_channels: refreshOf(makeInfo(), { channel: 'test', disabled: true, message: 'Fim dos testes.' }),
      },
    },
    async ({ page }) => {
      await eventually(async () => assert.equal(await page.locator('#notice').evaluate((d) => d.open), true));
    },
  ],
];

for (const [state, opts, reach] of CONTRAST_STATES) {
  suite.test(`every text has a contrast of at least 4.5:1: ${state}`, opts, async (session) => {
    await reach(session);
    assert.deepEqual(await contrastFaults(session.page), []);
  });
}
