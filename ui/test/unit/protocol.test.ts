import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { sampleState, sampleTicks } from '../../src/sample-state';
import { viewStateErrors } from '../../src/validate';

const here = dirname(fileURLToPath(import.meta.url));
// The native side writes the view state it would push for its own sample account here.
const nativeSample = join(here, '..', '..', '..', 'tests', 'protocol', 'sample-state.json');

describe('view state contract', () => {
  it('the page sample is a valid view state', () => {
    expect(viewStateErrors(sampleState)).toEqual([]);
    const withNotice = structuredClone(sampleState) as any;
    withNotice.panel.notice = { text: "Couldn't pause the timer", kind: 'error', canRetry: true };
    expect(viewStateErrors(withNotice)).toEqual([]);
    expect(viewStateErrors(JSON.parse(JSON.stringify(sampleState)))).toEqual([]);
  });

  it.skipIf(!existsSync(nativeSample))("the native side's sample agrees with the page's types", () => {
    expect(viewStateErrors(JSON.parse(readFileSync(nativeSample, 'utf8')))).toEqual([]);
  });

  it.each([
    ['an unknown screen', (s: any) => (s.screen = 'settings'), 'state.screen: expected one of loading, signIn, panel'],
    ['a missing preference', (s: any) => delete s.showEarnings, 'state.showEarnings: missing'],
    ['idle availability missing', (s: any) => delete s.idleDetectionAvailable, 'state.idleDetectionAvailable: missing'],
    ['a threshold out of range', (s: any) => (s.thresholdMinutes = 0), 'state.thresholdMinutes: expected a whole number 1…120'],
    ['six days', (s: any) => s.panel.days.pop(), 'state.panel.days: expected 7 elements, got 6'],
    ['a renamed key', (s: any) => ((s.panel.weekTotal = s.panel.weekTotalLabel), delete s.panel.weekTotalLabel), 'state.panel.weekTotal: unknown key'],
    ['a text figure', (s: any) => (s.panel.entries[0].durationSeconds = '90'), 'state.panel.entries[0].durationSeconds: expected a whole number 0…9007199254740991'],
    ['a panel screen without panel', (s: any) => (s.panel = null), 'state.panel: required while screen is "panel"'],
    ['a notice of an unknown kind', (s: any) => (s.panel.notice = { text: 'x', kind: 'warning', canRetry: false }), 'state.panel.notice.kind: expected one of error, offline'],
    ['a notice without its retry flag', (s: any) => (s.panel.notice = { text: 'x', kind: 'error' }), 'state.panel.notice.canRetry: missing'],
  ])('reports %s', (_name, change, error) => {
    const s = structuredClone(sampleState);
    change(s);
    expect(viewStateErrors(s)).toContain(error);
  });

  describe('the running timer\'s seconds', () => {
    const withTicks = (change: (t: any, s: any) => void = () => undefined) => {
      const s = structuredClone(sampleState) as any;
      s.panel.ticks = sampleTicks(Date.UTC(2026, 11, 9, 14), 60);
      change(s.panel.ticks, s);
      return s;
    };
    const noRow = (t: any) => ((t.entryId = null), (t.entrySeconds = 0), (t.durationLabel = []), (t.earnings = []));

    it.each([
      ['a minute of them', () => undefined],
      ['none while no timer runs', (_t: any, s: any) => (s.panel.ticks = null)],
      ['no running row among the entries', noRow],
      ['one second', (t: any) => Object.keys(t).forEach((k) => Array.isArray(t[k]) && t[k].splice(1))],
      ['two minutes', (t: any) => Object.keys(t).forEach((k) => Array.isArray(t[k]) && t[k].push(...t[k]))],
    ])('accepts %s', (_name, change) => {
      const s = withTicks(change);
      expect(viewStateErrors(s)).toEqual([]);
      expect(viewStateErrors(JSON.parse(JSON.stringify(s)))).toEqual([]);
    });

    it.each([
      ['ticks missing', (_t: any, s: any) => delete s.panel.ticks, 'state.panel.ticks: missing'],
      ['a start as text', (t: any) => (t.start = '1765288800000'), 'state.panel.ticks.start: expected a finite number'],
      ['fractional seconds', (t: any) => (t.entrySeconds = 4335.5), 'state.panel.ticks.entrySeconds: expected a whole number 0…9007199254740991'],
      ['negative seconds', (t: any) => (t.entrySeconds = -1), 'state.panel.ticks.entrySeconds: expected a whole number 0…9007199254740991'],
      ['a list one short', (t: any) => t.weekEarnings.pop(), 'state.panel.ticks.weekEarnings: expected 60 texts, got 59'],
      ['empty lists', (t: any) => Object.keys(t).forEach((k) => Array.isArray(t[k]) && (t[k] = [])), 'state.panel.ticks.todayHoursLabel: expected 1…120 texts, got 0'],
      ['more than two minutes', (t: any) => Object.keys(t).forEach((k) => Array.isArray(t[k]) && t[k].push(...t[k], 'x')), 'state.panel.ticks.todayHoursLabel: expected 1…120 texts, got 121'],
      ['a running row without its texts', (t: any) => (t.earnings = []), 'state.panel.ticks.earnings: expected 60 texts, got 0'],
      ['a figure instead of a text', (t: any) => (t.todayEarnings[3] = 229.85), 'state.panel.ticks.todayEarnings[3]: expected text'],
      ['a row id as a number', (t: any) => (t.entryId = 101), 'state.panel.ticks.entryId: expected text'],
    ])('refuses %s', (_name, change, error) => {
      expect(viewStateErrors(withTicks(change))).toContain(error);
    });
  });
});
