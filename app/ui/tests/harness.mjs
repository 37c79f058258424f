// Browser test harness for the launcher page: serves the production build from 127.0.0.1
// under the shell's content security policy, drives Debian's Chromium, and stands in for
// the native side with a scripted transport that records every call.

import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const distDir = resolve(here, '..', 'dist');
export const screenshotDir = resolve(here, '..', '..', '..', 'build', 'ui-screenshots');

// The shell's IPC origin in these tests; any value the policy names will do.
const IPC_ORIGIN = 'http://ipc.localhost';

export function pageScriptPath() {
  const html = readFileSync(join(distDir, 'index.html'), 'utf8');
  const m = /<script type="module" crossorigin src="(\/assets\/index-[^"]+\.js)"><\/script>/.exec(html);
  if (!m) throw new Error('dist/index.html names no module script; run the build first');
  return m[1];
}

export function policyFor(scriptBytes) {
  const hash = createHash('sha256').update(scriptBytes).digest('base64');
  return (
    "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; " +
    `connect-src ipc: ${IPC_ORIGIN}; script-src 'self' 'sha256-${hash}'`
  );
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

function startServer() {
  const policy = policyFor(readFileSync(join(distDir, pageScriptPath())));
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    const rel = path === '/' ? '/index.html' : path;
    const file = normalize(join(distDir, rel));
    let body;
    try {
      if (!file.startsWith(distDir)) throw new Error('outside');
      body = readFileSync(file);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'content-type': type, 'cache-control': 'no-store' };
    if (type.startsWith('text/html')) headers['content-security-policy'] = policy;
    res.writeHead(200, headers).end(body);
  });
  return new Promise((ok) => {
    server.listen(0, '127.0.0.1', () => ok({ server, url: `http://127.0.0.1:${server.address().port}/`, policy }));
  });
}

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// ---------------------------------------------------------------------------------------
// The native side's records as its writers give them: the golden files of tests/wire at the
// top of the repository, which the C++ wire suite holds to the writers. The answers below are
// made from them, and the fake refuses any answer or event whose keys are not theirs.

export const WIRE_DIR = resolve(here, '..', '..', '..', 'tests', 'wire');

export function golden(name) {
  return JSON.parse(readFileSync(join(WIRE_DIR, `${name}.json`), 'utf8'));
}

const INFO = golden('info-snapshot');
const CHECK = golden('check-result');
const REFRESH = golden('refresh-result');
const NEWS = golden('news-result');
const REJECTION = golden('command-error');

// The golden record with some of its members replaced; a member it does not have is a test
// written against another shape.
function recordOf(record, over) {
  for (const key of Object.keys(over)) {
    if (!Object.hasOwn(record, key)) throw new Error(`the native side writes no "${key}" in this record`);
  }
  return { ...structuredClone(record), ...over };
}

export function channel(id, name = null, message = null) {
  return recordOf(INFO.channels[0], { id, name, message });
}

export function makeInfo(over = {}) {
  return recordOf(INFO, over);
}

export function ready(version = '1.2.3', downloadedFiles = 0, deletedFiles = 0) {
  return recordOf(CHECK, { status: 'ready', version, downloadedFiles, deletedFiles, message: null });
}

export function refreshOf(info, notice = null, verified = true) {
  return recordOf(REFRESH, { info, notice, verified });
}

// Members whose keys are data, not names: the links by name, the operator's news document.
const FREE_MEMBERS = new Set(['links', 'items']);

// What keeps `value` from the shape of `examples`, records of one kind as the native side
// writes them: a key that none of them has, a key that all of them have and it lacks, and the
// same in the records it holds.
function shapeFaults(value, examples, where) {
  const records = examples.filter((e) => e !== null && typeof e === 'object');
  if (value === null || typeof value !== 'object' || records.length === 0) return [];
  if (Array.isArray(value)) {
    const elements = records.filter(Array.isArray).flat();
    return value.flatMap((v, i) => shapeFaults(v, elements, `${where}[${i}]`));
  }
  const faults = [];
  const keys = new Set(records.flatMap((r) => Object.keys(r)));
  for (const key of Object.keys(value)) {
    if (!keys.has(key)) faults.push(`${where} has "${key}", which the native side does not write`);
  }
  for (const key of keys) {
    if (!Object.hasOwn(value, key)) {
      if (records.every((r) => Object.hasOwn(r, key))) faults.push(`${where} lacks "${key}"`);
    } else if (!FREE_MEMBERS.has(key)) {
      faults.push(
        ...shapeFaults(
          value[key],
          records.map((r) => r[key]),
          `${where}.${key}`,
        ),
      );
    }
  }
  return faults;
}

// The commands as the native side's table has them: name, argument (key and type) and answer.
const COMMANDS = new Map(golden('commands').map((c) => [c.name, c]));

// The records each command answers with (a record's golden file is its name in kebab case; a
// JSON type has none), and each event carries.
const ANSWERS = Object.fromEntries(
  [...COMMANDS.values()]
    .filter((c) => /^[A-Z]/.test(c.answer))
    .map((c) => [c.name, [golden(c.answer.replace(/(?<=[a-z])(?=[A-Z])/g, '-').toLowerCase())]]),
);
const EVENTS = { progress: golden('progress-events'), 'launcher-update': [golden('launcher-update')] };

// A disk error as the native side words it: a long path ending in a 64-character staging name.
export const STAGING_NAME = 'a3f1c9e07b5d42869f0e1d2c3b4a59687f6e5d4c3b2a1908f7e6d5c4b3a29180';
export const LONG_IO_DETAIL =
  'erro de E/S: Não há espaço disponível no dispositivo (os error 28): ' +
  `C:\\Users\\jogador\\AppData\\Local\\Tolvaren\\Jogos\\Tolvaren-test\\.update\\staging\\${STAGING_NAME}.part`;

export function progress(phase, over = {}) {
  return { phase, loaded: 0, total: 0, filesDone: 0, filesTotal: 0, speed: 0, ...over };
}

// ---------------------------------------------------------------------------------------
// The scripted native side. Every command, subscription ("listen:<event>") and window
// operation ("window:<op>") is one call; a responder answers it at once, or the call stays
// pending until the test settles it through next().

export const HOLD = Symbol('hold');

export class Fake {
  constructor(page, responders) {
    this.page = page;
    this.calls = [];
    this.responders = { ...responders };
    this.pending = [];
    this.waiters = [];
    // Answers and events of a shape the native side does not write; they fail the test.
    this.faults = [];
  }

  checkShape(value, examples, what) {
    if (!examples) return;
    for (const fault of shapeFaults(value, examples, what)) this.faults.push(`wire: ${fault}`);
  }

  // value: answer; { reject: value }: rejection; HOLD: left to the test; a function: called
  // with the arguments and returns one of these.
  set(name, response) {
    this.responders[name] = response;
  }

  names() {
    return this.calls.map((c) => c.name);
  }

  count(name) {
    return this.calls.filter((c) => c.name === name).length;
  }

  // A command call that the native side's table does not have: another name, or other keys.
  checkCall(name, args) {
    if (name.includes(':')) return; // a subscription or a window operation
    const command = COMMANDS.get(name);
    if (!command) {
      this.faults.push(`wire: the page calls ${name}, which the native side does not offer`);
      return;
    }
    const keys = Object.keys(args ?? {}).join(', ');
    const expected = command.argument ? command.argument.key : '';
    if (keys !== expected)
      this.faults.push(`wire: the page calls ${name} with {${keys}}, the native side reads {${expected}}`);
  }

  async onCall(id, name, args) {
    if (this.dead) return;
    this.checkCall(name, args);
    const call = { id, name, args, settled: false };
    call.resolve = (value) => this.settle(call, true, value);
    call.reject = (value) => this.settle(call, false, value);
    this.calls.push(call);
    let response = Object.hasOwn(this.responders, name) ? this.responders[name] : null;
    if (typeof response === 'function') response = response(args, call);
    if (response === HOLD) {
      const waiter = this.waiters.findIndex((w) => w.name === name);
      if (waiter >= 0) this.waiters.splice(waiter, 1)[0].ok(call);
      else this.pending.push(call);
      return;
    }
    if (response && typeof response === 'object' && Object.hasOwn(response, 'reject')) {
      await call.reject(response.reject);
    } else {
      await call.resolve(response ?? null);
    }
  }

  async settle(call, ok, value) {
    if (call.settled) throw new Error(`${call.name} answered twice`);
    call.settled = true;
    if (ok) this.checkShape(value, ANSWERS[call.name], `the answer of ${call.name}`);
    else this.checkShape(value, [REJECTION], `the rejection of ${call.name}`);
    if (this.dead) return;
    await this.page.evaluate(([id, ok, value]) => window.__fake.settle(id, ok, value), [call.id, ok, value]);
  }

  // Answers a held call with the JSON text of its answer, which the page parses as the shell's
  // transport parses what the native side sends. Gives the milliseconds from the text's arrival
  // to the end of the page's work on it, the layout of the result included.
  async settleText(call, text) {
    if (call.settled) throw new Error(`${call.name} answered twice`);
    call.settled = true;
    return this.page.evaluate(
      async ([id, text]) => {
        const start = performance.now();
        window.__fake.settle(id, true, JSON.parse(text));
        // The page's part runs in the microtasks that the answer starts, all before this timer.
        await new Promise((r) => setTimeout(r, 0));
        document.body.getBoundingClientRect();
        return performance.now() - start;
      },
      [call.id, text],
    );
  }

  // The next held call of that name, waiting for it if it has not come yet.
  next(name, timeout = 8000) {
    const i = this.pending.findIndex((c) => c.name === name);
    if (i >= 0) return Promise.resolve(this.pending.splice(i, 1)[0]);
    return new Promise((ok, fail) => {
      const waiter = { name, ok };
      this.waiters.push(waiter);
      setTimeout(() => {
        const j = this.waiters.indexOf(waiter);
        if (j >= 0) {
          this.waiters.splice(j, 1);
          fail(new Error(`no ${name} call came; calls were: ${this.names().join(', ')}`));
        }
      }, timeout);
    });
  }

  emit(event, payload) {
    this.checkShape(payload, EVENTS[event], `the "${event}" event`);
    return this.page.evaluate(([event, payload]) => window.__fake.emit(event, payload), [event, payload]);
  }
}

// Runs in the page before its own script: the transport object of the shell's contract,
// backed by the test, plus a recorder of policy violations.
function pageInit() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  let nextId = 0;
  const waiting = new Map();
  const handlers = new Map();
  const call = (name, args) =>
    new Promise((ok, fail) => {
      const id = ++nextId;
      waiting.set(id, { ok, fail });
      window.__fakeCall(id, name, args);
    });
  window.__fake = {
    settle(id, ok, value) {
      const w = waiting.get(id);
      if (!w) return;
      waiting.delete(id);
      if (ok) w.ok(value);
      else w.fail(value);
    },
    emit(event, payload) {
      for (const h of handlers.get(event) ?? []) h(payload);
      return (handlers.get(event) ?? []).length;
    },
  };
  window.tolvarenNative = {
    invoke: (command, args) => call(command, args),
    listen: (event, handler) =>
      call(`listen:${event}`, {}).then(() => {
        handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      }),
    minimize: () => call('window:minimize', {}),
    close: () => call('window:close', {}),
    startDragging: () => call('window:startDragging', {}),
  };
}

export function defaultResponders(info = makeInfo()) {
  return {
    get_info: info,
    refresh_channels: refreshOf(info),
    get_news: recordOf(NEWS, { items: [], offline: false }),
    check_update: ready(),
    close_game: true,
  };
}

// ---------------------------------------------------------------------------------------

export function eventually(check, timeout = 8000) {
  const started = Date.now();
  return (async () => {
    for (;;) {
      try {
        return await check();
      } catch (err) {
        if (Date.now() - started > timeout) throw err;
        await new Promise((r) => setTimeout(r, 15));
      }
    }
  })();
}

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// One browser and one server per test file; one fresh context per test.
export function browserSuite() {
  const suite = { browser: null, server: null, url: null, policy: null, pool: new Map() };
  before(async () => {
    const started = await startServer();
    Object.assign(suite, started);
    // launch() gives the browser a fresh temporary profile of its own.
    suite.browser = await chromium.launch({
      executablePath: process.env.TOLVAREN_CHROMIUM ?? '/usr/bin/chromium',
      args: CHROMIUM_ARGS,
    });
  });
  after(async () => {
    for (const slot of suite.pool.values()) await slot.context.close();
    await suite.browser?.close();
    suite.server?.close();
  });
  suite.open = (opts) => openPage(suite, opts);
  suite.test = (name, opts, body) => pageTest(suite, name, opts, body);
  return suite;
}

// A browser context with one page wired to whichever fake is current. Pages are reused from
// test to test (a new document each time) unless a test needs its own clock: opening a
// context costs far more than loading the page.
async function newSlot(suite, timezoneId) {
  const context = await suite.browser.newContext({
    viewport: { width: 1040, height: 660 },
    locale: 'pt-BR',
    timezoneId,
  });
  const page = await context.newPage();
  page.setDefaultTimeout(8000);
  const slot = { context, page, fake: null, errors: [] };
  page.on('pageerror', (err) => slot.errors.push(`page error: ${err.message}`));
  page.on('console', (msg) => {
    if (/Content Security Policy|Refused to/i.test(msg.text())) slot.errors.push(`console: ${msg.text()}`);
  });
  await page.exposeFunction('__fakeCall', (id, name, args) => slot.fake?.onCall(id, name, args));
  await page.addInitScript(pageInit);
  return slot;
}

// Opens the page with a fake native side. Options: responders (merged over the defaults),
// info (the default get_info / refresh answer), clock (a start time: the page's clock stands
// still there until the test moves it), timezoneId, reducedMotion, route (request
// interception), expectViolations.
export async function openPage(suite, opts = {}) {
  const timezoneId = opts.timezoneId ?? 'America/Sao_Paulo';
  const shared = opts.clock === undefined;
  let slot = shared ? suite.pool.get(timezoneId) : undefined;
  if (!slot) {
    slot = await newSlot(suite, timezoneId);
    if (shared) suite.pool.set(timezoneId, slot);
  }
  const { page } = slot;
  const fake = new Fake(page, { ...defaultResponders(opts.info), ...opts.responders });
  slot.fake = fake;
  slot.errors = [];
  await page.emulateMedia({ reducedMotion: opts.reducedMotion ? 'reduce' : 'no-preference' });
  if (opts.clock !== undefined) {
    // Frozen from before the first line of the page runs, so every time the page reads is exact.
    await page.clock.install({ time: opts.clock - 10_000 });
    await page.clock.pauseAt(opts.clock);
  }
  if (opts.route) await opts.route(page);
  await page.goto(suite.url);
  const session = {
    page,
    fake,
    // Policy violations and page errors seen so far.
    async violations() {
      return [...(await page.evaluate(() => window.__violations)), ...slot.errors, ...fake.faults];
    },
    async close() {
      await pause(30);
      const seen = await session.violations();
      // The document goes before the next test's fake takes over, so no late call of this
      // one can reach that fake.
      fake.dead = true;
      slot.fake = null;
      await page.unrouteAll({ behavior: 'ignoreErrors' });
      if (shared) await page.goto('about:blank');
      else await slot.context.close();
      return seen;
    },
  };
  return session;
}

// A test that opens the page, runs body(session) and then requires that the page reported
// no policy violation and no uncaught error, unless the test expects some.
function pageTest(suite, name, opts, body) {
  if (typeof opts === 'function') [opts, body] = [{}, opts];
  test(name, async (t) => {
    const session = await openPage(suite, opts);
    // A figure the test measured, for the report; not a check.
    session.diagnostic = (text) => t.diagnostic(text);
    let seen;
    try {
      await body(session);
    } finally {
      seen = await session.close().catch((err) => [`closing: ${err.message}`]);
    }
    const expected = opts.expectViolations ?? [];
    const unexpected = seen.filter((v) => !expected.some((re) => re.test(v)));
    if (unexpected.length) throw new Error(`policy violations or page errors:\n${unexpected.join('\n')}`);
    for (const re of expected) {
      if (!seen.some((v) => re.test(v)))
        throw new Error(`expected a violation matching ${re}, saw: ${seen.join('; ')}`);
    }
  });
}

export function ensureScreenshotDir() {
  mkdirSync(screenshotDir, { recursive: true });
  return screenshotDir;
}

// Small DOM readers.
export const text = (page, sel) => page.locator(sel).textContent();
export const hidden = (page, sel) => page.locator(sel).evaluate((el) => el.hidden);
export const disabled = (page, sel) => page.locator(sel).evaluate((el) => el.disabled);
export const hasClass = (page, sel, cls) => page.locator(sel).evaluate((el, c) => el.classList.contains(c), cls);

// ---------------------------------------------------------------------------------------
// Layout and contrast checks that a person would make by looking.

// What is wrong with the status bar as it is drawn now: an element or a line of text that
// runs out of its box, out of the bar or past the window's edge, or over a button; a headline
// squeezed to more than two lines. Clipped text counts only where it can be seen.
export function barFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const bar = document.getElementById('bar');
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const name = (el) => (el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`);
    const slack = 0.5;
    const inside = (r, box) =>
      r.left >= box.left - slack &&
      r.right <= box.right + slack &&
      r.top >= box.top - slack &&
      r.bottom <= box.bottom + slack;
    const overlaps = (a, b) =>
      a.left < b.right - slack && b.left < a.right - slack && a.top < b.bottom - slack && b.top < a.bottom - slack;
    const clip = (r, box) => {
      const c = {
        left: Math.max(r.left, box.left),
        right: Math.min(r.right, box.right),
        top: Math.max(r.top, box.top),
        bottom: Math.min(r.bottom, box.bottom),
      };
      return c.left < c.right && c.top < c.bottom ? c : null;
    };
    // The part of a rectangle that the clipping elements from `from` up to the bar leave visible.
    const visiblePart = (r, from) => {
      let part = r;
      for (let a = from; a && part; a = a.parentElement) {
        if (getComputedStyle(a).overflow !== 'visible') part = clip(part, a.getBoundingClientRect());
        if (a === bar) break;
      }
      return part;
    };

    const barBox = bar.getBoundingClientRect();
    if (barBox.right > window.innerWidth + slack) faults.push('the bar runs past the window');
    const buttons = [...bar.querySelectorAll('button, a')].filter(shown);
    for (const b of buttons) {
      if (!inside(b.getBoundingClientRect(), barBox)) faults.push(`${name(b)} leaves the bar`);
    }
    for (const el of bar.querySelectorAll('*')) {
      if (!shown(el)) continue;
      const box = el.getBoundingClientRect();
      const seen = visiblePart(box, el.parentElement);
      if (seen && !inside(seen, el.parentElement.getBoundingClientRect()))
        faults.push(`${name(el)} runs out of ${name(el.parentElement)}`);
      if (seen && !inside(seen, barBox)) faults.push(`${name(el)} runs out of the bar`);
    }
    // Every visible line of text stays in its element and off the buttons.
    const walker = document.createTreeWalker(bar, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!node.textContent.trim() || !shown(el)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const own = el.getBoundingClientRect();
      const ownButton = el.closest('button, a');
      for (const r of range.getClientRects()) {
        const seen = visiblePart(r, el);
        if (!seen) continue;
        if (!inside(seen, own)) faults.push(`text of ${name(el)} runs out of its box`);
        for (const b of buttons) {
          if (b !== ownButton && !b.contains(el) && overlaps(seen, b.getBoundingClientRect()))
            faults.push(`text of ${name(el)} covers ${name(b)}`);
        }
      }
    }
    const headline = document.getElementById('status-text');
    const range = document.createRange();
    range.selectNodeContents(headline);
    const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    if (lines > 2) faults.push(`the headline is squeezed to ${lines} lines`);
    return [...new Set(faults)];
  });
}

export function barHeight(page) {
  return page.locator('#bar').evaluate((el) => el.getBoundingClientRect().height);
}

// Every visible text that is not on a disabled control, with a contrast below 4.5:1 against
// what is drawn behind it (WCAG 2 relative luminance; a gradient counts by its worst colour).
export function contrastFaults(page) {
  return page.evaluate(() => {
    const parse = (c) => {
      const m = /rgba?\(([\d.]+),?\s*([\d.]+),?\s*([\d.]+)(?:,?\s*\/?\s*([\d.]+))?\)/.exec(c);
      return m ? { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4] } : null;
    };
    const over = (top, under) => ({
      r: top.r * top.a + under.r * (1 - top.a),
      g: top.g * top.a + under.g * (1 - top.a),
      b: top.b * top.a + under.b * (1 - top.a),
      a: 1,
    });
    const lum = ({ r, g, b }) => {
      const f = (v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const ratio = (x, y) => {
      const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p);
      return (a + 0.05) / (b + 0.05);
    };
    // The colours behind an element: its own background or the nearest one above it; the
    // stops of a gradient are all candidates.
    const backgrounds = (el) => {
      for (let a = el; a; a = a.parentElement) {
        const cs = getComputedStyle(a);
        const stops = [...cs.backgroundImage.matchAll(/rgba?\([^)]*\)/g)].map((m) => parse(m[0]));
        const colour = parse(cs.backgroundColor);
        if (stops.length) return stops;
        if (colour && colour.a > 0) {
          if (colour.a >= 1) return [colour];
          const under = backgrounds(a.parentElement ?? document.documentElement);
          return under.map((u) => over(colour, u));
        }
        if (a.tagName === 'DIALOG' || a === document.documentElement) break;
      }
      return [parse(getComputedStyle(document.body).backgroundColor)];
    };
    const faults = [];
    const check = (el, colourText, what) => {
      if (el.closest(':disabled')) return; // inactive controls are exempt
      const bgs = backgrounds(el);
      const colour = parse(colourText);
      const worst = Math.min(...bgs.map((bg) => ratio(colour.a < 1 ? over(colour, bg) : colour, bg)));
      if (worst < 4.5) faults.push(`${what} ${colourText}: ${worst.toFixed(2)}:1`);
    };
    // Behind a modal dialog the page is inert and dimmed on purpose: only the dialog counts.
    const modal = [...document.querySelectorAll('dialog')].find((d) => d.open);
    const counted = (el) => (modal ? modal.contains(el) : !el.closest('dialog'));
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!node.textContent.trim() || el.getClientRects().length === 0) continue;
      if (!counted(el) || el.closest('option, script, style')) continue;
      check(el, getComputedStyle(el).color, `"${node.textContent.trim().slice(0, 40)}"`);
    }
    for (const input of document.querySelectorAll('input, select')) {
      if (input.getClientRects().length === 0 || !counted(input)) continue;
      check(input, getComputedStyle(input).color, `#${input.id}`);
      if (input.placeholder) check(input, getComputedStyle(input, '::placeholder').color, `#${input.id} placeholder`);
    }
    return faults;
  });
}
