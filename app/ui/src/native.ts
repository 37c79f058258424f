// The page's only way to the native side: commands, events and the window operations.
// The desktop shell injects the transport object before this script runs; see README.md
// for the contract it implements.

import type { CommandName, Commands } from './types';

export interface NativeTransport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<unknown>;
  minimize(): Promise<unknown>;
  close(): Promise<unknown>;
  startDragging(): Promise<unknown>;
}

declare global {
  interface Window {
    tolvarenNative?: NativeTransport;
  }
}

const UNAVAILABLE = 'native side unavailable';

// Taken once: a transport that appears later (or is swapped) is not the shell's.
const transport: NativeTransport | undefined = window.tolvarenNative;

function missing(): Promise<never> {
  return Promise.reject(UNAVAILABLE);
}

// A command's argument object as invoke takes it: nothing for a command that takes none.
type CallArguments<C extends CommandName> = Commands[C]['args'] extends null ? [] : [args: Commands[C]['args']];

// Calls a native command with its argument (Commands in types.ts); the promise gives the
// command's answer, or rejects with the command's rejection value as the shell delivered it (a
// {code, message} object, or the shell's own error text).
export function invoke<C extends CommandName>(command: C, ...args: CallArguments<C>): Promise<Commands[C]['answer']> {
  if (!transport) return missing();
  try {
    return transport.invoke(command, args[0] ?? {}) as Promise<Commands[C]['answer']>;
  } catch (err) {
    return Promise.reject(err);
  }
}

// Resolves once the subscription is in place, so no event sent after it is lost.
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<void> {
  if (!transport) return missing();
  await transport.listen(event, (payload) => handler(payload as T));
}

export interface AppWindow {
  minimize(): void;
  close(): void;
  startDragging(): void;
}

// Window operations: a failure leaves the window as it is and is not worth telling.
export function currentWindow(): AppWindow {
  const run = (op: 'minimize' | 'close' | 'startDragging') => () => {
    if (!transport) return;
    try {
      Promise.resolve(transport[op]()).catch(() => {});
    } catch {
      // ignored, as a rejection would be
    }
  };
  return { minimize: run('minimize'), close: run('close'), startDragging: run('startDragging') };
}
