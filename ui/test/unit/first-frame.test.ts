import { afterEach, describe, expect, it, vi } from 'vitest';
import { whenStyled } from '../../src/first-frame';

/** A document with one stylesheet link (loaded or not) and font faces whose loads the test settles. */
function fakeDocument(sheetLoaded: boolean, faces: number) {
  const listeners: Record<string, () => void> = {};
  const link = {
    sheet: sheetLoaded ? {} : null,
    addEventListener: (type: string, fn: () => void) => (listeners[type] = fn),
  };
  const settle: Array<{ resolve: () => void; reject: (e: Error) => void }> = [];
  const fonts = Array.from({ length: faces }, () => ({
    load: vi.fn(() => new Promise<void>((resolve, reject) => settle.push({ resolve, reject }))),
  }));
  const doc = { querySelectorAll: () => [link], fonts } as unknown as Document;
  return { doc, fonts, settle, loadSheet: () => listeners.load?.() };
}

const flush = () => new Promise((r) => setImmediate(r));

describe('whenStyled', () => {
  afterEach(() => vi.useRealTimers());

  it('waits for the stylesheet, then for every face, a failing one included', async () => {
    const f = fakeDocument(false, 2);
    let done = false;
    void whenStyled(f.doc, 10_000).then(() => (done = true));
    await flush();
    expect(f.fonts[0].load).not.toHaveBeenCalled();
    f.loadSheet();
    await flush();
    expect(f.fonts.map((face) => face.load.mock.calls.length)).toEqual([1, 1]);
    f.settle[0].reject(new Error('bad font'));
    await flush();
    expect(done).toBe(false);
    f.settle[1].resolve();
    await flush();
    expect(done).toBe(true);
  });

  it('gives up waiting after the limit', async () => {
    vi.useFakeTimers();
    const f = fakeDocument(true, 1);
    let done = false;
    void whenStyled(f.doc, 300).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(299);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});
