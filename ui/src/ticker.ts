/**
 * The running timer's seconds, counted by the page itself.
 *
 * While a timer runs the host pushes about once a minute, with the texts of
 * the live figures for each second ahead (`Ticks`). One ticker per page holds
 * the newest of those lists; the small components that show a live figure
 * subscribe to it, and it sets one timeout to the next instant at which any
 * of their texts changes. At that instant only the subscribers whose text
 * changed are drawn again: the panel around them is not.
 */
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { TickField, Ticks } from './protocol';

/** One live text: a list of the ticks and the plain field it stands for. */
export interface LiveSource {
  field: TickField;
  /** The field's value at the push: shown without ticks and before their start. */
  plain: string;
  /** For the running row's lists: the row showing the text (its lists apply only to that row). */
  entryId?: string;
}

/** The second `now` falls in: negative before `start`, not clamped at the end. */
export function tickIndex(ticks: Ticks, now: number): number {
  return Math.floor((now - ticks.start) / 1000);
}

function listFor(ticks: Ticks | null, source: LiveSource): readonly string[] | null {
  if (ticks === null) return null;
  if (source.field === 'durationLabel' || source.field === 'earnings') {
    if (source.entryId === undefined || ticks.entryId === null || source.entryId !== ticks.entryId) return null;
  }
  const texts = ticks[source.field];
  return texts.length > 0 ? texts : null;
}

/** The text of `source` at second `index` (tickIndex); past the last second the last text stays. */
function textAt(ticks: Ticks | null, source: LiveSource, index: number): string {
  const texts = listFor(ticks, source);
  if (texts === null || index < 0) return source.plain;
  return texts[Math.min(index, texts.length - 1)] as string;
}

/** What `source` shows at `now`. */
export function liveText(ticks: Ticks | null, source: LiveSource, now: number): string {
  return textAt(ticks, source, ticks === null ? -1 : tickIndex(ticks, now));
}

/** The whole seconds of the row `entryId` at `now`, for its duration editor; `plain` unless it is the running row. */
export function liveSeconds(ticks: Ticks | null, entryId: string, plain: number, now: number): number {
  if (ticks === null || ticks.entryId !== entryId) return plain;
  const index = tickIndex(ticks, now);
  if (index < 0) return plain;
  const length = ticks.durationLabel.length || ticks.todayHoursLabel.length;
  return ticks.entrySeconds + Math.max(0, Math.min(index, length - 1));
}

/** What the ticker needs of the page's clock: the tests give it virtual time. */
export interface Clock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Whether nobody can see the page (its window hidden): then nothing is drawn. */
  hidden(): boolean;
}

const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  hidden: () => typeof document !== 'undefined' && document.hidden,
};

export interface Subscriber {
  sources: readonly LiveSource[];
  /** The texts drawn last; the ticker compares against these. */
  shown: readonly string[];
  /** Draws again; called only when a text differs from `shown`, which is then already updated. */
  changed(): void;
}

export interface Ticker {
  /** The newest push's ticks (or null): changed texts are drawn, and the timer aimed again. */
  setTicks(ticks: Ticks | null): void;
  readonly ticks: Ticks | null;
  /** The texts of `sources` now. */
  texts(sources: readonly LiveSource[]): string[];
  seconds(entryId: string, plain: number): number;
  /** Adds the subscriber, or takes its new sources and shown texts; aims the timer. */
  subscribe(subscriber: Subscriber): void;
  unsubscribe(subscriber: Subscriber): void;
  /** The instant the timer is set for, or null when none is set. */
  readonly wakeAt: number | null;
  /**
   * The page was hidden or shown again: a hidden page keeps no timer (the
   * panel stays hidden most of the day), and on its return draws what
   * changed meanwhile before it aims again.
   */
  visibilityChanged(): void;
}

/**
 * For each second of a list, the next second whose text differs from it (-1:
 * none). Made once per list, so that a wake looks ahead without walking the
 * minute's texts again.
 */
const changesOf = new WeakMap<readonly string[], Int32Array>();
function nextChanges(texts: readonly string[]): Int32Array {
  let next = changesOf.get(texts);
  if (next === undefined) {
    next = new Int32Array(texts.length);
    for (let k = texts.length - 1; k >= 0; k--) {
      next[k] = k === texts.length - 1 ? -1 : texts[k + 1] !== texts[k] ? k + 1 : (next[k + 1] as number);
    }
    changesOf.set(texts, next);
  }
  return next;
}

/** The first second after `index` at which the text of a source with list `texts` (or none) and field `plain` changes; null if none. */
function changeAfter(texts: readonly string[] | null, plain: string, index: number): number | null {
  if (texts === null || index >= texts.length - 1) return null;
  // Before the list's start the plain text shows, and the list's first second may already differ.
  if (index < 0 && texts[0] !== plain) return 0;
  const k = (nextChanges(texts)[Math.max(index, 0)] as number);
  return k < 0 ? null : k;
}

const sameTexts = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((text, i) => text === b[i]);

export function createTicker(clock: Clock = realClock): Ticker {
  let ticks: Ticks | null = null;
  /**
   * Each subscriber with the second of its next change (null: none in these
   * ticks). A wake looks only at those due then: most live figures (the
   * stopped rows', the hours) change once a minute or never, and walking them
   * every second took half of each wake's time in an interpreter.
   */
  const plans = new Map<Subscriber, number | null>();
  let timer: unknown = null;
  let wakeAt: number | null = null;

  const textsAt = (sources: readonly LiveSource[], index: number) => sources.map((s) => textAt(ticks, s, index));
  const indexNow = () => (ticks === null ? -1 : tickIndex(ticks, clock.now()));

  /** The first second after `index` at which one of the texts of `sub` changes; null if none. */
  const changeAfterShown = (sub: Subscriber, index: number): number | null => {
    let next: number | null = null;
    for (const source of sub.sources) {
      const k = changeAfter(listFor(ticks, source), source.plain, index);
      if (k !== null && (next === null || k < next)) next = k;
    }
    return next;
  };

  /** As changeAfterShown, but `index` itself when what the subscriber shows is not the text of then (the clock went back, or a push came). */
  const nextChange = (sub: Subscriber, index: number): number | null =>
    sameTexts(textsAt(sub.sources, index), sub.shown) ? changeAfterShown(sub, index) : index;

  const setTimer = (at: number | null) => {
    if (at === wakeAt && (timer !== null || at === null)) return;
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
    wakeAt = at;
    if (at !== null) timer = clock.setTimeout(wake, Math.max(0, at - clock.now()));
  };

  /** Sets the timer to the soonest planned change. */
  const aim = () => {
    let soonest: number | null = null;
    if (ticks !== null && !clock.hidden()) {
      for (const k of plans.values()) if (k !== null && (soonest === null || k < soonest)) soonest = k;
    }
    setTimer(soonest === null || ticks === null ? null : ticks.start + soonest * 1000);
  };

  /** Plans every subscriber afresh (new ticks, shown again, a wake before its time), then aims. */
  const planAll = () => {
    const index = indexNow();
    const planning = ticks !== null && !clock.hidden();
    for (const sub of plans.keys()) plans.set(sub, planning ? nextChange(sub, index) : null);
    aim();
  };

  /** Draws `sub` if its texts at `index` differ from those it shows. */
  const drawIfChanged = (sub: Subscriber, index: number) => {
    const now = textsAt(sub.sources, index);
    if (sameTexts(now, sub.shown)) return;
    sub.shown = now;
    sub.changed();
  };

  const drawChanged = () => {
    const index = indexNow();
    for (const sub of plans.keys()) drawIfChanged(sub, index);
  };

  function wake() {
    timer = null;
    const due = wakeAt;
    wakeAt = null;
    // A timer that fires before its instant (the clock was set back) only plans again.
    if (ticks === null || due === null || clock.now() < due) {
      planAll();
      return;
    }
    const index = indexNow();
    for (const [sub, k] of plans) {
      if (k === null || k > index) continue;
      drawIfChanged(sub, index);
      plans.set(sub, changeAfterShown(sub, index));
    }
    aim();
  }

  return {
    setTicks(next) {
      if (next === ticks) return;
      ticks = next;
      drawChanged();
      planAll();
    },
    get ticks() {
      return ticks;
    },
    texts: (sources) => textsAt(sources, indexNow()),
    seconds: (entryId, plain) => liveSeconds(ticks, entryId, plain, clock.now()),
    // A subscriber drawn anew can only bring the wake forward: the others keep
    // their plans (a wake it no longer needs finds nothing due).
    subscribe(sub) {
      const k = ticks === null || clock.hidden() ? null : nextChange(sub, indexNow());
      plans.set(sub, k);
      if (k !== null && ticks !== null && (wakeAt === null || ticks.start + k * 1000 < wakeAt)) setTimer(ticks.start + k * 1000);
    },
    unsubscribe(sub) {
      plans.delete(sub);
      if (plans.size === 0) setTimer(null);
    },
    get wakeAt() {
      return wakeAt;
    },
    visibilityChanged() {
      if (!clock.hidden()) drawChanged();
      planAll();
    },
  };
}

/** The page's one ticker. */
export const pageTicker = createTicker();
if (typeof document !== 'undefined') document.addEventListener('visibilitychange', () => pageTicker.visibilityChanged());

/**
 * The current texts of `sources`; the calling component alone is drawn again
 * when one of them changes with the clock or with a push of new ticks. With
 * `onTick`, a change of the clock asks it first: it may show the texts itself
 * and answer false, and the component is then not drawn again.
 */
export function useLiveTexts(
  sources: readonly LiveSource[],
  ticker: Ticker = pageTicker,
  onTick?: (texts: readonly string[]) => boolean,
): string[] {
  const [, setDrawn] = useState(0);
  const texts = ticker.texts(sources);
  const ask = useRef(onTick);
  ask.current = onTick;
  const sub = useRef<Subscriber | null>(null);
  sub.current ??= {
    sources,
    shown: texts,
    changed: () => {
      if (ask.current?.((sub.current as Subscriber).shown) !== false) setDrawn((n) => n + 1);
    },
  };
  // After each drawing: what was drawn is what the ticker compares against.
  useLayoutEffect(() => {
    const s = sub.current as Subscriber;
    s.sources = sources;
    s.shown = texts;
    ticker.subscribe(s);
  });
  useLayoutEffect(() => () => ticker.unsubscribe(sub.current as Subscriber), [ticker]);
  return texts;
}
