// The launcher's information and channels: the version, the channel badge and note, the links,
// closed-server mode, and the channel refresh with its notices.

import { showNotice } from './dialogs';
import { els, linkElement } from './dom';
import { OFFICIAL_CHANNEL, channelLabel, linkLabel } from './format';
import { invoke } from './native';
import { setClippedText, setProgress, setStatus, state } from './status';
import type { InfoSnapshot, RefreshResult } from './types';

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

export function renderClosedMode(): void {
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
    answer = await invoke('refresh_channels');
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
