import { Button } from '../../components/Button';
import { DialogFrame } from '../../components/DialogFrame';
import { formatCount, plural } from '../../lib/format';

export function ExportAssetsDialog({ ids, exporting, onExport, onClose }: {
  ids: number[];
  exporting: boolean;
  onExport: (kind: 'preview' | 'original') => void;
  onClose: () => void;
}) {
  const n = ids.length;
  const heading = `Export ${formatCount(n)} photo${plural(n)}`;
  const card = 'tesk-card w-full text-left transition-colors hover:border-accent disabled:cursor-not-allowed disabled:opacity-60';
  return (
    <DialogFrame zIndex={96} onBackdrop={() => !exporting && onClose()} label={heading}>
      <h2 className="mb-2 text-lg font-semibold">{heading}</h2>
      <p className="text-sm text-text-secondary">You'll pick a destination folder next. Your source files are only read, never changed.</p>
      <div className="mt-4 flex flex-col gap-3">
        <button type="button" className={card} disabled={exporting} onClick={() => onExport('preview')}>
          <div className="font-semibold text-text-primary">Export HD Previews</div>
          <div className="mt-1 text-sm text-text-secondary">Client-ready JPEGs from the catalog — works with every drive unplugged. Named &lt;filename&gt;_preview.jpg.</div>
        </button>
        <button type="button" className={card} disabled={exporting} onClick={() => onExport('original')}>
          <div className="font-semibold text-text-primary">Export Originals</div>
          <div className="mt-1 text-sm text-text-secondary">Full-res files, original names (RAW + JPEG both copy). Only photos on connected drives — offline ones are counted and skipped.</div>
        </button>
      </div>
      <div className="mt-5 flex justify-end">
        <Button variant="secondary" disabled={exporting} onClick={onClose}>{exporting ? 'Exporting…' : 'Cancel'}</Button>
      </div>
    </DialogFrame>
  );
}

export function RemoveAssetsDialog({ ids, removing, onConfirm, onClose }: {
  ids: number[];
  removing: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const n = ids.length;
  const heading = `Remove ${formatCount(n)} photo${plural(n)} from the catalog?`;
  return (
    <DialogFrame zIndex={96} onBackdrop={() => !removing && onClose()} label={heading}>
      <h2 className="mb-2 text-lg font-semibold">{heading}</h2>
      <p className="text-sm text-text-secondary">This forgets the photos and deletes their cached previews. The original files on your drives are never touched, and re-cataloging the folder brings them back. Paired phones update on their next sync.</p>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="secondary" disabled={removing} onClick={onClose}>Cancel</Button>
        <Button variant="danger" disabled={removing} onClick={onConfirm}>{removing ? 'Removing…' : 'Remove from Catalog'}</Button>
      </div>
    </DialogFrame>
  );
}
