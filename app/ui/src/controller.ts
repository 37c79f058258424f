// The page's controller: start-up, update checks, play, channel refreshes, closed-server
// mode and the progress shown while the native side works.

import { els, linkElement } from './dom';
import {
  OFFICIAL_CHANNEL,
  channelLabel,
  errorText,
  failureCode,
  failureMessage,
  failureText,
  formatBytes,
  linkLabel,
  serverPrefix,
} from './format';
import { currentWindow, invoke, listen } from './native';
import type { CheckResult, InfoSnapshot, ProgressEvent, RefreshResult } from './types';

// A refresh is forced this often, whatever happens in the window.
const FORCED_REFRESH_MS = 180_000;
// Focus comes and goes as the player switches windows; refreshing on every one would only
// load the server.
const FOCUS_REFRESH_GAP_MS = 30_000;

export const state = {
  info: null as InfoSnapshot | null,
  isBusy: false,
  canPlay: false,
  channelsVerified: true,
  lastRefreshAt: 0,
};

// The status bar clips what does not fit in its lines; a clipped text keeps the whole of it in
// its title (a text that fits gets none, so that no tooltip repeats what is in view).
function setClippedText(el: HTMLElement, text: string): void {
  el.textContent = text;
  const clipped = el.scrollHeight > el.clientHeight || el.scrollWidth > el.clientWidth;
  if (clipped) el.title = text;
  else el.removeAttribute('title');
}

export function setStatus(text: string, detail = '', isError = false): void {
  setClippedText(els.statusText, text);
  els.statusText.classList.toggle('error', isError);
  setClippedText(els.statusDetail, detail);
}

// null: work of unknown length (a sliding segment); otherwise a fraction from 0 to 1.
export function setProgress(value: number | null): void {
  if (value === null || !Number.isFinite(value)) {
    els.progress.classList.add('indeterminate');
    els.fill.style.width = '0%';
    els.progress.setAttribute('aria-valuenow', '0');
    return;
  }
  els.progress.classList.remove('indeterminate');
  const percent = Math.min(100, Math.max(0, value * 100));
  els.fill.style.width = `${percent}%`;
  els.progress.setAttribute('aria-valuenow', String(Math.round(percent)));
}

export function setBusy(busy: boolean): void {
  state.isBusy = busy;
  els.repair.disabled = busy;
  els.retry.disabled = busy;
  els.play.disabled = busy || !state.canPlay;
}

// Resolves with the dialog's return value once it closes, however it was closed.
function openModal(dialog: HTMLDialogElement): Promise<string> {
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue), { once: true });
    if (!dialog.open) dialog.showModal();
  });
}

export async function askConfirm(title: string, text: string, yesLabel: string): Promise<boolean> {
  els.confirmTitle.textContent = title;
  els.confirmText.textContent = text;
  els.confirmYes.textContent = yesLabel;
  els.confirm.returnValue = '';
  return (await openModal(els.confirm)) === 'yes';
}

export async function showNotice(title: string, text: string): Promise<void> {
  els.noticeTitle.textContent = title;
  els.noticeText.textContent = text;
  await openModal(els.notice);
}

function linkAnchors(className: string, underline: boolean): HTMLAnchorElement[] {
  const links = state.info?.links ?? {};
  return Object.entries(links).map(([key, url]) => {
    const a = linkElement(url, className, linkLabel(key));
    if (!underline) a.style.textDecoration = 'none';
    return a;
  });
}

export function renderInfo(): void {
  const info = state.info;
  if (!info) return;
  const label = channelLabel(info, info.channel);
  els.version.textContent = `Launcher v${info.launcherVersion}`;
  els.badge.hidden = info.closed || info.channel === OFFICIAL_CHANNEL;
  els.badge.textContent = label;
  els.play.textContent = info.channel === OFFICIAL_CHANNEL ? 'Jogar' : `Jogar (${label})`;
  renderChannelNote(info);
  renderClosedMode();
  els.links.replaceChildren(...linkAnchors('link-btn', false));
}

function renderChannelNote(info: InfoSnapshot): void {
  const parts: string[] = [];
  if (!info.closed) {
    const current = info.channels.find((c) => c.id === info.channel);
    if (current?.message) parts.push(current.message);
    for (const closed of info.closedChannels) {
      if (closed.message) parts.push(`${channelLabel(info, closed.id)}: ${closed.message}`);
    }
  }
  els.channelNote.hidden = parts.length === 0;
  setClippedText(els.channelNote, parts.join(' · '));
}

function closedModeMessage(info: InfoSnapshot): string {
  if (info.closedMessage) return info.closedMessage;
  const labelled = info.closedChannels.length > 1;
  const text = info.closedChannels
    .filter((c) => c.message)
    .map((c) => (labelled ? `${channelLabel(info, c.id)}: ${c.message}` : (c.message as string)))
    .join('\n');
  return text || 'Os servidores estão fechados no momento. Acompanhe as novidades no site e no Discord.';
}

function renderClosedMode(): void {
  const info = state.info;
  if (!info) return;
  const closed = info.closed;
  els.bar.classList.toggle('closed', closed);
  els.actionsGame.hidden = closed;
  els.actionsClosed.hidden = !closed;
  els.closedMessage.hidden = !closed;
  if (!closed) return;
  state.canPlay = false;
  els.closedMessage.textContent = closedModeMessage(info);
  if (!state.channelsVerified && info.channelsSource !== 'remote') {
    setStatus('Servidores fechados', 'Não foi possível verificar os servidores agora, tentando de novo em instantes.');
  } else {
    setStatus('Servidores fechados', 'O launcher verifica de novo a cada poucos minutos.');
  }
  setProgress(0);
  els.closedLinks.replaceChildren(...linkAnchors('btn secondary', true));
}

export async function refreshChannels(): Promise<void> {
  let answer: RefreshResult;
  try {
    answer = await invoke<RefreshResult>('refresh_channels');
  } catch {
    return; // the next focus or tick tries again
  }
  state.info = answer.info;
  state.channelsVerified = answer.verified;
  renderInfo();
  const notice = answer.notice;
  if (!notice) return;
  const info = answer.info;
  const label = channelLabel(info, notice.channel);
  const current = channelLabel(info, info.channel);
  if (notice.disabled) {
    let text =
      `O canal ${label} foi desativado. Você está no canal ${current}. ` +
      `Os arquivos do canal ${label} continuam no computador.`;
    if (notice.message) text += `\n\n${notice.message}`;
    void showNotice(`Canal ${label} desativado`, text);
  } else {
    void showNotice(
      'Canais indisponíveis',
      `Não foi possível verificar quais canais estão disponíveis. Usando o canal ${current} por enquanto.`,
    );
  }
}

function readyDetail(result: CheckResult, repair: boolean): string {
  const prefix = state.info ? serverPrefix(state.info, state.info.channel) : '';
  let detail = `${prefix ? `${prefix} · ` : ''}Versão ${result.version}`;
  const n = result.downloadedFiles + result.deletedFiles;
  if (repair) {
    detail += n > 0 ? ` · ${n} arquivo(s) reparado(s)` : ' · todos os arquivos estão íntegros';
  } else if (n > 0) {
    detail += ` · ${n} arquivo(s) atualizado(s)`;
  }
  return detail;
}

async function showCheckResult(result: CheckResult, repair: boolean): Promise<void> {
  switch (result.status) {
    case 'restarting':
      // The new launcher is already running and this one is about to end.
      setStatus(`Launcher atualizado para a versão ${result.version}. Reiniciando…`);
      return;
    case 'closed':
      if (!state.info?.closed) await refreshChannels();
      renderClosedMode();
      return;
    case 'offline':
      state.canPlay = true;
      setStatus('Sem conexão com o servidor.', `Você pode jogar a versão instalada (${result.version}).`);
      setProgress(0);
      return;
    default:
      state.canPlay = true;
      setStatus('Pronto para jogar!', readyDetail(result, repair));
      setProgress(1);
  }
}

// The update cannot touch files of a running game: offer to close it, then check again.
async function resolveGameRunning(repair: boolean): Promise<void> {
  const yes = await askConfirm(
    'O jogo está aberto',
    'Para atualizar, o Tolvaren precisa ser fechado. Deseja fechar o jogo agora?',
    'Fechar o jogo',
  );
  if (!yes) {
    setStatus('Atualização pendente.', 'Feche o jogo e clique em “Verificar arquivos”.', true);
    return;
  }
  let gone = false;
  try {
    gone = (await invoke<boolean>('close_game')) === true;
  } catch {
    gone = false; // a refusal leaves the game running as far as the page can tell
  }
  if (gone) {
    await runCheck(repair);
  } else {
    setStatus('Não foi possível fechar o jogo.', 'Feche-o manualmente e tente de novo.', true);
  }
}

export async function runCheck(repair: boolean): Promise<void> {
  if (state.isBusy) return;
  setBusy(true);
  state.canPlay = false;
  // The game-running question hands the busy state back while it waits, and the repeated
  // check owns it from then on; this check must not clear it from under that one.
  let ownsBusy = true;
  try {
    const result = await invoke<CheckResult>('check_update', { repair });
    await showCheckResult(result, repair);
  } catch (err) {
    if (failureCode(err) === 'game_running') {
      setBusy(false);
      ownsBusy = false;
      await resolveGameRunning(repair);
    } else {
      setStatus(errorText(err, 'Ocorreu um erro.'), failureText(err), true);
      setProgress(0);
    }
  } finally {
    if (ownsBusy) setBusy(false);
  }
}

export async function autoRefresh(forced: boolean): Promise<void> {
  if (state.isBusy || !state.info) return;
  const now = Date.now();
  if (!forced && now - state.lastRefreshAt < FOCUS_REFRESH_GAP_MS) return;
  state.lastRefreshAt = now;
  const wasClosed = state.info.closed;
  const wasChannel = state.info.channel;
  await refreshChannels();
  const info = state.info;
  if (!state.isBusy && (info.closed !== wasClosed || info.channel !== wasChannel)) void runCheck(false);
}

export async function playGame(): Promise<void> {
  if (!state.canPlay || state.isBusy) return;
  try {
    await invoke('play');
    setStatus('Bom jogo!');
  } catch (err) {
    setStatus(errorText(err, 'Não foi possível iniciar o jogo.'), failureMessage(err) ?? '', true);
  }
}

function downloadTexts(ev: ProgressEvent, files: string): [string, string] {
  const parts: string[] = [];
  const amount = `${formatBytes(ev.loaded)} de ${formatBytes(ev.total)}`;
  if (ev.bundle) {
    if (ev.total !== 0) parts.push(amount);
    if (ev.filesTotal !== 0) parts.push(`${ev.filesDone}/${ev.filesTotal} arquivos prontos`);
  } else {
    if (ev.filesTotal !== 0) parts.push(files);
    if (ev.total !== 0) parts.push(amount);
  }
  if (ev.speed !== 0) parts.push(`${formatBytes(ev.speed)}/s`);
  let text: string;
  if (ev.bundle) text = 'Baixando o jogo (pacote completo)…';
  else if (ev.remaining) text = 'Baixando arquivos restantes…';
  else if (ev.filesTotal !== 0) text = 'Baixando atualização…';
  else text = 'Baixando nova versão do launcher…';
  return [text, parts.join(' · ')];
}

export function showProgress(ev: ProgressEvent): void {
  if (ev === null || typeof ev !== 'object') return;
  let value: number | null = null;
  if (ev.fraction !== undefined && ev.fraction !== null) value = ev.fraction;
  else if (ev.total > 0) value = ev.loaded / ev.total;
  els.progress.classList.toggle('extracting', ev.phase === 'extracting');
  const files = ev.filesTotal !== 0 ? `${ev.filesDone}/${ev.filesTotal} arquivos` : '';
  switch (ev.phase) {
    case 'checking':
      setStatus('Procurando atualizações…');
      setProgress(null);
      break;
    case 'validating':
      setStatus('Verificando arquivos…', files);
      setProgress(value);
      break;
    case 'downloading': {
      const [text, detail] = downloadTexts(ev, files);
      setStatus(text, detail);
      setProgress(value);
      break;
    }
    case 'extracting':
      setStatus('Extraindo e verificando arquivos…', files);
      setProgress(value);
      break;
    case 'applying':
      setStatus('Instalando arquivos…', files);
      setProgress(ev.filesDone !== 0 && ev.filesTotal !== 0 ? ev.filesDone / ev.filesTotal : null);
      break;
    case 'cleaning':
      setStatus('Limpando arquivos antigos…');
      setProgress(null);
      break;
    case 'done':
      setProgress(1);
      break;
    case 'error':
      setProgress(0);
      break;
  }
}

export interface PageParts {
  openSettings(): void;
  submitSettings(event: SubmitEvent): void;
  loadNews(): void;
}

export async function startPage(parts: PageParts): Promise<void> {
  const win = currentWindow();
  els.btnMin.addEventListener('click', () => win.minimize());
  els.btnClose.addEventListener('click', () => win.close());
  els.titlebar.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    if (e.target instanceof Element && e.target.closest('button')) return;
    e.preventDefault();
    win.startDragging();
  });
  els.btnSettings.addEventListener('click', () => {
    if (state.info) parts.openSettings();
  });
  els.btnSettingsCancel.addEventListener('click', () => els.settings.close());
  els.settingsForm.addEventListener('submit', (e) => parts.submitSettings(e));
  els.btnOpenDir.addEventListener('click', () => {
    invoke('open_install_dir').catch(() => {});
  });
  els.play.addEventListener('click', () => void playGame());
  els.repair.addEventListener('click', () => void runCheck(true));
  els.retry.addEventListener('click', () => void autoRefresh(true));
  window.addEventListener('focus', () => void autoRefresh(false));
  setInterval(() => void autoRefresh(true), FORCED_REFRESH_MS);

  // Without the subscriptions and the first information there is nothing sound to show;
  // the page stays at its first status and the handlers above wait for information.
  try {
    await listen<ProgressEvent>('progress', showProgress);
    await listen<string>('launcher-update', (version) =>
      setStatus(`Atualizando o launcher para a versão ${version}…`),
    );
    const answer = await invoke<InfoSnapshot>('get_info');
    if (answer === null || typeof answer !== 'object') return;
    state.info = answer;
  } catch {
    return;
  }
  const info = state.info;
  renderInfo();
  if (info.postUpdate) setStatus(`Launcher atualizado para a versão ${info.launcherVersion}.`);
  parts.loadNews();
  setStatus('Procurando atualizações…');
  await refreshChannels();
  state.lastRefreshAt = Date.now();
  void runCheck(false);
}
