import { render } from 'preact';
import './base.css';
import { App } from './App';
import { createBridge } from './bridge';
import { whenStyled } from './first-frame';
import { declareFacesAsNeeded } from './lazy-faces';
import type { ViewState } from './protocol';
import { samplePanel, sampleState, sampleTicks } from './sample-state';

const bridge = createBridge(window);
declareFacesAsNeeded(document);

/** Outside the host: the built-in sample, with `?screen=` and `?mode=` for previewing other screens. */
function previewState(): ViewState {
  const q = new URLSearchParams(location.search);
  const screen = q.get('screen');
  const mode = q.get('mode');
  return {
    ...sampleState,
    screen: screen === 'loading' || screen === 'signIn' ? screen : 'panel',
    mode: mode === 'dark' ? 'dark' : 'light',
    // The sample's timer runs from the page's opening, as if just pushed.
    panel: { ...samplePanel, ticks: sampleTicks(Date.now()) },
  };
}

// The page is an application surface, not a document: no browser menu on a
// secondary click, except in text fields where cut, copy and paste belong.
document.addEventListener('contextmenu', (e) => {
  const target = e.target;
  if (!(target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement)) e.preventDefault();
});

// The first frame shows the newest state in the page's own faces. The host's
// first state is on its way as the script starts; outside the host the page
// calls nothing.
void Promise.all([whenStyled(document, 300), bridge.inHost ? bridge.whenState(300) : undefined]).then(() =>
  render(<App bridge={bridge} initial={bridge.inHost ? bridge.current : previewState()} />, document.getElementById('root') as HTMLElement),
);
