import { describe, expect, it, vi } from 'vitest';
import { createBridge } from '../../src/bridge';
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
});
