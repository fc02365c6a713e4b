import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { awayText } from '../logic';
import { FONT_DISPLAY, type Theme } from '../theme';
import { ClockIcon } from './icons';

/** A scrim over the whole frame with a centred card that takes the focus. */
export function ModalCard({
  theme: t,
  testId,
  labelledBy,
  onScrim,
  width,
  cardStyle,
  children,
}: {
  theme: Theme;
  testId: string;
  labelledBy?: string;
  onScrim?: () => void;
  width: string;
  cardStyle?: JSX.CSSProperties;
  children: ComponentChildren;
}): JSX.Element {
  const card = useRef<HTMLDivElement>(null);
  const downOnScrim = useRef(false);
  useEffect(() => {
    card.current?.focus({ preventScroll: true });
  }, []);
  return (
    <div
      data-testid={testId}
      onMouseDown={(e) => {
        downOnScrim.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        // Only a click that began and ended on the scrim counts; one inside the card never does.
        if (e.target !== e.currentTarget || !downOnScrim.current) return;
        (document.activeElement as HTMLElement | null)?.blur();
        onScrim?.();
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
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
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
export function OptionPopover({ theme: t, message, options, onCancel }: { theme: Theme; message: string; options: PopoverOption[]; onCancel: () => void }): JSX.Element {
  return (
    <ModalCard theme={t} testId="option-popover" onScrim={onCancel} width="min(90%, 320px)" cardStyle={{ padding: '20px 24px' }}>
      <p style={{ color: t.textSecondary, fontSize: 13, lineHeight: 1.5, marginBottom: 16 }}>{message}</p>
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
}: {
  theme: Theme;
  idleMinutes: number;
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
    <ModalCard theme={t} testId="idle-prompt" labelledBy="idle-title" width="min(90%, 320px)" cardStyle={{ padding: '20px 24px' }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 14 }}>
        <ClockIcon color={t.accent} />
        <h2 id="idle-title" style={{ color: t.textPrimary, fontSize: 14, fontWeight: 600, fontFamily: FONT_DISPLAY }}>
          Welcome back
        </h2>
      </div>
      <p data-role="message" style={{ color: t.textSecondary, fontSize: 13, lineHeight: 1.5, marginBottom: 16 }}>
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
