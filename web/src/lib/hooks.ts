import { useEffect, useRef, type MutableRefObject } from 'react';
import { listen, type BackendEvent } from '../bridge';

/** Subscribes once for the component's life; the latest handler always runs. */
export function useBackendEvent<T>(event: string, handler: (e: BackendEvent<T>) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    listen<T>(event, (e) => latest.current(e)).then(
      (fn) => (gone ? fn() : (off = fn)),
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, [event]);
}

/** Runs `tick` on mount and then every `ms` until unmount; the latest `tick` always runs. */
export function usePoll(tick: () => void, ms: number): void {
  const latest = useRef(tick);
  latest.current = tick;
  useEffect(() => {
    latest.current();
    const t = setInterval(() => latest.current(), ms);
    return () => clearInterval(t);
  }, [ms]);
}

/** A window event of the page itself. */
export function useWindowEvent<E extends Event>(name: string, handler: (e: E) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const h = (e: Event) => latest.current(e as E);
    window.addEventListener(name, h);
    return () => window.removeEventListener(name, h);
  }, [name]);
}

/** Tells whether the component is still mounted, for answers that arrive late. */
export function useMounted(): MutableRefObject<boolean> {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

// Dialogs open now, the newest last: Escape closes only the one on top.
const escapeStack: Array<MutableRefObject<() => void>> = [];

/** Escape anywhere in the window runs `onEscape` while `active`, when no dialog opened later is open too. */
export function useEscapeToClose(active: boolean, onEscape: () => void): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return;
    const entry = latest;
    escapeStack.push(entry);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && escapeStack[escapeStack.length - 1] === entry) entry.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      escapeStack.splice(escapeStack.indexOf(entry), 1);
    };
  }, [active]);
}
