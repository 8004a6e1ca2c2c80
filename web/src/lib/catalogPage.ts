// Rules of the Drives & Folders screen that need no page.

import type { IngestProgress } from '../services/catalogTaskRunner';

export const LAST_INGEST_ROOT_KEY = 'vantal-local.catalog.lastIngestRoot';

/** The folder a re-index scans: the mount path, or a folder below it. */
export function reindexRoot(mountPath: string, folder: string | null): string {
  if (folder === null || folder === '') return mountPath;
  return `${mountPath.replace(/\/$/, '')}/${folder}`;
}

export function progressPhaseText(p: IngestProgress | null): string {
  if (!p) return 'Starting…';
  if (p.phase === 'scan') return 'Scanning…';
  if (p.phase === 'regenerate') return 'Regenerating previews…';
  return `Cataloging ${p.current}`;
}

export function progressBarPercent(p: IngestProgress | null): number {
  if (!p || p.total <= 0) return 3;
  return Math.round((p.done / p.total) * 100);
}
