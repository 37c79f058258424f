// The settings dialog: channel, game folder, what "Jogar" does to the launcher, and the
// update server's address. The native side checks every value; the page sends them as typed.

import { refreshChannels, renderInfo } from './channels';
import { runCheck } from './check';
import { els } from './dom';
import { OFFICIAL_CHANNEL, channelLabel, failureText } from './format';
import { invoke } from './native';
import { loadNews } from './news';
import { state } from './status';
import type { InfoSnapshot, SettingsInput } from './types';

export function updateChannelHint(): void {
  const info = state.info;
  if (!info) return;
  const id = els.setChannel.value;
  const parts: string[] = [];
  const message = info.channels.find((c) => c.id === id)?.message;
  if (message) parts.push(message);
  if (id !== OFFICIAL_CHANNEL) {
    const folder = els.setInstall.value || info.installDir;
    parts.push(
      `O canal ${channelLabel(info, id)} tem pasta e configurações do jogo próprias ` +
        `(“${folder}-${id}”); o canal oficial não é alterado.`,
    );
  }
  els.setChannelHint.textContent = parts.join(' ');
  els.setChannelHint.hidden = parts.length === 0;
}

export function openSettings(): void {
  const info = state.info;
  if (!info || els.settings.open) return;
  els.setChannel.replaceChildren(...info.channels.map((c) => new Option(channelLabel(info, c.id), c.id)));
  // A channel that is not offered leaves the list without a selection.
  els.setChannel.value = info.channel;
  els.setChannel.onchange = updateChannelHint;
  els.setChannelRow.hidden = info.channels.length < 2;
  els.setInstall.value = info.installDir;
  els.setAfterPlay.value = info.afterPlay;
  els.setBaseUrl.value = info.baseUrlOverride ?? '';
  updateChannelHint();
  els.settingsError.hidden = true;
  els.settings.showModal();
}

export async function submitSettings(event: SubmitEvent): Promise<void> {
  event.preventDefault(); // the dialog stays open until the native side accepts
  const before = state.info;
  if (!before) return;
  const input: SettingsInput = {
    channel: els.setChannel.value,
    installDir: els.setInstall.value,
    baseUrlOverride: els.setBaseUrl.value === '' ? null : els.setBaseUrl.value,
    afterPlay: els.setAfterPlay.value,
  };
  let saved: InfoSnapshot;
  try {
    saved = await invoke('save_settings', { input });
  } catch (err) {
    els.settingsError.textContent = failureText(err);
    els.settingsError.hidden = false;
    return;
  }
  state.info = saved;
  els.settings.close();
  renderInfo();
  if (saved.baseUrl !== before.baseUrl) {
    // Another server has other news and its own channel list.
    void loadNews();
    await refreshChannels();
  }
  const now = state.info;
  if (now.channel !== before.channel || now.channelDir !== before.channelDir || now.baseUrl !== before.baseUrl) {
    void runCheck(false, true);
  }
}
