// Runs the catalogue's long tasks, one at a time across the page: an ingest of a folder or a
// preview regeneration. The React provider wraps this; the rules live here so they can be
// tested without a page.

import {
  INGEST_BUSY_TEXT,
  TASK_BUSY_TEXT,
  ingestFailedToast,
  ingestToast,
  regenFailedToast,
  regenToast,
  type IngestResult,
  type RegenResult,
  type ToastType,
} from '../lib/catalogTexts';
import { errorText } from '../lib/format';

export interface IngestProgress {
  phase: string;
  done: number;
  total: number;
  current: string;
}

export interface CatalogTaskSinks {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  showToast(message: string, type: ToastType): void;
  startTask(name: string, options: { onCancel?: () => void }): string;
  updateTask(id: string, changes: { name?: string; progress?: number }): void;
  finishTask(id: string): void;
  failTask(id: string, error: string): void;
  /** Tells the screens a task returned a result. */
  taskDone(): void;
}

export interface CatalogTaskState {
  isRunning: boolean;
  progress: IngestProgress | null;
}

export class CatalogTaskRunner {
  private current: { taskId: string; label: string } | null = null;
  private progress: IngestProgress | null = null;

  constructor(
    private readonly sinks: () => CatalogTaskSinks,
    private readonly onState: (state: CatalogTaskState) => void,
  ) {}

  get state(): CatalogTaskState {
    return { isRunning: this.current !== null, progress: this.progress };
  }

  start({ root, label }: { root: string; label: string }): void {
    const s = this.sinks();
    if (this.current) {
      s.showToast(INGEST_BUSY_TEXT, 'info');
      return;
    }
    const taskId = s.startTask(`Catalog · ${label}`, { onCancel: () => this.cancel() });
    this.begin(taskId, label);
    s.invoke('catalog_ingest', { root }).then(
      (value) => {
        const r = value as IngestResult;
        const sk = this.sinks();
        sk.finishTask(taskId);
        const t = ingestToast(r, label);
        sk.showToast(t.message, t.type);
        this.end();
        sk.taskDone();
      },
      (err) => {
        const sk = this.sinks();
        const text = errorText(err);
        sk.failTask(taskId, text);
        sk.showToast(ingestFailedToast(label, text), 'error');
        this.end();
      },
    );
  }

  startRegenerate(force = false): void {
    const s = this.sinks();
    if (this.current) {
      s.showToast(TASK_BUSY_TEXT, 'info');
      return;
    }
    const taskId = s.startTask('Catalog · regenerating previews', { onCancel: () => this.cancel() });
    this.begin(taskId, 'regenerate');
    s.invoke('catalog_regenerate_previews', { force }).then(
      (value) => {
        const sk = this.sinks();
        sk.finishTask(taskId);
        const t = regenToast(value as RegenResult);
        sk.showToast(t.message, t.type);
        this.end();
        sk.taskDone();
      },
      (err) => {
        const sk = this.sinks();
        const text = errorText(err);
        sk.failTask(taskId, text);
        sk.showToast(regenFailedToast(text), 'error');
        this.end();
      },
    );
  }

  cancel(): void {
    if (!this.current) return;
    const s = this.sinks();
    s.updateTask(this.current.taskId, { name: `Catalog · ${this.current.label} · cancelling…` });
    s.invoke('catalog_ingest_cancel').catch(() => {});
  }

  /** A "catalog-ingest-progress" payload; ignored while no task runs. */
  onProgress(payload: IngestProgress): void {
    if (!this.current) return;
    this.progress = payload;
    if (payload.total > 0) this.sinks().updateTask(this.current.taskId, { progress: payload.done / payload.total });
    this.emit();
  }

  private begin(taskId: string, label: string): void {
    this.current = { taskId, label };
    this.progress = null;
    this.emit();
  }

  private end(): void {
    this.current = null;
    this.progress = null;
    this.emit();
  }

  private emit(): void {
    this.onState(this.state);
  }
}
