/**
 * Runtime check of a pushed view state against the types of protocol.ts.
 *
 * The native side is written in another language, so the compiler cannot
 * hold the two halves together; this check does, both in the tests (against
 * the native side's generated sample) and at run time (a malformed push is
 * refused and logged instead of breaking the page).
 */
import type { ViewState } from './protocol';

type Check = (value: unknown, path: string, errors: string[]) => void;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

const str: Check = (v, p, e) => {
  if (typeof v !== 'string') e.push(`${p}: expected text`);
};
const bool: Check = (v, p, e) => {
  if (typeof v !== 'boolean') e.push(`${p}: expected true or false`);
};
const num: Check = (v, p, e) => {
  if (typeof v !== 'number' || !Number.isFinite(v)) e.push(`${p}: expected a finite number`);
};
const int =
  (min: number, max: number): Check =>
  (v, p, e) => {
    if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max) e.push(`${p}: expected a whole number ${min}…${max}`);
  };
const oneOf =
  (...values: string[]): Check =>
  (v, p, e) => {
    if (typeof v !== 'string' || !values.includes(v)) e.push(`${p}: expected one of ${values.join(', ')}`);
  };
const nullable =
  (inner: Check): Check =>
  (v, p, e) => {
    if (v !== null) inner(v, p, e);
  };
const optional =
  (inner: Check): Check =>
  (v, p, e) => {
    if (v !== undefined && v !== null) inner(v, p, e);
  };
const list =
  (inner: Check, length?: number): Check =>
  (v, p, e) => {
    if (!Array.isArray(v)) {
      e.push(`${p}: expected a list`);
      return;
    }
    if (length !== undefined && v.length !== length) e.push(`${p}: expected ${length} elements, got ${v.length}`);
    v.forEach((item, i) => inner(item, `${p}[${i}]`, e));
  };
/** A record: every listed key checked, keys not listed reported as unknown. */
const record =
  (shape: Record<string, Check>, optionalKeys: string[] = []): Check =>
  (v, p, e) => {
    if (!isObject(v)) {
      e.push(`${p}: expected an object`);
      return;
    }
    for (const [key, check] of Object.entries(shape)) {
      if (!(key in v) && !optionalKeys.includes(key)) e.push(`${p}.${key}: missing`);
      else check(v[key], `${p}.${key}`, e);
    }
    for (const key of Object.keys(v)) if (!(key in shape)) e.push(`${p}.${key}: unknown key`);
  };

const daySummary = record({ label: str, hours: num, isToday: bool, isPast: bool, isWeekend: bool });
const entryRow = record(
  {
    id: str,
    projectName: str,
    clientName: str,
    durationLabel: str,
    durationSeconds: int(0, Number.MAX_SAFE_INTEGER),
    earnings: str,
    isActive: bool,
    isLast: bool,
    color: optional(str),
  },
  ['color'],
);
const projectChoice = record({ id: str, name: str, clientName: optional(str) }, ['clientName']);
const clientChoice = record({ id: str, name: str });

const notice = record({ text: str, kind: oneOf('error', 'offline'), canRetry: bool });

/** Most texts a second-by-second list may hold: two minutes ahead. */
export const MAX_TICKS = 120;
const TICK_LISTS = ['durationLabel', 'earnings', 'todayHoursLabel', 'todayEarnings', 'weekHoursLabel', 'weekEarnings'] as const;
const ENTRY_LISTS: readonly string[] = ['durationLabel', 'earnings'];

const ticksShape = record({
  start: num,
  entryId: nullable(str),
  entrySeconds: int(0, Number.MAX_SAFE_INTEGER),
  ...Object.fromEntries(TICK_LISTS.map((key) => [key, list(str)])),
});

/** The shape, then the lists' lengths: one common length, the running row's lists empty only without a running row. */
const ticks: Check = (v, p, e) => {
  const before = e.length;
  ticksShape(v, p, e);
  if (e.length > before || !isObject(v)) return;
  const lists = TICK_LISTS.map((key) => [key, v[key] as unknown[]] as const);
  const common = (lists.find(([key]) => !ENTRY_LISTS.includes(key)) as (typeof lists)[number])[1].length;
  if (common < 1 || common > MAX_TICKS) e.push(`${p}.todayHoursLabel: expected 1…${MAX_TICKS} texts, got ${common}`);
  for (const [key, items] of lists) {
    const mayBeEmpty = ENTRY_LISTS.includes(key) && v.entryId === null;
    if (items.length !== common && !(mayBeEmpty && items.length === 0)) e.push(`${p}.${key}: expected ${common} texts, got ${items.length}`);
  }
};

const panel = record({
  weekLabel: str,
  weekTotalLabel: str,
  days: list(daySummary, 7),
  todayHoursLabel: str,
  todayEarnings: str,
  weekHoursLabel: str,
  weekEarnings: str,
  maxHours: num,
  selectedDay: int(0, 6),
  dayLabel: str,
  dateLabel: str,
  entries: list(entryRow),
  isViewingToday: bool,
  projects: list(projectChoice),
  clients: list(clientChoice),
  defaultRate: nullable(num),
  loading: bool,
  idleDetected: bool,
  idleMinutes: nullable(int(0, Number.MAX_SAFE_INTEGER)),
  notice: nullable(notice),
  ticks: nullable(ticks),
});

const viewState = record({
  screen: oneOf('loading', 'signIn', 'panel'),
  mode: oneOf('light', 'dark'),
  soundEnabled: bool,
  showEarnings: bool,
  launchAtLogin: bool,
  thresholdMinutes: int(1, 120),
  idleDetectionAvailable: bool,
  panel: nullable(panel),
});

/** Lists every way `value` differs from a {@link ViewState}; empty when it is one. */
export function viewStateErrors(value: unknown): string[] {
  const errors: string[] = [];
  viewState(value, 'state', errors);
  if (errors.length === 0 && isObject(value) && value.screen === 'panel' && value.panel === null) {
    errors.push('state.panel: required while screen is "panel"');
  }
  return errors;
}

export function isViewState(value: unknown): value is ViewState {
  return viewStateErrors(value).length === 0;
}
