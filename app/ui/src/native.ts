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

// The commands that the native side starts as tasks, which answer when their network work ends:
// a check runs as long as its download does (its progress events show it alive), nothing waits
// for the news, and the channel list has a time limit of its own there. Every other command
// runs to its end before the native side answers.
const SPAWNED: ReadonlySet<CommandName> = new Set<CommandName>(['check_update', 'get_news', 'refresh_channels']);

// How long the page waits for the answer of a command that the native side runs at once. Ending
// the game holds it for up to about 5 s, a folder check on a slow network share for some more;
// an answer that has not come by then is not coming, and a dialog must not wait for ever.
const ANSWER_LIMIT_MS = 30_000;

function withinLimit<T>(call: Promise<T>, command: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(
      () => reject(`no answer to ${command} within ${ANSWER_LIMIT_MS / 1000} s`),
      ANSWER_LIMIT_MS,
    );
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}

// Calls a native command with its argument (Commands in types.ts); the promise gives the
// command's answer, or rejects with the command's rejection value as the shell delivered it (a
// {code, message} object, or the shell's own error text), or with a text of its own when a
// command that runs at once has not answered within ANSWER_LIMIT_MS.
export function invoke<C extends CommandName>(command: C, ...args: CallArguments<C>): Promise<Commands[C]['answer']> {
  if (!transport) return missing();
  let call: Promise<Commands[C]['answer']>;
  try {
    call = Promise.resolve(transport.invoke(command, args[0] ?? {}) as Promise<Commands[C]['answer']>);
  } catch (err) {
    return Promise.reject(err);
  }
  return SPAWNED.has(command) ? call : withinLimit(call, command);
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
