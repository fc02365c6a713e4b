import type { JSX } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ClientChoice, ProjectChoice, ProjectDraft, ProjectStatus } from '../protocol';
import { dueDateError, durationParts, normaliseDuration } from '../logic';
import { DEFAULT_PROJECT_COLOR, SWATCH_PALETTE, type Theme } from '../theme';
import { CrossIcon, Mark } from './icons';

export const ProjectStatusOptions: ReadonlyArray<{ value: ProjectStatus; label: string }> = [
  { value: 'not_started', label: 'Not Started' },
  { value: 'in_progress', label: 'In Progress' },
  { value: 'in_review', label: 'In Review' },
  { value: 'revision', label: 'Revision' },
  { value: 'done', label: 'Done' },
];

export interface AddEntryFormProps {
  theme: Theme;
  projects: ProjectChoice[];
  clients: ClientChoice[];
  defaultRate: number | null;
  onAdd: (projectId: string, hours: number, minutes: number) => void;
  onCreateProject: (draft: ProjectDraft) => void;
  onCancel: () => void;
}

type Mode = 'entry' | 'project';

interface FieldErrors {
  rate?: string;
  budget?: string;
  due?: string;
}
const FIELD_ORDER: ReadonlyArray<keyof FieldErrors> = ['rate', 'budget', 'due'];

/** The projects the "Project" select lists for a chosen client (or, without clients, the client-less ones). */
export function projectsForClient(projects: readonly ProjectChoice[], clients: readonly ClientChoice[], clientId: string | null): ProjectChoice[] {
  if (clientId === null) return projects.filter((p) => !p.clientName);
  const name = clients.find((c) => c.id === clientId)?.name;
  return name === undefined ? [] : projects.filter((p) => p.clientName === name);
}

/**
 * The initial project choice: the first project of the first client. Where
 * that client (or the client-less list) has none, nothing is chosen, so the
 * form never adds time to a project its select does not show.
 */
export function initialProject(projects: readonly ProjectChoice[], clients: readonly ClientChoice[]): string | null {
  const clientId = clients[0]?.id ?? null;
  return projectsForClient(projects, clients, clientId)[0]?.id ?? null;
}

const sameColor = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** Adds finished time to a project, or creates a project and starts its timer. */
export function AddEntryForm(p: AddEntryFormProps): JSX.Element {
  const t = p.theme;
  // Inputs are read once, when the form opens; later pushes only update the option lists.
  const [init] = useState(() => ({
    clientId: p.clients[0]?.id ?? null,
    projectId: initialProject(p.projects, p.clients),
    rate: p.defaultRate === null || p.defaultRate === undefined ? '' : String(p.defaultRate),
    newClientId: p.clients[0]?.id ?? '',
  }));
  const [mode, setMode] = useState<Mode>('entry');
  const [clientId, setClientId] = useState<string | null>(init.clientId);
  const [projectId, setProjectId] = useState<string | null>(init.projectId);
  const [duration, setDuration] = useState('0:00');
  const [name, setName] = useState('');
  const [newClientId, setNewClientId] = useState(init.newClientId);
  const [billable, setBillable] = useState(true);
  const [rate, setRate] = useState(init.rate);
  const [budget, setBudget] = useState('');
  const [dueDate, setDueDate] = useState('');
  // Inline errors of the new-project fields that the native side would refuse or read as empty.
  const [errors, setErrors] = useState<FieldErrors>({});
  const [status, setStatus] = useState<ProjectStatus>('not_started');
  const [color, setColor] = useState(DEFAULT_PROJECT_COLOR);
  const [well, setWell] = useState(DEFAULT_PROJECT_COLOR);
  const [notes, setNotes] = useState('');
  const nameRef = useRef<HTMLInputElement>(null);
  const durationRef = useRef<HTMLInputElement>(null);
  const rateRef = useRef<HTMLInputElement>(null);
  const budgetRef = useRef<HTMLInputElement>(null);
  const dueRef = useRef<HTMLInputElement>(null);
  const refs: Record<keyof FieldErrors, { current: HTMLInputElement | null }> = { rate: rateRef, budget: budgetRef, due: dueRef };
  // Each field's own report of text it cannot read (a partly typed date, "1e" in a number field): its value then reads empty.
  const unreadable = (which: keyof FieldErrors) => refs[which].current?.validity.badInput ?? false;
  const errorOf = (which: keyof FieldErrors): string | null => {
    if (which === 'due') return dueDateError(dueRef.current?.value ?? dueDate, unreadable('due'));
    if (!unreadable(which)) return null;
    return which === 'rate' ? 'Enter the hourly rate as a number, or clear it.' : 'Enter the budget hours as a number, or clear it.';
  };
  const setError = (which: keyof FieldErrors, text: string | null) =>
    setErrors((e) => {
      const next = { ...e };
      if (text === null) delete next[which];
      else next[which] = text;
      return next;
    });

  const listed = projectsForClient(p.projects, p.clients, clientId);
  // A chosen project that the select no longer lists (it vanished from the inputs) is dropped.
  const chosen = projectId !== null && listed.some((x) => x.id === projectId) ? projectId : null;

  // Before the frame that shows the new-project fields, so that what the user
  // types right after choosing the tab lands in the name field.
  useLayoutEffect(() => {
    if (mode === 'project') nameRef.current?.focus();
  }, [mode]);

  const canSubmit = mode === 'project' ? name.trim() !== '' : chosen !== null;

  const submit = () => {
    if (!canSubmit) return;
    if (mode === 'entry') {
      // Blurring the Duration field first normalises what is read below.
      const text = normaliseDuration(durationRef.current?.value ?? duration);
      setDuration(text);
      const { hours, minutes } = durationParts(text);
      p.onAdd(chosen as string, hours, minutes);
    } else {
      // What the native side would refuse, or read as nothing, is caught here while the form still holds it.
      const found: FieldErrors = {};
      for (const which of FIELD_ORDER) {
        const text = errorOf(which);
        if (text !== null) found[which] = text;
      }
      setErrors(found);
      const first = FIELD_ORDER.find((which) => found[which] !== undefined);
      if (first !== undefined) {
        refs[first].current?.focus();
        return;
      }
      p.onCreateProject({
        name: name.trim(),
        clientId: newClientId,
        billable,
        rate,
        budgetHours: budget,
        dueDate: dueRef.current?.value ?? dueDate,
        priority: 'P3',
        progress: status,
        color,
        notes: notes.trim(),
      });
    }
  };

  const field: JSX.CSSProperties = {
    background: t.inputBg,
    border: `1px solid ${t.inputBorder}`,
    borderRadius: 8,
    padding: '9px 12px',
    color: t.textPrimary,
    fontSize: 12.5,
    width: '100%',
    fontFamily: 'inherit',
    display: 'block',
    lineHeight: 1.5,
    userSelect: 'text',
  };
  const block = (last = false): JSX.CSSProperties => ({ marginBottom: last ? 12 : 10 });

  const invalid = (which: keyof FieldErrors) =>
    errors[which] !== undefined ? { 'aria-invalid': true, 'aria-describedby': `f-${which}-error` } : { 'aria-invalid': false };
  // A shown error follows its field as it is corrected; none appears before submitting.
  const recheck = (which: keyof FieldErrors) => {
    if (errors[which] !== undefined) setError(which, errorOf(which));
  };
  const fieldError = (which: keyof FieldErrors) =>
    errors[which] !== undefined && (
      <p id={`f-${which}-error`} data-testid={`${which}-error`} role="alert" style={{ color: t.danger, fontSize: 11, lineHeight: 1.5, marginTop: -4, marginBottom: 10 }}>
        {errors[which]}
      </p>
    );

  const labelFor = (htmlFor: string, children: string) => (
    <label
      for={htmlFor}
      style={{ display: 'block', fontSize: 10, color: t.textMuted, textTransform: 'uppercase', letterSpacing: '0.8px', fontWeight: 500, marginBottom: 5 }}
    >
      {children}
    </label>
  );

  const tab = (which: Mode, text: string) => {
    const on = mode === which;
    return (
      <button
        type="button"
        role="tab"
        aria-selected={on}
        onClick={() => setMode(which)}
        style={{
          flex: 1,
          padding: '6px 10px',
          fontSize: 11.5,
          fontWeight: 600,
          border: 'none',
          borderRadius: 6,
          background: on ? t.accentStrong : 'transparent',
          color: on ? t.textInverse : t.textMuted,
        }}
      >
        {text}
      </button>
    );
  };

  const swatchSelected = (c: string) => SWATCH_PALETTE.some((s) => sameColor(s, color)) && sameColor(c, color);
  const inPalette = SWATCH_PALETTE.some((s) => sameColor(s, color));

  return (
    <div
      data-testid="add-form"
      data-mode={mode}
      style={{ flex: 1, minWidth: 0, padding: '14px 18px', display: 'flex', flexDirection: 'column', minHeight: 0 }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 12, flexShrink: 0 }}>
        <div role="tablist" style={{ flex: 1, display: 'flex', background: t.inputBg, border: `1px solid ${t.inputBorder}`, borderRadius: 8, padding: 2 }}>
          {tab('entry', 'New time entry')}
          {tab('project', 'New project')}
        </div>
        <button
          type="button"
          aria-label="Close"
          onClick={p.onCancel}
          style={{ border: 'none', padding: 4, borderRadius: 4, color: t.textMuted, flexShrink: 0 }}
        >
          <CrossIcon width={1.6} />
        </button>
      </div>

      <div class="entries-scroll" style={{ flex: 1, minHeight: 0, overflowY: 'auto', overflowX: 'hidden', paddingRight: 4 }}>
        {mode === 'entry' ? (
          <>
            <div style={block()}>
              {labelFor("f-client", "Client")}
              <select
                id="f-client"
                class="no-ring"
                style={field}
                value={clientId ?? ''}
                onChange={(e) => {
                  const id = e.currentTarget.value;
                  setClientId(id);
                  // The first project of the new client, or none, so the button never adds to a hidden project.
                  setProjectId(projectsForClient(p.projects, p.clients, id)[0]?.id ?? null);
                }}
              >
                {p.clients.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.name}
                  </option>
                ))}
              </select>
            </div>
            <div style={block()}>
              {labelFor("f-project", "Project")}
              <select id="f-project" class="no-ring" style={field} value={chosen ?? ''} onChange={(e) => setProjectId(e.currentTarget.value || null)}>
                {listed.length === 0 ? (
                  <option value="" disabled>
                    No projects for this client
                  </option>
                ) : (
                  listed.map((x) => (
                    <option key={x.id} value={x.id}>
                      {x.name}
                    </option>
                  ))
                )}
              </select>
            </div>
            <div style={block(true)}>
              {labelFor("f-duration", "Duration")}
              <input
                id="f-duration"
                ref={durationRef}
                class="no-ring"
                type="text"
                inputMode="numeric"
                placeholder="0:00"
                value={duration}
                onInput={(e) => setDuration(e.currentTarget.value)}
                onBlur={(e) => setDuration(normaliseDuration(e.currentTarget.value))}
                style={{ ...field, letterSpacing: '0.5px' }}
              />
            </div>
          </>
        ) : (
          <>
            <div style={block()}>
              {labelFor("f-name", "Project name *")}
              <input
                id="f-name"
                ref={nameRef}
                class="no-ring"
                type="text"
                placeholder="e.g. Mobile App v2"
                value={name}
                onInput={(e) => setName(e.currentTarget.value)}
                style={field}
              />
            </div>
            <div style={block()}>
              {labelFor("f-newclient", "Client")}
              <div style={{ position: 'relative' }}>
                <span
                  data-role="client-dot"
                  style={{ position: 'absolute', left: 12, top: '50%', transform: 'translateY(-50%)', width: 8, height: 8, borderRadius: '50%', backgroundColor: color, pointerEvents: 'none' }}
                />
                <select id="f-newclient" class="no-ring" style={{ ...field, paddingLeft: 28 }} value={newClientId} onChange={(e) => setNewClientId(e.currentTarget.value)}>
                  <option value="">No client</option>
                  {p.clients.map((c) => (
                    <option key={c.id} value={c.id}>
                      {c.name}
                    </option>
                  ))}
                </select>
              </div>
            </div>
            <div style={{ ...block(), display: 'flex', gap: 8 }}>
              <div style={{ flex: 1, minWidth: 0 }}>
                {labelFor("f-billable", "Billable")}
                <button
                  id="f-billable"
                  type="button"
                  role="checkbox"
                  aria-checked={billable}
                  onClick={() => setBillable((b) => !b)}
                  style={{ ...field, display: 'flex', alignItems: 'center', gap: 6, justifyContent: 'flex-start', cursor: 'pointer', textAlign: 'left' }}
                >
                  <span
                    data-role="billable-box"
                    style={{
                      width: 14,
                      height: 14,
                      borderRadius: 3,
                      border: `1.5px solid ${billable ? t.accent : t.textMuted}`,
                      background: billable ? t.accent : 'transparent',
                      display: 'flex',
                      alignItems: 'center',
                      justifyContent: 'center',
                      flexShrink: 0,
                    }}
                  >
                    {billable && (
                      <Mark name="check" height={8} color={t.textInverse} />
                    )}
                  </span>
                  <span style={{ fontSize: 12, color: billable ? t.textSecondary : t.textMuted }}>{billable ? 'Yes' : 'No'}</span>
                </button>
              </div>
              <div style={{ flex: 1, minWidth: 0 }}>
                {labelFor("f-rate", "Hourly rate")}
                <div style={{ position: 'relative' }}>
                  <span style={{ position: 'absolute', left: 12, top: '50%', transform: 'translateY(-50%)', color: t.textMuted, fontSize: 12.5, pointerEvents: 'none' }}>$</span>
                  <input
                    id="f-rate"
                    ref={rateRef}
                    class="no-ring"
                    type="number"
                    step="any"
                    min="0"
                    placeholder="0.00"
                    value={rate}
                    {...invalid('rate')}
                    onInput={(e) => {
                      setRate(e.currentTarget.value);
                      setError('rate', null);
                    }}
                    onBlur={() => recheck('rate')}
                    style={{ ...field, paddingLeft: 22, borderColor: errors.rate !== undefined ? t.danger : t.inputBorder }}
                  />
                </div>
              </div>
            </div>
            {fieldError('rate')}
            <div style={{ ...block(), display: 'flex', gap: 8 }}>
              <div style={{ flex: 1, minWidth: 0 }}>
                {labelFor("f-budget", "Budget hours")}
                <input
                  id="f-budget"
                  ref={budgetRef}
                  class="no-ring"
                  type="number"
                  step="any"
                  min="0"
                  placeholder="0"
                  value={budget}
                  {...invalid('budget')}
                  onInput={(e) => {
                    setBudget(e.currentTarget.value);
                    setError('budget', null);
                  }}
                  onBlur={() => recheck('budget')}
                  style={{ ...field, borderColor: errors.budget !== undefined ? t.danger : t.inputBorder }}
                />
              </div>
              <div style={{ flex: 1, minWidth: 0 }}>
                {labelFor("f-due", "Due date")}
                <input
                  id="f-due"
                  ref={dueRef}
                  class="no-ring"
                  type="date"
                  min="0001-01-01"
                  max="9999-12-31"
                  value={dueDate}
                  {...invalid('due')}
                  onInput={(e) => {
                    setDueDate(e.currentTarget.value);
                    setError('due', null);
                  }}
                  onBlur={() => recheck('due')}
                  style={{ ...field, colorScheme: t.selectColorScheme, borderColor: errors.due !== undefined ? t.danger : t.inputBorder }}
                />
              </div>
            </div>
            {fieldError('budget')}
            {fieldError('due')}
            <div style={block()}>
              {labelFor("f-status", "Status")}
              <select id="f-status" class="no-ring" style={field} value={status} onChange={(e) => setStatus(e.currentTarget.value as ProjectStatus)}>
                {ProjectStatusOptions.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </div>
            <div style={block()}>
              {labelFor("f-well", "Color")}
              <div style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
                {SWATCH_PALETTE.map((c) => (
                  <button
                    key={c}
                    type="button"
                    data-role="swatch"
                    aria-label={`Colour ${c}`}
                    aria-pressed={swatchSelected(c)}
                    onClick={() => {
                      setColor(c);
                      setWell(c);
                    }}
                    style={{ width: 22, height: 22, borderRadius: 6, padding: 0, background: c, border: 'none', outline: `2px solid ${swatchSelected(c) ? t.accentText : 'transparent'}`, outlineOffset: 0, flexShrink: 0 }}
                  />
                ))}
                <div style={{ position: 'relative', width: 22, height: 22, flexShrink: 0 }}>
                  <span
                    data-role="well"
                    style={{
                      display: 'block',
                      width: 22,
                      height: 22,
                      borderRadius: 6,
                      background: inPalette ? 'conic-gradient(red, yellow, lime, aqua, blue, magenta, red)' : well,
                      outline: `2px solid ${inPalette ? 'transparent' : t.accentText}`,
                    }}
                  />
                  <input
                    id="f-well"
                    type="color"
                    aria-label="Custom colour"
                    value={well.toLowerCase()}
                    onInput={(e) => {
                      setColor(e.currentTarget.value);
                      setWell(e.currentTarget.value);
                    }}
                    style={{ position: 'absolute', inset: 0, width: 22, height: 22, opacity: 0, cursor: 'pointer', padding: 0, border: 'none' }}
                  />
                </div>
              </div>
            </div>
            <div style={block(true)}>
              {labelFor("f-notes", "Notes")}
              <textarea
                id="f-notes"
                class="no-ring"
                rows={2}
                placeholder="Project notes..."
                value={notes}
                onInput={(e) => setNotes(e.currentTarget.value)}
                style={{ ...field, resize: 'none', lineHeight: 1.4 }}
              />
            </div>
          </>
        )}
      </div>

      <button
        type="button"
        data-testid="submit"
        disabled={!canSubmit}
        onMouseDown={() => (document.activeElement as HTMLElement | null)?.blur()}
        onClick={submit}
        style={{
          flexShrink: 0,
          marginTop: 10,
          width: '100%',
          background: t.accentStrong,
          border: 'none',
          borderRadius: 8,
          color: t.textInverse,
          fontSize: 13,
          fontWeight: 600,
          padding: '11px 16px',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 8,
          cursor: canSubmit ? 'pointer' : 'not-allowed',
          opacity: canSubmit ? 1 : 0.6,
        }}
      >
        {mode === 'project' && (
          <Mark name="start" height={12} />
        )}
        {mode === 'project' ? 'Create & start timer' : 'Add time entry'}
      </button>
    </div>
  );
}
