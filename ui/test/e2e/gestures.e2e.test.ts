// Every gesture sends the right action or command with the right arguments.
import { describe, expect, it } from 'vitest';
import { openPage, sameColor, styleOf } from './harness';
import { stateWith, useBrowser } from './setup';
import type { EntryRowModel } from '../../src/protocol';
import { lightTheme } from '../../src/theme';

const env = useBrowser();

describe('sign-in view', () => {
  const signInState = () => stateWith((s) => ((s.screen = 'signIn'), (s.panel = null)));

  it('the platform check blocks an invalid e-mail or a missing password', async () => {
    const p = await openPage(env, signInState());
    for (const [email, password] of [
      ['no-at-sign', 'secret'],
      ['ada@', 'secret'],
      ['ada@example.com', ''],
    ]) {
      await p.page.getByPlaceholder('Email').fill(email);
      await p.page.getByPlaceholder('Password').fill(password);
      await p.page.getByRole('button', { name: 'Sign In' }).click();
      const invalid = await p.page.evaluate(() => document.querySelectorAll('input:invalid').length);
      expect(invalid).toBe(1);
    }
    expect(await p.actions()).toEqual([]);
    await p.page.close();
  });

  it('tells the native side when it holds typed text, so that a hidden panel keeping it is not let go', async () => {
    const p = await openPage(env, signInState());
    const reports = async () =>
      (await p.sent()).filter((m: { action?: string }) => m.action === 'pageInput').map((m: { args: unknown[] }) => m.args[0]);
    expect(await reports()).toEqual([]);
    await p.page.getByPlaceholder('Email').fill('ada@example.com');
    await p.page.waitForFunction(() => window.__sent.some((m) => m.action === 'pageInput'));
    expect(await reports()).toEqual([true]);
    await p.page.getByPlaceholder('Password').fill('secret');
    await p.page.getByPlaceholder('Email').fill('');
    expect(await reports()).toEqual([true]);
    await p.page.getByPlaceholder('Password').fill('');
    await p.page.waitForFunction(() => window.__sent.filter((m) => m.action === 'pageInput').length === 2);
    expect(await reports()).toEqual([true, false]);
    await p.page.close();
  });

  it('sends trimmed e-mail and the password as typed, shows busy, then the error; a retry clears it at once', async () => {
    const p = await openPage(env, signInState());
    await p.page.getByPlaceholder('Email').fill('  ada@example.com ');
    await p.page.getByPlaceholder('Password').fill(' pa ss ');
    await p.page.getByPlaceholder('Password').press('Enter');
    expect(await p.actions()).toEqual([['signIn', 'ada@example.com', ' pa ss ']]);
    const button = p.page.locator('button[type=submit]');
    await expect(button.textContent()).resolves.toBe('Signing in...');
    expect(await button.isDisabled()).toBe(true);
    expect((await styleOf(p.page, 'button[type=submit]', 'opacity')).opacity).toBe('0.5');
    await button.click({ force: true });
    expect((await p.actions()).length).toBe(1);

    const reply = (ok: unknown) =>
      p.page.evaluate((v) => {
        const w = window as unknown as { __signInReplies: number[]; __TALLYDEN__: { reply(m: unknown): void } };
        w.__TALLYDEN__.reply({ id: w.__signInReplies.shift(), ok: v });
      }, ok);
    await reply('Invalid login credentials');
    await expect(p.page.getByTestId('signin-error').textContent()).resolves.toBe('Invalid login credentials');
    expect(sameColor((await styleOf(p.page, '[data-testid=signin-error]', 'color')).color, lightTheme.danger)).toBe(true);
    await expect(button.textContent()).resolves.toBe('Sign In');
    await expect(p.page.getByPlaceholder('Email').inputValue()).resolves.toBe('ada@example.com');

    await button.click();
    expect(await p.page.getByTestId('signin-error').count()).toBe(0);
    await reply(null);
    await expect(button.textContent()).resolves.toBe('Sign In');
    expect(await p.page.getByTestId('signin-error').count()).toBe(0);
    await p.page.close();
  });
});

describe('panel frame', () => {
  it('header, footer, day rows and totals box send their actions', async () => {
    const p = await openPage(env, stateWith());
    await p.page.getByRole('button', { name: 'Previous week' }).click();
    await p.page.getByRole('button', { name: 'Next week' }).click();
    await p.page.getByTestId('day-4').click();
    await p.page.getByTestId('totals').click();
    await p.page.getByText('Web App').click();
    await p.page.getByTestId('mode-button').click();
    await p.page.getByText('Sign Out').click();
    expect(await p.actions()).toEqual([['onPrevWeek'], ['onNextWeek'], ['onDayClick', 4], ['onOpenWebApp'], ['toggleTheme'], ['onSignOut']]);
    // The totals box flipped to the week without telling anyone.
    await expect(p.page.getByTestId('totals-hours').textContent()).resolves.toBe('18h 57m');
    await expect(p.page.getByTestId('totals').getAttribute('title')).resolves.toBe('Click to show today');
    await p.page.close();
  });

  it('the header drags the window, a double press toggles maximise, the arrows do neither', async () => {
    const p = await openPage(env, stateWith());
    await p.page.getByRole('button', { name: 'Previous week' }).click();
    await p.page.getByTestId('week-label').click();
    await p.page.getByTestId('week-total').dblclick();
    await p.page.getByTestId('header').click({ button: 'right' });
    const drag = (await p.commands()).map(([cmd]) => cmd).filter((c) => !/set_resizable|set_size/.test(c));
    expect(drag).toEqual(['plugin:window|start_dragging', 'plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
    expect((await p.commands()).find(([c]) => c === 'plugin:window|start_dragging')?.[1]).toEqual({ label: 'panel' });
    await p.page.close();
  });

  it('sizes the window on first show and around the settings card', async () => {
    const p = await openPage(env, stateWith());
    await p.page.waitForFunction(() => (window as unknown as { __sent: Array<{ cmd?: string }> }).__sent.filter((m) => m.cmd).length >= 3);
    const size = (h: number) => ['plugin:window|set_size', { label: 'panel', value: { Logical: { width: 660, height: h } } }];
    const off = ['plugin:window|set_resizable', { label: 'panel', value: false }];
    const on = ['plugin:window|set_resizable', { label: 'panel', value: true }];
    expect(await p.commands()).toEqual([on, size(395), off]);
    await p.clear();
    await p.page.getByTestId('gear').click();
    await p.page.waitForFunction(() => (window as unknown as { __sent: Array<{ cmd?: string }> }).__sent.filter((m) => m.cmd).length >= 5);
    const opened = await p.commands();
    expect(opened.filter(([c]) => c === 'is_translocated')).toEqual([['is_translocated', {}]]);
    expect(opened.filter(([c]) => c !== 'is_translocated')).toEqual([on, size(600), ['plugin:window|center', { label: 'panel' }], off]);
    await p.clear();
    await p.page.getByRole('button', { name: 'Done' }).click();
    await p.page.waitForFunction(() => (window as unknown as { __sent: Array<{ cmd?: string }> }).__sent.filter((m) => m.cmd).length >= 3);
    expect(await p.commands()).toEqual([on, size(395), off]);
    await p.page.close();
  });

  it('a failing window command still leaves the window non-resizable', async () => {
    const p = await openPage(env, stateWith(), { failing: ['plugin:window|set_size'] });
    await p.page.waitForFunction(() => (window as unknown as { __sent: Array<{ cmd?: string }> }).__sent.filter((m) => m.cmd).length >= 3);
    expect((await p.commands()).at(-1)).toEqual(['plugin:window|set_resizable', { label: 'panel', value: false }]);
    await p.page.close();
  });
});

describe('play routing and the past-entry question', () => {
  it('today plays at once; another day asks, and each answer sends its action for the waiting id', async () => {
    const p = await openPage(env, stateWith());
    await p.page.locator('[data-testid=row-e-100] [data-role=play-pause]').click();
    expect(await p.actions()).toEqual([['onPlayPause', 'e-100']]);

    await p.push(stateWith((s) => (s.panel!.isViewingToday = false)));
    await p.clear();
    // The running entry pauses at once even on another day.
    await p.page.locator('[data-testid=row-e-101] [data-role=play-pause]').click();
    expect(await p.actions()).toEqual([['onPlayPause', 'e-101']]);
    await p.clear();
    const ask = () => p.page.locator('[data-testid=row-e-100] [data-role=play-pause]').click();
    await ask();
    await p.page.getByRole('button', { name: 'Cancel' }).click();
    await ask();
    await p.page.getByTestId('option-popover').click({ position: { x: 5, y: 5 } });
    expect(await p.page.getByTestId('option-popover').count()).toBe(0);
    await ask();
    // A click inside the card is not a click on the scrim.
    await p.page.locator('[data-testid=option-popover] p').click();
    await p.page.getByRole('button', { name: 'Continue here' }).click();
    await ask();
    await p.page.getByRole('button', { name: 'Start on today' }).click();
    expect(await p.actions()).toEqual([
      ['onContinueHere', 'e-100'],
      ['onStartOnToday', 'e-100'],
    ]);
    expect(await p.page.getByTestId('option-popover').count()).toBe(0);
    await p.page.close();
  });
});

describe('entry rows', () => {
  it('duration editor: opens with H:MM selected, commits once on Enter or blur, Escape sends nothing', async () => {
    const p = await openPage(env, stateWith());
    const duration = p.page.locator('[data-testid=row-e-100] [data-role=duration]');
    const editor = p.page.locator('[data-testid=row-e-100] [data-role=duration-editor]');
    await duration.dblclick();
    await expect(editor.inputValue()).resolves.toBe('1:30');
    const selected = await editor.evaluate((el: HTMLInputElement) => [document.activeElement === el, el.selectionStart, el.selectionEnd]);
    expect(selected).toEqual([true, 0, 4]);
    await p.page.keyboard.type('1:75');
    await p.page.keyboard.press('Enter');
    expect(await editor.count()).toBe(0);

    await duration.dblclick();
    await p.page.keyboard.type('9:99');
    await p.page.keyboard.press('Escape');
    await expect(duration.textContent()).resolves.toBe('1h 30m');
    await duration.dblclick();
    await expect(editor.inputValue()).resolves.toBe('1:30');
    await p.page.keyboard.type(':30');
    await p.page.getByTestId('week-label').click();
    // Opened and left as it was: nothing is sent.
    await duration.dblclick();
    await expect(editor.inputValue()).resolves.toBe('1:30');
    await p.page.getByTestId('week-label').click();
    expect(await editor.count()).toBe(0);

    // The running row's duration opens nothing and has no tooltip.
    const running = p.page.locator('[data-testid=row-e-101] [data-role=duration]');
    expect(await running.getAttribute('title')).toBeNull();
    await running.dblclick();
    expect(await p.page.locator('[data-role=duration-editor]').count()).toBe(0);
    expect((await p.actions()).filter(([a]) => a === 'onEditDuration')).toEqual([
      ['onEditDuration', 'e-100', 1, 59],
      ['onEditDuration', 'e-100', 0, 30],
    ]);
    await p.page.close();
  });

  it('context menu opens at the pointer, deletes at once, closes on Escape or an outside click', async () => {
    const p = await openPage(env, stateWith());
    const row = p.page.getByTestId('row-e-100');
    await row.click({ button: 'right', position: { x: 40, y: 20 } });
    const menu = p.page.getByTestId('context-menu');
    const rowBox = await row.boundingBox();
    const menuBox = await menu.boundingBox();
    expect(Math.abs(menuBox!.x - (rowBox!.x + 40))).toBeLessThan(1);
    expect(Math.abs(menuBox!.y - (rowBox!.y + 20))).toBeLessThan(1);
    expect(menuBox!.width).toBeGreaterThanOrEqual(140);
    expect((await styleOf(p.page, '[data-testid=context-menu]', 'z-index'))['z-index']).toBe('9999');
    await p.page.keyboard.press('Escape');
    expect(await menu.count()).toBe(0);
    await row.click({ button: 'right' });
    await p.page.getByTestId('week-label').click();
    expect(await menu.count()).toBe(0);

    await row.click({ button: 'right' });
    const item = p.page.getByRole('menuitem', { name: 'Delete entry' });
    await item.hover();
    expect(sameColor((await styleOf(p.page, '[role=menuitem]', 'background-color'))['background-color'], lightTheme.dangerBgSubtle)).toBe(true);
    await item.click();
    expect(await menu.count()).toBe(0);
    expect((await p.actions()).filter(([a]) => a !== 'onPlayPause')).toEqual([['onDeleteEntry', 'e-100']]);
    await p.page.close();
  });

  it('a stored colour reaches the dot only as a colour, else the default colour', async () => {
    const row = (id: string, color: string): EntryRowModel => ({
      id,
      projectName: id,
      clientName: '',
      durationLabel: '15m',
      durationSeconds: 900,
      earnings: '',
      isActive: false,
      isLast: false,
      color,
    });
    const p = await openPage(
      env,
      stateWith(
        (s) =>
          (s.panel!.entries = [
            row('url', 'url(http://127.0.0.1:9/dot.png)'),
            row('more', 'red; position: fixed; width: 600px'),
            row('hexmore', '#abc; background-image: url(http://127.0.0.1:9/dot.png)'),
            row('hex', '#12ab34'),
          ]),
      ),
    );
    for (const id of ['url', 'more', 'hexmore']) {
      const dot = await styleOf(p.page, `[data-testid=row-${id}] [data-role=dot]`, 'background-color', 'background-image', 'position', 'width');
      expect(sameColor(dot['background-color']!, '#735b85'), id).toBe(true);
      expect(dot).toMatchObject({ 'background-image': 'none', position: 'static', width: '5px' });
    }
    expect(sameColor((await styleOf(p.page, '[data-testid=row-hex] [data-role=dot]', 'background-color'))['background-color']!, '#12ab34')).toBe(true);
    expect(p.requests.filter((u) => u.includes(':9/'))).toEqual([]);
    await p.page.close();
  });

  it('a 30-row day scrolls inside 248 px under a fixed header; count and empty texts', async () => {
    const rows: EntryRowModel[] = Array.from({ length: 30 }, (_, i) => ({
      id: `r${i}`,
      projectName: `Entry ${i}`,
      clientName: 'Client',
      durationLabel: '15m',
      durationSeconds: 900,
      earnings: '$10.00',
      isActive: false,
      isLast: i === 29,
    }));
    const p = await openPage(env, stateWith((s) => (s.panel!.entries = rows)));
    const list = p.page.getByTestId('entries');
    const dims = await list.evaluate((el) => [el.clientHeight, el.scrollHeight]);
    expect(dims[0]).toBeLessThanOrEqual(248);
    expect(dims[1]).toBeGreaterThan(dims[0]!);
    const addBefore = await p.page.getByTestId('add-button').boundingBox();
    await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    expect(await p.page.getByTestId('add-button').boundingBox()).toEqual(addBefore);
    await expect(p.page.getByTestId('entry-count').textContent()).resolves.toBe('30 entries');

    await p.push(stateWith((s) => (s.panel!.entries = [])));
    await expect(p.page.getByTestId('entry-count').textContent()).resolves.toBe('0 entries');
    await expect(p.page.getByText('No entries yet today').isVisible()).resolves.toBe(true);
    await expect(p.page.getByText('Click + or start a timer to begin tracking').isVisible()).resolves.toBe(true);
    await p.push(stateWith((s) => (s.panel!.entries = [{ ...rows[0]!, isLast: true }])));
    await expect(p.page.getByTestId('entry-count').textContent()).resolves.toBe('1 entry');

    await p.push(stateWith((s) => (s.showEarnings = false)));
    expect(await p.page.locator('[data-role=earnings]').count()).toBe(0);
    expect(await p.page.getByTestId('totals-money').count()).toBe(0);
    await p.page.close();
  });
});

describe('add form', () => {
  it('adds normalised time to the chosen project, then closes', async () => {
    const p = await openPage(env, stateWith());
    await p.page.getByTestId('add-button').click();
    await expect(p.page.locator('#f-project').inputValue()).resolves.toBe('p-1');
    // Only the chosen client's projects are offered.
    expect(await p.page.locator('#f-project option').allTextContents()).toEqual(['Mobile App v2', 'Website upkeep']);
    await p.page.locator('#f-client').selectOption('c-2');
    await expect(p.page.locator('#f-project').inputValue()).resolves.toBe('p-2');
    await p.page.locator('#f-duration').fill('90');
    await p.page.locator('#f-duration').blur();
    await expect(p.page.locator('#f-duration').inputValue()).resolves.toBe('1:30');
    await p.page.locator('#f-duration').fill('2:75');
    await p.page.getByTestId('submit').click();
    expect(await p.actions()).toEqual([['onAdd', 'p-2', 2, 59]]);
    expect(await p.page.getByTestId('add-form').count()).toBe(0);
    await p.page.close();
  });

  it('builds the project draft; spaces-only names keep the button disabled; fields survive tab switches', async () => {
    const p = await openPage(env, stateWith());
    await p.page.getByTestId('add-button').click();
    await p.page.getByRole('tab', { name: 'New project' }).click();
    const submit = p.page.getByTestId('submit');
    await p.page.locator('#f-name').fill('   ');
    expect(await submit.isDisabled()).toBe(true);
    expect((await styleOf(p.page, '[data-testid=submit]', 'cursor')).cursor).toBe('not-allowed');
    await p.page.locator('#f-name').fill('  Garden app ');
    await p.page.getByRole('tab', { name: 'New time entry' }).click();
    await p.page.getByRole('tab', { name: 'New project' }).click();
    await expect(p.page.locator('#f-name').inputValue()).resolves.toBe('  Garden app ');
    await p.page.locator('#f-newclient').selectOption('');
    await p.page.getByRole('checkbox').click();
    await p.page.locator('#f-rate').fill('92.5');
    await p.page.locator('#f-budget').fill('40');
    await p.page.locator('#f-due').fill('2027-01-15');
    await p.page.locator('#f-status').selectOption('in_review');
    await p.page.getByRole('button', { name: 'Colour #D4940B' }).click();
    expect(await p.page.getByRole('button', { name: 'Colour #D4940B' }).getAttribute('aria-pressed')).toBe('true');
    await p.page.locator('#f-notes').fill(' first draft ');
    await submit.click();
    expect(await p.actions()).toEqual([
      [
        'onCreateProject',
        {
          name: 'Garden app',
          clientId: '',
          billable: false,
          rate: '92.5',
          budgetHours: '40',
          dueDate: '2027-01-15',
          priority: 'P3',
          progress: 'in_review',
          color: '#D4940B',
          notes: 'first draft',
        },
      ],
    ]);
    await p.page.close();
  });

  it('a colour picked in the well outlines the well instead of any swatch', async () => {
    const p = await openPage(env, stateWith());
    await p.page.getByTestId('add-button').click();
    await p.page.getByRole('tab', { name: 'New project' }).click();
    await p.page.locator('#f-well').evaluate((el: HTMLInputElement) => {
      el.value = '#123456';
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(await p.page.locator('[data-role=swatch][aria-pressed=true]').count()).toBe(0);
    const well = await styleOf(p.page, '[data-role=well]', 'background-color', 'outline-color');
    expect(sameColor(well['background-color']!, '#123456')).toBe(true);
    expect(sameColor(well['outline-color']!, lightTheme.accentText)).toBe(true);
    await p.page.close();
  });

  it('a due date the native side would refuse keeps the form open with what was typed, and says why', async () => {
    const p = await openPage(env, stateWith());
    await p.page.getByTestId('add-button').click();
    await p.page.getByRole('tab', { name: 'New project' }).click();
    await p.page.locator('#f-name').fill('Garden app');
    await p.page.locator('#f-notes').fill('keep me');
    const due = p.page.locator('#f-due');
    // A year above 9999 is a valid value for the date field, but not a date the service takes.
    await due.evaluate((el: HTMLInputElement) => {
      el.value = '10000-01-15';
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await p.page.getByTestId('submit').click();
    expect(await p.actions()).toEqual([]);
    expect(await p.page.getByTestId('add-form').count()).toBe(1);
    await expect(p.page.getByTestId('due-error').textContent()).resolves.toBe('The due date needs a year of four digits (at most 9999).');
    expect(await p.page.getByRole('alert').count()).toBe(1);
    expect(await due.getAttribute('aria-invalid')).toBe('true');
    expect(await due.getAttribute('aria-describedby')).toBe('f-due-error');
    expect(sameColor((await styleOf(p.page, '#f-due', 'border-top-color'))['border-top-color']!, lightTheme.danger)).toBe(true);
    expect(await due.evaluate((el) => document.activeElement === el)).toBe(true);
    await expect(due.inputValue()).resolves.toBe('10000-01-15');
    await expect(p.page.locator('#f-name').inputValue()).resolves.toBe('Garden app');
    await expect(p.page.locator('#f-notes').inputValue()).resolves.toBe('keep me');

    // Correcting the date clears the error; the project then goes out whole.
    await due.fill('2027-01-15');
    expect(await p.page.getByTestId('due-error').count()).toBe(0);
    await p.page.getByTestId('submit').click();
    expect(await p.actions()).toEqual([
      [
        'onCreateProject',
        expect.objectContaining({ name: 'Garden app', dueDate: '2027-01-15', notes: 'keep me' }),
      ],
    ]);
    expect(await p.page.getByTestId('add-form').count()).toBe(0);

    // A partly typed date reads empty from the field; it is not silently dropped either.
    await p.clear();
    await p.page.getByTestId('add-button').click();
    await p.page.getByRole('tab', { name: 'New project' }).click();
    await p.page.locator('#f-name').fill('Orchard');
    await due.click();
    await p.page.keyboard.type('0115');
    await p.page.getByTestId('submit').click();
    expect(await p.actions()).toEqual([]);
    await expect(p.page.getByTestId('due-error').textContent()).resolves.toBe('Finish the due date (day, month and year) or clear it.');
    await p.page.close();
  });

  it('a rate or budget the number field cannot read is pointed out instead of sent as empty', async () => {
    const p = await openPage(env, stateWith());
    await p.page.getByTestId('add-button').click();
    await p.page.getByRole('tab', { name: 'New project' }).click();
    await p.page.locator('#f-name').fill('Garden app');
    await p.page.locator('#f-rate').fill('');
    await p.page.locator('#f-rate').click();
    await p.page.keyboard.type('9e');
    await p.page.locator('#f-budget').click();
    await p.page.keyboard.type('4e');
    await p.page.getByTestId('submit').click();
    expect(await p.actions()).toEqual([]);
    await expect(p.page.getByTestId('rate-error').textContent()).resolves.toBe('Enter the hourly rate as a number, or clear it.');
    await expect(p.page.getByTestId('budget-error').textContent()).resolves.toBe('Enter the budget hours as a number, or clear it.');
    expect(await p.page.locator('#f-rate').evaluate((el) => document.activeElement === el)).toBe(true);
    await p.page.keyboard.press('Backspace');
    await p.page.locator('#f-budget').fill('40');
    await p.page.locator('#f-name').click();
    expect(await p.page.getByRole('alert').count()).toBe(0);
    await p.page.getByTestId('submit').click();
    expect(await p.actions()).toEqual([['onCreateProject', expect.objectContaining({ rate: '9', budgetHours: '40' })]]);
    await p.page.close();
  });

  it('never adds time to a project the select does not show', async () => {
    // No clients: only client-less projects are listed; none here, so nothing is chosen.
    const p = await openPage(
      env,
      stateWith((s) => {
        s.panel!.clients = [];
        s.panel!.projects = [{ id: 'p-1', name: 'Mobile App v2', clientName: 'Northwind Studio' }];
        s.panel!.defaultRate = null;
      }),
    );
    await p.page.getByTestId('add-button').click();
    expect(await p.page.locator('#f-project option').allTextContents()).toEqual(['No projects for this client']);
    expect(await p.page.getByTestId('submit').isDisabled()).toBe(true);
    await p.page.getByRole('tab', { name: 'New project' }).click();
    await expect(p.page.locator('#f-rate').inputValue()).resolves.toBe('');
    expect(await p.page.locator('#f-newclient option').allTextContents()).toEqual(['No client']);
    await p.page.close();

    // A client without projects chosen later clears the choice.
    const q = await openPage(env, stateWith((s) => s.panel!.clients.push({ id: 'c-3', name: 'Empty Co' })));
    await q.page.getByTestId('add-button').click();
    await q.page.locator('#f-client').selectOption('c-3');
    expect(await q.page.getByTestId('submit').isDisabled()).toBe(true);
    await q.page.close();
  });
});

describe('modal cards', () => {
  it('idle prompt: choices send their actions, its scrim does nothing', async () => {
    const p = await openPage(env, stateWith((s) => ((s.panel!.idleDetected = true), (s.panel!.idleMinutes = 1))));
    await expect(p.page.locator('[data-testid=idle-prompt] b').textContent()).resolves.toBe('1 minute');
    await p.page.getByTestId('idle-prompt').click({ position: { x: 5, y: 5 } });
    expect(await p.page.getByTestId('idle-prompt').count()).toBe(1);
    await p.page.getByRole('button', { name: /^Keep time/ }).click();
    await p.page.getByRole('button', { name: /^Discard idle time/ }).click();
    await p.page.getByRole('button', { name: /^Stop timer/ }).click();
    expect(await p.actions()).toEqual([['onIdleKeep'], ['onIdleDiscard'], ['onIdleStop']]);
    await p.page.close();
  });

  it('overlays stack as past-entry question, idle prompt, settings', async () => {
    const p = await openPage(env, stateWith((s) => (s.panel!.isViewingToday = false)));
    await p.page.locator('[data-testid=row-e-100] [data-role=play-pause]').click();
    await p.push(stateWith((s) => ((s.panel!.isViewingToday = false), (s.panel!.idleDetected = true), (s.panel!.idleMinutes = 12))));
    const topmost = () => p.page.evaluate(() => document.elementFromPoint(330, 10)?.closest('[data-testid]')?.getAttribute('data-testid'));
    expect(await topmost()).toBe('idle-prompt');
    // The gear lies under the scrims; press it directly to open the card above them.
    await p.page.getByTestId('gear').evaluate((el: HTMLElement) => el.click());
    expect(await topmost()).toBe('settings');
    await p.page.getByRole('button', { name: 'Done' }).click();
    expect(await topmost()).toBe('idle-prompt');
    await p.page.close();
  });

  it('settings: threshold commits, switches and the translocation warning', async () => {
    const p = await openPage(env, stateWith(), { translocated: true });
    await p.page.getByTestId('gear').click();
    await p.page.getByTestId('translocated').waitFor();
    expect(sameColor((await styleOf(p.page, '[data-testid=translocated]', 'color')).color, lightTheme.danger)).toBe(true);
    const field = p.page.getByTestId('threshold');
    await field.fill('45');
    await field.press('Enter');
    expect(await field.evaluate((el) => document.activeElement === el)).toBe(false);
    await field.fill('0');
    await field.blur();
    await expect(field.inputValue()).resolves.toBe('10');
    await field.fill('2.5');
    await field.blur();
    await expect(field.inputValue()).resolves.toBe('2');
    await p.page.getByRole('switch', { name: 'Play a chime on start & stop' }).click();
    await p.page.getByRole('switch', { name: 'Show earnings' }).click();
    await p.page.getByRole('switch', { name: 'Launch at login' }).click();
    // Typing then pressing Done commits the threshold before the card closes.
    await field.fill('30');
    await p.page.getByRole('button', { name: 'Done' }).click();
    expect(await p.page.getByTestId('settings').count()).toBe(0);
    expect(await p.actions()).toEqual([
      ['setThreshold', 45],
      ['setThreshold', 2],
      ['toggleSoundEnabled'],
      ['toggleShowEarnings'],
      ['toggleLaunchAtLogin'],
      ['setThreshold', 30],
    ]);
    await p.page.getByTestId('gear').click();
    await p.page.getByTestId('settings').click({ position: { x: 5, y: 5 } });
    expect(await p.page.getByTestId('settings').count()).toBe(0);
    await p.page.getByTestId('gear').click();
    await p.page.getByRole('button', { name: 'Close settings' }).click();
    expect(await p.page.getByTestId('settings').count()).toBe(0);
    await p.page.close();
  });

  it('settings say when this desktop tells no idle time, and only then', async () => {
    const p = await openPage(env, stateWith((s) => (s.idleDetectionAvailable = false)));
    await p.page.getByTestId('gear').click();
    const note = p.page.getByTestId('idle-unavailable');
    await note.waitFor();
    expect(await note.textContent()).toContain('Idle detection is unavailable on this desktop');
    await p.push(stateWith());
    await note.waitFor({ state: 'detached' });
    await p.page.close();
  });

  it('settings switches send toggles, so two quick presses before the next push are two switches', async () => {
    const p = await openPage(env, stateWith((s) => (s.soundEnabled = false)));
    await p.page.getByTestId('gear').click();
    const sound = p.page.getByRole('switch', { name: 'Play a chime on start & stop' });
    expect(await sound.getAttribute('aria-checked')).toBe('false');
    await sound.click();
    await sound.click();
    await p.page.getByRole('switch', { name: 'Show earnings' }).dblclick();
    expect(await p.actions()).toEqual([['toggleSoundEnabled'], ['toggleSoundEnabled'], ['toggleShowEarnings'], ['toggleShowEarnings']]);
    // The switch shows what the native side pushes, not a guess of its own.
    expect(await sound.getAttribute('aria-checked')).toBe('false');
    await p.push(stateWith((s) => (s.soundEnabled = true)));
    expect(await sound.getAttribute('aria-checked')).toBe('true');
    await p.page.close();
  });

  it('a mode change recolours an open card at once', async () => {
    const p = await openPage(env, stateWith((s) => ((s.panel!.idleDetected = true), (s.panel!.idleMinutes = 61))));
    await p.push(stateWith((s) => ((s.mode = 'dark'), (s.panel!.idleDetected = true), (s.panel!.idleMinutes = 61))));
    const bg = (await styleOf(p.page, '[data-testid=idle-prompt] [data-role=card]', 'background-color'))['background-color'];
    expect(sameColor(bg!, '#302738')).toBe(true);
    await p.page.close();
  });
});
