// Shapes of the native side's answers and events as the page reads them, and the commands that
// the page may call. The native side's golden records and its command table (tests/wire at the
// top of the repository) are type-checked against them.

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

// Every command that the native side offers: the one argument that it takes (null: none), and its
// answer. invoke (native.ts) takes its types from here, so a call that this map does not have
// fails the type check; tests/wire/commands.json holds the map and the native side's table of
// commands to the same list.
export interface Commands {
  get_info: { args: null; answer: InfoSnapshot };
  get_news: { args: null; answer: NewsResult };
  check_update: { args: { repair: boolean }; answer: CheckResult };
  refresh_channels: { args: null; answer: RefreshResult };
  cancel_update: { args: null; answer: null };
  close_game: { args: null; answer: boolean };
  play: { args: null; answer: null };
  open_link: { args: { url: string }; answer: null };
  save_settings: { args: { input: SettingsInput }; answer: InfoSnapshot };
  open_install_dir: { args: null; answer: null };
}

export type CommandName = keyof Commands;
