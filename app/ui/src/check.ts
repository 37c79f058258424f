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
    await runCheck(repair);
  } else {
    setStatus('Não foi possível fechar o jogo.', 'Feche-o manualmente e tente de novo.', true);
  }
}

// This page never runs two checks at once, so a "busy" answer means a check that it did not
// start: one that an earlier document of the window started before the page was loaded again.
// Its progress events reach this page too and drive the status bar; once it has ended, this page
// asks again, and so ends where a page that was never reloaded would.
async function checkUpdate(repair: boolean): Promise<CheckResult> {
  let told = false;
  for (;;) {
    const ends = updateEndsSeen();
    try {
      return await invoke('check_update', { repair });
    } catch (err) {
      if (failureCode(err) !== 'busy') throw err;
      if (!told) setStatus(errorText(err, 'Ocorreu um erro.'));
      told = true;
      await updateEnd(ends, BUSY_RECHECK_MS);
    }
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
    const result = await checkUpdate(repair);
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

export async function playGame(): Promise<void> {
  if (!state.canPlay || state.isBusy) return;
  try {
    await invoke('play');
    setStatus('Bom jogo!');
  } catch (err) {
    setStatus(errorText(err, 'Não foi possível iniciar o jogo.'), failureMessage(err) ?? '', true);
  }
}
