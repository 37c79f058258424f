// The page's shared state and the status bar: the status lines, the progress bar, the busy
// state of the buttons, and the progress events of the native side's work.

import { els } from './dom';
import { formatBytes } from './format';
import type { InfoSnapshot, ProgressEvent } from './types';

export const state = {
  info: null as InfoSnapshot | null,
  isBusy: false,
  canPlay: false,
  channelsVerified: true,
  lastRefreshAt: 0,
};

// The status bar clips what does not fit in its lines; a clipped text keeps the whole of it in
// its title (a text that fits gets none, so that no tooltip repeats what is in view).
export function setClippedText(el: HTMLElement, text: string): void {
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

// The ends ("done" or "error") of the updates that the progress events have followed, and the
// checks waiting for the next one.
let updateEnds = 0;
const endWaiters = new Set<() => void>();

export function updateEndsSeen(): number {
  return updateEnds;
}

// Resolves once more than `seen` updates have ended, or after `limitMs` at the latest.
export function updateEnd(seen: number, limitMs: number): Promise<void> {
  if (updateEnds > seen) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      endWaiters.delete(done);
      resolve();
    };
    const timer = setTimeout(done, limitMs);
    endWaiters.add(done);
  });
}

function updateEnded(): void {
  updateEnds += 1;
  for (const done of [...endWaiters]) done();
}

export function setBusy(busy: boolean): void {
  state.isBusy = busy;
  els.repair.disabled = busy;
  els.retry.disabled = busy;
  els.play.disabled = busy || !state.canPlay;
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
      updateEnded();
      break;
    case 'error':
      setProgress(0);
      updateEnded();
      break;
  }
}
