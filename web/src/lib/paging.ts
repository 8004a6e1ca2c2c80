// Paging of the Library grid and stepping of its viewer.

export const PAGE_SIZE = 200;

export interface CatalogScope {
  volumeId: number | null;
  folderVolumeId: number | null;
  folder: string | null;
  label: string;
}

export const ALL_SCOPE: CatalogScope = { volumeId: null, folderVolumeId: null, folder: null, label: 'All cataloged photos' };

export interface CatalogFilter {
  text: string | null;
  volume_id: number | null;
  folder_volume_id: number | null;
  folder: string | null;
  limit: number;
  offset: number;
}

export function pageFilter(scope: CatalogScope, text: string, page: number): CatalogFilter {
  return scopeFilter(scope, text, PAGE_SIZE, page * PAGE_SIZE);
}

/** The reload after a drive change: every loaded row in one call. */
export function reloadFilter(scope: CatalogScope, text: string, pageIndex: number): CatalogFilter {
  return scopeFilter(scope, text, (pageIndex + 1) * PAGE_SIZE, 0);
}

function scopeFilter(scope: CatalogScope, text: string, limit: number, offset: number): CatalogFilter {
  return {
    text: text === '' ? null : text,
    volume_id: scope.volumeId,
    folder_volume_id: scope.folderVolumeId,
    folder: scope.folder,
    limit,
    offset,
  };
}

export function pageIsFull(rowCount: number): boolean {
  return rowCount === PAGE_SIZE;
}

/** A key that changes exactly when the grid must start afresh. */
export function scopeIdentity(scope: CatalogScope): string {
  if (scope.folder !== null && scope.folderVolumeId !== null) return `folder:${scope.folderVolumeId}:${scope.folder}`;
  if (scope.volumeId !== null) return `volume:${scope.volumeId}`;
  return 'all';
}

export interface StepPlan {
  openIndex: number | null;
  loadNextPage: boolean;
}

export function planStep(rowIds: number[], shownId: number, d: -1 | 1, hasMore: boolean, loading: boolean): StepPlan {
  const i = rowIds.indexOf(shownId);
  if (i < 0) return { openIndex: null, loadNextPage: false };
  const j = i + d;
  const openIndex = j >= 0 && j < rowIds.length ? j : null;
  const loadNextPage = d === 1 && i + 1 >= rowIds.length - 5 && hasMore && !loading;
  return { openIndex, loadNextPage };
}

export function canStepPrev(rowIds: number[], shownId: number): boolean {
  return rowIds.indexOf(shownId) > 0;
}

export function canStepNext(rowIds: number[], shownId: number, hasMore: boolean): boolean {
  const i = rowIds.indexOf(shownId);
  return (i >= 0 && i < rowIds.length - 1) || hasMore;
}
