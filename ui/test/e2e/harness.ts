// Serves ui/dist on a loopback port and opens it in Debian's chromium with a
// fake host object that records every message the page posts and answers
// commands the way the native side does.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, mkdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const uiRoot = join(here, '..', '..');
const dist = join(uiRoot, 'dist');
export const artefacts = join(uiRoot, 'test-results');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

export async function startServer() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('ui/dist is missing: run the build first');
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'tallyden-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 660, height: 395 },
    reducedMotion: 'reduce',
  });
  return {
    context: browser,
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** The fake host: installed before the page's script, like the native side's injection. */
function fakeHost(options) {
  const opts = options ?? {};
  window.__TALLYDEN__ = { platform: opts.platform ?? 'linux' };
  window.__sent = [];
  window.__cspViolations = [];
  window.__signInReplies = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
  const answers = { is_translocated: opts.translocated ?? false };
  window.webkit = {
    messageHandlers: {
      tallyden: {
        postMessage(text) {
          const msg = JSON.parse(text);
          window.__sent.push(msg);
          if (msg.cmd !== undefined) {
            const fail = (opts.failing ?? []).includes(msg.cmd);
            setTimeout(() => window.__TALLYDEN__.reply(fail ? { id: msg.id, err: 'refused' } : { id: msg.id, ok: answers[msg.cmd] ?? null }), 0);
          } else if (msg.action === 'signIn') {
            window.__signInReplies.push(msg.id);
          }
        },
      },
    },
  };
}

/**
 * Opens the page with a fresh fake host and pushes `state`. Returns the page
 * with helpers to read what it sent and to push further states.
 */
export async function openPage(env, state, options = {}) {
  const page = await env.browser.context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(fakeHost, options);
  await page.goto(`${env.origin}/index.html`);
  await page.waitForFunction(() => typeof window.__TALLYDEN__.state === 'function');
  if (state) await push(page, state);
  return {
    page,
    requests,
    errors,
    sent: () => page.evaluate(() => window.__sent),
    actions: async () => (await page.evaluate(() => window.__sent)).filter((m) => m.action !== undefined && m.action !== 'pageReady' && m.action !== 'pageInput').map((m) => [m.action, ...m.args]),
    commands: async () => (await page.evaluate(() => window.__sent)).filter((m) => m.cmd !== undefined).map((m) => [m.cmd, m.args]),
    clear: () => page.evaluate(() => (window.__sent.length = 0)),
    push: (s) => push(page, s),
  };
}

export async function push(page, state) {
  await page.evaluate((s) => window.__TALLYDEN__.state(s), state);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
}

export async function shot(page, name) {
  mkdirSync(artefacts, { recursive: true });
  await page.screenshot({ path: join(artefacts, `${name}.png`) });
}

/** Computed style values of the first element matching `selector`. */
export function styleOf(page, selector, ...props) {
  return page.locator(selector).first().evaluate((el, ps) => {
    const cs = getComputedStyle(el);
    return Object.fromEntries(ps.map((p) => [p, cs.getPropertyValue(p)]));
  }, props);
}

/** [r, g, b, a] of "#rgb", "#rrggbb", "#rrggbbaa" or a computed "rgb()/rgba()" text. */
export function channels(color: string): number[] {
  const m = /^rgba?\(([^)]+)\)$/.exec(color.trim());
  if (m) {
    const parts = m[1].split(',').map((x) => Number.parseFloat(x));
    return [parts[0], parts[1], parts[2], parts[3] ?? 1];
  }
  const h = color.replace('#', '');
  const full = h.length === 3 ? h.split('').map((c) => c + c).join('') : h;
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16));
  return [r, g, b, full.length === 8 ? parseInt(full.slice(6, 8), 16) / 255 : 1];
}

/** True when a computed colour is the given hex colour (alpha to within rounding). */
export function sameColor(computed: string, hex: string): boolean {
  const a = channels(computed);
  const b = channels(hex);
  return a.slice(0, 3).every((v, i) => v === b[i]) && Math.abs(a[3] - b[3]) < 0.01;
}
