// Stand-in page: speaks the host protocol's minimum (state pushes, pageReady)
// and draws the loading card until the real page is built.
const host = window.__TALLYDEN__;
if (host) {
  const show = (state) => { document.documentElement.dataset.screen = state.screen; };
  const listen = () => fetch(host.events).then(async (response) => {
    if (response.status === 200) {
      for (const line of (await response.text()).split('\n')) {
        if (line !== '') { const msg = JSON.parse(line); if (msg.state) show(msg.state); }
      }
    }
    listen();
  }, () => setTimeout(listen, 250));
  listen();
  fetch(host.endpoint, { method: 'POST', body: JSON.stringify({ id: 1, action: 'pageReady', args: [] }) });
}
