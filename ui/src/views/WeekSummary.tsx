import type { JSX } from 'preact';
import { useState } from 'preact/hooks';
import type { DaySummary } from '../protocol';
import { barShare, dayHoursFigure, totalsFontSize } from '../logic';
import { type LiveSource, useLiveTexts } from '../ticker';
import type { Theme } from '../theme';
import { LiveText } from './LiveText';

export interface WeekSummaryProps {
  theme: Theme;
  days: DaySummary[];
  maxHours: number;
  selectedDay: number;
  todayHoursLabel: string;
  todayEarnings: string;
  weekHoursLabel: string;
  weekEarnings: string;
  showEarnings: boolean;
  onDayClick: (day: number) => void;
}

function DayRow({ t, day, index, selected, maxHours, onClick }: { t: Theme; day: DaySummary; index: number; selected: boolean; maxHours: number; onClick: () => void }) {
  const background = day.isToday ? t.activeEntryBg : selected ? t.hoverBg : 'transparent';
  const nameColor = day.isToday ? t.dayLabelToday : day.isWeekend ? t.dayLabelWeekend : !day.isPast ? t.dayLabelDefault : t.dayLabelPast;
  const track = day.isToday ? t.trackBgToday : day.isWeekend ? t.trackBgWeekend : t.trackBg;
  const hasHours = day.hours > 0;
  const figureColor = hasHours ? (day.isToday ? t.accent : t.textMuted) : t.textFaint;
  // To a tenth of a per cent (a fraction of a pixel): a running timer's
  // seconds then leave the bar's style alone, and it is not repainted.
  const share = Math.round(barShare(day.hours, maxHours) * 10) / 10;
  return (
    <button
      type="button"
      data-testid={`day-${index}`}
      aria-pressed={selected}
      aria-label={`${day.label} ${dayHoursFigure(day.hours)}`}
      onClick={onClick}
      style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 8px', borderRadius: 6, background, border: 'none', width: '100%', textAlign: 'left' }}
    >
      <span data-role="day-name" style={{ fontSize: 11, width: 28, flexShrink: 0, fontWeight: day.isToday ? 600 : 400, color: nameColor }}>
        {day.label}
      </span>
      <span data-role="track" style={{ flex: 1, height: 4, borderRadius: 2, overflow: 'hidden', background: track, display: 'block' }}>
        {share > 0 && <span data-role="fill" style={{ display: 'block', height: '100%', width: `${share}%`, borderRadius: 2, background: t.progressBar }} />}
      </span>
      <span data-role="hours" style={{ fontSize: 10, width: 30, flexShrink: 0, textAlign: 'right', color: figureColor }}>
        {dayHoursFigure(day.hours)}
      </span>
    </button>
  );
}

/** Seven day bars and the totals box that flips between the day and the week. */
export function WeekSummary(p: WeekSummaryProps): JSX.Element {
  const t = p.theme;
  return (
    <div
      data-testid="week-summary"
      style={{ width: 195, flexShrink: 0, padding: '16px 14px', borderRight: `1px solid ${t.border}`, display: 'flex', flexDirection: 'column' }}
    >
      <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        {p.days.map((day, i) => (
          <DayRow key={i} t={t} day={day} index={i} selected={i === p.selectedDay} maxHours={p.maxHours} onClick={() => p.onDayClick(i)} />
        ))}
      </div>
      <Totals {...p} />
    </div>
  );
}

/**
 * The day's or the week's hours and money. A running timer's seconds draw
 * this block alone again (its figures' size follows their length).
 */
function Totals(p: WeekSummaryProps): JSX.Element {
  const t = p.theme;
  const [showWeek, setShowWeek] = useState(false);
  const sources: LiveSource[] = showWeek
    ? [
        { field: 'weekHoursLabel', plain: p.weekHoursLabel },
        { field: 'weekEarnings', plain: p.weekEarnings },
      ]
    : [
        { field: 'todayHoursLabel', plain: p.todayHoursLabel },
        { field: 'todayEarnings', plain: p.todayEarnings },
      ];
  // Hidden money does not wake the page. The figures write their own texts;
  // the totals are drawn again only when the texts' lengths change their size.
  const sizeOf = ([hours, money = '']: readonly string[]) => totalsFontSize(hours as string, money, p.showEarnings);
  const size = sizeOf(useLiveTexts(p.showEarnings ? sources : sources.slice(0, 1), undefined, (now) => sizeOf(now) !== size));
  const [hoursSource, moneySource] = sources as [LiveSource, LiveSource];
  const caption: JSX.CSSProperties = { fontSize: 9, letterSpacing: '0.8px', textTransform: 'uppercase', color: t.textMuted, marginBottom: 2 };
  const figure: JSX.CSSProperties = { fontSize: size, fontWeight: 500, letterSpacing: '-1px', whiteSpace: 'nowrap', lineHeight: 1.2 };
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="totals"
      class="focus-ring"
      title={showWeek ? 'Click to show today' : 'Click to show this week'}
      onClick={() => setShowWeek((w) => !w)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          setShowWeek((w) => !w);
        }
      }}
      style={{
        marginTop: 14,
        paddingTop: 14,
        borderTop: `1px solid ${t.border}`,
        display: 'flex',
        justifyContent: 'space-between',
        alignItems: 'flex-end',
        gap: 8,
        cursor: 'pointer',
        userSelect: 'none',
        ['--focus-color' as string]: t.inputFocusBorder,
      }}
    >
      <div style={{ minWidth: 0, overflow: 'hidden' }}>
        <div style={caption}>{showWeek ? 'Week' : 'Today'}</div>
        <div data-testid="totals-hours" style={{ ...figure, color: t.textPrimary }}>
          <LiveText field={hoursSource.field} plain={hoursSource.plain} />
        </div>
      </div>
      {p.showEarnings && (
        <div style={{ textAlign: 'right', minWidth: 0, overflow: 'hidden' }}>
          <div style={caption}>Earned</div>
          <div data-testid="totals-money" style={{ ...figure, color: t.accent }}>
            <LiveText field={moneySource.field} plain={moneySource.plain} />
          </div>
        </div>
      )}
    </div>
  );
}
