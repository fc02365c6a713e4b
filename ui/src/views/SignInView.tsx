import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { FONT_DISPLAY, FONT_SANS, lightTheme, type Theme } from '../theme';
import { LogoMark } from './icons';

/** Shown while the stored session is being looked up; follows the panel's mode. */
export function LoadingCard({ theme }: { theme: Theme }): JSX.Element {
  return (
    <div
      data-testid="loading-card"
      style={{ width: 660, background: theme.panelBg, borderRadius: 16, padding: '80px 0', textAlign: 'center' }}
    >
      <span style={{ color: theme.textMuted, fontSize: 13 }}>Loading...</span>
    </div>
  );
}

export interface SignInViewProps {
  /** Resolves to the refusal message, or null when the sign-in went through. */
  signIn: (email: string, password: string) => Promise<string | null>;
}

/** E-mail and password form; always light, whatever the panel's mode. */
export function SignInView({ signIn }: SignInViewProps): JSX.Element {
  const t = lightTheme;
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const emailRef = useRef<HTMLInputElement>(null);
  const alive = useRef(true);

  useEffect(() => {
    emailRef.current?.focus();
    return () => {
      alive.current = false;
    };
  }, []);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (busy) return;
    setError('');
    setBusy(true);
    // The e-mail field's value already comes without surrounding white space.
    const message = await signIn(emailRef.current?.value ?? email.trim(), password);
    if (!alive.current) return;
    if (message) setError(message);
    setBusy(false);
  };

  const field: JSX.CSSProperties = {
    width: '100%',
    background: t.inputBg,
    border: `1px solid ${t.inputBorder}`,
    color: t.textPrimary,
    fontSize: 14,
    padding: '10px 12px',
    borderRadius: 8,
    fontFamily: 'inherit',
    ['--focus-color' as string]: t.inputFocusBorder,
  };

  return (
    <div
      data-testid="signin-view"
      style={{
        width: 660,
        height: '100%',
        background: t.panelBg,
        borderRadius: 16,
        overflow: 'hidden',
        display: 'flex',
        flexDirection: 'column',
        justifyContent: 'center',
        alignItems: 'center',
        padding: '0 96px',
        fontFamily: FONT_SANS,
        colorScheme: 'light',
      }}
    >
      <div style={{ textAlign: 'center', marginBottom: 24 }}>
        <div style={{ marginBottom: 12 }}>
          <LogoMark badge={t.textPrimary} cutout={t.panelBg} />
        </div>
        <h1 style={{ fontSize: 18, fontWeight: 600, color: t.textPrimary, margin: 0, fontFamily: FONT_DISPLAY, lineHeight: 1.5 }}>Tallyden</h1>
        <p style={{ fontSize: 13, color: t.textMuted, marginTop: 4 }}>Sign in to start tracking</p>
      </div>
      <form onSubmit={submit} style={{ width: '100%', display: 'flex', flexDirection: 'column', gap: 12 }}>
        {error !== '' && (
          <div
            role="alert"
            data-testid="signin-error"
            style={{ background: t.dangerBgSubtle, color: t.danger, fontSize: 12, padding: '8px 12px', borderRadius: 8 }}
          >
            {error}
          </div>
        )}
        <input
          ref={emailRef}
          class="signin-field"
          type="email"
          name="email"
          autocomplete="username"
          placeholder="Email"
          aria-label="Email"
          required
          value={email}
          onInput={(e) => setEmail(e.currentTarget.value)}
          style={field}
        />
        <input
          class="signin-field"
          type="password"
          name="password"
          autocomplete="current-password"
          placeholder="Password"
          aria-label="Password"
          required
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
          style={field}
        />
        <button
          type="submit"
          disabled={busy}
          style={{
            width: '100%',
            background: t.accent,
            color: t.textInverse,
            fontSize: 14,
            fontWeight: 500,
            padding: '10px 0',
            borderRadius: 8,
            border: 'none',
            opacity: busy ? 0.5 : 1,
            cursor: busy ? 'default' : 'pointer',
          }}
        >
          {busy ? 'Signing in...' : 'Sign In'}
        </button>
      </form>
    </div>
  );
}
