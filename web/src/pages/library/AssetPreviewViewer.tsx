import { useEffect, useRef } from 'react';
import type { CatalogAssetDetail } from '../../api/types';
import { toAssetUrl } from '../../bridge';
import { Button } from '../../components/Button';
import { fileStem, formatBytes, formatCaptureDate, parseStringList } from '../../lib/format';
import { dimensionsText } from '../../lib/libraryTexts';

export interface ViewerActions {
  close(): void;
  step(d: -1 | 1): void;
  searchPerson(name: string): void;
  copyFile(src: string, suggested: string, assetId: number | null): void;
  reveal(path: string): void;
  remove(assetId: number): void;
}

export function AssetPreviewViewer({ detail, thumbPath, canPrev, canNext, actions }: {
  detail: CatalogAssetDetail;
  thumbPath: string | null;
  canPrev: boolean;
  canNext: boolean;
  actions: ViewerActions;
}) {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'ArrowRight') {
        e.preventDefault();
        latest.current.step(1);
      } else if (e.key === 'ArrowLeft') {
        e.preventDefault();
        latest.current.step(-1);
      } else if (e.key === 'Escape') {
        latest.current.close();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const { asset, instances, preview_path } = detail;
  const first = instances[0];
  const title = first?.filename ?? 'Asset';
  const image = preview_path ?? thumbPath;
  const people = parseStringList(asset.people);
  const keywords = parseStringList(asset.keywords);
  const stem = first ? fileStem(first.filename) : 'photo';
  const round = 'absolute top-1/2 flex h-10 w-10 -translate-y-1/2 items-center justify-center rounded-full bg-black/60 text-2xl text-white hover:bg-black/80';

  return (
    <div className="fixed inset-0 z-[90] bg-black/80 p-6" onClick={actions.close} data-asset-viewer={asset.id}>
      <div className="mx-auto flex h-full max-w-[1700px] overflow-hidden rounded-card bg-surface shadow-2xl" onClick={(e) => e.stopPropagation()}>
        <div className="relative flex min-w-0 flex-1 items-center justify-center bg-[#0b1220]">
          {image ? (
            <img src={toAssetUrl(image)} alt={title} className="max-h-full max-w-full object-contain" data-viewer-image />
          ) : (
            <span className="text-sm text-slate-400">No preview generated for this asset.</span>
          )}
          {canPrev && (
            <button type="button" className={`${round} left-3`} title="Previous (←)" aria-label="Previous photo" onClick={() => actions.step(-1)}>‹</button>
          )}
          {canNext && (
            <button type="button" className={`${round} right-3`} title="Next (→)" aria-label="Next photo" onClick={() => actions.step(1)}>›</button>
          )}
        </div>
        <aside className="w-72 shrink-0 overflow-y-auto border-l border-border p-4 text-sm text-text-secondary">
          <div className="text-[11px] font-semibold uppercase tracking-wide text-accent">Catalog Item Preview</div>
          <div className="mt-1 flex items-start justify-between gap-2">
            <h2 className="break-all text-base font-semibold text-text-primary" data-viewer-title>{title}</h2>
            <button type="button" aria-label="Close" className="text-text-muted hover:text-text-primary" onClick={actions.close}>✕</button>
          </div>
          <div className="mt-1 text-xs text-text-muted">
            {dimensionsText(asset.width, asset.height)} · {formatCaptureDate(asset.capture_at)}
          </div>
          {(people.length > 0 || keywords.length > 0) && (
            <div className="mt-3">
              {people.length > 0 && (
                <div className="flex flex-wrap gap-1.5">
                  {people.map((p) => (
                    <button key={p} type="button" title={`Search catalog for ${p}`} onClick={() => actions.searchPerson(p)}
                      className="rounded-full bg-[rgba(20,184,166,0.15)] px-2 py-0.5 text-xs text-text-primary hover:bg-[rgba(20,184,166,0.3)]">
                      {p}
                    </button>
                  ))}
                </div>
              )}
              {keywords.length > 0 && (
                <div className="mt-2 flex flex-wrap gap-1.5">
                  {keywords.map((k) => (
                    <span key={k} className="rounded bg-input-bg px-2 py-0.5 text-xs text-text-secondary">{k}</span>
                  ))}
                </div>
              )}
            </div>
          )}
          {preview_path && (
            <div className="mt-4">
              <Button onClick={() => actions.copyFile(preview_path, `${stem}_preview.jpg`, asset.id)}>Export Preview…</Button>
              <p className="mt-1 text-xs text-text-muted">HD JPEG — client-ready, works with drives offline.</p>
            </div>
          )}
          <h3 className="mt-5 text-xs font-semibold uppercase tracking-wide text-text-muted">Originals</h3>
          <div className="mt-2 flex flex-col gap-2">
            {instances.map((inst) => (
              <div key={inst.id} className="tesk-card !p-3" data-instance-card={inst.filename}>
                <div className="flex items-center gap-2">
                  <span className={`inline-block h-2 w-2 shrink-0 rounded-full ${inst.volume_online ? 'bg-emerald-500' : 'bg-zinc-400'}`} />
                  <span className="min-w-0 flex-1 break-all text-text-primary">{inst.filename}</span>
                  <span className="text-[10px] uppercase text-text-muted">{inst.role}</span>
                </div>
                <div className="mt-1 text-xs text-text-muted">
                  {inst.volume_label} · {formatBytes(inst.bytes)} · {inst.volume_online ? 'connected' : 'offline — preview available'}
                </div>
                {inst.absolute_path && (
                  <div className="mt-2 flex gap-3 text-xs">
                    <button type="button" className="text-accent underline" onClick={() => actions.reveal(inst.absolute_path!)}>Reveal in file manager</button>
                    <button type="button" className="text-accent underline" onClick={() => actions.copyFile(inst.absolute_path!, inst.filename, null)}>Copy Full-Resolution…</button>
                  </div>
                )}
              </div>
            ))}
          </div>
          <button type="button" className="mt-4 text-sm text-red-500 underline" onClick={() => actions.remove(asset.id)}>Remove from Catalog…</button>
          <p className="mt-4 text-xs text-text-muted">Removing items from the catalog never deletes files on your drives.</p>
          <p className="mt-1 text-xs text-text-muted">Catalog previews are ready to export and share. Connect the drive to open or copy the full-resolution originals.</p>
        </aside>
      </div>
    </div>
  );
}
