/**
 * The few computations the views make themselves: figures drawn from raw
 * numbers, and the tidying of what the user types. Everything else arrives
 * formatted from the native side.
 */
import type { ActionName, EntryRowModel, Notice } from './protocol';

const pad2 = (n: number) => String(n).padStart(2, '0');

/**
 * The leading decimal integer of a text: leading white space skipped, an
 * optional sign, then digits. A text without one reads 0.
 */
export function leadingInt(text: string): number {
  const m = /^\s*([+-]?\d+)/.exec(text);
  if (!m) return 0;
  const n = Number.parseInt(m[1] as string, 10);
  return Number.isFinite(n) ? n : 0;
}

/** The hours figure of a day row: "—" for nothing, else H:MM from the rounded minutes. */
export function dayHoursFigure(hours: number): string {
  if (!(hours > 0)) return '\u2014';
  const minutes = Math.round(hours * 60);
  return `${Math.floor(minutes / 60)}:${pad2(minutes % 60)}`;
}

/** Width of a day bar's fill in per cent of its track. */
export function barShare(hours: number, maxHours: number): number {
  if (!(maxHours > 0) || !(hours > 0)) return 0;
  return Math.min((hours / maxHours) * 100, 100);
}

/** Font size of both totals figures, from the longer of the two texts. */
export function totalsFontSize(hoursText: string, moneyText: string, showEarnings: boolean): number {
  const money = moneyText.replace(/[$,\s]/g, '');
  const length = showEarnings ? Math.max(hoursText.length, money.length) : hoursText.length;
  if (length >= 9) return 14;
  if (length >= 7) return 16;
  if (length === 6) return 18;
  return 20;
}

/**
 * Where a play/pause press goes: straight to the controller, or through the
 * past-entry question for a stopped entry of a day other than today.
 */
export function routePlay(entries: readonly EntryRowModel[], id: string, isViewingToday: boolean): 'play' | 'ask' {
  const entry = entries.find((e) => e.id === id);
  if (entry?.isActive) return 'play';
  return isViewingToday ? 'play' : 'ask';
}

/** The duration editor's opening text: H:MM, seconds dropped. */
export function editorText(durationSeconds: number): string {
  const s = Math.max(0, Math.floor(durationSeconds));
  return `${Math.floor(s / 3600)}:${pad2(Math.floor((s % 3600) / 60))}`;
}

export interface HoursMinutes {
  hours: number;
  minutes: number;
}

const clampMinutes = (m: number) => Math.min(59, Math.max(0, m));

/** Reads the inline duration editor: a plain number means hours. */
export function commitEditorText(text: string): HoursMinutes {
  const t = text.trim();
  if (t.includes(':')) {
    const pieces = t.split(':');
    return { hours: Math.max(0, leadingInt(pieces[0] ?? '')), minutes: clampMinutes(leadingInt(pieces[1] ?? '')) };
  }
  return { hours: Math.max(0, leadingInt(t)), minutes: 0 };
}

/** Tidies the add form's Duration text on blur: a plain number means minutes. */
export function normaliseDuration(text: string): string {
  const t = text.trim();
  if (t === '') return '0:00';
  if (t.includes(':')) {
    const pieces = t.split(':');
    const hours = Math.max(0, leadingInt(pieces[0] ?? ''));
    const minutes = clampMinutes(leadingInt(pieces[1] ?? ''));
    return `${hours}:${pad2(minutes)}`;
  }
  const total = Math.max(0, leadingInt(t));
  return `${Math.floor(total / 60)}:${pad2(total % 60)}`;
}

/** What "Add time entry" reads from the (already normalised) Duration text. */
export function durationParts(text: string): HoursMinutes {
  const pieces = text.split(':');
  return { hours: Math.max(0, leadingInt(pieces[0] ?? '')), minutes: clampMinutes(leadingInt(pieces[1] ?? '')) };
}

/** The idle threshold field's commit: a value to store (or none) and the text the field then shows. */
export function commitThreshold(text: string, stored: number): { store: number | null; text: string } {
  const n = leadingInt(text);
  const valid = /^\s*[+-]?\d/.test(text) && n >= 1 && n <= 120;
  return valid ? { store: n, text: String(n) } : { store: null, text: String(stored) };
}

/** How long the user was away, as the idle prompt says it. */
export function awayText(minutes: number): string {
  const m = Math.max(0, Math.floor(minutes));
  if (m < 60) return `${m} ${m === 1 ? 'minute' : 'minutes'}`;
  return `${Math.floor(m / 60)}h ${m % 60}m`;
}

/** "1 entry", "0 entries", "2 entries". */
export function entryCountText(count: number): string {
  return `${count} ${count === 1 ? 'entry' : 'entries'}`;
}

/**
 * What is wrong with the new-project form's due date, or null when it can be
 * sent: empty, or a real day as yyyy-mm-dd with a year from 1 to 9999 (the
 * date field allows longer years, which the native side refuses). `incomplete`
 * is the field's own report of a partly typed date, whose value reads empty.
 */
export function dueDateError(value: string, incomplete: boolean): string | null {
  if (incomplete) return 'Finish the due date (day, month and year) or clear it.';
  if (value === '') return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!m) return /^\d{5,}-/.test(value) ? 'The due date needs a year of four digits (at most 9999).' : 'The due date is not a valid date.';
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1] ?? 0;
  if (year < 1 || day < 1 || day > days) return 'The due date is not a valid date.';
  return null;
}

/** The buttons of a notice: "Retry" when the change can be sent again, then "Dismiss". */
export function noticeButtons(notice: Notice): { label: string; action: ActionName }[] {
  const buttons: { label: string; action: ActionName }[] = [];
  if (notice.kind === 'error' && notice.canRetry) buttons.push({ label: 'Retry', action: 'onRetry' });
  buttons.push({ label: 'Dismiss', action: 'onDismissNotice' });
  return buttons;
}
