import type { JSX } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { TickField } from '../protocol';
import { useLiveTexts } from '../ticker';

/**
 * A new text node for `text`, unless the element shows it already. Never a
 * change of a text node's data: WebKit answers that by running its display
 * clock (a wake-up per screen refresh in both processes) for a while after
 * it, so a figure changing once a second kept that clock running all the time.
 */
function showText(element: HTMLElement | null, text: string) {
  if (element !== null && element.textContent !== text) element.textContent = text;
}

/**
 * One live figure's text. The running timer's seconds write it into its own
 * element, whose content the view library never touches: nothing is drawn
 * again for them, not even this component.
 */
export function LiveText({ field, plain, entryId }: { field: TickField; plain: string; entryId?: string }): JSX.Element {
  const element = useRef<HTMLSpanElement>(null);
  const [text] = useLiveTexts([{ field, plain, entryId }], undefined, ([now]) => {
    showText(element.current, now as string);
    return false;
  });
  useLayoutEffect(() => showText(element.current, text as string));
  return <span ref={element} data-live />;
}
