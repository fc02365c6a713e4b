import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { sampleState } from '../../src/sample-state';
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
});
