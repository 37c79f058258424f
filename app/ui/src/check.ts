// The update check and play: the check_update call and its outcomes, the question when the
// game is open, and the start of the game.

import { refreshChannels, renderClosedMode } from './channels';
import { askConfirm } from './dialogs';
import { errorText, failureCode, failureMessage, failureText, serverPrefix } from './format';
import { invoke } from './native';
import { setBusy, setProgress, setStatus, state, updateEnd, updateEndsSeen } from './status';
import type { CheckResult } from './types';

// How long a check that found another one running waits at most for that one's end before it
// asks again: the end can reach the page before the busy answer does, and the native side lets
// the running check go only after its last progress event.
const BUSY_RECHECK_MS = 5_000;

// The message of the native side's "busy" for a check of this launcher that is still running.
// A "busy" with another message comes from the engine: another program updates the install
// folder, and none of its progress reaches this page.
const CHECK_RUNNING_MESSAGE = 'uma verificação já está em andamento';

// Checks that the player did not ask for start at least this long after the call before.
const AUTO_CHECK_GAP_MS = 5_000;

// After the engine's "busy" the page checks again by itself after a pause, which doubles with
// every such answer in a row up to the last value, and starts over after any other outcome.
const FOLDER_BUSY_FIRST_PAUSE_MS = 10_000;
const FOLDER_BUSY_LAST_PAUSE_MS = 60_000;

let lastCheckAt: number | undefined;
let folderBusyPause = FOLDER_BUSY_FIRST_PAUSE_MS;
let folderBusyRecheck: ReturnType<typeof setTimeout> | undefined;

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function callCheck(repair: boolean, byPlayer: boolean): Promise<CheckResult> {
  if (!byPlayer && lastCheckAt !== undefined) {
    const wait = lastCheckAt + AUTO_CHECK_GAP_MS - performance.now();
    if (wait > 0) await sleep(wait);
  }
  lastCheckAt = performance.now();
  return invoke('check_update', { repair });
}

function checkAgainLater(repair: boolean): void {
  const pause = folderBusyPause;
  folderBusyPause = Math.min(pause * 2, FOLDER_BUSY_LAST_PAUSE_MS);
  folderBusyRecheck = setTimeout(() => {
    folderBusyRecheck = undefined;
    void runCheck(repair);
  }, pause);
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
  let gone: boolean;
  try {
    gone = (await invoke('close_game')) === true;
  } catch {
    gone = false; // a refusal leaves the game running as far as the page can tell
  }
  if (gone) {
    await runCheck(repair, true);
  } else {
    setStatus('Não foi possível fechar o jogo.', 'Feche-o manualmente e tente de novo.', true);
  }
}

// This page never runs two checks at once, so the native side's "busy" for a running check
// means a check that it did not start: one that an earlier document of the window started before
// the page was loaded again. Its progress events reach this page too and drive the status bar;
// once it has ended, this page asks again, and so ends where a page that was never reloaded
// would. Only the first call can be the player's.
async function checkUpdate(repair: boolean, byPlayer: boolean): Promise<CheckResult> {
  let told = false;
  let asked = byPlayer;
  for (;;) {
    const ends = updateEndsSeen();
    try {
      return await callCheck(repair, asked);
    } catch (err) {
      if (failureCode(err) !== 'busy' || failureMessage(err) !== CHECK_RUNNING_MESSAGE) throw err;
      if (!told) setStatus(errorText(err, 'Ocorreu um erro.'));
      told = true;
      asked = false;
      await updateEnd(ends, BUSY_RECHECK_MS);
    }
  }
}

// `byPlayer`: the player's click asked for this check, which then starts at once.
export async function runCheck(repair: boolean, byPlayer = false): Promise<void> {
  if (state.isBusy) return;
  clearTimeout(folderBusyRecheck);
  folderBusyRecheck = undefined;
  setBusy(true);
  state.canPlay = false;
  // The game-running question hands the busy state back while it waits, and the repeated
  // check owns it from then on; this check must not clear it from under that one.
  let ownsBusy = true;
  try {
    const result = await checkUpdate(repair, byPlayer);
    folderBusyPause = FOLDER_BUSY_FIRST_PAUSE_MS;
    await showCheckResult(result, repair);
  } catch (err) {
    const code = failureCode(err);
    if (code !== 'busy') folderBusyPause = FOLDER_BUSY_FIRST_PAUSE_MS;
    if (code === 'game_running') {
      setBusy(false);
      ownsBusy = false;
      await resolveGameRunning(repair);
    } else {
      setStatus(errorText(err, 'Ocorreu um erro.'), failureText(err), true);
      setProgress(0);
      // Another program updates the folder: its end reaches this page only through a check.
      if (code === 'busy') checkAgainLater(repair);
    }
  } finally {
    if (ownsBusy) setBusy(false);
  }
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
