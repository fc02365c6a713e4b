// Where the keyboard focus goes: cards that come up, cards above cards, and
// fields being typed in.
import { describe, expect, it } from 'vitest';
import { openPage, sameColor, styleOf } from './harness';
import { stateWith, useBrowser } from './setup';
import type { ViewState } from '../../src/protocol';
import { darkTheme, lightTheme } from '../../src/theme';

const env = useBrowser();
type Page = Awaited<ReturnType<typeof openPage>>['page'];

const idle = (change: (s: ViewState) => void = () => undefined) =>
  stateWith((s) => {
    s.panel!.idleDetected = true;
    s.panel!.idleMinutes = 12;
    change(s);
  });

const PLACES = ['settings', 'idle-prompt', 'option-popover', 'totals', 'header', 'panel-frame'].map((id) => `[data-testid=${id}]`).join(',');

/** Which card or part of the panel holds the focus, and the focused element's own name. */
const focused = (page: Page) =>
  page.evaluate((places) => {
    const a = document.activeElement as HTMLElement | null;
    return {
      within: a?.closest(places)?.getAttribute('data-testid') ?? null,
      name: a?.getAttribute('aria-label') ?? a?.textContent?.trim().split('\n')[0] ?? null,
      role: a?.getAttribute('data-role') ?? a?.getAttribute('role') ?? null,
    };
  }, PLACES);

/** Presses Tab (or Shift+Tab) `n` times and records where the focus lands each time. */
async function tabs(page: Page, n: number, shift = false) {
  const seen = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press(shift ? 'Shift+Tab' : 'Tab');
    seen.push(await focused(page));
  }
  return seen;
}

describe('idle prompt over a field being typed in', () => {
  it('leaves a half-typed duration edit open, uncommitted and focused, and announces itself', async () => {
    const p = await openPage(env, stateWith());
    const editor = p.page.locator('[data-testid=row-e-100] [data-role=duration-editor]');
    await p.page.locator('[data-testid=row-e-100] [data-role=duration]').dblclick();
    await p.page.keyboard.type('2:1');
    await p.push(idle());

    const prompt = p.page.getByRole('alertdialog', { name: 'Welcome back' });
    expect(await prompt.count()).toBe(1);
    expect(await prompt.getAttribute('aria-describedby')).toBe('idle-message');
    await expect(p.page.getByTestId('announcer').textContent()).resolves.toBe(
      'Welcome back. You were away for 12 minutes. What should we do with the idle time?',
    );
    expect(await p.page.getByTestId('announcer').getAttribute('aria-live')).toBe('assertive');
    expect(await editor.evaluate((el) => document.activeElement === el)).toBe(true);
    await expect(editor.inputValue()).resolves.toBe('2:1');
    // Typing goes on where it was; a press on the scrim takes nothing away either.
    await p.page.keyboard.type('5');
    await p.page.getByTestId('idle-prompt').click({ position: { x: 5, y: 5 } });
    // Later pushes while the prompt stays up do not move the focus.
    await p.push(idle((s) => (s.panel!.weekTotalLabel = '18h 58m')));
    expect(await editor.evaluate((el) => document.activeElement === el)).toBe(true);
    await expect(editor.inputValue()).resolves.toBe('2:15');
    expect(await p.actions()).toEqual([]);

    // Tab reaches the prompt (the editor then commits as on any blur); the focus stays in the prompt.
    expect((await tabs(p.page, 1))[0]).toMatchObject({ within: 'idle-prompt' });
    expect(await p.actions()).toEqual([['onEditDuration', 'e-100', 2, 15]]);
    await p.page.keyboard.press('Enter');
    expect(await p.actions()).toEqual([
      ['onEditDuration', 'e-100', 2, 15],
      ['onIdleKeep'],
    ]);
    await p.page.close();
  });

  it('takes the focus when nothing is being typed, and gives it back when it goes', async () => {
    const p = await openPage(env, stateWith());
    await p.page.getByRole('button', { name: 'Previous week' }).focus();
    await p.push(idle());
    expect(await focused(p.page)).toMatchObject({ within: 'idle-prompt', role: 'card' });
    await p.push(stateWith());
    expect(await focused(p.page)).toMatchObject({ name: 'Previous week' });
    expect(await p.page.getByTestId('announcer').textContent()).toBe('');
    await p.page.close();
  });
});

describe('cards above cards', () => {
  it('an idle prompt that comes up under the settings card takes no focus and cannot be reached', async () => {
    const p = await openPage(env, stateWith());
    await p.page.getByTestId('gear').click();
    const threshold = p.page.getByTestId('threshold');
    await threshold.click();
    await threshold.press('End');
    await p.page.keyboard.type('5');
    await p.push(idle());
    expect(await threshold.evaluate((el) => document.activeElement === el)).toBe(true);
    await expect(threshold.inputValue()).resolves.toBe('105');
    expect(await p.page.getByTestId('idle-prompt').evaluate((el: HTMLElement) => el.inert)).toBe(true);
    expect(await p.page.getByTestId('idle-prompt').getAttribute('aria-hidden')).toBe('true');
    // The prompt is not announced while the card hides it.
    expect(await p.page.getByTestId('announcer').textContent()).toBe('');
    // Tab and Shift+Tab both stay in the settings card.
    const around = [...(await tabs(p.page, 8)), ...(await tabs(p.page, 8, true))];
    expect(around.filter((f) => f.within !== 'settings')).toEqual([]);
    // (The field commits each time Tab leaves it.)
    expect(new Set((await p.actions()).map((a) => JSON.stringify(a)))).toEqual(new Set(['["setThreshold",105]']));

    // Done: the prompt is on top now and takes the focus; it gives it to the gear when it goes.
    await p.page.getByRole('button', { name: 'Done' }).click();
    expect(await focused(p.page)).toMatchObject({ within: 'idle-prompt' });
    expect(await p.page.getByTestId('idle-prompt').evaluate((el: HTMLElement) => el.inert)).toBe(false);
    await expect(p.page.getByTestId('announcer').textContent()).resolves.toContain('You were away for 12 minutes');
    await p.push(stateWith());
    expect(await focused(p.page)).toMatchObject({ within: 'panel-frame', name: 'Open settings' });
    await p.page.close();
  });

  it('a past-entry question under the idle prompt is inert until the prompt goes', async () => {
    const p = await openPage(env, stateWith((s) => (s.panel!.isViewingToday = false)));
    await p.page.locator('[data-testid=row-e-100] [data-role=play-pause]').focus();
    await p.page.keyboard.press('Enter');
    expect(await focused(p.page)).toMatchObject({ within: 'option-popover' });
    await p.push(idle((s) => (s.panel!.isViewingToday = false)));
    expect(await focused(p.page)).toMatchObject({ within: 'idle-prompt' });
    expect(await p.page.getByTestId('option-popover').evaluate((el: HTMLElement) => el.inert)).toBe(true);
    expect((await tabs(p.page, 6)).filter((f) => f.within !== 'idle-prompt')).toEqual([]);
    await p.push(stateWith((s) => (s.panel!.isViewingToday = false)));
    expect(await focused(p.page)).toMatchObject({ within: 'option-popover' });
    await p.page.close();
  });
});

describe('dialogs', () => {
  it('the option popover is named by its question, keeps Tab inside and gives the focus back', async () => {
    const p = await openPage(env, stateWith((s) => ((s.panel!.isViewingToday = false), (s.panel!.dayLabel = 'Tuesday'))));
    const play = p.page.locator('[data-testid=row-e-100] [data-role=play-pause]');
    await play.focus();
    await p.page.keyboard.press('Enter');
    const dialog = p.page.getByRole('dialog', { name: 'This entry is from Tuesday. Where would you like to track time?' });
    expect(await dialog.count()).toBe(1);
    expect(await focused(p.page)).toMatchObject({ within: 'option-popover', role: 'card' });
    const forward = await tabs(p.page, 4);
    expect(forward.map((f) => f.name)).toEqual(['Start on today', 'Continue here', 'Cancel', 'Start on today']);
    const back = await tabs(p.page, 2, true);
    expect(back.map((f) => f.name)).toEqual(['Cancel', 'Continue here']);
    await p.page.keyboard.press('Shift+Tab');
    await p.page.keyboard.press('Shift+Tab');
    await p.page.keyboard.press('Enter');
    expect(await p.actions()).toEqual([]);
    expect(await dialog.count()).toBe(0);
    expect(await play.evaluate((el) => document.activeElement === el)).toBe(true);
    await p.page.close();
  });

  it('the settings card keeps Tab inside and gives the focus back to the gear', async () => {
    const p = await openPage(env, stateWith());
    await p.page.getByTestId('gear').focus();
    await p.page.keyboard.press('Enter');
    const dialog = p.page.getByRole('dialog', { name: 'Settings' });
    expect(await dialog.count()).toBe(1);
    const names = (await tabs(p.page, 7)).map((f) => f.name);
    expect(names).toEqual([
      'Close settings',
      'Idle threshold in minutes',
      'Play a chime on start & stop',
      'Show earnings',
      'Launch at login',
      'Done',
      'Close settings',
    ]);
    expect((await tabs(p.page, 1, true))[0]!.name).toBe('Done');
    await p.page.keyboard.press('Enter');
    expect(await dialog.count()).toBe(0);
    expect(await focused(p.page)).toMatchObject({ name: 'Open settings' });
    await p.page.close();
  });
});

describe('week totals box', () => {
  it.each([
    ['light', lightTheme],
    ['dark', darkTheme],
  ] as const)('shows keyboard focus in the theme focus colour (%s)', async (mode, t) => {
    const p = await openPage(env, stateWith((s) => (s.mode = mode)));
    const outline = () => styleOf(p.page, '[data-testid=totals]', 'outline-style', 'outline-color', 'outline-width');
    expect((await outline())['outline-style']).toBe('none');
    // Reached with the keyboard, as a keyboard user would.
    for (let i = 0; i < 20 && (await focused(p.page)).within !== 'totals'; i++) await p.page.keyboard.press('Tab');
    expect(await focused(p.page)).toMatchObject({ within: 'totals' });
    const o = await outline();
    expect(o['outline-style']).toBe('solid');
    expect(o['outline-width']).toBe('2px');
    expect(sameColor(o['outline-color']!, t.inputFocusBorder)).toBe(true);
    await p.page.keyboard.press('Enter');
    await expect(p.page.getByTestId('totals-hours').textContent()).resolves.toBe('18h 57m');
    await p.page.close();
  });
});
