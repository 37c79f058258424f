// Shapes of the native side's answers and events as the page reads them. The native side's
// golden records (tests/wire at the top of the repository) are type-checked against them.

export interface ChannelInfo {
  id: string;
  name: string | null;
  message: string | null;
}

export type AfterPlay = 'minimize' | 'close';

export interface InfoSnapshot {
  launcherVersion: string;
  channel: string;
  channels: ChannelInfo[];
  closed: boolean;
  closedChannels: ChannelInfo[];
  closedMessage: string | null;
  channelsSource: 'remote' | 'cache' | 'builtin';
  channelsVerifiedAt: string | null;
  installDir: string;
  channelDir: string;
  defaultInstallDir: string;
  baseUrl: string;
  baseUrlOverride: string | null;
  afterPlay: AfterPlay;
  links: Record<string, string>;
  installedVersion: string | null;
  postUpdate: boolean;
}

export interface CheckResult {
  status: 'ready' | 'offline' | 'closed' | 'restarting';
  version: string | null;
  downloadedFiles: number;
  deletedFiles: number;
  message: string | null;
}

export interface ChannelNotice {
  channel: string;
  disabled: boolean;
  message: string | null;
}

export interface RefreshResult {
  info: InfoSnapshot;
  notice: ChannelNotice | null;
  verified: boolean;
}

export interface ProgressEvent {
  phase: string;
  loaded: number;
  total: number;
  filesDone: number;
  filesTotal: number;
  speed: number;
  bundle?: true;
  remaining?: true;
  fraction?: number | null;
}

export interface NewsResult {
  items: unknown;
  offline: boolean;
}

export interface SettingsInput {
  channel: string;
  installDir: string;
  baseUrlOverride: string | null;
  afterPlay: string;
}

// Every code of a failed command, as the native side's ErrorCode lists them.
export const ERROR_CODES = [
  'busy',
  'settings',
  'config',
  'io',
  'url',
  'launch',
  'not_installed',
  'closed',
  'json',
  'network',
  'invalid_manifest',
  'bad_signature',
  'integrity',
  'game_running',
  'cancelled',
  'other',
] as const;

export type ErrorCode = (typeof ERROR_CODES)[number];

// The rejection value of a command that failed; the shell's own refusals are plain texts.
export interface CommandError {
  code: ErrorCode;
  message: string;
}
