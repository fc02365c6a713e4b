import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from './bridge';
import { watchInput } from './page-input';
import type { ViewState } from './protocol';
import { themeFor } from './theme';
import { pageTicker } from './ticker';
import { PanelFrame } from './views/PanelFrame';
import { LoadingCard, SignInView } from './views/SignInView';

/** Draws whichever screen the newest pushed state names. */
export function App({ bridge, initial }: { bridge: Bridge; initial: ViewState | null }): JSX.Element | null {
  const [state, setState] = useState<ViewState | null>(() => {
    pageTicker.setTicks(initial?.panel?.ticks ?? null);
    return initial;
  });
  useEffect(() => {
    bridge.onState((next) => {
      // The live figures take the new seconds before the panel draws the push.
      pageTicker.setTicks(next.panel?.ticks ?? null);
      setState(next);
    });
    // After the first frame: a show waiting for this page made anew goes on.
    bridge.action('pageReady');
    // The native side keeps a hidden page only while it holds the user's input.
    return watchInput(document, (held) => bridge.action('pageInput', held));
  }, [bridge]);

  if (!state) return null;
  const theme = themeFor(state.mode);
  if (state.screen === 'loading') return <LoadingCard theme={theme} />;
  if (state.screen === 'signIn' || !state.panel) return <SignInView signIn={(e, p) => bridge.signIn(e, p)} />;
  return <PanelFrame theme={theme} state={state} vm={state.panel} bridge={bridge} />;
}
