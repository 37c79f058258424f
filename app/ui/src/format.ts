// Texts the page derives from native values: labels, error sentences, sizes, dates, links.

import { ERROR_CODES } from './types';
import type { ChannelInfo, ErrorCode, InfoSnapshot } from './types';

export const OFFICIAL_CHANNEL = 'live';

function namedEntry(list: ChannelInfo[] | undefined, id: string): ChannelInfo | undefined {
  return list?.find((c) => c.id === id);
}

export function channelLabel(info: InfoSnapshot | null, id: string): string {
  const entry = namedEntry(info?.channels, id) ?? namedEntry(info?.closedChannels, id);
  if (entry?.name) return entry.name;
  if (id === OFFICIAL_CHANNEL) return 'Oficial';
  if (id === 'test') return 'Teste';
  return id;
}

export function serverPrefix(info: InfoSnapshot | null, id: string): string {
  return id === OFFICIAL_CHANNEL ? '' : `Servidor de ${channelLabel(info, id)}`;
}

export function linkLabel(key: string): string {
  if (key === 'site') return 'Site';
  if (key === 'discord') return 'Discord';
  return key;
}

const ERROR_TEXTS: Partial<Record<ErrorCode, string>> = {
  network: 'Não foi possível conectar ao servidor de atualização.',
  bad_signature: 'A atualização não passou na verificação de assinatura e foi bloqueada por segurança.',
  invalid_manifest: 'Os dados de atualização recebidos são inválidos.',
  integrity: 'Um arquivo baixado veio corrompido. Tente novamente.',
  io: 'Erro ao gravar arquivos no disco.',
  cancelled: 'Atualização cancelada.',
  busy: 'Uma verificação já está em andamento.',
  not_installed: 'O jogo ainda não está instalado.',
  closed: 'Nenhum servidor aberto no momento.',
  launch: 'Não foi possível iniciar o jogo.',
  config: 'Configuração do launcher inválida.',
};

const KNOWN_CODES: ReadonlySet<string> = new Set(ERROR_CODES);

function isErrorCode(value: unknown): value is ErrorCode {
  return typeof value === 'string' && KNOWN_CODES.has(value);
}

// A rejection is a {code, message} object for failures the launcher reports itself, and the
// shell's plain error text for calls it refused before any command ran. A code the page does
// not know is no code to it.
export function failureCode(err: unknown): ErrorCode | undefined {
  if (err !== null && typeof err === 'object') {
    const code = (err as { code?: unknown }).code;
    if (isErrorCode(code)) return code;
  }
  return undefined;
}

export function failureMessage(err: unknown): string | undefined {
  if (err !== null && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return undefined;
}

// The message, else whatever text the value gives.
export function failureText(err: unknown): string {
  return failureMessage(err) ?? String(err);
}

export function errorText(err: unknown, fallback: string): string {
  const code = failureCode(err);
  return (code !== undefined ? ERROR_TEXTS[code] : undefined) ?? fallback;
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB'];
const bytesNumber = new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 1 });

export function formatBytes(n: number): string {
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  // A no-break space: a line never breaks between the amount and its unit.
  return `${bytesNumber.format(value)}\u00a0${BYTE_UNITS[unit]}`;
}

const longDate = new Intl.DateTimeFormat('pt-BR', { day: '2-digit', month: 'long', year: 'numeric' });
const CALENDAR_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

// A bare date is a day on the reader's calendar; Date would read it as UTC midnight and show
// the day before west of Greenwich. Out-of-range parts (month 13) make no date at all rather
// than rolling over into the next year.
function calendarDate(text: string): Date | null {
  const m = CALENDAR_DATE.exec(text);
  if (!m) return null;
  const [year, month, day] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const date = new Date(2000, month, day);
  date.setFullYear(year); // years below 100 are years, not 19xx
  const exact = date.getFullYear() === year && date.getMonth() === month && date.getDate() === day;
  return exact ? date : new Date(NaN);
}

export function formatDate(value: unknown): string {
  if (value === undefined || value === null) return '';
  // A value that is no date is shown in its text form, whatever its type.
  // eslint-disable-next-line @typescript-eslint/no-base-to-string
  const text = String(value);
  const date = calendarDate(text) ?? new Date(text);
  return Number.isNaN(date.getTime()) ? text : longDate.format(date);
}

// Only absolute http(s) addresses leave the page; anything else is no link at all.
export function safeLinkUrl(value: unknown): string | null {
  if (typeof value !== 'string' || value === '') return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}
