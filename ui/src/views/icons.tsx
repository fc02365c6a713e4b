/** The panel's marks, set as glyphs of the marks' font (src/marks.ts). Each draws in `currentColor` unless told otherwise. */
import type { JSX } from 'preact';
import { MARKS, MARKS_FAMILY, type MarkName } from '../marks';

/** One mark, `height` px tall (its width follows its grid), in `color` or the text colour. */
export function Mark({ name, height, color }: { name: MarkName; height: number; color?: string }): JSX.Element {
  const [w, h] = MARKS[name].box;
  return (
    <span
      aria-hidden="true"
      data-mark={name}
      style={{
        display: 'inline-block',
        width: (w / h) * height,
        height,
        font: `${height}px/${height}px '${MARKS_FAMILY}'`,
        color,
        userSelect: 'none',
        flexShrink: 0,
      }}
    >
      {String.fromCharCode(MARKS[name].char)}
    </span>
  );
}

export const SunIcon = (): JSX.Element => <Mark name="sun" height={14} />;
export const MoonIcon = (): JSX.Element => <Mark name="moon" height={14} />;
export const GearIcon = (): JSX.Element => <Mark name="gear" height={14} />;
export const CrossIcon = ({ width }: { width: 1.5 | 1.6 }): JSX.Element => <Mark name={width === 1.5 ? 'cross15' : 'cross16'} height={14} />;
export const PlusIcon = ({ color }: { color: string }): JSX.Element => <Mark name="plus" height={14} color={color} />;
export const ClockIcon = ({ color }: { color: string }): JSX.Element => <Mark name="clock" height={18} color={color} />;

/** The brand mark: a rounded badge with an eight-petalled figure cut out of it. */
export function LogoMark({ badge, cutout }: { badge: string; cutout: string }): JSX.Element {
  return (
    <span aria-hidden="true" style={{ position: 'relative', display: 'block', width: 48, height: 48, margin: '0 auto' }}>
      <Mark name="logoBadge" height={48} color={badge} />
      <span style={{ position: 'absolute', left: 0, top: 0 }}>
        <Mark name="logoFigure" height={48} color={cutout} />
      </span>
    </span>
  );
}
