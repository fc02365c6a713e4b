/**
 * The marks' outlines as drawn on their grids (SVG coordinates, y down; the
 * grids' sizes are in src/marks.ts). Strokes have round ends and joins.
 */
import type { MarkName } from '../src/marks.ts';
import {
  circle,
  ellipse,
  fillPath,
  parsePath,
  roundedRect,
  strokeCircle,
  strokePath,
  type Contour,
} from './outline.ts';

const c12 = { x: 12, y: 12 };

function sun(): Contour[] {
  const rays = Array.from({ length: 8 }, (_, i) => {
    const a = (i * Math.PI) / 4;
    return `M${12 + 8 * Math.cos(a)} ${12 + 8 * Math.sin(a)}L${12 + 10 * Math.cos(a)} ${12 + 10 * Math.sin(a)}`;
  });
  return [...strokeCircle(c12, 4, 1), ...strokePath(parsePath(rays.join('')), 2)];
}

const GEAR =
  'M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z';

/** The path data of the stroked marks, for drawing them as SVG too (the tests compare). */
export const STROKED: Partial<Record<MarkName, { width: number; d: string }>> = {
  moon: { width: 2, d: 'M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z' },
  gear: { width: 2, d: GEAR },
  cross15: { width: 1.5, d: 'M3 3L11 11M11 3L3 11' },
  cross16: { width: 1.6, d: 'M3 3L11 11M11 3L3 11' },
  plus: { width: 1.5, d: 'M7 3L7 11M3 7L11 7' },
  check: { width: 1.5, d: 'M1.5 4L3 5.5L6.5 2' },
};

function stroked(name: MarkName, extra: Contour[] = []): Contour[] {
  const s = STROKED[name];
  if (!s) throw new Error(`no stroke for ${name}`);
  return [...extra, ...strokePath(parsePath(s.d), s.width)];
}

export const DESIGNS: Record<MarkName, Contour[]> = {
  sun: sun(),
  moon: stroked('moon'),
  gear: stroked('gear', strokeCircle(c12, 3, 1)),
  cross15: stroked('cross15'),
  cross16: stroked('cross16'),
  plus: stroked('plus'),
  clock: [...strokeCircle(c12, 10, 1), ...strokePath(parsePath('M12 6L12 12L15 15'), 2)],
  // The logo: a badge, and a figure of eight petals and a hub painted over it.
  logoBadge: [roundedRect(4, 4, 92, 92, 24)],
  logoFigure: [
    ...Array.from({ length: 8 }, (_, i) => ellipse({ x: 50, y: 30 }, 7.5, 13, (i * Math.PI) / 4, { x: 50, y: 50 })),
    circle({ x: 50, y: 50 }, 8),
  ],
  play: [fillPath(parsePath('M2 1.5L10.5 7L2 12.5Z'))],
  pause: [roundedRect(2, 2, 3, 10, 0.5), roundedRect(7, 2, 3, 10, 0.5)],
  check: stroked('check'),
  start: [fillPath(parsePath('M1 1L9 6L1 11Z'))],
};
