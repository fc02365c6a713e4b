// The running timer's figures move each second with no push from the host,
// and the seconds draw only the texts that show them, not the panel.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openPage } from './harness';
import { stateWith, useBrowser } from './setup';
import { sampleTicks } from '../../src/sample-state';

const env = useBrowser();

/**
 * Counts the calls of the page's components through the browser's precise
 * coverage. Each component is found as the innermost function of the page's
 * script holding a text only it writes (its test id, kept by the minifier,
 * which may quote it with any of the three quotes).
 */
async function countCalls(page: Page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Debugger.enable');
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.startPreciseCoverage', { callCount: true, detailed: false });
  // Taking the coverage starts the counts again.
  const take = async () => (await cdp.send('Profiler.takePreciseCoverage')).result;
  await take();
  return async (markers: Record<string, RegExp>) => {
    const calls: Record<string, number> = {};
    for (const script of await take()) {
      const { scriptSource } = await cdp.send('Debugger.getScriptSource', { scriptId: script.scriptId });
      for (const [name, marker] of Object.entries(markers)) {
        const at = marker.exec(scriptSource)?.index;
        if (at === undefined) continue;
        const inner = script.functions
          .map((f) => f.ranges[0])
          .filter((r) => r !== undefined && r.startOffset <= at && at < r.endOffset)
          .sort((a, b) => a.endOffset - a.startOffset - (b.endOffset - b.startOffset))[0];
        calls[name] = inner?.count ?? 0;
      }
    }
    return calls;
  };
}

const text = (page: Page, selector: string) => page.locator(selector).first().textContent();

describe('a running timer between pushes', () => {
  it('moves the row, day and week figures each second, drawing only their texts', async () => {
    const p = await openPage(env, null);
    const start = await p.page.evaluate(() => Date.now());
    const ticks = sampleTicks(start + 500);
    await p.push(stateWith((s) => ((s.panel as NonNullable<typeof s.panel>).ticks = ticks)));
    // Any change at all inside a row that is not running; and how the live texts change: by new
    // text nodes, never by a node's data (which keeps WebKit's display clock running).
    await p.page.evaluate(() => {
      const w = window as unknown as { __idleRowChanges: number; __liveChanges: Record<string, number> };
      w.__idleRowChanges = 0;
      // Each look for typed input walks the whole page.
      const counted = window as unknown as { __inputChecks: number };
      counted.__inputChecks = 0;
      const selectAll = document.querySelectorAll.bind(document);
      document.querySelectorAll = ((selector: string) => {
        counted.__inputChecks++;
        return selectAll(selector);
      }) as typeof document.querySelectorAll;
      w.__liveChanges = { childList: 0, characterData: 0 };
      const all = { subtree: true, childList: true, attributes: true, characterData: true };
      new MutationObserver((records) => (w.__idleRowChanges += records.length)).observe(document.querySelector('[data-testid=row-e-100]') as Element, all);
      const live = new MutationObserver((records) => records.forEach((r) => (w.__liveChanges[r.type] = (w.__liveChanges[r.type] ?? 0) + 1)));
      for (const s of ['[data-testid=row-e-101] [data-role=earnings]', '[data-testid=row-e-101] [data-role=duration]', '[data-testid=totals]', '[data-testid=week-total]']) {
        live.observe(document.querySelector(s) as Element, all);
      }
    });
    const calls = await countCalls(p.page);

    // Before its start the push's own texts show; then the seconds, one after another.
    expect(await text(p.page, '[data-testid=row-e-101] [data-role=earnings]')).toBe('$102.35');
    const secondAt = async (k: number) => {
      await p.page.waitForFunction((want) => document.querySelector('[data-testid=row-e-101] [data-role=earnings]')?.textContent === want, ticks.earnings[k], { timeout: 5000 });
      return Promise.all(['[data-testid=totals-money]', '[data-testid=row-e-101] [data-role=duration]', '[data-testid=week-total]'].map((s) => text(p.page, s)));
    };
    const seen = [await secondAt(1), await secondAt(2), await secondAt(3)];
    // Read a moment after the row's text: the day's money may be a second further on, never behind.
    seen.forEach(([today, duration, week], i) => {
      expect([ticks.todayEarnings[i + 1], ticks.todayEarnings[i + 2]]).toContain(today);
      expect([ticks.durationLabel[i + 1], ticks.durationLabel[i + 2]]).toContain(duration);
      expect(week).toBe(ticks.weekHoursLabel[i + 1]);
    });
    expect(new Set(seen.map(([today]) => today)).size).toBe(3);

    const counted = await calls({ panel: /[`"']panel-frame[`"']/, summary: /[`"']week-summary[`"']/, row: /`row-\$\{/, totals: /[`"']totals[`"']/ });
    // Not even the totals: the figures write their own texts, and their lengths keep the size.
    expect(counted).toEqual({ panel: 0, summary: 0, row: 0, totals: 0 });
    expect(await p.page.evaluate(() => (window as unknown as { __idleRowChanges: number }).__idleRowChanges)).toBe(0);
    // A new text of a figure holds no input: the page does not look for it.
    expect(await p.page.evaluate(() => (window as unknown as { __inputChecks: number }).__inputChecks)).toBe(0);
    const live = await p.page.evaluate(() => (window as unknown as { __liveChanges: Record<string, number> }).__liveChanges);
    expect(live).toMatchObject({ characterData: 0 });
    expect(live.childList).toBeGreaterThanOrEqual(6);
    expect(live.attributes ?? 0).toBe(0);

    // The week's money, once the totals show the week.
    await p.page.getByTestId('totals').click();
    const weekNow = await text(p.page, '[data-testid=totals-money]');
    expect(ticks.weekEarnings).toContain(weekNow);
    await p.page.waitForFunction((was) => document.querySelector('[data-testid=totals-money]')?.textContent !== was, weekNow, { timeout: 3000 });
    expect(ticks.weekEarnings.indexOf(await text(p.page, '[data-testid=totals-money]') as string)).toBeGreaterThan(ticks.weekEarnings.indexOf(weekNow as string));
    expect(p.errors).toEqual([]);
    expect(await p.actions()).toEqual([]);
    await p.page.close();
  });
});
