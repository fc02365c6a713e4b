import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { commitThreshold } from '../logic';
import { FONT_DISPLAY, type Theme } from '../theme';
import { CrossIcon } from './icons';
import { ModalCard } from './Modals';

export interface SettingsPanelProps {
  theme: Theme;
  thresholdMinutes: number;
  /** False: this desktop tells no idle time, so the prompt can never come. */
  idleDetectionAvailable: boolean;
  soundEnabled: boolean;
  showEarnings: boolean;
  launchAtLogin: boolean;
  setThreshold: (minutes: number) => void;
  /** Each switch asks the native side to flip its stored value (never an absolute value from the last push). */
  toggleSoundEnabled: () => void;
  toggleShowEarnings: () => void;
  toggleLaunchAtLogin: () => void;
  /** Asks the host once per opening; null outside the host. */
  checkTranslocated: (() => Promise<boolean>) | null;
  onClose: () => void;
}

export function ToggleSwitch({ theme: t, on, label, onToggle }: { theme: Theme; on: boolean; label: string; onToggle: () => void }): JSX.Element {
  const knob = on || t.mode === 'light' ? t.textInverse : t.textSecondary;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={onToggle}
      style={{
        position: 'relative',
        width: 36,
        height: 20,
        borderRadius: 9999,
        border: 'none',
        padding: 0,
        flexShrink: 0,
        background: on ? t.accent : t.borderStrong,
        transition: 'background-color 0.15s',
      }}
    >
      <span
        data-role="knob"
        style={{
          position: 'absolute',
          top: 2,
          left: on ? 18 : 2,
          width: 16,
          height: 16,
          borderRadius: '50%',
          background: knob,
          boxShadow: '0 1px 2px rgba(0,0,0,0.15)',
          transition: 'left 0.15s, background-color 0.15s',
        }}
      />
    </button>
  );
}

/** Preferences card: idle threshold, chime, earnings, launch at login. */
export function SettingsPanel(p: SettingsPanelProps): JSX.Element {
  const t = p.theme;
  const [thresholdText, setThresholdText] = useState(String(p.thresholdMinutes));
  const [translocated, setTranslocated] = useState(false);
  const committed = useRef(true);

  useEffect(() => {
    let alive = true;
    p.checkTranslocated?.()
      .then((yes) => {
        if (alive && yes === true) setTranslocated(true);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);

  const commit = (text: string) => {
    if (committed.current) return;
    committed.current = true;
    const result = commitThreshold(text, p.thresholdMinutes);
    setThresholdText(result.text);
    if (result.store !== null) p.setThreshold(result.store);
  };

  const section = (title: string, body: JSX.Element, first = false) => (
    <section style={{ marginTop: first ? 0 : 14 }}>
      <div style={{ color: t.textMuted, fontSize: 10, fontWeight: 600, textTransform: 'uppercase', letterSpacing: '0.5px', marginBottom: 8 }}>{title}</div>
      {body}
    </section>
  );
  const help: JSX.CSSProperties = { color: t.textMuted, fontSize: 11, lineHeight: 1.5 };
  const row = (name: string, helpText: string, on: boolean, toggle: () => void) => (
    <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 12 }}>
      <div style={{ minWidth: 0, flexShrink: 1 }}>
        <div style={{ color: t.textSecondary, fontSize: 13 }}>{name}</div>
        <div style={{ ...help, marginTop: 4 }}>{helpText}</div>
      </div>
      <ToggleSwitch theme={t} on={on} label={name} onToggle={toggle} />
    </div>
  );

  return (
    <ModalCard
      theme={t}
      testId="settings"
      labelledBy="settings-title"
      onScrim={p.onClose}
      width="min(92%, 360px)"
      cardStyle={{ maxHeight: 'calc(100% - 32px)', display: 'flex', flexDirection: 'column', overflow: 'hidden' }}
    >
      <div style={{ flexShrink: 0, padding: '18px 22px 0', marginBottom: 18, display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <h2 id="settings-title" style={{ color: t.textPrimary, fontSize: 14, fontWeight: 600, fontFamily: FONT_DISPLAY }}>
          Settings
        </h2>
        <button type="button" aria-label="Close settings" onClick={p.onClose} style={{ border: 'none', background: 'none', color: t.textMuted, padding: 4 }}>
          <CrossIcon width={1.5} />
        </button>
      </div>
      <div style={{ flex: '1 1 auto', minHeight: 0, overflowY: 'auto', padding: '0 22px' }}>
        {section(
          'Idle Detection',
          <>
            <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
              <span style={{ color: t.textSecondary, fontSize: 13 }}>Show idle prompt after</span>
              <input
                data-testid="threshold"
                aria-label="Idle threshold in minutes"
                class="no-ring"
                type="number"
                min="1"
                max="120"
                value={thresholdText}
                onFocus={() => {
                  committed.current = false;
                }}
                onInput={(e) => {
                  committed.current = false;
                  setThresholdText(e.currentTarget.value);
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    commit(e.currentTarget.value);
                    e.currentTarget.blur();
                  }
                }}
                onBlur={(e) => commit(e.currentTarget.value)}
                style={{
                  width: 54,
                  background: t.inputBg,
                  border: `1px solid ${t.inputBorder}`,
                  borderRadius: 6,
                  padding: '4px 8px',
                  color: t.textPrimary,
                  fontSize: 13,
                  fontFamily: 'inherit',
                  textAlign: 'center',
                  userSelect: 'text',
                }}
              />
              <span style={{ color: t.textSecondary, fontSize: 13 }}>minutes of inactivity</span>
            </div>
            <p style={{ ...help, marginTop: 8 }}>When your timer is running and you step away for this long, you'll see a prompt when you return.</p>
            {!p.idleDetectionAvailable && (
              <p data-testid="idle-unavailable" role="note" style={{ color: t.danger, fontSize: 11, lineHeight: 1.5, marginTop: 8 }}>
                Idle detection is unavailable on this desktop: it does not tell programs how long you have been away, so the prompt will not appear.
              </p>
            )}
          </>,
          true,
        )}
        {section('Sounds', row('Play a chime on start & stop', 'A soft two-note chime confirms the timer action.', p.soundEnabled, p.toggleSoundEnabled))}
        {section('Display', row('Show earnings', 'When off, entries and summaries show hours only.', p.showEarnings, p.toggleShowEarnings))}
        {section(
          'Startup',
          <>
            {row('Launch at login', 'Open Tallyden automatically when you sign in to your computer.', p.launchAtLogin, p.toggleLaunchAtLogin)}
            {translocated && (
              <p data-testid="translocated" style={{ color: t.danger, fontSize: 11, lineHeight: 1.5, marginTop: 8 }}>
                Move Tallyden to your Applications folder to enable Launch at login — running from the disk image won't persist across reboots.
              </p>
            )}
          </>,
        )}
      </div>
      <div style={{ flexShrink: 0, padding: '16px 22px 18px', display: 'flex', justifyContent: 'flex-end' }}>
        <button
          type="button"
          onMouseDown={() => (document.activeElement as HTMLElement | null)?.blur()}
          onClick={p.onClose}
          style={{ background: t.accentBgStrong, border: 'none', borderRadius: 6, padding: '6px 14px', color: t.accentText, fontSize: 12, fontWeight: 600 }}
        >
          Done
        </button>
      </div>
    </ModalCard>
  );
}
