import type { JSX } from 'preact';
import type { TickField } from '../protocol';
import { useLiveTexts } from '../ticker';

/**
 * One live figure's text: the running timer's seconds draw this alone again,
 * not the element around it.
 */
export function LiveText({ field, plain, entryId }: { field: TickField; plain: string; entryId?: string }): JSX.Element {
  const [text] = useLiveTexts([{ field, plain, entryId }]);
  return <>{text}</>;
}
