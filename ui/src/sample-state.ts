/**
 * A complete view state as the native side would push it: a signed-in user
 * on the Wednesday of a working week with a timer running. The page shows it
 * when opened outside the host, and the tests start from it.
 */
import type { DaySummary, EntryRowModel, PanelViewModel, Ticks, ViewState } from './protocol';

const DAY_NAMES = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
const TODAY = 2;
const HOURS = [7.25, 8.5, 3.2, 0, 0, 0, 0];

export const sampleDays: DaySummary[] = DAY_NAMES.map((label, i) => ({
  label,
  hours: HOURS[i] as number,
  isToday: i === TODAY,
  isPast: i < TODAY,
  isWeekend: i >= 5,
}));

export const sampleEntries: EntryRowModel[] = [
  {
    id: 'e-101',
    projectName: 'Mobile App v2',
    clientName: 'Northwind Studio',
    durationLabel: '1h 12m',
    durationSeconds: 4335,
    earnings: '$102.35',
    isActive: true,
    isLast: false,
    color: 'bg-sage-600',
  },
  {
    id: 'e-100',
    projectName: 'Brand refresh — style guide',
    clientName: 'Fernhill Bakery',
    durationLabel: '1h 30m',
    durationSeconds: 5400,
    earnings: '$127.50',
    isActive: false,
    isLast: false,
    color: 'bg-warning',
  },
  {
    id: 'e-099',
    projectName: 'Weekly planning',
    clientName: '',
    durationLabel: '30m',
    durationSeconds: 1800,
    earnings: '$0.00',
    isActive: false,
    isLast: true,
    color: null,
  },
];

export const samplePanel: PanelViewModel = {
  weekLabel: 'Dec 7 – Dec 13',
  weekTotalLabel: '18h 57m',
  days: sampleDays,
  todayHoursLabel: '3h 12m',
  todayEarnings: '$229.85',
  weekHoursLabel: '18h 57m',
  weekEarnings: '$1,484.27',
  maxHours: 8.5,
  selectedDay: TODAY,
  dayLabel: 'Wednesday',
  dateLabel: 'Dec 9',
  entries: sampleEntries,
  isViewingToday: true,
  projects: [
    { id: 'p-1', name: 'Mobile App v2', clientName: 'Northwind Studio' },
    { id: 'p-2', name: 'Brand refresh', clientName: 'Fernhill Bakery' },
    { id: 'p-3', name: 'Website upkeep', clientName: 'Northwind Studio' },
    { id: 'p-4', name: 'Weekly planning', clientName: null },
  ],
  clients: [
    { id: 'c-1', name: 'Northwind Studio' },
    { id: 'c-2', name: 'Fernhill Bakery' },
  ],
  defaultRate: 85,
  loading: false,
  idleDetected: false,
  idleMinutes: null,
  notice: null,
  ticks: null,
};

const hoursLabel = (seconds: number) => {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
};
const money = (cents: number) => `$${(Math.round(cents) / 100).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;

/**
 * The sample's running timer (`e-101`, billed at $85 an hour) as the host
 * would count it: `count` seconds from `start` (ms since the epoch).
 */
export function sampleTicks(start: number, count = 60): Ticks {
  const entrySeconds = 4335;
  const at = (base: number) => Array.from({ length: count }, (_, k) => hoursLabel(base + k));
  const earned = (cents: number) => Array.from({ length: count }, (_, k) => money(cents + (8500 * k) / 3600));
  return {
    start,
    entryId: 'e-101',
    entrySeconds,
    durationLabel: at(entrySeconds),
    earnings: earned(10235),
    todayHoursLabel: at(3 * 3600 + 12 * 60 + 15),
    todayEarnings: earned(22985),
    weekHoursLabel: at(18 * 3600 + 57 * 60 + 15),
    weekEarnings: earned(148427),
  };
}

export const sampleState: ViewState = {
  screen: 'panel',
  mode: 'light',
  soundEnabled: true,
  showEarnings: true,
  launchAtLogin: false,
  thresholdMinutes: 10,
  idleDetectionAvailable: true,
  panel: samplePanel,
};
