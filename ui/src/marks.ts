/**
 * The panel's small marks (icons, the play and pause glyphs, the logo) are
 * glyphs of one font made when the page is built (marks/): drawn as text,
 * they cost the web view far less than inline SVG, which alone took about
 * 2 MiB of its memory. Each name maps to its character.
 */
export const MARKS_FAMILY = 'Tallyden Marks';

/** Each mark's character, and the width and height of the grid it is drawn on. */
export const MARKS = {
  sun: { char: 0xe000, box: [24, 24] },
  moon: { char: 0xe001, box: [24, 24] },
  gear: { char: 0xe002, box: [24, 24] },
  cross15: { char: 0xe003, box: [14, 14] },
  cross16: { char: 0xe004, box: [14, 14] },
  plus: { char: 0xe005, box: [14, 14] },
  clock: { char: 0xe006, box: [24, 24] },
  logoBadge: { char: 0xe007, box: [100, 100] },
  logoFigure: { char: 0xe008, box: [100, 100] },
  play: { char: 0xe009, box: [12, 14] },
  pause: { char: 0xe00a, box: [12, 14] },
  check: { char: 0xe00b, box: [8, 8] },
  start: { char: 0xe00c, box: [10, 12] },
} as const satisfies Record<string, { char: number; box: readonly [number, number] }>;

export type MarkName = keyof typeof MARKS;
