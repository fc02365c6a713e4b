import { afterAll, beforeAll } from 'vitest';
import { launch, startServer } from './harness';
import type { ViewState } from '../../src/protocol';
import { sampleState } from '../../src/sample-state';

export interface Env {
  origin: string;
  browser: Awaited<ReturnType<typeof launch>>;
}

/** One static server and one browser for the calling test file. */
export function useBrowser(): Env {
  const env = {} as Env;
  let server: Awaited<ReturnType<typeof startServer>>['server'] | undefined;
  beforeAll(async () => {
    const s = await startServer();
    server = s.server;
    env.origin = s.origin;
    env.browser = await launch();
  });
  afterAll(async () => {
    await env.browser?.close();
    await new Promise((r) => server?.close(r));
  });
  return env;
}

/** A deep copy of the sample state with `change` applied. */
export function stateWith(change: (s: ViewState) => void = () => undefined): ViewState {
  const s = structuredClone(sampleState);
  change(s);
  return s;
}
