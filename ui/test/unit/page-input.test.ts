import { describe, expect, it } from 'vitest';
import { holdsInput } from '../../src/page-input';

interface Field {
  tagName: string;
  type?: string;
  value: string;
}

const field = (tagName: string, value: string, type = 'text'): Field => ({ tagName, type, value });

/** A document with these fields and, when given, an element matching the card selector. */
function page(fields: Field[], card: string | null = null) {
  return {
    querySelector: (selector: string) => (card !== null && selector.includes(`[role=${card}]`) ? {} : null),
    querySelectorAll: () => fields,
  } as unknown as Document;
}

describe('holdsInput', () => {
  it.each([
    ['the panel with no editor open', page([]), false],
    ['the empty sign-in view', page([field('INPUT', '', 'email'), field('INPUT', '', 'password')]), false],
    ['a typed e-mail address', page([field('INPUT', 'a@b.c', 'email'), field('INPUT', '', 'password')]), true],
    ['a duration editor', page([field('INPUT', '1:25')]), true],
    ['the add form, nothing typed yet (its lists hold choices)', page([field('SELECT', 'p1'), field('INPUT', '0:00')]), true],
    ['a note typed in a text area', page([field('TEXTAREA', 'call back')]), true],
    ['a switch or box only, no field', page([field('INPUT', 'on', 'checkbox'), field('INPUT', 'x', 'hidden')]), false],
    ['an open delete question', page([], 'dialog'), true],
    ['an open row menu', page([], 'menu'), true],
    ['the idle prompt (the native side brings it back)', page([], 'alertdialog'), false],
  ])('%s: %s', (_name, doc, held) => {
    expect(holdsInput(doc)).toBe(held);
  });
});
