import { useState } from 'react';
import type { CatalogVolume } from '../../api/types';
import { invoke } from '../../bridge';
import { ChevronLeft, ChevronRight } from '../../components/icons';
import { useMounted, usePoll } from '../../lib/hooks';
import type { CatalogScope } from '../../lib/paging';

export function LibraryScopeBar({ scope, navigatorShown, onToggleNavigator }: {
  scope: CatalogScope;
  navigatorShown: boolean;
  onToggleNavigator: () => void;
}) {
  const mounted = useMounted();
  const [volumes, setVolumes] = useState<CatalogVolume[]>([]);
  usePoll(() => {
    invoke<CatalogVolume[]>('catalog_volumes').then((v) => mounted.current && setVolumes(v), () => {});
  }, 5000);
  const scopeVolumeId = scope.volumeId ?? scope.folderVolumeId;
  const volume = scopeVolumeId !== null ? volumes.find((v) => v.id === scopeVolumeId) : undefined;
  return (
    <div className="flex h-11 shrink-0 items-center gap-3 border-b border-border bg-chrome px-3 text-sm text-text-secondary" data-scope-bar>
      <button type="button" className="flex h-7 w-7 items-center justify-center rounded border border-border text-text-secondary hover:text-text-primary"
        title={navigatorShown ? 'Hide catalog list' : 'Show catalog list'} aria-label={navigatorShown ? 'Hide catalog list' : 'Show catalog list'} onClick={onToggleNavigator}>
        {navigatorShown ? <ChevronLeft size={14} /> : <ChevronRight size={14} />}
      </button>
      <span>Catalog · <b className="text-text-primary">{scope.label}</b></span>
      {volume && (
        <span className="flex items-center gap-1.5 text-xs">
          <span className={`inline-block h-2 w-2 rounded-full ${volume.is_online ? 'bg-emerald-500' : 'bg-zinc-400'}`} />
          {volume.is_online ? 'Drive connected — full-res available' : 'Drive offline — previews only'}
        </span>
      )}
      <span className="ml-auto text-[11px] text-text-muted">Removing from the catalog never touches files on your drives.</span>
    </div>
  );
}
