import { memo, type MouseEvent } from 'react';
import type { CatalogListRow } from '../../api/types';
import { toAssetUrl } from '../../bridge';
import { formatCaptureDate, parseStringList } from '../../lib/format';

export const GridTile = memo(function GridTile({ row, selected, onClick, onDoubleClick, onContextMenu }: {
  row: CatalogListRow;
  selected: boolean;
  onClick: (e: MouseEvent, id: number) => void;
  onDoubleClick: (id: number) => void;
  onContextMenu: (e: MouseEvent, id: number) => void;
}) {
  const people = parseStringList(row.people);
  return (
    <button type="button" data-asset-tile={row.asset_id} data-selected={selected || undefined}
      title="Click to select · double-click to preview · right-click for actions"
      onClick={(e) => onClick(e, row.asset_id)} onDoubleClick={() => onDoubleClick(row.asset_id)} onContextMenu={(e) => onContextMenu(e, row.asset_id)}
      className={`flex flex-col overflow-hidden rounded-lg border-2 bg-surface text-left ${selected ? 'border-accent' : 'border-transparent'}`}
      style={{ contentVisibility: 'auto', containIntrinsicSize: 'auto 200px' }}>
      {/* The 4:3 box takes its height from its width alone: with its minimum height released
          and the picture laid over it, no thumb (a tall one, or one that loads late) changes
          the row's height. */}
      <div data-tile-picture className="relative flex aspect-[4/3] min-h-0 w-full shrink-0 items-center justify-center overflow-hidden bg-surface-2">
        {row.thumb_path ? (
          <img src={toAssetUrl(row.thumb_path)} alt={row.filename} loading="lazy" decoding="async" className="absolute inset-0 h-full w-full object-contain" />
        ) : (
          <span className="px-2 text-center font-mono text-xs text-text-muted">{row.filename || 'No preview'}</span>
        )}
        <span className={`absolute right-1.5 top-1.5 h-2.5 w-2.5 rounded-full ring-2 ring-black/50 ${row.online ? 'bg-emerald-500' : 'bg-zinc-400'}`}
          title={row.online ? 'Original drive connected — full-res available' : 'Original offline — preview available'} />
        {selected && (
          <span className="absolute left-1.5 top-1.5 flex h-4 w-4 items-center justify-center rounded-full bg-accent text-[10px] font-bold text-white">✓</span>
        )}
      </div>
      <div className="px-2 py-1.5">
        <div className="truncate font-mono text-[11px] text-text-primary" title={row.filename}>{row.filename}</div>
        <div className="flex justify-between gap-2 text-[11px] text-text-muted">
          <span>{formatCaptureDate(row.capture_at)}</span>
          {row.volumes.length > 0 && <span className="truncate">{row.volumes.join(', ')}</span>}
        </div>
        {people.length > 0 && (
          <div className="mt-1 truncate border-t border-border pt-1 text-[11px] text-teal" title={people.join(', ')}>{people.join(', ')}</div>
        )}
      </div>
    </button>
  );
});
