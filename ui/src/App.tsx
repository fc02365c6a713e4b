import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from './bridge';
import type { ViewState } from './protocol';
import { themeFor } from './theme';
import { PanelFrame } from './views/PanelFrame';
import { LoadingCard, SignInView } from './views/SignInView';

/** Draws whichever screen the newest pushed state names. */
export function App({ bridge, initial }: { bridge: Bridge; initial: ViewState | null }): JSX.Element | null {
  const [state, setState] = useState<ViewState | null>(initial);
  useEffect(() => {
    bridge.onState(setState);
    bridge.action('pageReady');
  }, [bridge]);

  if (!state) return null;
  const theme = themeFor(state.mode);
  if (state.screen === 'loading') return <LoadingCard theme={theme} />;
  if (state.screen === 'signIn' || !state.panel) return <SignInView signIn={(e, p) => bridge.signIn(e, p)} />;
  return <PanelFrame theme={theme} state={state} vm={state.panel} bridge={bridge} />;
}
