// Page budgets: compressed size of the script and stylesheet, and the time
// one state push with a 200-row day takes to re-render (median of 100) in
// headless chromium. Run after the build: `npm run bench`.
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, gzipSync, constants } from 'node:zlib';
import { chromium } from 'playwright-core';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
if (!existsSync(join(dist, 'index.html'))) throw new Error('ui/dist is missing: run the build first');

// Size budget: 40 KB compressed for the document, which holds the script and
// the stylesheet.
const assets = readdirSync(dist).filter((f) => /\.(html|js|css)$/.test(f));
let gz = 0;
let br = 0;
for (const f of assets) {
  const bytes = readFileSync(join(dist, f));
  const g = gzipSync(bytes, { level: 9 }).length;
  const b = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  gz += g;
  br += b;
  console.log(`${f}: ${bytes.length} B raw, ${g} B gzip, ${b} B brotli`);
}
console.log(`document, script and stylesheet: ${(gz / 1024).toFixed(1)} KB gzip, ${(br / 1024).toFixed(1)} KB brotli (budget 40 KB) ${gz <= 40 * 1024 ? 'OK' : 'OVER'}`);

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
const server = createServer((req, res) => {
  const file = join(dist, new URL(req.url, 'http://x').pathname.replace(/\.\.+/g, ''));
  if (!existsSync(file)) return res.writeHead(404).end();
  res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = mkdtempSync(join(tmpdir(), 'tallyden-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  viewport: { width: 660, height: 395 },
});
try {
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__TALLYDEN__ = { platform: 'linux' };
    window.webkit = { messageHandlers: { tallyden: { postMessage: (t) => { const m = JSON.parse(t); if (m.cmd) setTimeout(() => window.__TALLYDEN__.reply({ id: m.id, ok: null })); } } } };
  });
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => typeof window.__TALLYDEN__.state === 'function');
  const result = await page.evaluate(async () => {
    const days = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'].map((label, i) => ({ label, hours: i < 5 ? 6 + i / 3 : 0, isToday: i === 2, isPast: i < 2, isWeekend: i >= 5 }));
    const state = (tick) => ({
      screen: 'panel', mode: 'light', soundEnabled: true, showEarnings: true, launchAtLogin: false, thresholdMinutes: 10, idleDetectionAvailable: true,
      panel: {
        weekLabel: 'Dec 7 – Dec 13', weekTotalLabel: `40h ${tick % 60}m`, days, todayHoursLabel: `8h ${tick % 60}m`, todayEarnings: '$680.00',
        weekHoursLabel: '40h 0m', weekEarnings: '$3,400.00', maxHours: 8, selectedDay: 2, dayLabel: 'Wednesday', dateLabel: 'Dec 9',
        entries: Array.from({ length: 200 }, (_, i) => ({
          id: `e${i}`, projectName: `Project ${i % 17}`, clientName: `Client ${i % 5}`,
          durationLabel: i === 0 ? `${tick}m` : `${i % 9}h ${i % 60}m`, durationSeconds: i === 0 ? tick * 60 : 3600 * (i % 9) + 60 * (i % 60),
          earnings: `$${(i * 1.5).toFixed(2)}`, isActive: i === 0, isLast: i === 199, color: i % 2 ? 'bg-sage-400' : '#123456',
        })),
        isViewingToday: true, projects: [], clients: [], defaultRate: 85, loading: false, idleDetected: false, idleMinutes: null, notice: null,
        // A minute of the running row's seconds, as the host sends with each push while a timer runs.
        ticks: {
          start: Date.now(), entryId: 'e0', entrySeconds: tick * 60,
          ...Object.fromEntries(['durationLabel', 'earnings', 'todayHoursLabel', 'todayEarnings', 'weekHoursLabel', 'weekEarnings'].map((k, j) => [k, Array.from({ length: 60 }, (_, s) => `${k.length + j}h ${tick % 60}m ${s}s`)])),
        },
      },
    });
    // A macrotask that is not clamped like nested timers: lets the scheduled render run.
    const channel = new MessageChannel();
    const yieldTask = () => new Promise((r) => { channel.port1.onmessage = () => r(); channel.port2.postMessage(0); });
    window.__TALLYDEN__.state(state(0));
    await yieldTask();
    for (let i = 1; i <= 20; i++) { window.__TALLYDEN__.state(state(i)); await yieldTask(); }
    const times = [];
    const parts = { accept: [], render: [], layout: [], idle: [] };
    const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    for (let i = 0; i < 100; i++) {
      const s = state(100 + i);
      const t0 = performance.now();
      window.__TALLYDEN__.state(s); // check and hand over the state
      const t1 = performance.now();
      await yieldTask(); // the scheduled render runs
      const t2 = performance.now();
      void document.body.offsetHeight; // style and layout of the changed rows
      const t3 = performance.now();
      times.push(t3 - t0);
      parts.accept.push(t1 - t0);
      parts.render.push(t2 - t1);
      parts.layout.push(t3 - t2);
      await new Promise((r) => requestAnimationFrame(() => r()));
      // The same yield with nothing to do: the measuring overhead.
      const i0 = performance.now();
      await yieldTask();
      parts.idle.push(performance.now() - i0);
    }
    times.sort((a, b) => a - b);
    return {
      median: times[50], p90: times[90], max: times[99],
      parts: Object.fromEntries(Object.entries(parts).map(([k, v]) => [k, med(v)])),
      rows: document.querySelectorAll('[data-testid^=row-]').length,
    };
  });
  console.log(`200-row push re-render (${result.rows} rows drawn): median ${result.median.toFixed(2)} ms, p90 ${result.p90.toFixed(2)} ms, max ${result.max.toFixed(2)} ms (budget 8 ms) ${result.median < 8 ? 'OK' : 'OVER'}`);
  const pp = result.parts;
  console.log(`  medians: accept ${pp.accept.toFixed(2)} ms, render+yield ${pp.render.toFixed(2)} ms, layout ${pp.layout.toFixed(2)} ms; bare yield ${pp.idle.toFixed(2)} ms`);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  server.close();
}
