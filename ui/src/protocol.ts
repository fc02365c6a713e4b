/**
 * The contract between the page and the native side.
 *
 * The page only draws: the native front-end core owns every piece of tracking
 * data and pushes the whole view state; the page reports each gesture as one
 * action and calls a few host commands for its window. Nothing here is
 * persisted by the page and the page never reaches the network.
 *
 * ## The global object
 *
 * Before the page's own script runs, the host defines
 *
 *     window.__TALLYDEN__ = { platform: "linux" }     // "linux" | "windows" | "macos"
 *
 * Its presence is the page's only sign that it runs inside the host. When the
 * page's bridge starts it installs two functions on that same object:
 *
 *   - `__TALLYDEN__.state(viewState)` — the native side pushes a whole
 *     {@link ViewState} (an object, or its JSON text);
 *   - `__TALLYDEN__.reply(message)` — the native side answers a message the page
 *     posted, with `{"id":N,"ok":VALUE}` or `{"id":N,"err":TEXT}` (object or JSON text).
 *
 * A state the native side wants to push before those functions exist goes into
 * `__TALLYDEN__.pendingState` instead; the bridge takes it when it starts. The
 * simplest native push is therefore:
 *
 *     (t => typeof t.state === "function" ? t.state(S) : (t.pendingState = S))(window.__TALLYDEN__)
 *
 * Once the page has rendered its first frame it posts the action `pageReady`
 * (no arguments); the native side answers it by pushing the current state,
 * and a show of the panel that waits for a page made anew goes on. The
 * native side may also push as soon as the page's document exists, before
 * the page's script runs, so that the first frame already shows the state.
 *
 * ## Page → native messages
 *
 * JSON text posted with `window.webkit.messageHandlers.tallyden.postMessage(text)`
 * (on Windows the web view's `window.chrome.webview.postMessage(text)`):
 *
 *   - `{"id":N,"cmd":NAME,"args":{...}}` — a host command ({@link HostCommands}).
 *     The native side always replies, with `ok` or `err`.
 *   - `{"id":N,"action":NAME,"args":[...]}` — a view action ({@link ActionArgs}).
 *     Only `signIn` needs a reply: `{"id":N,"ok":null}` on success or
 *     `{"id":N,"ok":"<message>"}` when the sign-in was refused (an `err` reply
 *     is shown as the message too). The page ignores replies to other actions.
 *
 * Ids are positive integers, unique per page load, shared by commands and actions.
 */

export type Mode = 'light' | 'dark';
export type Screen = 'loading' | 'signIn' | 'panel';
export type Platform = 'linux' | 'windows' | 'macos';

/** One row of the week summary, Monday first. */
export interface DaySummary {
  label: string;
  /** Fractional hours tracked that day. */
  hours: number;
  isToday: boolean;
  isPast: boolean;
  isWeekend: boolean;
}

/** One row of the day's entry list; every text arrives formatted. */
export interface EntryRowModel {
  id: string;
  projectName: string;
  /** May be empty. */
  clientName: string;
  durationLabel: string;
  /** Whole seconds, not negative; seeds the duration editor. */
  durationSeconds: number;
  earnings: string;
  isActive: boolean;
  isLast: boolean;
  /** The project's stored colour (hex or a palette key); may be missing. */
  color?: string | null;
}

export interface ProjectChoice {
  id: string;
  name: string;
  /** Missing (or null) for a project without a client. */
  clientName?: string | null;
}

export interface ClientChoice {
  id: string;
  name: string;
}

/** The panel's inputs, under the panel frame's own input keys. */
export interface PanelViewModel {
  weekLabel: string;
  weekTotalLabel: string;
  days: DaySummary[];
  todayHoursLabel: string;
  todayEarnings: string;
  weekHoursLabel: string;
  weekEarnings: string;
  maxHours: number;
  /** 0 = Monday … 6 = Sunday. */
  selectedDay: number;
  /** Full weekday name of the selected day. */
  dayLabel: string;
  dateLabel: string;
  entries: EntryRowModel[];
  isViewingToday: boolean;
  projects: ProjectChoice[];
  clients: ClientChoice[];
  defaultRate: number | null;
  loading: boolean;
  idleDetected: boolean;
  /** Idle time in whole minutes, or null when no idle period is recorded. */
  idleMinutes: number | null;
  /** A message that does not block the panel, or null. */
  notice: Notice | null;
  /**
   * The live figures' texts for each second ahead while a timer runs, null
   * otherwise: the host pushes about once a minute and the page steps
   * through these by itself (see {@link Ticks}).
   */
  ticks: Ticks | null;
}

/**
 * The texts of the figures a running timer moves, one per second from
 * `start`. Index k applies from `start + k*1000` until `start + (k+1)*1000`;
 * before `start` the page shows the plain fields of the push, past the last
 * index it keeps the last text until the next push.
 *
 * Every non-empty list has the same length (1 … 120; the host sends 60).
 * `durationLabel` and `earnings` may be empty only when `entryId` is null.
 */
export interface Ticks {
  /** Milliseconds since the Unix epoch (the clock of `Date.now()`) at which index 0 applies. */
  start: number;
  /** The running entry's row, when that row is among `entries`; else null. */
  entryId: string | null;
  /** That row's whole seconds at index 0 (index k: `entrySeconds + k`); 0 when `entryId` is null. */
  entrySeconds: number;
  /** The running row's `durationLabel` at each index. */
  durationLabel: string[];
  /** The running row's `earnings` at each index. */
  earnings: string[];
  todayHoursLabel: string[];
  todayEarnings: string[];
  /** Also the header's week total (`weekTotalLabel` is the same text). */
  weekHoursLabel: string[];
  weekEarnings: string[];
}

/** The lists of {@link Ticks}, each standing for the plain field of the same name. */
export type TickField = 'durationLabel' | 'earnings' | 'todayHoursLabel' | 'todayEarnings' | 'weekHoursLabel' | 'weekEarnings';

/**
 * `error`: a change did not reach the service (what the panel shows is still
 * what the service holds); with `canRetry`, `onRetry` sends it again as it was.
 * `offline`: the service cannot be reached and the panel shows the last data
 * it read; it goes away by itself. `onDismissNotice` hides either.
 */
export interface Notice {
  text: string;
  kind: 'error' | 'offline';
  canRetry: boolean;
}

/** Everything the page draws, pushed whole by the native side. */
export interface ViewState {
  screen: Screen;
  mode: Mode;
  soundEnabled: boolean;
  showEarnings: boolean;
  launchAtLogin: boolean;
  /** 1 … 120. */
  thresholdMinutes: number;
  /** False where the desktop tells no idle time (some Wayland compositors): the settings say so. */
  idleDetectionAvailable: boolean;
  /** Present (not null) whenever `screen` is "panel". */
  panel: PanelViewModel | null;
}

export type ProjectStatus = 'not_started' | 'in_progress' | 'in_review' | 'revision' | 'done';

/** The new-project form's result, handed to `onCreateProject`. */
export interface ProjectDraft {
  /** Trimmed, never empty. */
  name: string;
  /** Empty for "No client". */
  clientId: string;
  billable: boolean;
  /** As typed; may be empty. */
  rate: string;
  budgetHours: string;
  /** yyyy-mm-dd or empty. */
  dueDate: string;
  priority: 'P3';
  progress: ProjectStatus;
  /** Hex colour. */
  color: string;
  /** Trimmed; may be empty. */
  notes: string;
}

/**
 * View actions and their positional arguments (the `args` array).
 *
 * The settings switches send `toggleSoundEnabled`, `toggleShowEarnings` and
 * `toggleLaunchAtLogin`: the native side flips the value it holds, so quick
 * presses made before the next push each count. The absolute setters
 * (`setSoundEnabled(on)` …) stay for compatibility. Turning the chime on, by
 * either, plays the start chime once as a sample (the native side's job since
 * the page makes no sound); setting a value that is already set does nothing.
 */
export interface ActionArgs {
  pageReady: [];
  /**
   * Whether the page now holds input the native side does not have: typed
   * text, an open editor, a menu or question of its own (page-input.ts). Sent
   * when it changes; the native side starts by assuming `false`. A hidden
   * panel's page that holds nothing is let go after a while and made again
   * on the next show (its first frame shows the newest state); one that holds
   * input is kept. Answered by nothing.
   */
  pageInput: [held: boolean];
  signIn: [email: string, password: string];
  onPrevWeek: [];
  onNextWeek: [];
  onDayClick: [day: number];
  onPlayPause: [entryId: string];
  onEditDuration: [entryId: string, hours: number, minutes: number];
  onDeleteEntry: [entryId: string];
  onAdd: [projectId: string, hours: number, minutes: number];
  onStartOnToday: [entryId: string];
  onContinueHere: [entryId: string];
  onCreateProject: [draft: ProjectDraft];
  onOpenWebApp: [];
  onSignOut: [];
  onIdleKeep: [];
  onIdleDiscard: [];
  onIdleStop: [];
  onRetry: [];
  onDismissNotice: [];
  toggleTheme: [];
  toggleSoundEnabled: [];
  toggleShowEarnings: [];
  toggleLaunchAtLogin: [];
  setSoundEnabled: [on: boolean];
  setShowEarnings: [on: boolean];
  setLaunchAtLogin: [on: boolean];
  setThreshold: [minutes: number];
}
export type ActionName = keyof ActionArgs;

/** The window every command addresses. */
export const PANEL_WINDOW = 'panel';

export interface LogicalSize {
  Logical: { width: number; height: number };
}

/** Host commands the page calls, with their `args` object and `ok` value. */
export interface HostCommands {
  is_translocated: { args: Record<string, never>; ok: boolean };
  'plugin:window|start_dragging': { args: { label: string }; ok: null };
  'plugin:window|internal_toggle_maximize': { args: { label: string }; ok: null };
  'plugin:window|set_resizable': { args: { label: string; value: boolean }; ok: null };
  'plugin:window|set_size': { args: { label: string; value: LogicalSize }; ok: null };
  'plugin:window|center': { args: { label: string }; ok: null };
}
export type CommandName = keyof HostCommands;

export type CommandMessage = { id: number; cmd: string; args: Record<string, unknown> };
export type ActionMessage = { id: number; action: string; args: unknown[] };
export type ReplyMessage = { id: number; ok?: unknown; err?: string };

/** What the host puts on `window.__TALLYDEN__`, plus what the bridge installs. */
export interface HostGlobal {
  platform?: Platform;
  /** Where the page POSTs its messages, one JSON text a line; without it, the view's message channel. */
  endpoint?: string;
  /**
   * Where the page GETs the host's messages: each answer holds the next ones,
   * a line each, `{"state": ...}` or `{"reply": ...}`. Without it the host
   * calls `state` and `reply` itself.
   */
  events?: string;
  pendingState?: ViewState | string;
  state?: (state: ViewState | string) => void;
  reply?: (reply: ReplyMessage | string) => void;
}

/** Window heights of the panel: plain, and while the settings card is open. */
export const PANEL_WIDTH = 660;
export const PANEL_HEIGHT = 395;
export const PANEL_HEIGHT_SETTINGS = 600;
