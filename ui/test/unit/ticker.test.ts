import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Ticks } from '../../src/protocol';
import { createTicker, liveSeconds, liveText, type LiveSource, type Subscriber, type Ticker } from '../../src/ticker';

const START = Date.UTC(2026, 11, 9, 14, 0, 0);

/** Sixty seconds: the hours text turns at index 45, the money every second. */
function minute(start = START, entryId: string | null = 'e-1'): Ticks {
  const hours = Array.from({ length: 60 }, (_, k) => (k < 45 ? '3h 12m' : '3h 13m'));
  const money = Array.from({ length: 60 }, (_, k) => `$${(229 + k).toFixed(2)}`);
  return {
    start,
    entryId,
    entrySeconds: entryId === null ? 0 : 4335,
    durationLabel: entryId === null ? [] : hours.map((h) => `row ${h}`),
    earnings: entryId === null ? [] : money.map((m) => `row ${m}`),
    todayHoursLabel: hours,
    todayEarnings: money,
    weekHoursLabel: hours.map((h) => `week ${h}`),
    weekEarnings: money.map((m) => `week ${m}`),
  };
}

describe('the text shown for a live figure', () => {
  const today: LiveSource = { field: 'todayEarnings', plain: 'plain' };
  const row: LiveSource = { field: 'earnings', plain: 'row plain', entryId: 'e-1' };
  const otherRow: LiveSource = { field: 'earnings', plain: 'other plain', entryId: 'e-2' };
  it.each([
    ['no ticks', null, today, 5000, 'plain'],
    ['before the start', minute(), today, -1, 'plain'],
    ['at the start', minute(), today, 0, '$229.00'],
    ['within the third second', minute(), today, 2999, '$231.00'],
    ['at the last second', minute(), today, 59_000, '$288.00'],
    ['past the end: the last text stays', minute(), today, 600_000, '$288.00'],
    ['the running row', minute(), row, 1000, 'row $230.00'],
    ['another row', minute(), otherRow, 1000, 'other plain'],
    ['a row while no row runs', minute(START, null), row, 1000, 'row plain'],
  ])('%s', (_name, ticks, source, offset, text) => {
    expect(liveText(ticks, source, START + offset)).toBe(text);
  });

  it.each([
    ['no ticks', null, 'e-1', -1, 100],
    ['before the start', minute(), 'e-1', -1, 100],
    ['the running row, index 10', minute(), 'e-1', 10_500, 4345],
    ['past the end', minute(), 'e-1', 300_000, 4394],
    ['another row', minute(), 'e-2', 10_500, 100],
  ])("the duration editor's seconds: %s", (_name, ticks, id, offset, seconds) => {
    expect(liveSeconds(ticks, id, 100, START + offset)).toBe(seconds);
  });
});

describe('the ticker', () => {
  let ticker: Ticker;
  let hidden = false;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(START);
    hidden = false;
    ticker = createTicker({
      now: () => Date.now(),
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      hidden: () => hidden,
    });
  });
  afterEach(() => vi.useRealTimers());

  /** A subscriber that counts its redraws and keeps the texts it was given. */
  function subscribe(...sources: LiveSource[]) {
    const sub: Subscriber & { draws: number } = { sources, shown: ticker.texts(sources), draws: 0, changed: () => sub.draws++ };
    ticker.subscribe(sub);
    return sub;
  }

  it('with only minute texts shown, wakes once, at the minute, and then not again', () => {
    ticker.setTicks(minute());
    const hours = subscribe({ field: 'todayHoursLabel', plain: '3h 12m' });
    expect(vi.getTimerCount()).toBe(1);
    expect(ticker.wakeAt).toBe(START + 45_000);
    vi.advanceTimersByTime(44_999);
    expect(hours.draws).toBe(0);
    vi.advanceTimersByTime(1);
    expect(hours).toMatchObject({ draws: 1, shown: ['3h 13m'] });
    // The rest of the minute changes nothing it shows; the next push is due.
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(120_000);
    expect(hours.draws).toBe(1);
  });

  it.each([
    ['pushed ahead, its push showing other text: at the start', 2000, 'earlier', START + 2000],
    ['pushed ahead, its push showing the first text: when that changes', 2000, '3h 12m', START + 2000 + 45_000],
    ['within the minute: the next turn', -10_000, '3h 12m', START - 10_000 + 45_000],
    ['past the turn: none', -50_000, '3h 13m', null],
    ['past the end: none', -90_000, '3h 13m', null],
  ])('aims its wake %s', (_name, offset, plain, wake) => {
    ticker.setTicks(minute(START + offset));
    subscribe({ field: 'todayHoursLabel', plain });
    expect(ticker.wakeAt).toBe(wake);
  });

  it('wakes each second for the money, and only the subscribers whose text changed are drawn', () => {
    ticker.setTicks(minute());
    const hours = subscribe({ field: 'weekHoursLabel', plain: 'x' });
    const money = subscribe({ field: 'todayHoursLabel', plain: 'x' }, { field: 'todayEarnings', plain: 'x' });
    const idle = subscribe({ field: 'durationLabel', plain: 'stopped', entryId: 'e-9' });
    vi.advanceTimersByTime(59_000);
    expect([hours.draws, money.draws, idle.draws]).toEqual([1, 59, 0]);
    expect(money.shown).toEqual(['3h 13m', '$288.00']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a wake reads only the subscribers due then: a stopped row's texts are not looked at each second", () => {
    ticker.setTicks(minute());
    subscribe({ field: 'todayEarnings', plain: 'x' });
    let reads = 0;
    const stoppedSources: LiveSource[] = [{ field: 'earnings', plain: 'stopped', entryId: 'e-9' }];
    const stopped: Subscriber = {
      get sources() {
        reads++;
        return stoppedSources;
      },
      shown: ['stopped'],
      changed: () => {},
    };
    ticker.subscribe(stopped);
    const afterSubscribe = reads;
    vi.advanceTimersByTime(30_000);
    expect(reads).toBe(afterSubscribe);
    // A push plans everyone again, once.
    ticker.setTicks(minute(START + 30_000));
    expect(reads).toBeGreaterThan(afterSubscribe);
  });

  it('a new push draws what changed at once and aims at its own seconds', () => {
    ticker.setTicks(minute());
    const hours = subscribe({ field: 'todayHoursLabel', plain: '3h 12m' });
    vi.advanceTimersByTime(46_000);
    expect(hours.shown).toEqual(['3h 13m']);
    // A push whose seconds start later: its plain text until then, its own turn 45 s after its start.
    ticker.setTicks(minute(START + 50_000));
    expect(hours).toMatchObject({ draws: 2, shown: ['3h 12m'] });
    expect(ticker.wakeAt).toBe(START + 95_000);
    vi.advanceTimersByTime(48_999);
    expect(hours.draws).toBe(2);
    vi.advanceTimersByTime(1);
    expect(hours).toMatchObject({ draws: 3, shown: ['3h 13m'] });
  });

  it('sets no timer without ticks or without subscribers, and lets it go when the last leaves', () => {
    const hours = subscribe({ field: 'todayEarnings', plain: '$1.00' });
    expect(vi.getTimerCount()).toBe(0);
    ticker.unsubscribe(hours);
    ticker.setTicks(minute());
    expect(vi.getTimerCount()).toBe(0);
    const money = subscribe({ field: 'todayEarnings', plain: '$1.00' });
    expect(vi.getTimerCount()).toBe(1);
    ticker.unsubscribe(money);
    expect(vi.getTimerCount()).toBe(0);
    subscribe({ field: 'todayEarnings', plain: '$1.00' });
    ticker.setTicks(null);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('keeps no timer while the page is hidden, and shown again draws the present at once', () => {
    ticker.setTicks(minute());
    const money = subscribe({ field: 'todayEarnings', plain: 'x' });
    vi.advanceTimersByTime(3_000);
    expect(money.draws).toBe(3);
    hidden = true;
    ticker.visibilityChanged();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(20_000);
    expect(money.draws).toBe(3);
    hidden = false;
    ticker.visibilityChanged();
    expect(money.draws).toBe(4);
    expect(money.shown).toEqual(ticker.texts(money.sources));
    expect(vi.getTimerCount()).toBe(1);
  });

  it('a wake that comes early because the clock went back draws nothing and waits again', () => {
    ticker.setTicks(minute());
    const hours = subscribe({ field: 'todayHoursLabel', plain: '3h 12m' });
    vi.setSystemTime(START - 10_000);
    vi.advanceTimersByTime(45_000);
    expect(hours.draws).toBe(0);
    expect(ticker.wakeAt).toBe(START + 45_000);
    vi.advanceTimersByTime(10_000);
    expect(hours.draws).toBe(1);
  });
});
