/**
 * The text faces beyond Latin (latin-ext, cyrillic, cyrillic-ext, greek,
 * vietnamese) are declared only once text that needs one appears on the page
 * or is typed into a field; they then load with swap behaviour, as declared
 * faces do. Declared up front, the nine of them cost the web view about
 * 1.2 MiB even unloaded: WebKit keeps a stand-in font for each unloaded face
 * of a family, for every size and weight the page sets.
 *
 *     declareFacesAsNeeded(document);
 */
import geistLatinExt from '@fontsource-variable/geist/files/geist-latin-ext-wght-normal.woff2?url';
import geistCyrillic from '@fontsource-variable/geist/files/geist-cyrillic-wght-normal.woff2?url';
import geistCyrillicExt from '@fontsource-variable/geist/files/geist-cyrillic-ext-wght-normal.woff2?url';
import geistVietnamese from '@fontsource-variable/geist/files/geist-vietnamese-wght-normal.woff2?url';
import manropeLatinExt from '@fontsource-variable/manrope/files/manrope-latin-ext-wght-normal.woff2?url';
import manropeCyrillic from '@fontsource-variable/manrope/files/manrope-cyrillic-wght-normal.woff2?url';
import manropeCyrillicExt from '@fontsource-variable/manrope/files/manrope-cyrillic-ext-wght-normal.woff2?url';
import manropeGreek from '@fontsource-variable/manrope/files/manrope-greek-wght-normal.woff2?url';
import manropeVietnamese from '@fontsource-variable/manrope/files/manrope-vietnamese-wght-normal.woff2?url';

export interface LazyFace {
  family: string;
  weight: string;
  src: string;
  unicodeRange: string;
}

const LATIN_EXT =
  'U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF';
const CYRILLIC = 'U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116';
const CYRILLIC_EXT = 'U+0460-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F';
const GREEK = 'U+0370-0377, U+037A-037F, U+0384-038A, U+038C, U+038E-03A1, U+03A3-03FF';
const VIETNAMESE =
  'U+0102-0103, U+0110-0111, U+0128-0129, U+0168-0169, U+01A0-01A1, U+01AF-01B0, U+0300-0301, U+0303-0304, U+0308-0309, U+0323, U+0329, U+1EA0-1EF9, U+20AB';

const GEIST = { family: 'Geist Variable', weight: '100 900' };
const MANROPE = { family: 'Manrope Variable', weight: '200 800' };

/** In the order a stylesheet would declare them; Geist has no greek face. */
export const LAZY_FACES: LazyFace[] = [
  { ...GEIST, src: geistLatinExt, unicodeRange: LATIN_EXT },
  { ...GEIST, src: geistCyrillic, unicodeRange: CYRILLIC },
  { ...GEIST, src: geistCyrillicExt, unicodeRange: CYRILLIC_EXT },
  { ...GEIST, src: geistVietnamese, unicodeRange: VIETNAMESE },
  { ...MANROPE, src: manropeLatinExt, unicodeRange: LATIN_EXT },
  { ...MANROPE, src: manropeCyrillic, unicodeRange: CYRILLIC },
  { ...MANROPE, src: manropeCyrillicExt, unicodeRange: CYRILLIC_EXT },
  { ...MANROPE, src: manropeGreek, unicodeRange: GREEK },
  { ...MANROPE, src: manropeVietnamese, unicodeRange: VIETNAMESE },
];

/** The code point intervals of a CSS unicode-range value. */
export function parseUnicodeRange(value: string): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  for (const part of value.split(',')) {
    const m = /^\s*U\+([0-9A-F?]+)(?:-([0-9A-F]+))?\s*$/i.exec(part);
    if (!m?.[1]) continue;
    out.push([parseInt(m[1].replace(/\?/g, '0'), 16), parseInt(m[2] ?? m[1].replace(/\?/g, 'F'), 16)]);
  }
  return out;
}

/** The faces of `faces` that some character of `text` needs (Latin text needs none). */
export function facesFor(text: string, faces: readonly LazyFace[] = LAZY_FACES): LazyFace[] {
  const needed = new Set<LazyFace>();
  let ranges: Array<Array<[number, number]>> | null = null;
  for (const ch of text) {
    const code = ch.codePointAt(0) ?? 0;
    if (code < 0x100) continue; // the Latin faces' own
    ranges ??= faces.map((face) => parseUnicodeRange(face.unicodeRange));
    faces.forEach((face, i) => {
      if (!needed.has(face) && ranges?.[i]?.some(([lo, hi]) => lo <= code && code <= hi)) needed.add(face);
    });
  }
  return [...needed];
}

/** Declares each face the first time text on the page or in a field needs it. */
export function declareFacesAsNeeded(doc: Document): void {
  let waiting = [...LAZY_FACES];
  const declare = (text: string | null | undefined) => {
    if (!text || waiting.length === 0) return;
    const needed = facesFor(text, waiting);
    if (needed.length === 0) return;
    waiting = waiting.filter((face) => !needed.includes(face));
    for (const face of needed) {
      const { family, weight, src, unicodeRange } = face;
      doc.fonts.add(new FontFace(family, `url(${src}) format('woff2')`, { weight, unicodeRange, display: 'swap' }));
    }
  };
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'characterData') declare(r.target.textContent);
      for (const node of r.addedNodes) declare(node.textContent);
    }
  }).observe(doc.documentElement, { subtree: true, childList: true, characterData: true });
  doc.addEventListener(
    'input',
    (e) => {
      const target = e.target;
      if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) declare(target.value);
    },
    true,
  );
}
