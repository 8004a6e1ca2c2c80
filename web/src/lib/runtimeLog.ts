// In-memory record of the page's uncaught script errors, read by the diagnostics report.

export interface LogEntry {
  t: number;
  cat: string;
  msg: string;
}

export const RUNTIME_LOG_MAX = 800;

let entries: LogEntry[] = [];
let installed = false;

export function appendLog(cat: string, msg: string): void {
  entries.push({ t: Date.now(), cat, msg });
  if (entries.length > RUNTIME_LOG_MAX) entries = entries.slice(entries.length - RUNTIME_LOG_MAX);
}

export function logEntries(): LogEntry[] {
  return entries.slice();
}

export function clearLogForTests(): void {
  entries = [];
}

export function installRuntimeLogCapture(): void {
  if (installed || typeof window === 'undefined' || typeof window.addEventListener !== 'function') return;
  installed = true;
  window.addEventListener('error', (e: ErrorEvent) => {
    appendLog('js-error', `${e.message} @ ${e.filename}:${e.lineno}:${e.colno}`);
  });
  window.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    appendLog('js-error', `unhandledrejection: ${String(e.reason)}`);
  });
}
