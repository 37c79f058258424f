// The page's start-up: the window's own controls, the buttons, the first information, and the
// schedule of channel refreshes that follows the player's focus.

import { refreshChannels, renderInfo } from './channels';
import { playGame, runCheck } from './check';
import { els } from './dom';
import { currentWindow, invoke, listen } from './native';
import { loadNews } from './news';
import { openSettings, submitSettings } from './settings';
import { setStatus, showProgress, state } from './status';
import type { ProgressEvent } from './types';

// A refresh is forced this often, whatever happens in the window.
const FORCED_REFRESH_MS = 180_000;
// Focus comes and goes as the player switches windows; refreshing on every one would only
// load the server.
const FOCUS_REFRESH_GAP_MS = 30_000;

// `byPlayer`: the player's click asked for the refresh, and so for a check that it starts.
export async function autoRefresh(forced: boolean, byPlayer = false): Promise<void> {
  if (state.isBusy || !state.info) return;
  const now = Date.now();
  if (!forced && now - state.lastRefreshAt < FOCUS_REFRESH_GAP_MS) return;
  state.lastRefreshAt = now;
  const wasClosed = state.info.closed;
  const wasChannel = state.info.channel;
  await refreshChannels();
  const info = state.info;
  if (!state.isBusy && (info.closed !== wasClosed || info.channel !== wasChannel)) void runCheck(false, byPlayer);
}

export async function startPage(): Promise<void> {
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
    if (state.info) openSettings();
  });
  els.btnSettingsCancel.addEventListener('click', () => els.settings.close());
  els.settingsForm.addEventListener('submit', (e) => void submitSettings(e));
  els.btnOpenDir.addEventListener('click', () => {
    invoke('open_install_dir').catch(() => {});
  });
  els.play.addEventListener('click', () => void playGame());
  els.repair.addEventListener('click', () => void runCheck(true, true));
  els.retry.addEventListener('click', () => void autoRefresh(true, true));
  window.addEventListener('focus', () => void autoRefresh(false));
  setInterval(() => void autoRefresh(true), FORCED_REFRESH_MS);

  // Without the subscriptions and the first information there is nothing sound to show;
  // the page stays at its first status and the handlers above wait for information.
  try {
    await listen<ProgressEvent>('progress', showProgress);
    await listen<string>('launcher-update', (version) => setStatus(`Atualizando o launcher para a versão ${version}…`));
    const answer = await invoke('get_info');
    if (answer === null || typeof answer !== 'object') return;
    state.info = answer;
  } catch {
    return;
  }
  const info = state.info;
  renderInfo();
  if (info.postUpdate) setStatus(`Launcher atualizado para a versão ${info.launcherVersion}.`);
  void loadNews();
  setStatus('Procurando atualizações…');
  await refreshChannels();
  state.lastRefreshAt = Date.now();
  void runCheck(false);
}
