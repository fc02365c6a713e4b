// Each screen in both modes: key colours, sizes and texts, and a screenshot.
import { describe, expect, it } from 'vitest';
import { openPage, sameColor, shot, styleOf } from './harness';
import { stateWith, useBrowser } from './setup';
import { darkTheme, lightTheme, type Theme } from '../../src/theme';
import type { Mode } from '../../src/protocol';

const env = useBrowser();
const modes: Array<[Mode, Theme]> = [
  ['light', lightTheme],
  ['dark', darkTheme],
];

async function expectColor(p: Awaited<ReturnType<typeof openPage>>, selector: string, prop: string, hex: string) {
  const v = (await styleOf(p.page, selector, prop))[prop] as string;
  expect(sameColor(v, hex), `${selector} ${prop} is ${v}, expected ${hex}`).toBe(true);
}

describe.each(modes)('%s mode', (mode, t) => {
  it('loading card follows the mode', async () => {
    const p = await openPage(env, stateWith((s) => ((s.mode = mode), (s.screen = 'loading'), (s.panel = null))));
    const card = p.page.getByTestId('loading-card');
    await expect(card.textContent()).resolves.toBe('Loading...');
    await expectColor(p, '[data-testid=loading-card]', 'background-color', t.panelBg);
    const box = await card.boundingBox();
    expect(box).toMatchObject({ x: 0, y: 0, width: 660 });
    await shot(p.page, `loading-${mode}`);
    await p.page.close();
  });

  it('sign-in view is light whatever the mode', async () => {
    const p = await openPage(env, stateWith((s) => ((s.mode = mode), (s.screen = 'signIn'), (s.panel = null))));
    await expectColor(p, '[data-testid=signin-view]', 'background-color', lightTheme.panelBg);
    await expectColor(p, 'button[type=submit]', 'background-color', lightTheme.accent);
    await expectColor(p, 'button[type=submit]', 'color', lightTheme.textInverse);
    await expect(p.page.locator('h1').textContent()).resolves.toBe('Tallyden');
    await expect(p.page.getByText('Sign in to start tracking').isVisible()).resolves.toBe(true);
    const focused = await p.page.evaluate(() => document.activeElement?.getAttribute('type'));
    expect(focused).toBe('email');
    const form = await p.page.locator('form').boundingBox();
    expect(form?.width).toBe(660 - 2 * 96);
    await shot(p.page, `signin-${mode}`);
    await p.page.close();
  });

  it('panel frame, week summary and day list match the theme', async () => {
    const p = await openPage(env, stateWith((s) => (s.mode = mode)));
    const frame = p.page.getByTestId('panel-frame');
    expect(await frame.boundingBox()).toMatchObject({ x: 0, y: 0, width: 660, height: 395 });
    await expectColor(p, '[data-testid=panel-frame]', 'background-color', t.panelBg);
    expect((await styleOf(p.page, '[data-testid=panel-frame]', 'border-top-left-radius'))['border-top-left-radius']).toBe('16px');
    await expectColor(p, '[data-testid=header]', 'border-bottom-color', t.border);
    await expectColor(p, '[data-testid=week-label]', 'color', t.textPrimary);
    await expectColor(p, '[data-testid=week-total]', 'color', t.textTertiary);
    await expect(p.page.getByTestId('week-label').textContent()).resolves.toBe('Dec 7 – Dec 13');

    // Day rows: today (Wednesday) highlighted, weekend and past names coloured by rule.
    await expectColor(p, '[data-testid=day-2]', 'background-color', t.activeEntryBg);
    await expectColor(p, '[data-testid=day-2] [data-role=day-name]', 'color', t.dayLabelToday);
    await expectColor(p, '[data-testid=day-2] [data-role=track]', 'background-color', t.trackBgToday);
    await expectColor(p, '[data-testid=day-2] [data-role=hours]', 'color', t.accent);
    await expectColor(p, '[data-testid=day-0] [data-role=day-name]', 'color', t.dayLabelPast);
    await expectColor(p, '[data-testid=day-0] [data-role=hours]', 'color', t.textMuted);
    await expectColor(p, '[data-testid=day-3] [data-role=day-name]', 'color', t.dayLabelDefault);
    await expectColor(p, '[data-testid=day-3] [data-role=hours]', 'color', t.textFaint);
    await expectColor(p, '[data-testid=day-5] [data-role=day-name]', 'color', t.dayLabelWeekend);
    await expectColor(p, '[data-testid=day-5] [data-role=track]', 'background-color', t.trackBgWeekend);
    await expectColor(p, '[data-testid=day-0] [data-role=fill]', 'background-color', t.progressBar);
    await expect(p.page.locator('[data-testid=day-0] [data-role=hours]').textContent()).resolves.toBe('7:15');
    await expect(p.page.locator('[data-testid=day-3] [data-role=hours]').textContent()).resolves.toBe('—');
    // Tuesday holds the week's longest day (8.5 h = maxHours): a full bar.
    const track = await p.page.locator('[data-testid=day-1] [data-role=track]').boundingBox();
    const fill = await p.page.locator('[data-testid=day-1] [data-role=fill]').boundingBox();
    expect(fill?.width).toBeCloseTo(track?.width ?? 0, 0);
    expect(await p.page.locator('[data-testid=day-3] [data-role=fill]').count()).toBe(0);
    expect((await p.page.getByTestId('week-summary').boundingBox())?.width).toBe(195);

    // Totals: "3h 12m" and "$229.85" → lengths 6 and 6 → 18 px, money in accent.
    expect((await styleOf(p.page, '[data-testid=totals-hours]', 'font-size'))['font-size']).toBe('18px');
    await expectColor(p, '[data-testid=totals-money]', 'color', t.accent);

    // Day list: header, running row, stopped rows.
    await expect(p.page.getByTestId('entry-count').textContent()).resolves.toBe('3 entries');
    await expectColor(p, '[data-testid=add-button]', 'background-color', t.accentBgMedium);
    await expectColor(p, '[data-testid=row-e-101]', 'background-color', t.activeEntryBg);
    await expectColor(p, '[data-testid=row-e-101] [data-role=name]', 'color', t.accentText);
    await expectColor(p, '[data-testid=row-e-101] [data-role=play-pause]', 'background-color', t.accentBgStrong);
    await expectColor(p, '[data-testid=row-e-100] [data-role=name]', 'color', t.textPrimary);
    await expectColor(p, '[data-testid=row-e-100] [data-role=duration]', 'color', t.textSecondary);
    await expectColor(p, '[data-testid=row-e-100] [data-role=earnings]', 'color', t.accentStrong);
    await expectColor(p, '[data-testid=row-e-100] [data-role=play-pause]', 'background-color', t.accentBgSubtle);
    await expectColor(p, '[data-testid=row-e-100] [data-role=dot]', 'background-color', '#D4940B');
    await expectColor(p, '[data-testid=row-e-099] [data-role=dot]', 'background-color', '#735b85');
    await expectColor(p, '[data-testid=row-e-100]', 'border-bottom-color', t.border);
    expect((await styleOf(p.page, '[data-testid=row-e-099]', 'border-bottom-width'))['border-bottom-width']).toBe('0px');
    const running = await p.page.getByTestId('row-e-101').boundingBox();
    const stopped = await p.page.getByTestId('row-e-100').boundingBox();
    expect(stopped!.x - running!.x).toBe(18);
    expect(running!.width - stopped!.width).toBe(36);
    await expect(p.page.getByTestId('mode-button').getAttribute('title')).resolves.toBe(mode === 'dark' ? 'Switch to light mode' : 'Switch to dark mode');
    await shot(p.page, `panel-${mode}`);
    expect(p.errors).toEqual([]);
    await p.page.close();
  });

  it('add form in both of its modes', async () => {
    const p = await openPage(env, stateWith((s) => (s.mode = mode)));
    await p.page.getByTestId('add-button').click();
    await expectColor(p, '[role=tab][aria-selected=true]', 'background-color', t.accentStrong);
    await expectColor(p, '[role=tab][aria-selected=true]', 'color', t.textInverse);
    await expectColor(p, '#f-duration', 'background-color', t.inputBg);
    await expectColor(p, '#f-duration', 'border-top-color', t.inputBorder);
    await shot(p.page, `add-entry-${mode}`);
    await p.page.getByRole('tab', { name: 'New project' }).click();
    await expect(p.page.evaluate(() => document.activeElement?.id)).resolves.toBe('f-name');
    expect((await styleOf(p.page, '#f-due', 'color-scheme'))['color-scheme']).toBe(t.selectColorScheme);
    await expectColor(p, '[data-role=billable-box]', 'background-color', t.accent);
    expect((await styleOf(p.page, '[data-role=well]', 'background-image'))['background-image']).toContain('conic-gradient');
    await expect(p.page.locator('#f-rate').inputValue()).resolves.toBe('85');
    await shot(p.page, `add-project-${mode}`);
    await p.page.close();
  });

  it('modal cards: past-entry question, idle prompt, settings', async () => {
    const p = await openPage(
      env,
      stateWith((s) => {
        s.mode = mode;
        s.panel!.isViewingToday = false;
        s.panel!.dayLabel = 'Tuesday';
      }),
    );
    await p.page.locator('[data-testid=row-e-100] [data-role=play-pause]').click();
    const pop = p.page.getByTestId('option-popover');
    await expect(pop.locator('p').textContent()).resolves.toBe('This entry is from Tuesday. Where would you like to track time?');
    await expectColor(p, '[data-testid=option-popover]', 'background-color', t.overlayBg);
    await expectColor(p, '[data-testid=option-popover] [data-role=card]', 'background-color', t.contextMenuBg);
    expect((await pop.locator('[data-role=card]').boundingBox())?.width).toBe(320);
    await shot(p.page, `past-entry-${mode}`);
    await pop.getByText('Cancel').click();

    await p.push(stateWith((s) => ((s.mode = mode), (s.panel!.idleDetected = true), (s.panel!.idleMinutes = 75))));
    const idle = p.page.getByTestId('idle-prompt');
    await expect(idle.locator('[data-role=message]').textContent()).resolves.toBe('You were away for 1h 15m. What should we do with the idle time?');
    await expect(idle.getByText('Subtract 1h 15m from the timer').isVisible()).resolves.toBe(true);
    await expectColor(p, '[data-testid=idle-prompt] b', 'color', t.textPrimary);
    await shot(p.page, `idle-${mode}`);

    await p.push(stateWith((s) => (s.mode = mode)));
    await p.page.getByTestId('gear').click();
    // The host grows the window to 600 while the card is open.
    await p.page.setViewportSize({ width: 660, height: 600 });
    const card = p.page.locator('[data-testid=settings] [data-role=card]');
    expect((await card.boundingBox())?.width).toBe(360);
    const switches = p.page.getByRole('switch');
    expect(await switches.count()).toBe(3);
    // Sounds on, launch at login off in the sample.
    await expectColor(p, '[role=switch][aria-checked=true]', 'background-color', t.accent);
    await expectColor(p, '[role=switch][aria-checked=false]', 'background-color', t.borderStrong);
    await expectColor(p, '[role=switch][aria-checked=false] [data-role=knob]', 'background-color', mode === 'dark' ? t.textSecondary : t.textInverse);
    await expectColor(p, '[role=switch][aria-checked=true] [data-role=knob]', 'background-color', t.textInverse);
    await shot(p.page, `settings-${mode}`);
    await p.page.close();
  });
});

describe('sizes', () => {
  it('key elements have their sizes', async () => {
    const p = await openPage(env, stateWith());
    const size = async (selector: string) => {
      const b = await p.page.locator(selector).first().boundingBox();
      return [Math.round(b!.width), Math.round(b!.height)];
    };
    expect(await size('[data-testid=add-button]')).toEqual([28, 28]);
    expect(await size('[data-role=play-pause]')).toEqual([32, 32]);
    expect(await size('[data-role=play-pause] [data-mark]')).toEqual([12, 14]);
    expect(await size('[data-role=dot]')).toEqual([5, 5]);
    expect(await size('[data-testid=mode-button] [data-mark]')).toEqual([14, 14]);
    expect(await size('[data-testid=day-0] [data-role=track]')).toEqual([expect.any(Number), 4]);
    const header = await styleOf(p.page, '[data-testid=header]', 'padding-top', 'padding-left', 'cursor');
    expect(header).toEqual({ 'padding-top': '13px', 'padding-left': '20px', cursor: 'grab' });
    const name = await styleOf(p.page, '[data-role=name]', 'font-size', 'font-weight', 'letter-spacing', 'text-overflow');
    expect(name).toEqual({ 'font-size': '13.5px', 'font-weight': '500', 'letter-spacing': '-0.2px', 'text-overflow': 'ellipsis' });
    expect((await styleOf(p.page, '[data-testid=list-day]', 'font-family'))['font-family']).toContain('Manrope Variable');
    expect((await styleOf(p.page, '[data-testid=week-label]', 'font-family'))['font-family']).toContain('Geist Variable');
    expect((await styleOf(p.page, '[data-testid=entries]', 'max-height'))['max-height']).toBe('248px');
    expect((await styleOf(p.page, 'body', 'font-variant-numeric'))['font-variant-numeric']).toBe('tabular-nums');

    await p.page.getByTestId('gear').click();
    expect(await size('[role=switch]')).toEqual([36, 20]);
    expect(await size('[role=switch] [data-role=knob]')).toEqual([16, 16]);
    expect(await size('[data-testid=threshold]')).toEqual([54, expect.any(Number)]);
    await p.page.getByRole('button', { name: 'Done' }).click();
    await p.page.getByTestId('add-button').click();
    await p.page.getByRole('tab', { name: 'New project' }).click();
    expect(await size('[data-role=swatch]')).toEqual([22, 22]);
    expect(await p.page.locator('[data-role=swatch]').count()).toBe(8);
    // The secondary click opens no browser menu outside text fields.
    const prevented = await p.page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('[data-testid=header]')!.dispatchEvent(e);
      return e.defaultPrevented;
    });
    expect(prevented).toBe(true);
    await p.page.close();
  });
});

describe('page boundaries', () => {
  it('loads only its own files, breaks no content rule and uses its fonts', async () => {
    const p = await openPage(env, stateWith());
    await p.page.evaluate(() => document.fonts.ready);
    await p.page.getByTestId('add-button').click();
    await p.page.getByRole('tab', { name: 'New project' }).click();
    const loaded = await p.page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')));
    expect(loaded).toContain('Geist Variable');
    expect(loaded).toContain('Manrope Variable');
    expect(p.requests.length).toBeGreaterThan(2);
    for (const url of p.requests) expect(url.startsWith(env.origin) || url.startsWith('data:')).toBe(true);
    expect(await p.page.evaluate(() => (window as unknown as { __cspViolations: string[] }).__cspViolations)).toEqual([]);
    const bg = await p.page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor]);
    expect(bg).toEqual(['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
    await p.page.close();
  });

  it('declares the faces of another script only once text needs them, and draws that text in them', async () => {
    const p = await openPage(env, stateWith());
    await p.page.evaluate(() => document.fonts.ready);
    const cyrillic = () =>
      p.page.evaluate(async () => {
        await document.fonts.ready;
        return [...document.fonts].filter((f) => f.unicodeRange.includes('U+400')).map((f) => `${f.family.replace(/"/g, '')} ${f.status}`);
      });
    expect(await cyrillic()).toEqual([]);
    await p.push(stateWith((s) => s.panel && (s.panel.entries[0].projectName = 'Проект')));
    expect((await cyrillic()).sort()).toEqual(['Geist Variable loaded', 'Manrope Variable unloaded']);
    await p.page.close();
  });

  it('a page outside the host renders the sample and posts nothing', async () => {
    const page = await env.browser.context.newPage();
    const requests: string[] = [];
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(`${env.origin}/index.html`);
    await expect(page.getByTestId('panel-frame').isVisible()).resolves.toBe(true);
    await page.getByTestId('day-0').click();
    await page.getByTestId('gear').click();
    for (const url of requests) expect(url.startsWith(env.origin)).toBe(true);
    await page.close();
  });
});
