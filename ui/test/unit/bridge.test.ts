import { describe, expect, it, vi } from 'vitest';
import { EVENTS_RETRY_MS, createBridge } from '../../src/bridge';
import type { HostGlobal, ViewState } from '../../src/protocol';
import { sampleState } from '../../src/sample-state';

/** A window with the host's object and a message channel that records what is posted. */
function fakeWindow(host: HostGlobal | undefined = {}) {
  const posted: Array<Record<string, unknown>> = [];
  const w = {
    __TALLYDEN__: host,
    webkit: { messageHandlers: { tallyden: { postMessage: (text: string) => posted.push(JSON.parse(text)) } } },
  };
  return { w, posted, host: host as Required<HostGlobal>, window: w as unknown as Window };
}

describe('bridge', () => {
  it('numbers messages, resolves command replies by id and rejects errors', async () => {
    const f = fakeWindow();
    const bridge = createBridge(f.window);
    const a = bridge.invoke('is_translocated', {});
    const b = bridge.invoke('plugin:window|center', { label: 'panel' });
    bridge.action('onDayClick', 3);
    expect(f.posted).toEqual([
      { id: 1, cmd: 'is_translocated', args: {} },
      { id: 2, cmd: 'plugin:window|center', args: { label: 'panel' } },
      { id: 3, action: 'onDayClick', args: [3] },
    ]);
    f.host.reply(JSON.stringify({ id: 2, err: 'not allowed' }));
    f.host.reply({ id: 1, ok: true });
    f.host.reply({ id: 3, ok: null }); // replies to plain actions are ignored
    f.host.reply('not json');
    await expect(a).resolves.toBe(true);
    await expect(b).rejects.toThrow('not allowed');
  });

  it('sign-in resolves to the refusal text, or null on success', async () => {
    const f = fakeWindow();
    const bridge = createBridge(f.window);
    const refused = bridge.signIn('a@b.c', 'pw');
    const failed = bridge.signIn('a@b.c', 'pw');
    const ok = bridge.signIn('a@b.c', 'pw');
    expect(f.posted[0]).toEqual({ id: 1, action: 'signIn', args: ['a@b.c', 'pw'] });
    f.host.reply({ id: 1, ok: 'Invalid login credentials' });
    f.host.reply({ id: 2, err: 'Network unreachable' });
    f.host.reply({ id: 3, ok: null });
    await expect(refused).resolves.toBe('Invalid login credentials');
    await expect(failed).resolves.toBe('Network unreachable');
    await expect(ok).resolves.toBeNull();
  });

  it('delivers a state pushed before the bridge or before the listener, and refuses malformed ones', () => {
    const early: ViewState = { ...sampleState, mode: 'dark' };
    const f = fakeWindow({ platform: 'windows', pendingState: JSON.stringify(early) });
    const bridge = createBridge(f.window);
    expect(bridge.platform).toBe('windows');
    expect(f.host.pendingState).toBeUndefined();
    expect(bridge.current?.mode).toBe('dark'); // there for the first frame
    const seen: ViewState[] = [];
    bridge.onState((s) => seen.push(s));
    expect(seen.map((s) => s.mode)).toEqual(['dark']);

    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    f.host.state({ ...sampleState, screen: 'nowhere' } as unknown as ViewState);
    f.host.state({ ...sampleState, futureKey: 1 } as unknown as ViewState);
    expect(seen).toHaveLength(2);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it('outside the host it posts nothing and commands fail', async () => {
    const w = {} as Window;
    const bridge = createBridge(w);
    expect(bridge.inHost).toBe(false);
    bridge.action('toggleTheme');
    await expect(bridge.signIn('a@b.c', 'x')).resolves.toBeNull();
    await expect(bridge.invoke('is_translocated', {})).rejects.toThrow();
  });

  it('POSTs to the host endpoint one request at a time, in order, batching what waits', async () => {
    const calls: Array<{ url: string; body: string; answer: (status: number | Error) => void }> = [];
    const fetch = (url: string, init: RequestInit) =>
      new Promise<Response>((resolve, reject) => {
        calls.push({
          url,
          body: String(init.body),
          answer: (status) => (status instanceof Error ? reject(status) : resolve({ ok: status < 300, status } as Response)),
        });
      });
    const w = { __TALLYDEN__: { endpoint: 'tallyden://app/_host/messages' }, fetch } as unknown as Window;
    const bridge = createBridge(w);
    const lines = (i: number) => calls[i].body.split('\n').map((t) => JSON.parse(t) as Record<string, unknown>);
    const settle = () => new Promise((r) => setTimeout(r, 0));

    const first = bridge.invoke('is_translocated', {});
    bridge.action('onDayClick', 1);
    const third = bridge.invoke('plugin:window|center', { label: 'panel' });
    expect(calls).toHaveLength(1); // the rest waits for the first request
    expect(calls[0].url).toBe('tallyden://app/_host/messages');
    expect(lines(0)).toEqual([{ id: 1, cmd: 'is_translocated', args: {} }]);

    calls[0].answer(204);
    await settle();
    expect(calls).toHaveLength(2);
    expect(lines(1).map((m) => m.id)).toEqual([2, 3]);

    // A refused batch fails its commands and reports its actions; later messages still go.
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    calls[1].answer(400);
    await expect(third).rejects.toThrow('refused');
    expect(error).toHaveBeenCalledWith('bridge: onDayClick not delivered:', expect.stringContaining('400'));
    const fourth = bridge.invoke('is_translocated', {});
    await settle();
    calls[2].answer(new Error('connection lost'));
    await expect(fourth).rejects.toThrow('connection lost');
    error.mockRestore();

    // Replies still come through the host's global.
    (w as unknown as { __TALLYDEN__: Required<HostGlobal> }).__TALLYDEN__.reply({ id: 1, ok: true });
    await expect(first).resolves.toBe(true);
  });

  it('waits for the host messages one GET at a time, delivering states and replies in order', async () => {
    vi.useFakeTimers();
    const gets: Array<(status: number, body?: string) => void> = [];
    const fetch = (url: string, init?: RequestInit) => {
      if (init?.method === 'POST') return Promise.resolve({ ok: true, status: 204 } as Response);
      expect(url).toBe('tallyden://app/_host/events');
      return new Promise<Response>((resolve) => {
        gets.push((status, body = '') => resolve({ status, ok: status < 300, text: () => Promise.resolve(body) } as Response));
      });
    };
    const host: HostGlobal = { endpoint: 'tallyden://app/_host/messages', events: 'tallyden://app/_host/events' };
    const bridge = createBridge({ __TALLYDEN__: host, fetch } as unknown as Window);
    expect(gets).toHaveLength(1);
    let ready = false;
    void bridge.whenState(300).then(() => (ready = true));
    const answer = bridge.invoke('is_translocated', {});
    const seen: string[] = [];
    bridge.onState((st) => seen.push(st.mode));

    const state = (mode: string) => JSON.stringify({ state: { ...sampleState, mode } });
    gets[0](200, `${state('dark')}\n${JSON.stringify({ reply: { id: 1, ok: true } })}\n${state('light')}\n`);
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual(['dark', 'light']);
    expect(ready).toBe(true);
    await expect(answer).resolves.toBe(true);
    expect(gets).toHaveLength(2); // asked again at once

    gets[1](204);
    await vi.advanceTimersByTimeAsync(0);
    expect(gets).toHaveLength(3);

    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    gets[2](500);
    await vi.advanceTimersByTimeAsync(EVENTS_RETRY_MS - 1);
    expect(gets).toHaveLength(3); // not in a tight loop
    await vi.advanceTimersByTimeAsync(1);
    expect(gets).toHaveLength(4);
    expect(error).toHaveBeenCalledWith('bridge: no messages from the host:', 'the host answered 500');
    error.mockRestore();
    vi.useRealTimers();
  });

  it('speaks the Windows web view channel: posts text, takes JSON message events in order', async () => {
    const posted: string[] = [];
    let deliver: ((event: { data: unknown }) => void) | null = null;
    const w = {
      __TALLYDEN__: { platform: 'windows' } as HostGlobal,
      chrome: {
        webview: {
          postMessage: (text: string) => posted.push(text),
          addEventListener: (type: string, fn: (event: { data: unknown }) => void) => {
            if (type === 'message') deliver = fn;
          },
        },
      },
    };
    const bridge = createBridge(w as unknown as Window);
    expect(bridge.platform).toBe('windows');
    const seen: ViewState[] = [];
    bridge.onState((s) => seen.push(s));
    const answer = bridge.invoke('is_translocated', {});
    bridge.action('pageReady');
    expect(posted.map((t) => JSON.parse(t) as unknown)).toEqual([
      { id: 1, cmd: 'is_translocated', args: {} },
      { id: 2, action: 'pageReady', args: [] },
    ]);
    expect(deliver).not.toBeNull();
    const send = deliver as unknown as (event: { data: unknown }) => void;
    // PostWebMessageAsJson: the page gets the parsed object, not its text.
    send({ data: { state: { ...sampleState, mode: 'dark' } } });
    send({ data: { reply: { id: 1, ok: false } } });
    send({ data: JSON.stringify({ state: { ...sampleState, mode: 'light' } }) });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    send({ data: { state: { ...sampleState, screen: 'nowhere' } } });
    send({ data: 42 });
    error.mockRestore();
    await expect(answer).resolves.toBe(false);
    expect(seen.map((s) => s.mode)).toEqual(['dark', 'light']);
  });

  it('lets the first frame wait for the first state, but not for ever', async () => {
    vi.useFakeTimers();
    const bridge = createBridge(fakeWindow().window);
    let waited = false;
    void bridge.whenState(300).then(() => (waited = true));
    await vi.advanceTimersByTimeAsync(299);
    expect(waited).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(waited).toBe(true);
    vi.useRealTimers();
  });
});
