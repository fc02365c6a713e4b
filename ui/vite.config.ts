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

const sha = (text: string) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

/**
 * Puts the script bundle and the stylesheet inside index.html, so the page is
 * one document: its script starts as soon as the document is read, without a
 * further round trip to the host for each file, and the stylesheet is there
 * before the script asks for its faces. The content security policy then pins
 * each inline script and style by its hash, and never needs 'unsafe-inline'.
 * The remaining files (the faces) sit next to index.html, where the script
 * resolves them against the document's address.
 */
function singleDocument(): Plugin {
  return {
    name: 'tallyden-single-document',
    // The development server injects its own client and styles; the policy is
    // for the built page only.
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        return ctx.server ? html.replace(/\s*<meta\s+http-equiv="Content-Security-Policy"[^>]*>/, '') : html;
      },
    },
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        const page = bundle['index.html'];
        if (page?.type !== 'asset' || typeof page.source !== 'string') throw new Error('no index.html in the bundle');
        let html = page.source;
        for (const [name, file] of Object.entries(bundle)) {
          if (file.type === 'chunk' && file.isEntry) {
            // Inside a script element the text must not close the element or
            // open a comment; a minified bundle only has these in strings.
            const code = file.code.replace(/<\/(script)/gi, '<\\/$1');
            if (/<!--/.test(code)) throw new Error(`${name} holds "<!--", which cannot stand in an inline script`);
            const tag = new RegExp(`\\s*<script type="module" crossorigin src="\\./${name.replace(/[.]/g, '\\.')}"></script>`);
            if (!tag.test(html) || !html.includes('</body>')) throw new Error(`index.html does not load ${name}`);
            // A classic script at the end of the body runs once the elements
            // before it exist, as the module did, without the module loader.
            html = html.replace(tag, '').replace('</body>', () => `  <script>${code}</script>\n  </body>`);
            delete bundle[name];
          } else if (file.type === 'asset' && name.endsWith('.css')) {
            const css = String(file.source);
            if (/<\/style/i.test(css)) throw new Error(`${name} holds "</style"`);
            const tag = new RegExp(`<link rel="stylesheet" crossorigin href="\\./${name.replace(/[.]/g, '\\.')}">`);
            if (!tag.test(html)) throw new Error(`index.html does not load ${name}`);
            html = html.replace(tag, () => `<style>${css}</style>`);
            delete bundle[name];
          }
        }
        const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => sha(m[1] ?? ''));
        const blocks = [...html.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((m) => sha(m[1] ?? ''));
        const attrs = [...new Set([...html.matchAll(/<(?:html|body)[^>]*\sstyle="([^"]*)"/g)].map((m) => m[1] ?? ''))].map(sha);
        const styles = [...blocks, ...(attrs.length ? ["'unsafe-hashes'", ...attrs] : [])].join(' ');
        page.source = html.replace('__SCRIPT_HASHES__', scripts.join(' ')).replace('__STYLE_HASHES__', styles);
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
  plugins: [marks(), singleDocument()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    assetsDir: '',
    emptyOutDir: true,
    target: 'es2020',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: (file) => INLINE_FONTS.some((name) => file.endsWith(name)),
    rollupOptions: {
      output: {
        // One script bundle and one stylesheet, which singleDocument() puts
        // inside index.html.
        codeSplitting: false,
        // One classic script: a module costs the page the engine's module
        // loader (about 0.25 MiB). Its asset addresses then resolve against
        // the document, which the files sit next to.
        format: 'iife',
        intro: "'use strict';",
        assetFileNames: '[name]-[hash][extname]',
      },
    },
  },
});
