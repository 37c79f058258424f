// Handles of the page's elements, looked up once at load.

function byId<T extends HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`page element #${id} is missing`);
  return el as T;
}

export const els = {
  titlebar: byId('titlebar'),
  btnSettings: byId<HTMLButtonElement>('btn-settings'),
  btnMin: byId<HTMLButtonElement>('btn-min'),
  btnClose: byId<HTMLButtonElement>('btn-close'),
  statusText: byId('status-text'),
  statusDetail: byId('status-detail'),
  progress: byId('progress'),
  fill: byId('progress-fill'),
  play: byId<HTMLButtonElement>('btn-play'),
  repair: byId<HTMLButtonElement>('btn-repair'),
  retry: byId<HTMLButtonElement>('btn-retry'),
  bar: byId('bar'),
  actionsGame: byId('actions-game'),
  actionsClosed: byId('actions-closed'),
  closedLinks: byId('closed-links'),
  closedMessage: byId('closed-message'),
  channelNote: byId('channel-note'),
  badge: byId('channel-badge'),
  version: byId('launcher-version'),
  links: byId('links'),
  newsItems: byId<HTMLUListElement>('news-items'),
  newsState: byId('news-state'),
  newsDetail: byId('news-detail'),
  settings: byId<HTMLDialogElement>('settings'),
  settingsForm: byId<HTMLFormElement>('settings-form'),
  setChannelRow: byId('set-channel-row'),
  setChannel: byId<HTMLSelectElement>('set-channel'),
  setChannelHint: byId('set-channel-hint'),
  setInstall: byId<HTMLInputElement>('set-install'),
  setAfterPlay: byId<HTMLSelectElement>('set-afterplay'),
  setBaseUrl: byId<HTMLInputElement>('set-baseurl'),
  btnOpenDir: byId<HTMLButtonElement>('btn-open-dir'),
  settingsError: byId('settings-error'),
  btnSettingsCancel: byId<HTMLButtonElement>('btn-settings-cancel'),
  confirm: byId<HTMLDialogElement>('confirm'),
  confirmTitle: byId('confirm-title'),
  confirmText: byId('confirm-text'),
  confirmYes: byId('confirm-yes'),
  notice: byId<HTMLDialogElement>('notice'),
  noticeTitle: byId('notice-title'),
  noticeText: byId('notice-text'),
};

// A paragraph centred in its pane, in place of content that is not there.
export function placeholder(text: string): HTMLElement {
  const box = document.createElement('div');
  box.className = 'placeholder';
  const p = document.createElement('p');
  p.textContent = text;
  box.append(p);
  return box;
}

export function linkElement(href: string, className: string, text: string): HTMLAnchorElement {
  const a = document.createElement('a');
  a.href = href;
  a.className = className;
  a.textContent = text;
  return a;
}
