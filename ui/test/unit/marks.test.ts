import { describe, expect, it } from 'vitest';
import opentype from 'opentype.js';
import { STROKED } from '../../marks/designs';
import { UNITS_PER_EM, glyphContours, marksFont } from '../../marks/font';
import { flatten, parsePath, type Contour, type Point, type Segment } from '../../marks/outline';
import { MARKS, type MarkName } from '../../src/marks';

/** Nonzero winding of `p` about the contours (each flattened finely). */
function winding(contours: Contour[], p: Point): number {
  let w = 0;
  for (const c of contours) {
    const points = flatten(c, 32);
    for (let i = 1; i < points.length; i++) {
      const a = points[i - 1] as Point;
      const b = points[i] as Point;
      const side = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
      if (a.y <= p.y && b.y > p.y && side > 0) w++;
      else if (a.y > p.y && b.y <= p.y && side < 0) w--;
    }
  }
  return w;
}

/** Distance from `p` to a segment of a path. */
function distance(s: Segment, p: Point): number {
  if (s.kind === 'line') {
    const dx = s.to.x - s.from.x;
    const dy = s.to.y - s.from.y;
    const t = Math.max(0, Math.min(1, ((p.x - s.from.x) * dx + (p.y - s.from.y) * dy) / (dx * dx + dy * dy || 1)));
    return Math.hypot(p.x - s.from.x - t * dx, p.y - s.from.y - t * dy);
  }
  const a = Math.atan2(p.y - s.c.y, p.x - s.c.x);
  const lo = Math.min(s.a0, s.a0 + s.sweep);
  const within = Math.abs(s.sweep) >= 2 * Math.PI || [-1, 0, 1].some((k) => {
    const b = a + 2 * Math.PI * k;
    return b >= lo && b <= lo + Math.abs(s.sweep);
  });
  if (within) return Math.abs(Math.hypot(p.x - s.c.x, p.y - s.c.y) - s.r);
  const end = (t: number) => Math.hypot(p.x - s.c.x - s.r * Math.cos(t), p.y - s.c.y - s.r * Math.sin(t));
  return Math.min(end(s.a0), end(s.a0 + s.sweep));
}

const ring = (r: number): Segment => ({ kind: 'arc', c: { x: 12, y: 12 }, r, a0: 0, sweep: 2 * Math.PI });
const sunRays = Array.from({ length: 8 }, (_, i) => {
  const a = (i * Math.PI) / 4;
  return `M${12 + 8 * Math.cos(a)} ${12 + 8 * Math.sin(a)}L${12 + 10 * Math.cos(a)} ${12 + 10 * Math.sin(a)}`;
}).join('');

/** The stroked marks as paths and widths: what an SVG renderer would draw. */
const strokes: Array<[MarkName, Segment[], number]> = [
  ['sun', [ring(4), ...parsePath(sunRays)], 2],
  ['clock', [ring(10), ...parsePath('M12 6L12 12L15 15')], 2],
  ['gear', [ring(3), ...parsePath(STROKED.gear?.d ?? '')], 2],
  ...(['moon', 'cross15', 'cross16', 'plus', 'check'] as const).map(
    (name): [MarkName, Segment[], number] => [name, parsePath(STROKED[name]?.d ?? ''), STROKED[name]?.width ?? 0],
  ),
];

/** Grid points of the mark in its own coordinates and in font units. */
function* samples(name: MarkName) {
  const [w, h] = MARKS[name].box;
  const scale = UNITS_PER_EM / h;
  for (let y = 0.05; y < h; y += h / 97) {
    for (let x = 0.05; x < w; x += w / 97) yield { p: { x, y }, font: { x: x * scale, y: (h - y) * scale } };
  }
}

describe('marks', () => {
  // Some ten thousand points against every segment: seconds on a loaded machine.
  it.each(strokes)('%s covers exactly the points within half a line width of its path', (name, segments, width) => {
    const contours = glyphContours(name);
    let checked = 0;
    for (const { p, font } of samples(name)) {
      const d = Math.min(...segments.map((s) => distance(s, p)));
      if (Math.abs(d - width / 2) < 0.03) continue; // on the edge: antialiasing decides
      expect(winding(contours, font) !== 0, `${name} at ${p.x.toFixed(2)},${p.y.toFixed(2)}`).toBe(d < width / 2);
      checked++;
    }
    expect(checked).toBeGreaterThan(9000);
  }, 30_000);

  it.each<[MarkName, (p: Point) => boolean | null]>([
    // null: too near the edge to say.
    ['play', (p) => (p.x < 2.05 && p.x > 1.95 ? null : p.x >= 2 && Math.abs(p.y - 7) <= ((10.5 - p.x) / 8.5) * 5.5)],
    ['pause', (p) => {
      // Distance outside each bar's rounded outline (radius 0.5 about its inner rectangle).
      const outside = (x: number) =>
        Math.hypot(Math.max(0, x + 0.5 - p.x, p.x - x - 2.5), Math.max(0, 2.5 - p.y, p.y - 11.5)) - 0.5;
      const d = Math.min(outside(2), outside(7));
      return Math.abs(d) < 0.03 ? null : d < 0;
    }],
    ['logoFigure', (p) => {
      if (Math.hypot(p.x - 50, p.y - 50) < 8) return true;
      return [...Array(8).keys()].some((i) => {
        const a = (-i * Math.PI) / 4;
        const x = (p.x - 50) * Math.cos(a) - (p.y - 50) * Math.sin(a);
        const y = (p.x - 50) * Math.sin(a) + (p.y - 50) * Math.cos(a) + 20;
        return (x / 7.5) ** 2 + (y / 13) ** 2 < 0.97;
      }) || ([...Array(8).keys()].every((i) => {
        const a = (-i * Math.PI) / 4;
        const x = (p.x - 50) * Math.cos(a) - (p.y - 50) * Math.sin(a);
        const y = (p.x - 50) * Math.sin(a) + (p.y - 50) * Math.cos(a) + 20;
        return (x / 7.5) ** 2 + (y / 13) ** 2 > 1.03;
      }) && Math.hypot(p.x - 50, p.y - 50) > 8.1 ? false : null);
    }],
  ])('%s fills its shape', (name, inside) => {
    const contours = glyphContours(name);
    for (const { p, font } of samples(name)) {
      const want = inside(p);
      if (want !== null) expect(winding(contours, font) !== 0, `${name} at ${p.x.toFixed(2)},${p.y.toFixed(2)}`).toBe(want);
    }
  });

  it('builds a font with every mark on its character, as tall as the em and as wide as its grid', () => {
    const bytes = marksFont();
    const font = opentype.parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer);
    expect(font.unitsPerEm).toBe(UNITS_PER_EM);
    for (const [name, { char, box }] of Object.entries(MARKS)) {
      const glyph = font.charToGlyph(String.fromCharCode(char));
      expect(glyph.name).toBe(name);
      expect(glyph.advanceWidth).toBe(Math.round((box[0] / box[1]) * UNITS_PER_EM));
      const b = glyph.getBoundingBox();
      expect(b.y1).toBeGreaterThanOrEqual(0);
      expect(b.y2).toBeLessThanOrEqual(UNITS_PER_EM);
      expect(b.x2).toBeGreaterThan(b.x1);
    }
  });

  it('refuses path data it cannot draw', () => {
    expect(() => parsePath('M1 1Q2 2 3 3')).toThrow('unsupported');
    expect(() => parsePath('M1 1L2')).toThrow('ends early');
    expect(() => parsePath('M1 1A2 3 0 0 1 4 4')).toThrow('circular');
  });
});
