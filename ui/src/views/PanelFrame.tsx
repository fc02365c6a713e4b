import type { JSX } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import type { PanelViewModel, ViewState } from '../protocol';
import { PANEL_HEIGHT, PANEL_HEIGHT_SETTINGS, PANEL_WIDTH, PANEL_WINDOW } from '../protocol';
import { awayText, noticeButtons, routePlay } from '../logic';
import { FONT_SANS, type Theme } from '../theme';
import { AddEntryForm } from './AddEntryForm';
import { DayEntryList } from './DayEntryList';
import { GearIcon, MoonIcon, SunIcon } from './icons';
import { LiveText } from './LiveText';
import { IdlePrompt, OptionPopover } from './Modals';
import { SettingsPanel } from './SettingsPanel';
import { WeekSummary } from './WeekSummary';

export interface PanelFrameProps {
  theme: Theme;
  state: ViewState;
  vm: PanelViewModel;
  bridge: Bridge;
}

/**
 * Resizes the window for the settings card: resizable, the size, centred while
 * the card is open, then fixed again whatever failed. A newer pass (or the
 * frame going away) abandons the rest of an older one.
 */
async function sizeWindow(bridge: Bridge, settingsOpen: boolean, stale: () => boolean): Promise<void> {
  const label = PANEL_WINDOW;
  const quietly = async (p: Promise<unknown>) => {
    try {
      await p;
    } catch {
      // Window operations that fail leave the panel at its previous size.
    }
  };
  try {
    await quietly(bridge.invoke('plugin:window|set_resizable', { label, value: true }));
    if (stale()) return;
    const height = settingsOpen ? PANEL_HEIGHT_SETTINGS : PANEL_HEIGHT;
    await quietly(bridge.invoke('plugin:window|set_size', { label, value: { Logical: { width: PANEL_WIDTH, height } } }));
    if (stale()) return;
    // The panel usually sits in a screen corner; grown in place it would leave the work area.
    if (settingsOpen) await quietly(bridge.invoke('plugin:window|center', { label }));
  } finally {
    await quietly(bridge.invoke('plugin:window|set_resizable', { label, value: false }));
  }
}

const visuallyHidden: JSX.CSSProperties = {
  position: 'absolute',
  width: 1,
  height: 1,
  margin: -1,
  overflow: 'hidden',
  clipPath: 'inset(50%)',
  whiteSpace: 'nowrap',
};

/** The signed-in panel: header, week summary beside the day pane, footer, overlays. */
export function PanelFrame({ theme: t, state, vm, bridge }: PanelFrameProps): JSX.Element {
  const [formOpen, setFormOpen] = useState(false);
  const [waitingId, setWaitingId] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);

  useEffect(() => {
    if (!bridge.inHost) return;
    let stale = false;
    void sizeWindow(bridge, settingsOpen, () => stale);
    return () => {
      stale = true;
    };
  }, [settingsOpen]);

  const onHeaderPress = (e: MouseEvent) => {
    if (e.button !== 0 || !bridge.inHost) return;
    if (e.target instanceof Element && e.target.closest('button')) return;
    const label = PANEL_WINDOW;
    if (e.detail === 2) bridge.invoke('plugin:window|internal_toggle_maximize', { label }).catch(() => undefined);
    else if (e.detail === 1) bridge.invoke('plugin:window|start_dragging', { label }).catch(() => undefined);
  };

  // Row actions stay the same functions across pushes so unchanged rows are not redrawn.
  const latest = useRef(vm);
  latest.current = vm;
  const onPlay = useCallback((id: string) => {
    const now = latest.current;
    if (routePlay(now.entries, id, now.isViewingToday) === 'play') bridge.action('onPlayPause', id);
    else setWaitingId(id);
  }, [bridge]);
  const onEditDuration = useCallback((id: string, h: number, m: number) => bridge.action('onEditDuration', id, h, m), [bridge]);
  const onDelete = useCallback((id: string) => bridge.action('onDeleteEntry', id), [bridge]);

  const iconButton: JSX.CSSProperties = { background: 'none', border: 'none', padding: 2, borderRadius: 4, color: t.textMuted, display: 'flex' };
  const arrow: JSX.CSSProperties = { background: 'none', border: 'none', color: t.textMuted, fontSize: 16, padding: '2px 4px', lineHeight: 1.5 };
  const dark = t.mode === 'dark';
  const idleShown = vm.idleDetected && vm.idleMinutes !== null;

  return (
    <div style={{ position: 'relative', width: PANEL_WIDTH, height: '100%' }}>
      <div
        data-testid="panel-frame"
        style={{
          position: 'relative',
          width: PANEL_WIDTH,
          height: '100%',
          background: t.panelBg,
          borderRadius: 16,
          overflow: 'hidden',
          display: 'flex',
          flexDirection: 'column',
          fontFamily: FONT_SANS,
          color: t.textPrimary,
          colorScheme: t.selectColorScheme,
        }}
      >
        <header
          data-testid="header"
          onMouseDown={onHeaderPress}
          style={{
            display: 'flex',
            justifyContent: 'space-between',
            alignItems: 'center',
            padding: '13px 20px',
            borderBottom: `1px solid ${t.border}`,
            cursor: 'grab',
            flexShrink: 0,
          }}
        >
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <button type="button" aria-label="Previous week" onClick={() => bridge.action('onPrevWeek')} style={arrow}>
              ◂
            </button>
            <span data-testid="week-label" style={{ color: t.textPrimary, fontSize: 14, fontWeight: 500, letterSpacing: '-0.2px' }}>
              {vm.weekLabel}
            </span>
            <button type="button" aria-label="Next week" onClick={() => bridge.action('onNextWeek')} style={arrow}>
              ▸
            </button>
          </div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <span style={{ color: t.accentMuted, fontSize: 11, letterSpacing: '0.3px', textTransform: 'uppercase' }}>Week</span>
            <span data-testid="week-total" style={{ color: t.textTertiary, fontSize: 13, fontWeight: 500 }}>
              <LiveText field="weekHoursLabel" plain={vm.weekTotalLabel} />
            </span>
          </div>
        </header>

        {vm.notice ? (
          <div
            data-testid="notice"
            role={vm.notice.kind === 'error' ? 'alert' : 'status'}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 8,
              padding: '6px 20px',
              fontSize: 12,
              flexShrink: 0,
              borderBottom: `1px solid ${t.border}`,
              background: vm.notice.kind === 'error' ? (dark ? '#3b1d1d' : '#fdecec') : dark ? '#3a3320' : '#fdf6e3',
              color: t.textPrimary,
            }}
          >
            <span style={{ flex: 1 }}>{vm.notice.text}</span>
            {noticeButtons(vm.notice).map((b) => (
              <button
                key={b.action}
                type="button"
                onClick={() => bridge.action(b.action)}
                style={{ background: 'none', border: 'none', padding: 0, color: t.textTertiary, fontSize: 12, fontWeight: 500, textDecoration: 'underline' }}
              >
                {b.label}
              </button>
            ))}
          </div>
        ) : null}

        <div style={{ flex: 1, minHeight: 0, display: 'flex', overflow: 'hidden' }}>
          <WeekSummary
            theme={t}
            days={vm.days}
            maxHours={vm.maxHours}
            selectedDay={vm.selectedDay}
            todayHoursLabel={vm.todayHoursLabel}
            todayEarnings={vm.todayEarnings}
            weekHoursLabel={vm.weekHoursLabel}
            weekEarnings={vm.weekEarnings}
            showEarnings={state.showEarnings}
            onDayClick={(i) => bridge.action('onDayClick', i)}
          />
          {vm.loading ? (
            <div data-testid="pane-loading" style={{ flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', color: t.textMuted, fontSize: 13 }}>
              Loading...
            </div>
          ) : formOpen ? (
            <AddEntryForm
              theme={t}
              projects={vm.projects}
              clients={vm.clients}
              defaultRate={vm.defaultRate}
              onAdd={(projectId, hours, minutes) => {
                bridge.action('onAdd', projectId, hours, minutes);
                setFormOpen(false);
              }}
              onCreateProject={(draft) => {
                bridge.action('onCreateProject', draft);
                setFormOpen(false);
              }}
              onCancel={() => setFormOpen(false)}
            />
          ) : (
            <DayEntryList
              theme={t}
              dayLabel={vm.dayLabel}
              dateLabel={vm.dateLabel}
              entryCount={vm.entries.length}
              entries={vm.entries}
              showEarnings={state.showEarnings}
              onPlayPause={onPlay}
              onEditDuration={onEditDuration}
              onDelete={onDelete}
              onAdd={() => setFormOpen(true)}
            />
          )}
        </div>

        <footer
          style={{
            display: 'flex',
            justifyContent: 'space-between',
            alignItems: 'center',
            padding: '9px 20px',
            borderTop: `1px solid ${t.border}`,
            flexShrink: 0,
          }}
        >
          <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
            <button type="button" onClick={() => bridge.action('onOpenWebApp')} style={{ background: 'none', border: 'none', padding: 0, color: t.accentStrong, fontSize: 11.5, fontWeight: 500 }}>
              Web App
            </button>
            <button
              type="button"
              data-testid="mode-button"
              title={dark ? 'Switch to light mode' : 'Switch to dark mode'}
              aria-label={dark ? 'Switch to light mode' : 'Switch to dark mode'}
              onClick={() => bridge.action('toggleTheme')}
              style={iconButton}
            >
              {dark ? <SunIcon /> : <MoonIcon />}
            </button>
          </div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
            <button type="button" data-testid="gear" title="Settings" aria-label="Open settings" onClick={() => setSettingsOpen(true)} style={iconButton}>
              <GearIcon />
            </button>
            <button type="button" onClick={() => bridge.action('onSignOut')} style={{ background: 'none', border: 'none', padding: 0, color: t.textFaint, fontSize: 11.5 }}>
              Sign Out
            </button>
          </div>
        </footer>

        {waitingId !== null && (
          <OptionPopover
            theme={t}
            covered={idleShown || settingsOpen}
            message={`This entry is from ${vm.dayLabel}. Where would you like to track time?`}
            options={[
              {
                label: 'Start on today',
                onClick: () => {
                  bridge.action('onStartOnToday', waitingId);
                  setWaitingId(null);
                },
              },
              {
                label: 'Continue here',
                onClick: () => {
                  bridge.action('onContinueHere', waitingId);
                  setWaitingId(null);
                },
              },
            ]}
            onCancel={() => setWaitingId(null)}
          />
        )}
        {idleShown && (
          <IdlePrompt
            theme={t}
            covered={settingsOpen}
            idleMinutes={vm.idleMinutes as number}
            onKeep={() => bridge.action('onIdleKeep')}
            onDiscard={() => bridge.action('onIdleDiscard')}
            onStop={() => bridge.action('onIdleStop')}
          />
        )}
        {settingsOpen && (
          <SettingsPanel
            theme={t}
            thresholdMinutes={state.thresholdMinutes}
            idleDetectionAvailable={state.idleDetectionAvailable}
            soundEnabled={state.soundEnabled}
            showEarnings={state.showEarnings}
            launchAtLogin={state.launchAtLogin}
            setThreshold={(m) => bridge.action('setThreshold', m)}
            toggleSoundEnabled={() => bridge.action('toggleSoundEnabled')}
            toggleShowEarnings={() => bridge.action('toggleShowEarnings')}
            toggleLaunchAtLogin={() => bridge.action('toggleLaunchAtLogin')}
            checkTranslocated={bridge.inHost ? () => bridge.invoke('is_translocated', {}) : null}
            onClose={() => setSettingsOpen(false)}
          />
        )}
        {/* Said out loud when the idle prompt comes up on top, also when a field being typed in keeps the focus. */}
        <div data-testid="announcer" aria-live="assertive" aria-atomic="true" style={visuallyHidden}>
          {idleShown && !settingsOpen ? `Welcome back. You were away for ${awayText(vm.idleMinutes as number)}. What should we do with the idle time?` : ''}
        </div>
      </div>
    </div>
  );
}
