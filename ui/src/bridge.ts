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
  /** Resolves once a state is there, or after `limitMs`. */
  whenState(limitMs: number): Promise<void>;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

/** Sends one message's text; `lost` is told when it is known not to have arrived. */
type PostFn = (text: string, lost: (error: Error) => void) => void;

/** One message of the host: a state push or a command's reply. */
interface HostMessage {
  state?: ViewState;
  reply?: ReplyMessage;
}

/** The message channel of the Windows web view: `postMessage` out, `message` events in. */
interface WebViewChannel {
  postMessage(text: string): void;
  addEventListener?(type: 'message', listener: (event: { data: unknown; origin?: string }) => void): void;
}

interface HostWindow {
  __TALLYDEN__?: HostGlobal;
  webkit?: { messageHandlers?: { tallyden?: { postMessage(text: string): void } } };
  chrome?: { webview?: WebViewChannel };
  fetch?: typeof fetch;
}

/**
 * Messages as POSTs to the host's endpoint, one request at a time so that
 * they arrive in the order sent; what is posted while one is on its way goes
 * in the next, one text a line (JSON text never holds a raw line break).
 */
function endpointPost(w: HostWindow, endpoint: string): PostFn {
  let queued: Array<{ text: string; lost: (error: Error) => void }> = [];
  let busy = false;
  const flush = () => {
    if (busy || queued.length === 0) return;
    const batch = queued;
    queued = [];
    busy = true;
    const fail = (error: unknown) => {
      const reason = error instanceof Error ? error : new Error(String(error));
      for (const m of batch) m.lost(reason);
    };
    const sending = w.fetch
      ? w.fetch(endpoint, { method: 'POST', body: batch.map((m) => m.text).join('\n') })
      : Promise.reject(new Error('no message channel to the host'));
    sending
      .then((response) => {
        if (!response.ok) fail(new Error(`the host refused the message (${response.status})`));
      }, fail)
      .finally(() => {
        busy = false;
        flush();
      });
  };
  return (text, lost) => {
    queued.push({ text, lost });
    flush();
  };
}

/** How long the page waits before asking for the host's messages again after a failed request. */
export const EVENTS_RETRY_MS = 250;

/**
 * Waits for the host's messages: one GET at a time, held by the host until it
 * has something to say (200, a message a line) or has moved on (204); the
 * next goes out as soon as one is answered.
 */
function listen(w: HostWindow, url: string, receive: (line: string) => void) {
  const ask = (): void => {
    if (!w.fetch) return;
    w.fetch(url)
      .then(async (response) => {
        if (response.status === 200) {
          for (const line of (await response.text()).split('\n')) if (line !== '') receive(line);
        } else if (response.status !== 204) {
          throw new Error(`the host answered ${response.status}`);
        }
        ask();
      })
      .catch((error: unknown) => {
        console.error('bridge: no messages from the host:', error instanceof Error ? error.message : error);
        setTimeout(ask, EVENTS_RETRY_MS);
      });
  };
  ask();
}

/**
 * The Windows web view's channel: the host posts each message as JSON
 * (`{"state": S}` or `{"reply": R}`), which arrives here already parsed.
 */
function listenToWebView(w: HostWindow, receive: (message: string | HostMessage) => void) {
  const webview = w.chrome?.webview;
  if (!webview?.addEventListener) return;
  webview.addEventListener('message', (event) => {
    const data = event.data;
    if (typeof data === 'string' || (typeof data === 'object' && data !== null)) receive(data as string | HostMessage);
  });
}

function findPost(w: HostWindow): PostFn | null {
  const endpoint = w.__TALLYDEN__?.endpoint;
  if (typeof endpoint === 'string' && endpoint !== '') return endpointPost(w, endpoint);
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
  const waiting: Array<() => void> = [];

  let send: PostFn | null | undefined;
  const request = (message: Record<string, unknown>, wantsReply: boolean): Promise<unknown> => {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      send ??= findPost(hw);
      if (!send) {
        reject(new Error('no message channel to the host'));
        return;
      }
      if (wantsReply) pending.set(id, { resolve, reject });
      // A plain action has resolved already: its loss is only reported.
      const lost = (error: Error) => {
        if (!wantsReply) console.error(`bridge: ${String(message.action)} not delivered:`, error.message);
        pending.delete(id);
        reject(error);
      };
      try {
        send(JSON.stringify({ id, ...message }), lost);
      } catch (error) {
        lost(error instanceof Error ? error : new Error(String(error)));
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
    for (const wake of waiting.splice(0)) wake();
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

  // Through the global, as if the host had called it.
  const receive = (raw: string | HostMessage) => {
    const msg = parse<HostMessage>(raw);
    if (msg?.state !== undefined) host?.state?.(msg.state);
    else if (msg?.reply !== undefined) host?.reply?.(msg.reply);
  };

  if (inHost) {
    host.state = deliver;
    host.reply = reply;
    const early = host.pendingState;
    delete host.pendingState;
    if (early !== undefined) deliver(early);
    if (typeof host.events === 'string' && host.events !== '') listen(hw, host.events, receive);
    else listenToWebView(hw, receive);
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
    whenState(limitMs) {
      if (latest) return Promise.resolve();
      return new Promise((resolve) => {
        waiting.push(resolve);
        setTimeout(resolve, limitMs);
      });
    },
  };
}
