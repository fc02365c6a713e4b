import type { JSX } from 'preact';
import { createPortal, memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { EntryRowModel } from '../protocol';
import { commitEditorText, editorText, entryCountText } from '../logic';
import { FONT_DISPLAY, resolveProjectColor, type Theme } from '../theme';
import { pageTicker } from '../ticker';
import { Mark, PlusIcon } from './icons';
import { LiveText } from './LiveText';

export interface DayEntryListProps {
  theme: Theme;
  dayLabel: string;
  dateLabel: string;
  entryCount: number;
  entries: EntryRowModel[];
  showEarnings: boolean;
  onPlayPause: (id: string) => void;
  onEditDuration: (id: string, hours: number, minutes: number) => void;
  onDelete: (id: string) => void;
  onAdd: () => void;
}

/** The selected day's entries with their header and + button. */
export function DayEntryList(p: DayEntryListProps): JSX.Element {
  const t = p.theme;
  return (
    <div data-testid="day-list" style={{ flex: 1, minWidth: 0, padding: '16px 0', display: 'flex', flexDirection: 'column' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', padding: '0 18px', marginBottom: 14 }}>
        <div style={{ display: 'flex', alignItems: 'baseline', gap: 6 }}>
          <h2 data-testid="list-day" style={{ color: t.textPrimary, fontSize: 13, fontWeight: 600, fontFamily: FONT_DISPLAY }}>
            {p.dayLabel}
          </h2>
          <span data-testid="list-date" style={{ color: t.textMuted, fontSize: 12 }}>
            {p.dateLabel}
          </span>
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
          <span data-testid="entry-count" style={{ color: t.textMuted, fontSize: 11 }}>
            {entryCountText(p.entryCount)}
          </span>
          <button
            type="button"
            data-testid="add-button"
            aria-label="Add time"
            onClick={p.onAdd}
            style={{ width: 28, height: 28, borderRadius: 8, background: t.accentBgMedium, border: 'none', display: 'flex', alignItems: 'center', justifyContent: 'center' }}
          >
            <PlusIcon color={t.accent} />
          </button>
        </div>
      </div>
      <div data-testid="entries" class="entries-scroll" style={{ flex: 1, minHeight: 0, maxHeight: 248, overflowY: 'auto', overflowX: 'hidden' }}>
        {p.entries.length === 0 ? (
          <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 4, padding: '60px 18px 0', minHeight: '100%' }}>
            <span style={{ color: t.textMuted, fontSize: 13 }}>No entries yet today</span>
            <span style={{ color: t.textFaint, fontSize: 12 }}>Click + or start a timer to begin tracking</span>
          </div>
        ) : (
          p.entries.map((entry) => (
            <EntryRow
              key={entry.id}
              theme={t}
              entry={entry}
              showEarnings={p.showEarnings}
              onPlayPause={p.onPlayPause}
              onEditDuration={p.onEditDuration}
              onDelete={p.onDelete}
            />
          ))
        )}
      </div>
    </div>
  );
}

interface EntryRowProps {
  theme: Theme;
  entry: EntryRowModel;
  showEarnings: boolean;
  onPlayPause: (id: string) => void;
  onEditDuration: (id: string, hours: number, minutes: number) => void;
  onDelete: (id: string) => void;
}

const sameEntry = (a: EntryRowModel, b: EntryRowModel) =>
  a === b ||
  (a.id === b.id &&
    a.projectName === b.projectName &&
    a.clientName === b.clientName &&
    a.durationLabel === b.durationLabel &&
    a.durationSeconds === b.durationSeconds &&
    a.earnings === b.earnings &&
    a.isActive === b.isActive &&
    a.isLast === b.isLast &&
    (a.color ?? null) === (b.color ?? null));

/**
 * Each push brings fresh row objects; rows whose content is unchanged are not
 * redrawn. The running row's seconds draw only its duration and earnings
 * texts (LiveText), never the row. The row's actions are stable functions of the frame, so they are
 * not compared.
 */
export const EntryRow = memo(
  EntryRowView,
  (a: EntryRowProps, b: EntryRowProps) => a.theme === b.theme && a.showEarnings === b.showEarnings && sameEntry(a.entry, b.entry),
);

function EntryRowView({ theme: t, entry, showEarnings, onPlayPause, onEditDuration, onDelete }: EntryRowProps): JSX.Element {
  const [editing, setEditing] = useState<string | null>(null);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const active = entry.isActive;

  const openEditor = (e: MouseEvent) => {
    e.stopPropagation();
    if (active) return;
    // The running row's seconds have gone on since the push.
    setEditing(editorText(pageTicker.seconds(entry.id, entry.durationSeconds)));
  };

  return (
    <div
      data-testid={`row-${entry.id}`}
      data-active={active ? 'true' : 'false'}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenuAt({ x: e.clientX, y: e.clientY });
      }}
      style={{
        padding: active ? '11px 18px' : '11px 0',
        margin: active ? 0 : '0 18px',
        background: active ? t.activeEntryBg : 'transparent',
        borderBottom: entry.isLast ? 'none' : `1px solid ${t.border}`,
        // Rows scrolled out of view cost nothing to lay out, even on a long day.
        contentVisibility: 'auto',
        containIntrinsicSize: 'auto 62px',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'baseline' }}>
            <span
              data-role="name"
              style={{
                fontSize: 13.5,
                fontWeight: 500,
                letterSpacing: '-0.2px',
                color: active ? t.accentText : t.textPrimary,
                whiteSpace: 'nowrap',
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                minWidth: 0,
              }}
            >
              {entry.projectName}
            </span>
            {editing !== null ? (
              <DurationEditor
                theme={t}
                initial={editing}
                onCommit={(text) => {
                  setEditing(null);
                  const { hours, minutes } = commitEditorText(text);
                  onEditDuration(entry.id, hours, minutes);
                }}
                onCancel={() => setEditing(null)}
              />
            ) : (
              <span
                data-role="duration"
                title={active ? undefined : 'Double-click to edit'}
                onDblClick={openEditor}
                style={{
                  fontSize: 14,
                  fontWeight: 500,
                  letterSpacing: '-0.5px',
                  color: active ? t.accentText : t.textSecondary,
                  flexShrink: 0,
                  marginLeft: 8,
                  userSelect: 'none',
                  cursor: active ? 'default' : 'pointer',
                }}
              >
                <LiveText field="durationLabel" entryId={entry.id} plain={entry.durationLabel} />
              </span>
            )}
          </div>
          <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginTop: 4 }}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 6, minWidth: 0 }}>
              <span data-role="dot" style={{ width: 5, height: 5, borderRadius: '50%', flexShrink: 0, backgroundColor: resolveProjectColor(entry.color), display: 'block' }} />
              <span data-role="client" style={{ fontSize: 11, color: active ? t.accentStrong : t.textMuted, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>
                {entry.clientName}
              </span>
            </div>
            {showEarnings && (
              <span data-role="earnings" style={{ fontSize: 11, color: active ? t.accent : t.accentStrong, flexShrink: 0, marginLeft: 8 }}>
                <LiveText field="earnings" entryId={entry.id} plain={entry.earnings} />
              </span>
            )}
          </div>
        </div>
        <PlayPauseButton theme={t} playing={active} label={entry.projectName} onClick={() => onPlayPause(entry.id)} />
      </div>
      {menuAt &&
        // Drawn at the body so that neither the list's clipping nor the row's containment holds it.
        createPortal(
          <ContextMenu
            theme={t}
            at={menuAt}
            onDelete={() => {
              setMenuAt(null);
              onDelete(entry.id);
            }}
            onClose={() => setMenuAt(null)}
          />,
          document.body,
        )}
    </div>
  );
}

export function PlayPauseButton({ theme: t, playing, label, onClick }: { theme: Theme; playing: boolean; label: string; onClick: () => void }): JSX.Element {
  return (
    <button
      type="button"
      data-role="play-pause"
      aria-label={playing ? `Pause ${label}` : `Start ${label}`}
      onClick={onClick}
      style={{
        width: 32,
        height: 32,
        borderRadius: '50%',
        flexShrink: 0,
        border: 'none',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: playing ? t.accentBgStrong : t.accentBgSubtle,
      }}
    >
      <Mark name={playing ? 'pause' : 'play'} height={14} color={playing ? t.accentText : t.accent} />
    </button>
  );
}

function DurationEditor({ theme: t, initial, onCommit, onCancel }: { theme: Theme; initial: string; onCommit: (text: string) => void; onCancel: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const [text, setText] = useState(initial);
  // Enter and blur both commit, and Escape removes the field: only the first counts.
  const done = useRef(false);
  useLayoutEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    const value = ref.current?.value ?? text;
    // An editor left as it opened changes nothing: an entry across midnight
    // opens with only its part inside the day, and writing that back would
    // drop the rest of its time.
    if (commit && value !== initial) onCommit(value);
    else onCancel();
  };
  return (
    <input
      ref={ref}
      data-role="duration-editor"
      aria-label="Duration"
      class="no-ring"
      type="text"
      placeholder="0:00"
      value={text}
      onInput={(e) => setText(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          finish(true);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
      onDblClick={(e) => e.stopPropagation()}
      style={{
        width: 60,
        flexShrink: 0,
        marginLeft: 8,
        background: t.inputBg,
        border: `1px solid ${t.inputFocusBorder}`,
        borderRadius: 4,
        padding: '2px 6px',
        color: t.textPrimary,
        fontSize: 14,
        fontWeight: 500,
        letterSpacing: '-0.5px',
        textAlign: 'right',
        userSelect: 'text',
      }}
    />
  );
}

function ContextMenu({ theme: t, at, onDelete, onClose }: { theme: Theme; at: { x: number; y: number }; onDelete: () => void; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [hover, setHover] = useState(false);
  const [pos, setPos] = useState(at);

  // Keep the menu inside the window when opened near its right or bottom edge.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const x = Math.max(0, Math.min(at.x, window.innerWidth - r.width));
    const y = Math.max(0, Math.min(at.y, window.innerHeight - r.height));
    if (x !== pos.x || y !== pos.y) setPos({ x, y });
  }, [at.x, at.y]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [onClose]);

  return (
    <div
      ref={ref}
      role="menu"
      data-testid="context-menu"
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
      style={{
        position: 'fixed',
        left: pos.x,
        top: pos.y,
        zIndex: 9999,
        background: t.contextMenuBg,
        border: `1px solid ${t.borderStrong}`,
        borderRadius: 8,
        padding: 4,
        minWidth: 140,
        boxShadow: t.contextMenuShadow,
      }}
    >
      <button
        type="button"
        role="menuitem"
        onClick={onDelete}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
        style={{
          width: '100%',
          border: 'none',
          padding: '8px 12px',
          color: t.danger,
          fontSize: 13,
          textAlign: 'left',
          borderRadius: 4,
          background: hover ? t.dangerBgSubtle : 'transparent',
        }}
      >
        Delete entry
      </button>
    </div>
  );
}
