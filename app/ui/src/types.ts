// Shapes of the native side's answers and events as the page reads them.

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
