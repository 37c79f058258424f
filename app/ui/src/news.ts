// The news pane: the operator's news listed newest first, one shown at a time. News bodies
// are Markdown from the network, so they are rendered and then sanitised before insertion;
// every other field is inserted as plain text.

import DOMPurify from 'dompurify';
import { marked } from 'marked';
import { els, placeholder } from './dom';
import { formatDate, safeLinkUrl } from './format';
import { invoke } from './native';
import type { NewsResult } from './types';

interface NewsItem {
  title: string;
  date?: unknown;
  image?: unknown;
  markdown?: unknown;
  url?: unknown;
}

const purify = DOMPurify(window);

// Attributes with which an element names another one of the page by its id and acts on it: a
// label presses the page's button, a button submits the page's form or opens its dialogs.
// News comes unsigned, so its markup may act on nothing but itself.
const LINKING_ATTRIBUTES = [
  'for',
  'form',
  'formaction',
  'formenctype',
  'formmethod',
  'formnovalidate',
  'formtarget',
  'popover',
  'popovertarget',
  'popovertargetaction',
  'commandfor',
  'command',
  'interestfor',
];

export function renderMarkdown(text: string): string {
  const html = marked.parse(text, { async: false, gfm: true, breaks: true });
  return purify.sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ['style', 'form', 'iframe'],
    FORBID_ATTR: LINKING_ATTRIBUTES,
    // Ids and names of the news get a prefix of their own, so that none can stand in for one
    // of the page's elements.
    SANITIZE_NAMED_PROPS: true,
  });
}

function isNewsItem(value: unknown): value is NewsItem {
  return value !== null && typeof value === 'object' && typeof (value as { title?: unknown }).title === 'string';
}

// A pane's worth of news. The list holds a button for every item it shows, and a feed of tens of
// thousands would hold the page's thread for many seconds: past the shell's grace for a page that
// does not answer, the page is loaded again, and fetches the same feed.
const NEWS_SHOWN = 50;

// The most of a body that is rendered, in UTF-16 code units: some thirty screens of text. A
// megabyte of Markdown holds the page's thread for seconds, and the first item is shown at once.
const BODY_SHOWN = 32 * 1024;

// The body as it is shown: a longer one is cut at its last line break within the bound (at the
// bound itself when that would leave less than half, never inside a character) and marked as cut.
function shownBody(markdown: string): string {
  if (markdown.length <= BODY_SHOWN) return markdown;
  let end = markdown.lastIndexOf('\n', BODY_SHOWN);
  if (end < BODY_SHOWN / 2) {
    end = BODY_SHOWN;
    const last = markdown.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  }
  return `${markdown.slice(0, end)}\n\n…`;
}

// The web view's default collation, as localeCompare uses it, made once.
const collator = new Intl.Collator();

// The first `count` news items of the feed in the order of a stable sort by the text of their
// date, newest first, in one pass that keeps only those: sorting a whole feed to show its head
// would cost as much as showing it.
function newest(feed: readonly unknown[], count: number): NewsItem[] {
  const head: { item: NewsItem; date: string }[] = [];
  for (const value of feed) {
    if (!isNewsItem(value)) continue;
    // String(undefined) is a word, so undated items sort with the words, ahead of the dates.
    const date = String(value.date);
    if (head.length === count && collator.compare(date, head[count - 1].date) <= 0) continue;
    // After every item whose date is not older, so that equal dates keep their order.
    let low = 0;
    let high = head.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (collator.compare(date, head[mid].date) > 0) high = mid;
      else low = mid + 1;
    }
    head.splice(low, 0, { item: value, date });
    if (head.length > count) head.pop();
  }
  return head.map((entry) => entry.item);
}

function span(className: string, text: string): HTMLSpanElement {
  const s = document.createElement('span');
  s.className = className;
  s.textContent = text;
  return s;
}

export function showNewsItem(item: NewsItem, button: HTMLElement): void {
  for (const el of els.newsItems.querySelectorAll('[aria-current]')) el.removeAttribute('aria-current');
  button.setAttribute('aria-current', 'true');

  const parts: HTMLElement[] = [];
  const image = safeLinkUrl(item.image);
  if (image?.startsWith('https:')) {
    const hero = document.createElement('img');
    hero.className = 'hero';
    hero.alt = '';
    hero.addEventListener('error', () => hero.remove());
    hero.src = image;
    parts.push(hero);
  }
  const heading = document.createElement('h1');
  heading.textContent = item.title;
  parts.push(heading, span('date', formatDate(item.date)));
  const body = document.createElement('div');
  body.className = 'md';
  body.innerHTML = renderMarkdown(shownBody(typeof item.markdown === 'string' ? item.markdown : ''));
  parts.push(body);
  const url = safeLinkUrl(item.url);
  if (url) {
    const more = document.createElement('a');
    more.href = url;
    more.className = 'more btn secondary';
    more.textContent = 'Ler mais →';
    more.style.display = 'inline-block';
    more.style.textDecoration = 'none';
    parts.push(more);
  }
  els.newsDetail.replaceChildren(...parts);
  els.newsDetail.scrollTop = 0;
}

export async function loadNews(): Promise<void> {
  let answer: NewsResult;
  try {
    answer = await invoke('get_news');
  } catch {
    els.newsDetail.replaceChildren(placeholder('Não foi possível carregar as notícias.'));
    return;
  }
  const raw = answer !== null && typeof answer === 'object' && Array.isArray(answer.items) ? answer.items : [];
  const items = newest(raw, NEWS_SHOWN);
  els.newsItems.replaceChildren();
  if (items.length === 0) {
    els.newsDetail.replaceChildren(placeholder('Nenhuma notícia por enquanto.'));
    return;
  }
  const buttons = items.map((item) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'news-item';
    button.append(span('date', formatDate(item.date)), span('title', item.title));
    button.addEventListener('click', () => showNewsItem(item, button));
    const li = document.createElement('li');
    li.append(button);
    els.newsItems.append(li);
    return button;
  });
  showNewsItem(items[0], buttons[0]);
  els.newsState.textContent = answer.offline === true ? 'Mostrando notícias salvas (offline).' : '';
}
