/**
 * What the page waits for before drawing its first frame: its stylesheets,
 * then every face they declare. WebKit lays out text whose faces are still
 * unloaded by asking the system for fallback fonts, once per size and weight,
 * which made the first layout of the panel cost 30–50 ms; with the faces
 * loaded (small files served from memory, a few milliseconds) it takes about
 * 10 ms, and the text never flashes in a fallback font. A face that fails
 * leaves its text in the next font of the stack; `limitMs` bounds the wait.
 */
export function whenStyled(doc: Document, limitMs: number): Promise<void> {
  const sheets = [...doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')]
    .filter((link) => !link.sheet)
    .map(
      (link) =>
        new Promise<void>((resolve) => {
          link.addEventListener('load', () => resolve(), { once: true });
          link.addEventListener('error', () => resolve(), { once: true });
        }),
    );
  const styled = Promise.all(sheets)
    .then(() => Promise.allSettled([...doc.fonts].map((face) => face.load())))
    .then(() => undefined);
  return Promise.race([styled, new Promise<void>((resolve) => setTimeout(resolve, limitMs))]);
}
