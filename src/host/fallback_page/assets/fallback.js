// Stand-in page: speaks the host protocol's minimum (replies, state pushes,
// pageReady) and draws the loading card until the real page is built.
const host = window.__TALLYDEN__;
if (host) {
  const pending = new Map();
  host.reply = (raw) => {
    const msg = typeof raw === 'string' ? JSON.parse(raw) : raw;
    const done = pending.get(msg.id);
    if (done) { pending.delete(msg.id); done(msg); }
  };
  host.state = (raw) => {
    const state = typeof raw === 'string' ? JSON.parse(raw) : raw;
    document.documentElement.dataset.screen = state.screen;
  };
  if (host.pendingState !== undefined) { host.state(host.pendingState); delete host.pendingState; }
  window.webkit.messageHandlers.tallyden.postMessage(JSON.stringify({ id: 1, action: 'pageReady', args: [] }));
}
