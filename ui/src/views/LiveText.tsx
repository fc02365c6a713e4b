import type { JSX } from 'preact';
import { Fragment } from 'preact';
import type { TickField } from '../protocol';
import { useLiveTexts } from '../ticker';

/**
 * A text that changes by being replaced with a new text node. WebKit answers
 * a change to a text node's data by running its display clock (a wake-up per
 * screen refresh in both processes) for a while after it, so a figure
 * changing once a second kept that clock running all the time.
 */
export function Replaced({ text }: { text: string }): JSX.Element {
  return <Fragment key={text}>{text}</Fragment>;
}

/**
 * One live figure's text: the running timer's seconds draw this alone again,
 * not the element around it.
 */
export function LiveText({ field, plain, entryId }: { field: TickField; plain: string; entryId?: string }): JSX.Element {
  const [text] = useLiveTexts([{ field, plain, entryId }]);
  return <Replaced text={text as string} />;
}
