import type { ComponentChildren, JSX } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { awayText } from '../logic';
import { FONT_DISPLAY, type Theme } from '../theme';
import { ClockIcon } from './icons';

const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

/** A field the user may be typing in: moving the focus away from it would commit or lose what was typed. */
export function isTextEntry(el: Element | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el.isContentEditable) return true;
  if (el instanceof HTMLTextAreaElement) return !el.readOnly && !el.disabled;
  if (el instanceof HTMLInputElement) return !el.readOnly && !el.disabled && !NON_TEXT_INPUTS.has(el.type);
  return false;
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]';

/** What Tab stops at inside `root`, in order. */
function tabStops(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}

/**
 * A scrim over the whole frame with a centred card. While it is the topmost
 * card it takes the focus, keeps Tab and Shift+Tab inside itself and, when it
 * goes, gives the focus back to what had it before. A card that another one
 * covers is inert: neither the pointer nor the keyboard reaches it, and it
 * takes no focus until it is on top again.
 */
export function ModalCard({
  theme: t,
  testId,
  role = 'dialog',
  labelledBy,
  describedBy,
  covered = false,
  keepTypingFocus = false,
  onScrim,
  width,
  cardStyle,
  children,
}: {
  theme: Theme;
  testId: string;
  role?: 'dialog' | 'alertdialog';
  labelledBy?: string;
  describedBy?: string;
  /** Another card lies above this one. */
  covered?: boolean;
  /** For a card that comes up unasked: a field being typed in keeps the focus (Tab still reaches the card). */
  keepTypingFocus?: boolean;
  onScrim?: () => void;
  width: string;
  cardStyle?: JSX.CSSProperties;
  children: ComponentChildren;
}): JSX.Element {
  const card = useRef<HTMLDivElement>(null);
  const downOnScrim = useRef(false);
  const opener = useRef<Element | null>(null);

  // Coming on top (opening, or the card above it closing): take the focus unless it is already inside.
  useLayoutEffect(() => {
    const el = card.current;
    if (covered || !el) return;
    const active = document.activeElement;
    if (active && el.contains(active)) return;
    opener.current = active;
    if (keepTypingFocus && isTextEntry(active)) return;
    el.focus({ preventScroll: true });
  }, [covered]);

  // Closing: the focus goes back where it was, unless the user has put it elsewhere meanwhile.
  useLayoutEffect(() => {
    const el = card.current;
    return () => {
      const active = document.activeElement;
      const back = opener.current;
      if (el && active && active !== document.body && !el.contains(active)) return;
      if (back instanceof HTMLElement && back.isConnected && back !== document.body) back.focus({ preventScroll: true });
    };
  }, []);

  // Listening from the same moment the card takes the focus: a Tab pressed
  // before the next frame must not leave it either.
  useLayoutEffect(() => {
    if (covered) return;
    const onKey = (e: KeyboardEvent) => {
      const el = card.current;
      if (e.key !== 'Tab' || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || !el) return;
      const stops = tabStops(el);
      const active = document.activeElement;
      const first = stops[0];
      const last = stops[stops.length - 1];
      if (!first || !last) {
        e.preventDefault();
        el.focus({ preventScroll: true });
      } else if (!active || !el.contains(active)) {
        // From outside (a field kept while the card came up, or nothing): into the card.
        e.preventDefault();
        (e.shiftKey ? last : first).focus({ preventScroll: true });
      } else if (e.shiftKey && (active === first || active === el)) {
        e.preventDefault();
        last.focus({ preventScroll: true });
      } else if (!e.shiftKey && active === last) {
        e.preventDefault();
        first.focus({ preventScroll: true });
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [covered]);

  return (
    <div
      data-testid={testId}
      inert={covered}
      aria-hidden={covered ? 'true' : undefined}
      onMouseDown={(e) => {
        downOnScrim.current = e.target === e.currentTarget;
        // A scrim that does nothing does not take the focus either (a field being typed in keeps it).
        if (downOnScrim.current && !onScrim) e.preventDefault();
      }}
      onClick={(e) => {
        // Only a click that began and ended on the scrim counts; one inside the card never does.
        if (e.target !== e.currentTarget || !downOnScrim.current || !onScrim) return;
        (document.activeElement as HTMLElement | null)?.blur();
        onScrim();
      }}
      style={{
        position: 'absolute',
        inset: 0,
        background: t.overlayBg,
        borderRadius: 16,
        zIndex: 50,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        cursor: 'default',
      }}
    >
      <div
        ref={card}
        role={role}
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        tabIndex={-1}
        data-role="card"
        style={{
          background: t.contextMenuBg,
          border: `1px solid ${t.borderStrong}`,
          borderRadius: 12,
          width,
          boxShadow: t.contextMenuShadow,
          outline: 'none',
          ...cardStyle,
        }}
      >
        {children}
      </div>
    </div>
  );
}

export interface PopoverOption {
  label: string;
  onClick: () => void;
}

/** A question with a column of answers and "Cancel". */
export function OptionPopover({
  theme: t,
  message,
  options,
  onCancel,
  covered = false,
}: {
  theme: Theme;
  message: string;
  options: PopoverOption[];
  onCancel: () => void;
  covered?: boolean;
}): JSX.Element {
  return (
    <ModalCard theme={t} testId="option-popover" labelledBy="option-message" covered={covered} onScrim={onCancel} width="min(90%, 320px)" cardStyle={{ padding: '20px 24px' }}>
      <p id="option-message" style={{ color: t.textSecondary, fontSize: 13, lineHeight: 1.5, marginBottom: 16 }}>
        {message}
      </p>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
        {options.map((o) => (
          <button
            key={o.label}
            type="button"
            onClick={o.onClick}
            style={{ background: t.accentBgMedium, border: 'none', borderRadius: 8, padding: '10px 16px', color: t.accentText, fontSize: 13, fontWeight: 500, textAlign: 'center' }}
          >
            {o.label}
          </button>
        ))}
        <button type="button" onClick={onCancel} style={{ border: 'none', background: 'none', color: t.textMuted, fontSize: 12, padding: '6px 0' }}>
          Cancel
        </button>
      </div>
    </ModalCard>
  );
}

/** Asks what to do with the time the user was away while a timer ran. */
export function IdlePrompt({
  theme: t,
  idleMinutes,
  onKeep,
  onDiscard,
  onStop,
  covered = false,
}: {
  theme: Theme;
  idleMinutes: number;
  covered?: boolean;
  onKeep: () => void;
  onDiscard: () => void;
  onStop: () => void;
}): JSX.Element {
  const away = awayText(idleMinutes);
  const choice = (main: string, second: string, onClick: () => void, quiet: boolean) => (
    <button
      type="button"
      onClick={onClick}
      style={{
        textAlign: 'left',
        padding: '9px 14px',
        borderRadius: 8,
        fontSize: 13,
        fontWeight: 500,
        background: quiet ? 'transparent' : t.accentBgMedium,
        border: quiet ? `1px solid ${t.border}` : 'none',
        color: quiet ? t.textMuted : t.accentText,
      }}
    >
      {main}
      <span style={{ display: 'block', fontSize: 11, fontWeight: 400, opacity: 0.7, marginTop: 2 }}>{second}</span>
    </button>
  );
  return (
    // It comes up unasked, so it announces itself and leaves a field being typed in alone.
    <ModalCard
      theme={t}
      testId="idle-prompt"
      role="alertdialog"
      labelledBy="idle-title"
      describedBy="idle-message"
      covered={covered}
      keepTypingFocus
      width="min(90%, 320px)"
      cardStyle={{ padding: '20px 24px' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 14 }}>
        <ClockIcon color={t.accent} />
        <h2 id="idle-title" style={{ color: t.textPrimary, fontSize: 14, fontWeight: 600, fontFamily: FONT_DISPLAY }}>
          Welcome back
        </h2>
      </div>
      <p id="idle-message" data-role="message" style={{ color: t.textSecondary, fontSize: 13, lineHeight: 1.5, marginBottom: 16 }}>
        You were away for <b style={{ color: t.textPrimary }}>{away}</b>. What should we do with the idle time?
      </p>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
        {choice('Keep time', 'Include the full idle period', onKeep, false)}
        {choice('Discard idle time', `Subtract ${away} from the timer`, onDiscard, false)}
        {choice('Stop timer', 'End the entry at when you left', onStop, true)}
      </div>
    </ModalCard>
  );
}
