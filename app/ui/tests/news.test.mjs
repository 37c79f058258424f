// The news pane: selection of items, order, dates, hero images, "Ler mais →", Markdown and
// what a hostile news body is reduced to.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { HOLD, browserSuite, distDir, eventually, makeInfo, pause, refreshOf, text } from './harness.mjs';

const suite = browserSuite();

const PNG = readFileSync(join(distDir, 'logo.png'));

// Images from the network: one that loads, one that fails.
async function imageRoutes(page) {
  await page.route('https://img.example/**', (route) =>
    route.fulfill({ status: 200, contentType: 'image/png', body: PNG }),
  );
  await page.route('https://broken.example/**', (route) => route.abort());
}

const news = (items, offline = false) => ({ responders: { get_news: { items, offline } } });

async function listed(page) {
  return page
    .locator('#news-items .news-item')
    .evaluateAll((bs) =>
      bs.map(
        (b) =>
          `${b.querySelector('.date').textContent}|${b.querySelector('.title').textContent}|${b.getAttribute('aria-current') ?? ''}`,
      ),
    );
}

async function detail(page) {
  return page.evaluate(() => {
    const d = document.getElementById('news-detail');
    const more = d.querySelector('a.more');
    return {
      hero: d.querySelector('img.hero')?.getAttribute('src') ?? null,
      title: d.querySelector('h1')?.textContent ?? null,
      date: d.querySelector(':scope > .date')?.textContent ?? null,
      body: d.querySelector('.md')?.innerHTML ?? null,
      more: more
        ? `${more.className}|${more.getAttribute('href')}|${more.textContent}|${more.style.display}|${more.style.textDecoration}`
        : null,
      placeholder: d.querySelector('.placeholder')?.textContent ?? null,
    };
  });
}

const ITEMS = [
  { title: 'Março', date: '2025-03-05', markdown: 'corpo **março**' },
  { title: 'Sem data' },
  { title: 'Abril', date: '2025-04-01' },
  { title: 'Dezembro', date: '2024-12-31' },
  { title: 'Março também', date: '2025-03-05' },
  { title: 'Amanhã', date: 'amanhã' },
  { date: '2030-01-01', markdown: 'sem título' },
  { title: 42, date: '2030-01-02' },
  null,
  'texto solto',
  ['lista'],
];

suite.test(
  'items are listed newest first by the text of their date, undated and word dates first',
  news(ITEMS),
  async ({ page }) => {
    await eventually(async () => assert.equal((await listed(page)).length, 6));
    assert.deepEqual(await listed(page), [
      '|Sem data|true',
      'amanhã|Amanhã|',
      '01 de abril de 2025|Abril|',
      '05 de março de 2025|Março|',
      '05 de março de 2025|Março também|', // equal dates keep their order
      '31 de dezembro de 2024|Dezembro|',
    ]);
    assert.equal(await text(page, '#news-state'), '');
    // The first item is shown; clicking another moves the selection and shows that one.
    assert.equal((await detail(page)).title, 'Sem data');
    await page.locator('.news-item', { hasText: 'Março também' }).click();
    assert.equal((await detail(page)).title, 'Março também');
    await page.locator('.news-item', { hasText: 'Dezembro' }).click();
    const d = await detail(page);
    assert.deepEqual([d.title, d.date, d.body, d.hero, d.more], ['Dezembro', '31 de dezembro de 2024', '', null, null]);
    assert.deepEqual(
      (await listed(page)).filter((l) => l.endsWith('|true')),
      ['31 de dezembro de 2024|Dezembro|true'],
    );
    assert.equal(await page.locator('#news-items [aria-current]').count(), 1);
  },
);

// A date text for item i of a feed, scattered over the years so that the newest items lie all
// over the feed, with many equal dates.
const pad = (n) => String(n).padStart(2, '0');
function scatteredDate(i) {
  const n = (i * 7919) % 100_003;
  return `${2000 + (n % 26)}-${pad(1 + (Math.floor(n / 26) % 12))}-${pad(1 + (Math.floor(n / 312) % 28))}`;
}

// The Parts' order, for the whole feed: a stable sort by the text of the date, newest first.
function expectedHead(feed, count) {
  return feed
    .filter((item) => item !== null && typeof item === 'object' && typeof item.title === 'string')
    .sort((a, b) => String(b.date).localeCompare(String(a.date)))
    .slice(0, count)
    .map((item) => item.title);
}

const listedTitles = (page) => page.locator('#news-items .news-item .title').allTextContents();

// [name, feed]: oldest first, the order in which each new item displaces another; newest first;
// scattered, with equal dates, undated items and entries that are no news among them.
const HEADS = [
  [
    'oldest first',
    Array.from({ length: 120 }, (_, i) => ({
      title: `n${i}`,
      date: `2025-01-01T00:${pad(i % 60)}:${pad(Math.floor(i / 60))}`,
    })),
  ],
  ['newest first', Array.from({ length: 120 }, (_, i) => ({ title: `n${i}`, date: `${2200 - i}-01-01` }))],
  [
    'scattered',
    Array.from({ length: 400 }, (_, i) =>
      i % 97 === 5 ? { title: `sem data ${i}` } : i % 31 === 0 ? null : { title: `n${i}`, date: scatteredDate(i) },
    ),
  ],
];

for (const [name, feed] of HEADS) {
  suite.test(`a pane's worth of news, the newest first: ${name}`, news(feed), async ({ page }) => {
    const expected = expectedHead(feed, 50);
    await eventually(async () => assert.equal((await listedTitles(page)).length, 50));
    assert.deepEqual(await listedTitles(page), expected);
    assert.equal((await detail(page)).title, expected[0]);
  });
}

function newsItem(i, markdown, title = `Notícia ${i}`) {
  return { title, date: scatteredDate(i), markdown };
}

// A JSON array of the items that `make` gives (until it gives none, or the next would not fit),
// exactly `size` bytes long: the last item's body is padded with `filler`, then with "a".
function feedText(size, make, filler = 'a') {
  const bytes = (value) => Buffer.byteLength(JSON.stringify(value));
  const items = [];
  let length = 2; // the brackets
  for (let i = 0; ; i++) {
    const item = make(i);
    if (!item || length + bytes(item) + (items.length ? 1 : 0) > size) break;
    length += bytes(item) + (items.length ? 1 : 0);
    items.push(item);
  }
  const last = items.at(-1);
  const step = bytes(filler) - 2;
  for (; length + step <= size; length += step) last.markdown += filler;
  last.markdown += 'a'.repeat(size - length);
  const text = JSON.stringify(items);
  assert.equal(Buffer.byteLength(text), size);
  return { items, text };
}

const MARKDOWN_BLOCK =
  '## Atualização\n\nOs servidores abrem às **18h** com a [nova temporada](https://tolvaren.example/t).\n\n' +
  '- mapas novos\n- ajustes de *equilíbrio*\n- `correções`\n\n> Bom jogo!\n\n';

// [name, feed]: the most that the native side accepts, in many short items, in long titles and
// in one body; and 200k items, as the launcher fetched before it had a limit (and may have cached).
const BIG_FEEDS = [
  ['1 MiB of short items', () => feedText(1024 * 1024, (i) => newsItem(i, 'corpo **curto**'))],
  ['1 MiB in long titles', () => feedText(1024 * 1024, (i) => newsItem(i, '', `t${i} ${'palavra '.repeat(2600)}`))],
  ['1 MiB in one body', () => feedText(1024 * 1024, (i) => i === 0 && newsItem(i, ''), MARKDOWN_BLOCK)],
  [
    '200k items',
    () => {
      const items = Array.from({ length: 200_000 }, (_, i) => newsItem(i, 'corpo'));
      return { items, text: JSON.stringify(items) };
    },
  ],
];

// The web view calls a page unresponsive after a few seconds without an answer, and the shell
// loads a page that stays so past its grace again, which fetches the same feed. These feeds take
// from tens of milliseconds to half a second here, long titles the most (the diagnostics give
// the figures); the bound leaves room for a loaded machine and still fails a page that renders
// the whole feed (28 s for 200k items before the pane had a bound), or a whole body (8 s).
const RENDER_BOUND_MS = 3000;

for (const [name, build] of BIG_FEEDS) {
  suite.test(
    `a feed of ${name} is shown within the bound, in the same document`,
    { responders: { get_news: HOLD } },
    async ({ page, fake, diagnostic }) => {
      const { items, text } = build();
      const call = await fake.next('get_news');
      await page.evaluate(() => {
        window.__document = 'the first';
      });
      const took = await fake.settleText(call, `{"items":${text},"offline":false}`);
      diagnostic(`${name}: shown in ${Math.round(took)} ms`);
      assert.ok(took < RENDER_BOUND_MS, `the page took ${Math.round(took)} ms`);
      const expected = expectedHead(items, 50);
      assert.deepEqual(await listedTitles(page), expected);
      assert.equal((await detail(page)).title, expected[0]);
      assert.deepEqual([await page.evaluate(() => window.__document), fake.count('get_info')], ['the first', 1]);
    },
  );
}

// [name, body]: paragraphs, and one line of characters that take two UTF-16 units each after one
// that takes one, so that the bound falls inside a character.
const LONG_BODIES = [
  ['paragraphs', Array.from({ length: 3000 }, (_, i) => `parágrafo ${i}`).join('\n\n')],
  ['one line', `a${'😀'.repeat(20_000)}`],
];

for (const [name, markdown] of LONG_BODIES) {
  suite.test(
    `a body past 32 KiB is cut and marked: ${name}`,
    news([{ title: 'longa', markdown }]),
    async ({ page }) => {
      await eventually(async () => assert.equal((await detail(page)).title, 'longa'));
      const paragraphs = await page.locator('#news-detail .md > p').allTextContents();
      assert.equal(paragraphs.at(-1), '…');
      const shown = paragraphs.slice(0, -1).join('\n\n');
      assert.ok(shown.length <= 32 * 1024 && shown.length > 16 * 1024, `${shown.length} units shown`);
      // Whole paragraphs and whole characters only.
      assert.ok(markdown.startsWith(shown));
      assert.ok(markdown.slice(shown.length).startsWith(name === 'paragraphs' ? '\n\n' : '😀'));
    },
  );
}

// [time zone, date text, shown]
const DATES = [
  ['America/Sao_Paulo', '2025-03-05', '05 de março de 2025'],
  ['Pacific/Kiritimati', '2025-03-05', '05 de março de 2025'],
  ['America/Sao_Paulo', '2025-03-05T23:30:00Z', '05 de março de 2025'],
  ['Asia/Tokyo', '2025-03-05T23:30:00Z', '06 de março de 2025'],
  ['Pacific/Honolulu', '2025-01-01T05:00:00Z', '31 de dezembro de 2024'],
  ['America/Sao_Paulo', 'amanhã', 'amanhã'],
  ['America/Sao_Paulo', '2025-13-45', '2025-13-45'],
  ['America/Sao_Paulo', '2025-02-29', '2025-02-29'],
  ['America/Sao_Paulo', '2024-02-29', '29 de fevereiro de 2024'],
  ['America/Sao_Paulo', 20250305, '20250305'],
];

for (const [zone, date, shown] of DATES) {
  suite.test(
    `date ${JSON.stringify(date)} in ${zone} is shown as "${shown}"`,
    {
      timezoneId: zone,
      ...news([{ title: 't', date }]),
    },
    async ({ page }) => {
      await eventually(async () => assert.equal((await detail(page)).date, shown));
      assert.deepEqual(await listed(page), [`${shown}|t|true`]);
    },
  );
}

suite.test(
  'hero images only from https, a failing one removes itself; "Ler mais →" only for http(s)',
  {
    route: imageRoutes,
    ...news([
      { title: 'a', date: '2025-09-01', image: 'https://img.example/a.png', url: 'https://tolvaren.example/a' },
      { title: 'b', date: '2025-08-01', image: 'http://img.example/b.png', url: 'HTTP://Tolvaren.example:80/b' },
      { title: 'c', date: '2025-07-01', image: 'https://broken.example/c.png', url: 'javascript:alert(1)' },
      { title: 'd', date: '2025-06-01', image: '/logo.png', url: '/relative' },
      { title: 'e', date: '2025-05-01', image: 'data:image/png;base64,AAAA', url: 'mailto:a@b.example' },
      { title: 'f', date: '2025-04-01', image: 42, url: { href: 'https://x.example' } },
    ]),
  },
  async ({ page }) => {
    const shown = async (title) => {
      await page
        .locator('.news-item')
        .filter({ has: page.locator('.title', { hasText: new RegExp(`^${title}$`) }) })
        .click();
      await pause(100); // let a failing image fail
      return detail(page);
    };
    await eventually(async () => assert.equal((await detail(page)).title, 'a'));
    await eventually(async () =>
      assert.equal(await page.locator('img.hero').evaluate((img) => img.complete && img.naturalWidth), 64),
    );
    let d = await detail(page);
    assert.deepEqual(
      [d.hero, d.more],
      ['https://img.example/a.png', 'more btn secondary|https://tolvaren.example/a|Ler mais →|inline-block|none'],
    );
    d = await shown('b');
    assert.deepEqual(
      [d.hero, d.more],
      [null, 'more btn secondary|http://tolvaren.example/b|Ler mais →|inline-block|none'],
    );
    for (const title of ['c', 'd', 'e', 'f']) {
      d = await shown(title);
      assert.deepEqual([d.title, d.hero, d.more], [title, null, null]);
    }
    // The rest of an item with a broken image stays.
    d = await shown('c');
    assert.deepEqual([d.title, d.date], ['c', '01 de julho de 2025']);
  },
);

suite.test(
  'Markdown is GitHub-flavoured with single line breaks kept',
  news([
    {
      title: 'md',
      markdown:
        'linha um\nlinha dois\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~riscado~~ e `código` e [site](https://tolvaren.example/x)',
    },
  ]),
  async ({ page }) => {
    await eventually(async () => assert.equal((await detail(page)).title, 'md'));
    const body = await page.locator('#news-detail .md').evaluate((md) => ({
      br: md.querySelector('p').innerHTML,
      table: md.querySelectorAll('table td').length,
      del: md.querySelector('del')?.textContent,
      code: md.querySelector('code')?.textContent,
      link: md.querySelector('a')?.getAttribute('href'),
    }));
    assert.deepEqual(body, {
      br: 'linha um<br>linha dois',
      table: 2,
      del: 'riscado',
      code: 'código',
      link: 'https://tolvaren.example/x',
    });
  },
);

const HOSTILE = [
  '# Título <script>window.__pwned = "script"</script>',
  '<img src="/logo.png" onerror="window.__pwned = \'onerror\'" onload="window.__pwned = \'onload\'">',
  '[clique](javascript:window.__pwned="link") e <a href="javascript:window.__pwned=\'a\'">outro</a>',
  '<a href="https://ok.example/" onclick="window.__pwned=\'onclick\'" target="_blank">ok</a>',
  '<style>body { display: none }</style>',
  '<form action="https://evil.example/"><input name="q"><button>enviar</button></form>',
  '<iframe src="https://evil.example/"></iframe>',
  '<svg><script>window.__pwned = "svg"</script><circle r="5"/></svg>',
  '<math><mi>x</mi></math>',
  '<meta http-equiv="refresh" content="0;url=https://evil.example/">',
  '<base href="https://evil.example/">',
  '<object data="https://evil.example/x"></object><embed src="https://evil.example/y">',
  '<div style="color: red" onmouseover="window.__pwned=\'hover\'">texto com estilo</div>',
  '<details open ontoggle="window.__pwned=\'toggle\'"><summary>s</summary>d</details>',
].join('\n\n');

// Chromium reports an inline handler attribute as soon as any document of the page holds
// one, the sanitiser's inert parsing document included; those reports (and only those) are
// expected here. Nothing runs: the checks below prove it.
suite.test(
  'a hostile news body is rendered harmless',
  {
    ...news([{ title: 'x', markdown: HOSTILE }]),
    expectViolations: [/^script-src-attr inline$|^console: Executing inline event handler/],
  },
  async ({ page, fake }) => {
    const start = page.url();
    await eventually(async () => assert.equal((await detail(page)).title, 'x'));
    await pause(100);
    const found = await page.locator('#news-detail .md').evaluate((md) => ({
      banned: [...md.querySelectorAll('script, style, form, iframe, svg, math, meta, base, object, embed')].map(
        (e) => e.tagName,
      ),
      handlers: [...md.querySelectorAll('*')]
        .flatMap((e) => [...e.attributes].map((a) => a.name))
        .filter((n) => n.startsWith('on')),
      scriptLinks: [...md.querySelectorAll('[href]')]
        .map((a) => a.getAttribute('href'))
        .filter((h) => /^\s*javascript:/i.test(h)),
      hrefs: [...md.querySelectorAll('a')].map((a) => a.getAttribute('href')),
      text: md.textContent.includes('texto com estilo'),
      pwned: window.__pwned ?? null,
      bodyShown: getComputedStyle(document.body).display,
    }));
    assert.deepEqual(found, {
      banned: [],
      handlers: [],
      scriptLinks: [],
      hrefs: [null, null, 'https://ok.example/'],
      text: true,
      pwned: null,
      bodyShown: 'block',
    });
    // Every link in it is clicked: none is followed, only the https one is opened outside.
    for (const link of await page.locator('#news-detail .md a').all()) await link.click();
    await page.locator('#news-detail .md div').hover();
    await page.locator('#news-detail summary').click();
    await pause(100);
    assert.equal(page.url(), start);
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    assert.deepEqual(
      fake.calls.filter((c) => c.name === 'open_link').map((c) => c.args),
      [{ url: 'https://ok.example/' }],
    );
  },
);

suite.test(
  'a Markdown image from plain http is refused by the page policy',
  {
    expectViolations: [/http:\/\/img\.example\/plain\.png/],
    ...news([{ title: 'img', markdown: '![x](http://img.example/plain.png) ![y](https://img.example/ok.png)' }]),
    route: imageRoutes,
  },
  async ({ page }) => {
    await eventually(async () => assert.equal((await detail(page)).title, 'img'));
    await eventually(async () =>
      assert.deepEqual(
        await page.locator('#news-detail .md img').evaluateAll((imgs) => imgs.map((i) => i.complete && i.naturalWidth)),
        [0, 64],
      ),
    );
  },
);

// [name, news answer, what the fake reports of an answer the native side never writes]
const EMPTY = [
  ['an object instead of a list', { items: { title: 'x' }, offline: false }, []],
  ['a list without titled items', { items: [{ date: '2025-01-01' }, 3], offline: false }, []],
  ['an empty list', { items: [], offline: false }, []],
  ['no items at all', { offline: false }, [/wire: the answer of get_news lacks "items"/]],
];

for (const [name, answer, expectViolations] of EMPTY) {
  suite.test(
    `news: ${name} shows that there is no news`,
    { responders: { get_news: answer }, expectViolations },
    async ({ page }) => {
      await eventually(async () => assert.equal((await detail(page)).placeholder, 'Nenhuma notícia por enquanto.'));
      assert.equal(await page.locator('#news-items li').count(), 0);
    },
  );
}

suite.test(
  'offline news are marked; a failed reload keeps the list and says so in the pane',
  {
    info: makeInfo(),
    ...news([{ title: 'salva', date: '2025-01-01' }], true),
  },
  async ({ page, fake }) => {
    await eventually(async () => assert.equal(await text(page, '#news-state'), 'Mostrando notícias salvas (offline).'));
    // A new server reloads the news; that load fails.
    const moved = makeInfo({ baseUrl: 'https://other.example' });
    fake.set('get_news', { reject: { code: 'network', message: 'down' } });
    fake.set('save_settings', moved);
    fake.set('refresh_channels', refreshOf(moved));
    await eventually(async () => assert.equal(await text(page, '#status-text'), 'Pronto para jogar!'));
    await page.click('#btn-settings');
    await page.click('#btn-settings-save');
    await eventually(async () =>
      assert.equal((await detail(page)).placeholder, 'Não foi possível carregar as notícias.'),
    );
    assert.deepEqual(await listed(page), ['01 de janeiro de 2025|salva|true']);
    assert.equal(await text(page, '#news-state'), 'Mostrando notícias salvas (offline).');
    assert.equal(fake.count('get_news'), 2);
  },
);

suite.test(
  'until the news answer the pane says it is loading',
  { responders: { get_news: HOLD } },
  async ({ page, fake }) => {
    const call = await fake.next('get_news');
    assert.equal((await detail(page)).placeholder, 'Carregando notícias…');
    await call.resolve({ items: [{ title: 'chegou' }], offline: false });
    await eventually(async () => assert.equal((await detail(page)).title, 'chegou'));
  },
);

suite.test(
  'showing an item scrolls the detail back to the top',
  news([
    { title: 'longa', date: '2025-02', markdown: Array.from({ length: 80 }, (_, i) => `parágrafo ${i}`).join('\n\n') },
    { title: 'curta', date: '2025-01' },
  ]),
  async ({ page }) => {
    await eventually(async () => assert.equal((await detail(page)).title, 'longa'));
    await page.locator('#news-detail').evaluate((d) => d.scrollTo(0, 2000));
    assert.ok((await page.locator('#news-detail').evaluate((d) => d.scrollTop)) > 0);
    await page.locator('.news-item', { hasText: 'longa' }).click();
    assert.equal(await page.locator('#news-detail').evaluate((d) => d.scrollTop), 0);
  },
);

// News is unsigned and may come over plain http: whatever its markup, it stays inside its pane.
const OVERLAY = [
  'Texto da notícia.',
  '<div style="position: fixed; inset: 0; width: 100vw; height: 100vh; z-index: 2147483647; background: rgb(187, 0, 0)">' +
    'ATUALIZAÇÃO OBRIGATÓRIA <a href="https://evil.example/baixar">Baixar agora</a></div>',
  '<p style="position: absolute; top: -2000px; left: -2000px; width: 6000px; height: 6000px; z-index: 99999">cobre</p>',
  '<span style="display: block; transform: translate(-600px, -400px) scale(40)">grande</span>',
].join('\n\n');

suite.test(
  'a news body cannot draw over or take clicks from anything outside its pane',
  news([{ title: 'x', markdown: OVERLAY }]),
  async ({ page, fake }) => {
    await eventually(async () => assert.equal((await detail(page)).title, 'x'));
    // At the middle of each control outside the body, the control itself is what the pointer meets.
    const met = await page.evaluate(() => {
      const md = document.querySelector('#news-detail .md');
      const targets = [
        '#titlebar .wordmark',
        '#btn-settings',
        '#btn-close',
        '#btn-repair',
        '#btn-play',
        '#news-items .news-item',
        '#news-detail h1',
        '.foot',
      ];
      return targets.map((sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return `${sel}: ${hit && md.contains(hit) ? 'news body' : 'own'}`;
      });
    });
    assert.deepEqual(
      met,
      met.map((m) => m.replace(/news body$/, 'own')),
    );
    // Clicks on the title bar and on "Jogar" never reach the fake screen's link.
    for (const sel of ['#titlebar .wordmark', '#btn-play', '#btn-repair']) {
      const r = await page.locator(sel).boundingBox();
      await page.mouse.click(r.x + r.width / 2, r.y + r.height / 2);
    }
    await pause(100);
    assert.deepEqual(
      fake.calls.filter((c) => c.name === 'open_link').map((c) => c.args),
      [],
    );
    // Inline styles still apply inside the pane.
    assert.equal(
      await page.locator('#news-detail .md div').evaluate((d) => getComputedStyle(d).backgroundColor),
      'rgb(187, 0, 0)',
    );
  },
);

const CONTROLS = [
  '<label for="btn-repair" style="display: block; padding: 8px">Clique aqui</label>',
  '<button form="settings-form" formaction="https://evil.example/" id="btn-play" name="installDir">enviar</button>',
  '<button popovertarget="settings" popovertargetaction="show" commandfor="settings" command="show-modal">abrir</button>',
  '<p id="btn-repair">um id da página</p> <input id="set-install" name="baseUrlOverride" form="settings-form">',
  '<a id="news-detail" name="settings" href="https://ok.example/">ok</a>',
].join('\n\n');

suite.test(
  "news markup cannot act on the page's own controls",
  news([{ title: 'x', markdown: CONTROLS }]),
  async ({ page, fake }) => {
    await eventually(async () => assert.equal((await detail(page)).title, 'x'));
    const found = await page.evaluate(() => {
      const md = document.querySelector('#news-detail .md');
      const own = new Set(
        [...document.querySelectorAll('[id], [name]')]
          .filter((e) => !md.contains(e))
          .flatMap((e) => [e.id, e.getAttribute('name')])
          .filter(Boolean),
      );
      const inside = [...md.querySelectorAll('*')];
      return {
        linking: inside
          .flatMap((e) => [...e.attributes].map((a) => a.name))
          .filter((n) =>
            ['for', 'form', 'formaction', 'popovertarget', 'popovertargetaction', 'commandfor', 'command'].includes(n),
          ),
        clashing: inside.flatMap((e) => [e.id, e.getAttribute('name')]).filter((v) => v && own.has(v)),
        byId: ['btn-play', 'btn-repair', 'set-install', 'news-detail'].map((id) =>
          md.contains(document.getElementById(id)),
        ),
        text: md.textContent.includes('Clique aqui'),
      };
    });
    assert.deepEqual(found, { linking: [], clashing: [], byId: [false, false, false, false], text: true });
    const checksBefore = fake.count('check_update');
    for (const el of await page
      .locator('#news-detail .md label, #news-detail .md button, #news-detail .md input')
      .all())
      await el.click();
    await pause(150);
    assert.equal(fake.count('check_update'), checksBefore);
    assert.equal(await page.locator('#settings').evaluate((d) => d.open), false);
    assert.equal(await page.locator('#set-install').evaluate((i) => i.value), '');
  },
);
