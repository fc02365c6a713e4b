/**
 * Turns the panel's marks, drawn as on an SVG canvas (y down), into the
 * filled outlines a font holds. A stroke with round ends and joins is the set
 * of points within half the line width of its path: the union of one band
 * per segment (a capsule along a line, a bent capsule along an arc), which a
 * nonzero fill draws without boolean operations. Arcs become cubic Béziers.
 *
 *     const pieces = strokePath(parsePath('M3 3L11 11'), 1.5);
 */

export interface Point {
  x: number;
  y: number;
}

/**
 * A closed contour: a start point and cubic Béziers, each ending where the
 * next starts. A hole runs the other way round from the solid parts.
 */
export interface Contour {
  start: Point;
  curves: Array<[Point, Point, Point]>;
  hole?: boolean;
}

/** A piece of a path: a line, or a circular arc about `c` from angle `a0` through `sweep` radians. */
export type Segment =
  | { kind: 'line'; from: Point; to: Point }
  | { kind: 'arc'; c: Point; r: number; a0: number; sweep: number };

const at = (c: Point, r: number, a: number): Point => ({ x: c.x + r * Math.cos(a), y: c.y + r * Math.sin(a) });

/** Cubics for the arc about `c` of radius `r` from `a0` through `sweep`, a quarter turn at most each. */
function arcCurves(c: Point, r: number, a0: number, sweep: number): Array<[Point, Point, Point]> {
  const n = Math.max(1, Math.ceil(Math.abs(sweep) / (Math.PI / 2) - 1e-9));
  const step = sweep / n;
  const k = (4 / 3) * Math.tan(step / 4);
  const out: Array<[Point, Point, Point]> = [];
  for (let i = 0; i < n; i++) {
    const a = a0 + i * step;
    const b = a + step;
    const p0 = at(c, r, a);
    const p3 = at(c, r, b);
    out.push([
      { x: p0.x - k * r * Math.sin(a), y: p0.y + k * r * Math.cos(a) },
      { x: p3.x + k * r * Math.sin(b), y: p3.y - k * r * Math.cos(b) },
      p3,
    ]);
  }
  return out;
}

const line = (from: Point, to: Point): [Point, Point, Point] => [
  { x: from.x + (to.x - from.x) / 3, y: from.y + (to.y - from.y) / 3 },
  { x: from.x + (2 * (to.x - from.x)) / 3, y: from.y + (2 * (to.y - from.y)) / 3 },
  to,
];

/** The band of half-width `h` around one segment, with round ends. */
export function strokeSegment(s: Segment, h: number): Contour | null {
  if (s.kind === 'line') {
    const dx = s.to.x - s.from.x;
    const dy = s.to.y - s.from.y;
    const length = Math.hypot(dx, dy);
    if (length < 1e-9) return null;
    const a = Math.atan2(dy, dx);
    const start = at(s.from, h, a - Math.PI / 2);
    return {
      start,
      curves: [
        line(start, at(s.to, h, a - Math.PI / 2)),
        ...arcCurves(s.to, h, a - Math.PI / 2, Math.PI),
        line(at(s.to, h, a + Math.PI / 2), at(s.from, h, a + Math.PI / 2)),
        ...arcCurves(s.from, h, a + Math.PI / 2, Math.PI),
      ],
    };
  }
  if (s.r < h) throw new Error(`an arc of radius ${s.r} is tighter than half its line width ${h}`);
  const a1 = s.a0 + s.sweep;
  const turn = Math.sign(s.sweep) * Math.PI;
  const start = at(s.c, s.r + h, s.a0);
  return {
    start,
    curves: [
      ...arcCurves(s.c, s.r + h, s.a0, s.sweep),
      ...arcCurves(at(s.c, s.r, a1), h, a1, turn),
      ...arcCurves(s.c, s.r - h, a1, -s.sweep),
      ...arcCurves(at(s.c, s.r, s.a0), h, s.a0 - turn, turn),
    ],
  };
}

/** A full circle as a contour; `hole` runs it the other way round. */
export function circle(c: Point, r: number, hole = false): Contour {
  return { start: at(c, r, 0), curves: arcCurves(c, r, 0, 2 * Math.PI), hole };
}

/** The stroke of a whole circle: a ring. */
export function strokeCircle(c: Point, r: number, h: number): Contour[] {
  return [circle(c, r + h), circle(c, r - h, true)];
}

/** The stroke of a path: one band per segment. */
export function strokePath(segments: Segment[], width: number): Contour[] {
  return segments.map((s) => strokeSegment(s, width / 2)).filter((c): c is Contour => c !== null);
}

/** A filled outline from a path of lines and arcs, taken as one closed contour. */
export function fillPath(segments: Segment[]): Contour {
  const first = segments[0];
  if (!first) throw new Error('an empty outline');
  const start = first.kind === 'line' ? first.from : at(first.c, first.r, first.a0);
  const curves: Array<[Point, Point, Point]> = [];
  let pen = start;
  for (const s of segments) {
    if (s.kind === 'line') {
      curves.push(line(pen, s.to));
      pen = s.to;
    } else {
      curves.push(...arcCurves(s.c, s.r, s.a0, s.sweep));
      pen = at(s.c, s.r, s.a0 + s.sweep);
    }
  }
  if (Math.hypot(pen.x - start.x, pen.y - start.y) > 1e-9) curves.push(line(pen, start));
  return { start, curves };
}

/** A filled rectangle with rounded corners of radius `r`. */
export function roundedRect(x: number, y: number, w: number, h: number, r: number): Contour {
  const q = Math.PI / 2;
  return fillPath([
    { kind: 'line', from: { x: x + r, y }, to: { x: x + w - r, y } },
    { kind: 'arc', c: { x: x + w - r, y: y + r }, r, a0: -q, sweep: q },
    { kind: 'line', from: { x: x + w, y: y + r }, to: { x: x + w, y: y + h - r } },
    { kind: 'arc', c: { x: x + w - r, y: y + h - r }, r, a0: 0, sweep: q },
    { kind: 'line', from: { x: x + w - r, y: y + h }, to: { x: x + r, y: y + h } },
    { kind: 'arc', c: { x: x + r, y: y + h - r }, r, a0: q, sweep: q },
    { kind: 'line', from: { x, y: y + h - r }, to: { x, y: y + r } },
    { kind: 'arc', c: { x: x + r, y: y + r }, r, a0: 2 * q, sweep: q },
  ]);
}

/** A filled ellipse about `c`, turned by `turn` radians about `pivot`. */
export function ellipse(c: Point, rx: number, ry: number, turn: number, pivot: Point): Contour {
  const round = circle({ x: 0, y: 0 }, 1);
  const map = (p: Point): Point => {
    const x = c.x + p.x * rx - pivot.x;
    const y = c.y + p.y * ry - pivot.y;
    return {
      x: pivot.x + x * Math.cos(turn) - y * Math.sin(turn),
      y: pivot.y + x * Math.sin(turn) + y * Math.cos(turn),
    };
  };
  return { start: map(round.start), curves: round.curves.map((c3) => c3.map(map) as [Point, Point, Point]) };
}

/**
 * The segments of SVG path data made of moves, lines and circular arcs
 * (M L H V A Z, absolute and relative). Several subpaths come out as one
 * list; for strokes that is all a band per segment needs.
 */
export function parsePath(d: string): Segment[] {
  const pattern = /-?(?:\d+\.?\d*|\.\d+)(?:e-?\d+)?|[A-Za-z]/g;
  const tokens = d.match(pattern) ?? [];
  if (/[^\s,]/.test(d.replace(pattern, ''))) throw new Error(`unreadable path data: ${d}`);
  const out: Segment[] = [];
  let i = 0;
  let command = '';
  let pen: Point = { x: 0, y: 0 };
  let subpathStart: Point = pen;
  const num = () => {
    const t = tokens[i++];
    if (t === undefined || /[A-Za-z]/.test(t)) throw new Error(`path data ends early: ${d}`);
    return Number(t);
  };
  const lineTo = (to: Point) => {
    out.push({ kind: 'line', from: pen, to });
    pen = to;
  };
  while (i < tokens.length) {
    const t = tokens[i] as string;
    if (/[A-Za-z]/.test(t)) {
      command = t;
      i++;
    } else if (command === '' || command === 'Z' || command === 'z') {
      throw new Error(`a number without a command in: ${d}`);
    }
    const rel = command === command.toLowerCase();
    const base = rel ? pen : { x: 0, y: 0 };
    switch (command.toUpperCase()) {
      case 'M': {
        const x = num();
        const y = num();
        pen = { x: base.x + x, y: base.y + y };
        subpathStart = pen;
        command = rel ? 'l' : 'L'; // further pairs are lines
        break;
      }
      case 'L': {
        const x = num();
        const y = num();
        lineTo({ x: base.x + x, y: base.y + y });
        break;
      }
      case 'H':
        lineTo({ x: (rel ? pen.x : 0) + num(), y: pen.y });
        break;
      case 'V':
        lineTo({ x: pen.x, y: (rel ? pen.y : 0) + num() });
        break;
      case 'A': {
        const rx = num();
        const ry = num();
        num(); // rotation: meaningless for a circle
        const large = num() !== 0;
        const sweepFlag = num() !== 0;
        const x = num();
        const y = num();
        if (Math.abs(rx - ry) > 1e-9) throw new Error('only circular arcs are supported');
        const to = { x: base.x + x, y: base.y + y };
        out.push(arcSegment(pen, to, rx, large, sweepFlag));
        pen = to;
        break;
      }
      case 'Z':
        if (Math.hypot(pen.x - subpathStart.x, pen.y - subpathStart.y) > 1e-9) lineTo(subpathStart);
        pen = subpathStart;
        break;
      default:
        throw new Error(`unsupported path command ${command}`);
    }
  }
  return out;
}

/** The centre form of an SVG arc from `p` to `q` (the SVG rules, for a circle). */
function arcSegment(p: Point, q: Point, radius: number, large: boolean, sweepFlag: boolean): Segment {
  const hx = (p.x - q.x) / 2;
  const hy = (p.y - q.y) / 2;
  const r = Math.max(radius, Math.hypot(hx, hy)); // too small a radius grows to fit
  const root = Math.sqrt(Math.max(0, (r * r - hx * hx - hy * hy) / (hx * hx + hy * hy)));
  const sign = large !== sweepFlag ? 1 : -1;
  const cx = sign * root * hy + (p.x + q.x) / 2;
  const cy = -sign * root * hx + (p.y + q.y) / 2;
  const a0 = Math.atan2(p.y - cy, p.x - cx);
  let sweep = Math.atan2(q.y - cy, q.x - cx) - a0;
  if (sweepFlag && sweep < 0) sweep += 2 * Math.PI;
  if (!sweepFlag && sweep > 0) sweep -= 2 * Math.PI;
  return { kind: 'arc', c: { x: cx, y: cy }, r, a0, sweep };
}

/** Points along the contour, `steps` per curve, ending where it started. */
export function flatten(contour: Contour, steps: number): Point[] {
  const out = [contour.start];
  let s = contour.start;
  for (const [c1, c2, e] of contour.curves) {
    for (let i = 1; i <= steps; i++) {
      const t = i / steps;
      const u = 1 - t;
      out.push({
        x: u * u * u * s.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * e.x,
        y: u * u * u * s.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * e.y,
      });
    }
    s = e;
  }
  return out;
}

/** Twice the signed area the contour encloses. */
export function signedArea(contour: Contour): number {
  const points = flatten(contour, 16);
  let sum = 0;
  for (let i = 1; i < points.length; i++) {
    const p = points[i - 1] as Point;
    const q = points[i] as Point;
    sum += p.x * q.y - q.x * p.y;
  }
  return sum;
}

/** The same contour run backwards. */
export function reversed(contour: Contour): Contour {
  const ends = [contour.start, ...contour.curves.map((c) => c[2])];
  const curves: Array<[Point, Point, Point]> = [];
  for (let i = contour.curves.length - 1; i >= 0; i--) {
    const [c1, c2] = contour.curves[i] as [Point, Point, Point];
    curves.push([c2, c1, ends[i] as Point]);
  }
  return { start: ends[ends.length - 1] as Point, curves, hole: contour.hole };
}

/** The contour turned so that solid parts run one way (positive area) and holes the other. */
export function oriented(contour: Contour): Contour {
  const positive = signedArea(contour) > 0;
  return positive === !contour.hole ? contour : reversed(contour);
}
