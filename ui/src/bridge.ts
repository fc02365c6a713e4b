/**
 * The page's half of the page ↔ native protocol (see protocol.ts): posts
 * commands and actions, matches replies to their promises, and delivers
 * pushed view states to one listener.
 *
 *     const bridge = createBridge(window);
 *     bridge.onState((s) => render(s));
 *     bridge.action('onDayClick', 2);
 *     const translocated = await bridge.invoke('is_translocated', {});
 */
import type {
  ActionArgs,
  ActionName,
  CommandName,
  HostCommands,
  HostGlobal,
  Platform,
  ReplyMessage,
  ViewState,
} from './protocol';
import { viewStateErrors } from './validate';

export interface Bridge {
  /** True inside the host; false in an ordinary browser, where nothing is posted. */
  readonly inHost: boolean;
  readonly platform: Platform | null;
  invoke<C extends CommandName>(cmd: C, args: HostCommands[C]['args']): Promise<HostCommands[C]['ok']>;
  /** Reports a gesture; the outcome arrives, if at all, as a later state push. */
  action<A extends ActionName>(name: A, ...args: ActionArgs[A]): void;
  /** The sign-in action: resolves to the refusal message, or null on success. */
  signIn(email: string, password: string): Promise<string | null>;
  /** Sets the one listener of state pushes; a state that came earlier is delivered at once. */
  onState(listener: (state: ViewState) => void): void;
  /** The newest state pushed so far: the native side pushes one as the page's document starts. */
  readonly current: ViewState | null;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

type PostFn = (text: string) => void;

interface HostWindow {
  __TALLYDEN__?: HostGlobal;
  webkit?: { messageHandlers?: { tallyden?: { postMessage(text: string): void } } };
  chrome?: { webview?: { postMessage(text: string): void } };
}

function findPost(w: HostWindow): PostFn | null {
  const handler = w.webkit?.messageHandlers?.tallyden;
  if (handler) return (text) => handler.postMessage(text);
  const webview = w.chrome?.webview;
  if (webview) return (text) => webview.postMessage(text);
  return null;
}

function parse<T>(value: T | string): T | null {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value) as T;
  } catch {
    console.error('bridge: undecodable message from the host');
    return null;
  }
}

/** Builds the bridge for `w`; installs `state` and `reply` on the host's global. */
export function createBridge(w: Window): Bridge {
  const hw = w as unknown as HostWindow;
  const host = hw.__TALLYDEN__;
  const inHost = typeof host === 'object' && host !== null;
  const platform = inHost ? (host.platform ?? null) : null;
  const pending = new Map<number, Pending>();
  let nextId = 1;
  let listener: ((state: ViewState) => void) | null = null;
  let latest: ViewState | null = null;

  const post = (message: object) => {
    const send = findPost(hw);
    if (!send) throw new Error('no message channel to the host');
    send(JSON.stringify(message));
  };

  const request = (message: Record<string, unknown>, wantsReply: boolean): Promise<unknown> => {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      if (wantsReply) pending.set(id, { resolve, reject });
      try {
        post({ id, ...message });
      } catch (error) {
        pending.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
        return;
      }
      if (!wantsReply) resolve(undefined);
    });
  };

  const deliver = (raw: ViewState | string) => {
    const state = parse(raw);
    if (state === null) return;
    // Keys the page does not know yet are tolerated; wrong shapes are refused.
    const errors = viewStateErrors(state).filter((e) => !e.endsWith('unknown key'));
    if (errors.length > 0) {
      console.error('bridge: refused a malformed view state:', errors.slice(0, 5).join('; '));
      return;
    }
    latest = state;
    listener?.(state);
  };

  const reply = (raw: ReplyMessage | string) => {
    const msg = parse(raw);
    if (!msg || typeof msg.id !== 'number') return;
    const entry = pending.get(msg.id);
    if (!entry) return;
    pending.delete(msg.id);
    if (typeof msg.err === 'string') entry.reject(new Error(msg.err));
    else entry.resolve(msg.ok ?? null);
  };

  if (inHost) {
    host.state = deliver;
    host.reply = reply;
    const early = host.pendingState;
    delete host.pendingState;
    if (early !== undefined) deliver(early);
  }

  return {
    inHost,
    platform,
    invoke(cmd, args) {
      if (!inHost) return Promise.reject(new Error('not running inside the host'));
      return request({ cmd, args }, true) as Promise<never>;
    },
    action(name, ...args) {
      if (!inHost) return;
      request({ action: name, args }, false).catch((error: Error) => console.error(`bridge: ${name} not sent:`, error.message));
    },
    async signIn(email, password) {
      if (!inHost) return null;
      try {
        const answer = await request({ action: 'signIn', args: [email, password] }, true);
        return typeof answer === 'string' && answer !== '' ? answer : null;
      } catch (error) {
        return error instanceof Error && error.message ? error.message : 'Sign-in failed';
      }
    },
    onState(fn) {
      listener = fn;
      if (latest) fn(latest);
    },
    get current() {
      return latest;
    },
  };
}
