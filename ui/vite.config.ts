import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import { marksFont } from './marks/font.ts';

// The font faces small enough to travel inside the stylesheet (one of the
// text faces, and the marks); every other face stays a file, fetched when
// src/first-frame.ts loads every face before the first frame. (Preloading them
// from index.html fetched each face twice: WebKit did not reuse the preloads.)
const INLINE_FONTS = ['manrope-cyrillic-ext-wght-normal.woff2', 'generated/marks.otf'];

/**
 * Pins the inline <style> of index.html in the content security policy by its
 * hash, so the policy never needs 'unsafe-inline' for style elements.
 */
function cspStyleHashes(): Plugin {
  const sha = (text: string) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
  return {
    name: 'tallyden-csp-style-hashes',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        // The development server injects its own client and styles; the policy
        // is for the built page only.
        if (ctx.server) return html.replace(/\s*<meta\s+http-equiv="Content-Security-Policy"[^>]*>/, '');
        const blocks = [...html.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((m) => sha(m[1] ?? ''));
        const attrs = [...new Set([...html.matchAll(/<(?:html|body)[^>]*\sstyle="([^"]*)"/g)].map((m) => m[1] ?? ''))].map(sha);
        const list = [...blocks, ...(attrs.length ? ["'unsafe-hashes'", ...attrs] : [])].join(' ');
        return html.replace('__STYLE_HASHES__', list);
      },
    },
  };
}

/** Where the marks' font is written before the stylesheet that declares it is built. */
const MARKS_FONT = fileURLToPath(new URL('./src/generated/marks.otf', import.meta.url));

/** Makes the marks' font (marks/) at the start of every build and of the development server. */
function marks(): Plugin {
  return {
    name: 'tallyden-marks-font',
    buildStart() {
      mkdirSync(dirname(MARKS_FONT), { recursive: true });
      writeFileSync(MARKS_FONT, marksFont());
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [marks(), cspStyleHashes()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: (file) => INLINE_FONTS.some((name) => file.endsWith(name)),
    rollupOptions: {
      output: {
        // One script bundle and one stylesheet, both named like the page.
        codeSplitting: false,
        assetFileNames: (info) => (info.names.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]'),
      },
    },
  },
});
