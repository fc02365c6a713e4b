import { describe, expect, it } from 'vitest';
import { LAZY_FACES, facesFor, parseUnicodeRange } from '../../src/lazy-faces';

const names = (text: string) =>
  facesFor(text).map((f) => `${f.family.split(' ')[0]} ${f.src.replace(/^.*\/|-wght.*$/g, '').replace(/^(geist|manrope)-/, '')}`);

describe('lazy faces', () => {
  it.each([
    ['Mobile App v2 — 1h 30m · €12 × 3…', []],
    ['Łódź office', ['Geist latin-ext', 'Manrope latin-ext']],
    ['Проект', ['Geist cyrillic', 'Manrope cyrillic']],
    ['Ωmega', ['Manrope greek']], // Geist has no greek face: the system font draws it
    ['Tiếng Việt', ['Geist vietnamese', 'Manrope vietnamese']],
    ['Ѣ and Ł', ['Geist latin-ext', 'Geist cyrillic-ext', 'Manrope latin-ext', 'Manrope cyrillic-ext']],
  ])('%s needs %j', (text, faces) => {
    expect(names(text).sort()).toEqual([...faces].sort());
  });

  it('reads unicode-range values, wildcards included, and skips what it cannot read', () => {
    expect(parseUnicodeRange('U+0400-045F, U+2116, U+4??, junk')).toEqual([
      [0x400, 0x45f],
      [0x2116, 0x2116],
      [0x400, 0x4ff],
    ]);
  });

  it('holds every face of both families but the Latin ones, each with its file', () => {
    expect(LAZY_FACES).toHaveLength(9);
    for (const face of LAZY_FACES) expect(face.src).toMatch(/\.woff2$|^data:/);
  });
});
