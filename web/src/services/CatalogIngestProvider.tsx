import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, listen } from '../bridge';
import { CatalogTaskRunner, type CatalogTaskSinks, type CatalogTaskState, type IngestProgress } from './catalogTaskRunner';
import { useTasks } from './TasksProvider';
import { useToast } from './ToastProvider';

export const INGEST_DONE_EVENT = 'vantal:catalog-ingest-done';

interface CatalogIngestApi {
  start(args: { root: string; label: string }): void;
  startRegenerate(force?: boolean): void;
  cancel(): void;
  isRunning: boolean;
  progress: IngestProgress | null;
}

const CatalogIngestContext = createContext<CatalogIngestApi | null>(null);

export function CatalogIngestProvider({ children }: { children: ReactNode }) {
  const { showToast } = useToast();
  const { startTask, updateTask, finishTask, failTask } = useTasks();
  const [state, setState] = useState<CatalogTaskState>({ isRunning: false, progress: null });

  const sinks = useRef<CatalogTaskSinks | null>(null);
  sinks.current = {
    invoke: (cmd, args) => invoke(cmd, args),
    showToast: (m, t) => showToast(m, t),
    startTask,
    updateTask,
    finishTask,
    failTask,
    taskDone: () => window.dispatchEvent(new CustomEvent(INGEST_DONE_EVENT)),
  };

  const runnerRef = useRef<CatalogTaskRunner | null>(null);
  if (!runnerRef.current) runnerRef.current = new CatalogTaskRunner(() => sinks.current!, setState);
  const runner = runnerRef.current;

  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    listen<IngestProgress>('catalog-ingest-progress', (e) => runner.onProgress(e.payload)).then(
      (fn) => (gone ? fn() : (off = fn)),
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, [runner]);

  const value = useMemo<CatalogIngestApi>(
    () => ({
      start: (a) => runner.start(a),
      startRegenerate: (force = false) => runner.startRegenerate(force),
      cancel: () => runner.cancel(),
      isRunning: state.isRunning,
      progress: state.progress,
    }),
    [runner, state],
  );
  return <CatalogIngestContext.Provider value={value}>{children}</CatalogIngestContext.Provider>;
}

export function useCatalogIngest(): CatalogIngestApi {
  const ctx = useContext(CatalogIngestContext);
  if (!ctx) throw new Error('useCatalogIngest must be used inside <CatalogIngestProvider>');
  return ctx;
}
