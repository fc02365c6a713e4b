/** The small stroked marks of the panel. Each draws in `currentColor` unless told otherwise. */
import type { JSX } from 'preact';

const stroke = { fill: 'none', stroke: 'currentColor', strokeLinecap: 'round', strokeLinejoin: 'round' } as const;

export function SunIcon(): JSX.Element {
  const rays = Array.from({ length: 8 }, (_, i) => {
    const a = (i * Math.PI) / 4;
    const r = (d: number) => (12 + d * Math.cos(a)).toFixed(3);
    const s = (d: number) => (12 + d * Math.sin(a)).toFixed(3);
    return <line key={i} x1={r(8)} y1={s(8)} x2={r(10)} y2={s(10)} />;
  });
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" stroke-width="2" {...stroke} aria-hidden="true">
      <circle cx="12" cy="12" r="4" />
      {rays}
    </svg>
  );
}

export function MoonIcon(): JSX.Element {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" stroke-width="2" {...stroke} aria-hidden="true">
      <path d="M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z" />
    </svg>
  );
}

export function GearIcon(): JSX.Element {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" stroke-width="2" {...stroke} aria-hidden="true">
      <circle cx="12" cy="12" r="3" />
      <path d="M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z" />
    </svg>
  );
}

export function CrossIcon({ width }: { width: number }): JSX.Element {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" stroke-width={width} {...stroke} aria-hidden="true">
      <line x1="3" y1="3" x2="11" y2="11" />
      <line x1="11" y1="3" x2="3" y2="11" />
    </svg>
  );
}

export function PlusIcon({ color }: { color: string }): JSX.Element {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke={color} stroke-width="1.5" stroke-linecap="round" aria-hidden="true">
      <line x1="7" y1="3" x2="7" y2="11" />
      <line x1="3" y1="7" x2="11" y2="7" />
    </svg>
  );
}

export function ClockIcon({ color }: { color: string }): JSX.Element {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke={color} stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <circle cx="12" cy="12" r="10" />
      <polyline points="12 6 12 12 15 15" />
    </svg>
  );
}

/** The brand mark: a rounded badge with an eight-petalled figure cut out of it. */
export function LogoMark({ badge, cutout }: { badge: string; cutout: string }): JSX.Element {
  return (
    <svg width="48" height="48" viewBox="0 0 100 100" aria-hidden="true" style={{ margin: '0 auto' }}>
      <rect x="4" y="4" width="92" height="92" rx="24" fill={badge} />
      <g fill={cutout}>
        {Array.from({ length: 8 }, (_, i) => (
          <ellipse key={i} cx="50" cy="30" rx="7.5" ry="13" transform={`rotate(${i * 45} 50 50)`} />
        ))}
        <circle cx="50" cy="50" r="8" />
      </g>
    </svg>
  );
}
