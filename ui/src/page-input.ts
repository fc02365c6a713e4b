/**
 * Whether the page holds something of the user's that the native side does
 * not: text typed in a field, an open editor, menu or question of the page's
 * own. The native side lets a hidden panel's page go after a while and makes
 * it again on the next show; it keeps a page that holds input (protocol.ts,
 * `pageInput`).
 *
 *     const stop = watchInput(document, (held) => bridge.action('pageInput', held));
 */

/** The element of a live figure (LiveText marks it `data-live`), whose text the running timer's seconds replace. */
const isLiveText = (node: Node): boolean => node.nodeType === 1 && (node as Element).hasAttribute('data-live');

/** Controls whose value is a choice, not typed text: they hold input only inside an open editor. */
const CHOICE_TYPES = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'hidden', 'range', 'color']);

/**
 * An editor or question of the page's own: a dialog (the delete question, the
 * option popover) or a menu. The idle prompt is the native side's (it comes
 * back with the state), so it does not count.
 */
const PAGE_LOCAL_CARDS = '[role=dialog], [role=menu]';

/**
 * True while a text field has text (or a list a choice) or a card of the
 * page's own is open. On the panel every field belongs to an editor (the add
 * form, a duration, the settings), so an open editor always has one with a
 * value; the sign-in view's empty fields hold nothing.
 */
export function holdsInput(doc: Pick<Document, 'querySelector' | 'querySelectorAll'>): boolean {
  if (doc.querySelector(PAGE_LOCAL_CARDS)) return true;
  for (const el of doc.querySelectorAll('input, textarea, select')) {
    const field = el as HTMLInputElement;
    if (field.tagName === 'INPUT' && CHOICE_TYPES.has(field.type)) continue;
    if (field.value !== '') return true;
  }
  return false;
}

/**
 * Calls `report` whenever holdsInput changes: after the page's elements change
 * and after each keystroke, at most once per task. The native side starts by
 * assuming nothing is held, so only a change is reported. Returns a function
 * that stops watching.
 */
export function watchInput(doc: Document, report: (held: boolean) => void): () => void {
  let held = false;
  let queued = false;
  const check = () => {
    queued = false;
    const now = holdsInput(doc);
    if (now === held) return;
    held = now;
    report(now);
  };
  const soon = () => {
    if (queued) return;
    queued = true;
    queueMicrotask(check);
  };
  // Elements coming and going only; the live figures' new texts (each second
  // while a timer runs) hold no input, and looking for fields after each of
  // them walked the whole page every second.
  const observer = new MutationObserver((records) => {
    if (records.some((r) => !isLiveText(r.target))) soon();
  });
  observer.observe(doc.body, { subtree: true, childList: true });
  doc.addEventListener('input', soon, true);
  doc.addEventListener('change', soon, true);
  check();
  return () => {
    observer.disconnect();
    doc.removeEventListener('input', soon, true);
    doc.removeEventListener('change', soon, true);
  };
}
