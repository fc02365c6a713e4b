import { describe, expect, it } from 'vitest';
import {
  awayText,
  barShare,
  commitEditorText,
  commitThreshold,
  dayHoursFigure,
  dueDateError,
  durationParts,
  normaliseDuration,
  noticeButtons,
  routePlay,
  totalsFontSize,
} from '../../src/logic';
import type { EntryRowModel } from '../../src/protocol';
import { DEFAULT_PROJECT_COLOR, darkTheme, lightTheme, resolveProjectColor, SWATCH_PALETTE } from '../../src/theme';

describe('day hours figure', () => {
  it.each([
    [0, '—'],
    [-1, '—'],
    [Number.NaN, '—'],
    [1.5, '1:30'],
    [1 + 59 / 60 + 40 / 3600, '2:00'],
    [20 / 3600, '0:00'],
    [10.25, '10:15'],
  ])('%s h reads %s', (hours, text) => expect(dayHoursFigure(hours)).toBe(text));
});

describe('bar share', () => {
  it.each([
    [10, 10, 100],
    [2, 10, 20],
    [2, 8, 25],
    [12, 8, 100],
    [3, 0, 0],
    [3, -1, 0],
    [0, 8, 0],
  ])('%s h of %s h fills %s %%', (hours, max, share) => expect(barShare(hours, max)).toBe(share));
});

describe('totals figure size', () => {
  it.each([
    ['45m', '$0.00', true, 20],
    ['12h 30m', '$1,234.56', true, 16],
    ['40h 0m', '$123,456.78', true, 14],
    ['40h 0m', '$123,456.78', false, 18],
    ['1h 0m', '$0.00', true, 20],
    ['100h 59m', '$0.00', true, 16],
    ['1000h 59m', '$0.00', false, 14],
  ])('%s with %s (earnings %s) → %s px', (hours, money, show, size) => expect(totalsFontSize(hours, money, show)).toBe(size));
});

describe('play routing', () => {
  const row = (id: string, isActive: boolean): EntryRowModel => ({
    id,
    projectName: id,
    clientName: '',
    durationLabel: '0m',
    durationSeconds: 0,
    earnings: '$0.00',
    isActive,
    isLast: false,
  });
  const entries = [row('run', true), row('stopped', false)];
  it.each([
    ['run', true, 'play'],
    ['run', false, 'play'],
    ['stopped', true, 'play'],
    ['stopped', false, 'ask'],
    ['unknown', false, 'ask'],
  ] as const)('%s, viewing today %s → %s', (id, today, route) => expect(routePlay(entries, id, today)).toBe(route));
});

describe('duration editor commit', () => {
  it.each([
    ['1:75', 1, 59],
    ['2', 2, 0],
    [':30', 0, 30],
    ['-1:30', 0, 30],
    ['1:30:45', 1, 30],
    ['', 0, 0],
    ['abc', 0, 0],
    ['  3:05  ', 3, 5],
    ['1.5', 1, 0],
    ['2h', 2, 0],
    ['1:-5', 1, 0],
    ['250:00', 250, 0],
  ])('%j commits (%s, %s)', (text, hours, minutes) => expect(commitEditorText(text)).toEqual({ hours, minutes }));
});

describe('add-form duration', () => {
  it.each([
    ['90', '1:30'],
    ['5', '0:05'],
    ['1:7', '1:07'],
    ['2:75', '2:59'],
    ['1.5', '0:01'],
    ['abc', '0:00'],
    ['', '0:00'],
    ['-45', '0:00'],
    ['-2:-5', '0:00'],
    [':45', '0:45'],
  ])('%j normalises to %s', (text, normal) => expect(normaliseDuration(text)).toBe(normal));

  it.each([
    ['1:30', 1, 30],
    ['0:00', 0, 0],
    ['2:59', 2, 59],
  ])('%s adds (%s, %s)', (text, hours, minutes) => expect(durationParts(text)).toEqual({ hours, minutes }));
});

describe('threshold commit', () => {
  it.each([
    ['45', 45, '45'],
    ['0', null, '10'],
    ['121', null, '10'],
    ['2.5', 2, '2'],
    ['', null, '10'],
    ['abc', null, '10'],
    ['120', 120, '120'],
    ['1', 1, '1'],
    ['-5', null, '10'],
  ])('%j with 10 stored stores %s and shows %s', (text, store, shown) => expect(commitThreshold(text, 10)).toEqual({ store, text: shown }));
});

describe('away text', () => {
  it.each([
    [1, '1 minute'],
    [0, '0 minutes'],
    [45, '45 minutes'],
    [59, '59 minutes'],
    [60, '1h 0m'],
    [61, '1h 1m'],
    [75, '1h 15m'],
    [120, '2h 0m'],
  ])('%s min reads %s', (m, text) => expect(awayText(m)).toBe(text));
});

describe('project colours', () => {
  it.each([
    [undefined, DEFAULT_PROJECT_COLOR],
    [null, DEFAULT_PROJECT_COLOR],
    ['', DEFAULT_PROJECT_COLOR],
    ['bg-unknown', DEFAULT_PROJECT_COLOR],
    ['bg-sage-500', '#735b85'],
    ['bg-sage-600', '#675078'],
    ['bg-warning', '#D4940B'],
    ['#abc', '#abc'],
    ['#10b981', '#10b981'],
    ['#10B98180', '#10B98180'],
    ['#abcd', '#abcd'],
    ['toString', DEFAULT_PROJECT_COLOR],
    // A stored value reaches CSS only as a colour: anything else draws the default.
    ['#not-a-colour', DEFAULT_PROJECT_COLOR],
    ['#12345', DEFAULT_PROJECT_COLOR],
    ['#abc; background: url(https://x.test/a.png)', DEFAULT_PROJECT_COLOR],
    ['url(https://x.test/a.png)', DEFAULT_PROJECT_COLOR],
    ['red; position: fixed', DEFAULT_PROJECT_COLOR],
    [' #abc', DEFAULT_PROJECT_COLOR],
    ['#abc\n', DEFAULT_PROJECT_COLOR],
  ])('%j draws %s', (stored, drawn) => expect(resolveProjectColor(stored)).toBe(drawn));

  it('offers the eight map colours as swatches, in order', () => {
    expect(SWATCH_PALETTE).toEqual(['#675078', '#735b85', '#957aa6', '#c4b1cf', '#453c4d', '#5f5566', '#D4940B', '#d0c5d6']);
  });
});

describe('themes', () => {
  it('both themes carry the same 37 slots', () => {
    expect(Object.keys(darkTheme)).toHaveLength(37);
    expect(Object.keys(lightTheme)).toEqual(Object.keys(darkTheme));
  });

  it('dark mode uses one citron for every accent; light mode separates accent from strong accent', () => {
    const citron = new Set([darkTheme.accent, darkTheme.accentStrong, darkTheme.accentText, darkTheme.inputFocusBorder, darkTheme.dayLabelToday]);
    expect([...citron]).toEqual(['#dfea86']);
    expect(lightTheme.accent).toBe('#675078');
    expect(lightTheme.accentStrong).toBe('#584267');
    expect(lightTheme.accentText).toBe('#584267');
  });
});

describe('due date check', () => {
  const fourDigits = 'The due date needs a year of four digits (at most 9999).';
  const invalid = 'The due date is not a valid date.';
  it.each([
    ['', false, null],
    ['2027-01-15', false, null],
    ['9999-12-31', false, null],
    ['2028-02-29', false, null],
    ['2000-02-29', false, null],
    ['10000-01-01', false, fourDigits],
    ['275760-09-13', false, fourDigits],
    ['2027-02-29', false, invalid],
    ['1900-02-29', false, invalid],
    ['2027-04-31', false, invalid],
    ['2027-13-01', false, invalid],
    ['0000-01-01', false, invalid],
    ['2027-1-5', false, invalid],
    ['next week', false, invalid],
    ['', true, 'Finish the due date (day, month and year) or clear it.'],
  ])('%j (incomplete: %s) → %j', (value, incomplete, error) => expect(dueDateError(value, incomplete)).toBe(error));
});

describe('notice buttons', () => {
  it.each([
    ['a change that can be sent again', { text: 'x', kind: 'error', canRetry: true }, ['onRetry', 'onDismissNotice']],
    ['a change that cannot', { text: 'x', kind: 'error', canRetry: false }, ['onDismissNotice']],
    ['the service out of reach', { text: 'x', kind: 'offline', canRetry: false }, ['onDismissNotice']],
  ] as const)('%s', (_name, notice, actions) => {
    expect(noticeButtons(notice).map((b) => b.action)).toEqual(actions);
  });
});
