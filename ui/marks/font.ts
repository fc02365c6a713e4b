/**
 * Builds the marks' font: one glyph per mark, as tall as the em, its width
 * in proportion to its grid, sitting on the baseline (no descent), so that a
 * mark set at N px fills an N px tall box exactly.
 */
import opentype from 'opentype.js';
import { MARKS, MARKS_FAMILY, type MarkName } from '../src/marks.ts';
import { DESIGNS } from './designs.ts';
import { oriented, type Contour, type Point } from './outline.ts';

export const UNITS_PER_EM = 2048;

/** The glyph's contours in font units (y up), solid parts one way round and holes the other. */
export function glyphContours(name: MarkName): Contour[] {
  const height = MARKS[name].box[1];
  const scale = UNITS_PER_EM / height;
  const map = (p: Point): Point => ({ x: Math.round(p.x * scale), y: Math.round((height - p.y) * scale) });
  return DESIGNS[name].map((c) =>
    oriented({ start: map(c.start), curves: c.curves.map((q) => q.map(map) as [Point, Point, Point]), hole: c.hole }),
  );
}

export function marksFont(): Uint8Array {
  const glyphs = [new opentype.Glyph({ name: '.notdef', advanceWidth: UNITS_PER_EM, path: new opentype.Path() })];
  for (const name of Object.keys(MARKS) as MarkName[]) {
    const path = new opentype.Path();
    for (const c of glyphContours(name)) {
      path.moveTo(c.start.x, c.start.y);
      for (const [c1, c2, e] of c.curves) path.curveTo(c1.x, c1.y, c2.x, c2.y, e.x, e.y);
      path.close();
    }
    const [w, h] = MARKS[name].box;
    glyphs.push(new opentype.Glyph({ name, unicode: MARKS[name].char, advanceWidth: Math.round((w / h) * UNITS_PER_EM), path }));
  }
  const font = new opentype.Font({
    familyName: MARKS_FAMILY,
    styleName: 'Regular',
    unitsPerEm: UNITS_PER_EM,
    ascender: UNITS_PER_EM,
    descender: 0,
    glyphs,
  });
  return new Uint8Array(font.toArrayBuffer());
}
