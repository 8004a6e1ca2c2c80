import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import type { CatalogAssetDetail, CatalogListRow, CatalogVolume, ExportAssetsResult, RemoveAssetsResult } from '../../api/types';
import { invoke, openDialog, saveDialog } from '../../bridge';
import { Button } from '../../components/Button';
import { errorText, formatCount } from '../../lib/format';
import { useMounted, usePoll } from '../../lib/hooks';
import { DRIVE_OFFLINE_TEXT, exportAssetsMessage, menuHeading, removedAssetsMessage } from '../../lib/libraryTexts';
import { canStepNext, canStepPrev, pageFilter, pageIsFull, planStep, reloadFilter, type CatalogScope } from '../../lib/paging';
import { EMPTY_SELECTION, clickSelection, contextSelection, selectAll, type Selection } from '../../lib/selection';
import { onlineSignature } from '../../lib/signature';
import { useToast } from '../../services/ToastProvider';
import { ExportAssetsDialog, RemoveAssetsDialog } from './AssetDialogs';
import { AssetPreviewViewer } from './AssetPreviewViewer';
import { ContextMenu, MenuHeader, MenuItem, MenuSeparator } from './ContextMenu';
import { GridTile } from './GridTile';

const SEARCH_WAIT_MS = 200;

function isTextInput(t: EventTarget | null): boolean {
  return t instanceof HTMLElement && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA');
}

export function CatalogGrid({ scope }: { scope: CatalogScope }) {
  const { showToast } = useToast();
  const mounted = useMounted();

  const [rows, setRows] = useState<CatalogListRow[]>([]);
  const [search, setSearch] = useState('');
  const [pageIndex, setPageIndex] = useState(0);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(false);
  const [detail, setDetail] = useState<CatalogAssetDetail | null>(null);
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const [menu, setMenu] = useState<{ x: number; y: number; ids: number[] } | null>(null);
  const [exportIds, setExportIds] = useState<number[] | null>(null);
  const [exporting, setExporting] = useState(false);
  const [removeIds, setRemoveIds] = useState<number[] | null>(null);
  const [removing, setRemoving] = useState(false);

  // Mirrors for callbacks that run outside a render.
  const live = useRef({ rows, search, pageIndex, hasMore, loading: false, detail, selection });
  live.current = { ...live.current, rows, search, pageIndex, hasMore, detail, selection };

  const scrollRef = useRef<HTMLDivElement>(null);
  const sentinelRef = useRef<HTMLDivElement>(null);

  const loadPage = useCallback(
    async (p: number) => {
      live.current.loading = true;
      setLoading(true);
      try {
        const answer = await invoke<CatalogListRow[]>('catalog_list', { filter: pageFilter(scope, live.current.search, p) });
        if (!mounted.current) return;
        if (p === 0) {
          setRows(answer);
          scrollRef.current?.scrollTo({ top: 0 });
        } else {
          setRows((old) => [...old, ...answer]);
        }
        setHasMore(pageIsFull(answer.length));
        setPageIndex(p);
      } catch (err) {
        showToast(`Catalog query failed: ${errorText(err)}`, 'error');
      } finally {
        live.current.loading = false;
        if (mounted.current) setLoading(false);
      }
    },
    [scope, mounted, showToast],
  );

  // Page 0 after the search has been still for a moment.
  useEffect(() => {
    const t = setTimeout(() => void loadPage(0), SEARCH_WAIT_MS);
    return () => clearTimeout(t);
  }, [search, loadPage]);

  // The next page when the sentinel comes within 600 px of the scroll area's end.
  useEffect(() => {
    const root = scrollRef.current;
    const target = sentinelRef.current;
    if (!root || !target || typeof IntersectionObserver === 'undefined') return;
    const io = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        if (live.current.hasMore && !live.current.loading) void loadPage(live.current.pageIndex + 1);
      },
      { root, rootMargin: '600px' },
    );
    io.observe(target);
    return () => io.disconnect();
  }, [loadPage, rows.length, hasMore, loading]);

  // Drives coming and going: reload every loaded row, and the open viewer.
  const signature = useRef<string | null>(null);
  usePoll(() => {
    invoke<CatalogVolume[]>('catalog_volumes').then(
      (v) => {
        const sig = onlineSignature(v);
        if (signature.current === null) {
          signature.current = sig;
          return;
        }
        if (sig === signature.current) return;
        signature.current = sig;
        const { search: text, pageIndex: pi, detail: shown } = live.current;
        invoke<CatalogListRow[]>('catalog_list', { filter: reloadFilter(scope, text, pi) }).then(
          (answer) => mounted.current && setRows(answer),
          () => {},
        );
        if (shown) {
          const id = shown.asset.id;
          invoke<CatalogAssetDetail>('catalog_asset_detail', { assetId: id }).then(
            (d) => {
              if (mounted.current && live.current.detail?.asset.id === id) setDetail(d);
            },
            () => {},
          );
        }
      },
      () => {},
    );
  }, 3000);

  const openViewer = useCallback(
    async (assetId: number) => {
      try {
        const d = await invoke<CatalogAssetDetail>('catalog_asset_detail', { assetId });
        if (mounted.current) setDetail(d);
      } catch (err) {
        showToast(errorText(err), 'error');
      }
    },
    [mounted, showToast],
  );

  const rowIds = rows.map((r) => r.asset_id);

  const onTileClick = useCallback((e: MouseEvent, id: number) => {
    const ids = live.current.rows.map((r) => r.asset_id);
    setSelection((sel) => clickSelection(sel, ids, id, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey }));
  }, []);

  const onTileContextMenu = useCallback((e: MouseEvent, id: number) => {
    e.preventDefault();
    const { selection: next, ids } = contextSelection(live.current.selection, id);
    setSelection(next);
    setMenu({ x: e.clientX, y: e.clientY, ids });
  }, []);

  const onTileDoubleClick = useCallback((id: number) => void openViewer(id), [openViewer]);

  // Grid keys, only while nothing covers the grid.
  const covered = detail !== null || menu !== null || exportIds !== null || removeIds !== null;
  useEffect(() => {
    if (covered) return;
    const onKey = (e: KeyboardEvent) => {
      if (isTextInput(e.target)) return;
      const { rows: rs } = live.current;
      if (e.key === ' ') {
        e.preventDefault();
        const anchor = live.current.selection.anchor;
        const row = rs.find((r) => r.asset_id === anchor) ?? rs[0];
        if (row) void openViewer(row.asset_id);
      } else if ((e.ctrlKey || e.metaKey) && (e.key === 'a' || e.key === 'A')) {
        e.preventDefault();
        setSelection((sel) => selectAll(sel, rs.map((r) => r.asset_id)));
      } else if (e.key === 'Escape') {
        setSelection(EMPTY_SELECTION);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [covered, openViewer]);

  const fullResLookup = async (assetId: number, action: (path: string, filename: string) => void) => {
    try {
      const d = await invoke<CatalogAssetDetail>('catalog_asset_detail', { assetId });
      const inst = d.instances.find((i) => i.absolute_path);
      if (!inst) {
        showToast(DRIVE_OFFLINE_TEXT, 'error');
        return;
      }
      action(inst.absolute_path!, inst.filename);
    } catch (err) {
      showToast(errorText(err), 'error');
    }
  };

  const copyFile = async (srcPath: string, suggested: string, assetId: number | null) => {
    let destPath: string | null;
    try {
      destPath = await saveDialog({ title: 'Export', defaultPath: suggested });
    } catch (err) {
      showToast(errorText(err), 'error');
      return;
    }
    if (!destPath) return;
    try {
      await invoke('catalog_export_file', { srcPath, destPath, assetId });
      showToast(`Exported to ${destPath}`, 'success');
    } catch (err) {
      showToast(`Export failed: ${errorText(err)}`, 'error');
    }
  };

  const reveal = (path: string) => {
    invoke('shell_reveal_in_finder', { path }).catch((err) => showToast(errorText(err), 'error'));
  };

  const exportAs = async (kind: 'preview' | 'original') => {
    if (!exportIds) return;
    let destDir: string | string[] | null;
    try {
      destDir = await openDialog({ title: 'Export to folder', directory: true, multiple: false });
    } catch (err) {
      showToast(errorText(err), 'error');
      return;
    }
    if (typeof destDir !== 'string') return;
    setExporting(true);
    try {
      const r = await invoke<ExportAssetsResult>('catalog_export_assets', { assetIds: exportIds, destDir, kind });
      const m = exportAssetsMessage(r, kind);
      showToast(m.message, m.type);
      if (mounted.current) {
        setExportIds(null);
        setSelection(EMPTY_SELECTION);
      }
    } catch (err) {
      showToast(`Export failed: ${errorText(err)}`, 'error');
    } finally {
      if (mounted.current) setExporting(false);
    }
  };

  const confirmRemove = async () => {
    if (!removeIds) return;
    setRemoving(true);
    try {
      const r = await invoke<RemoveAssetsResult>('catalog_remove_assets', { assetIds: removeIds });
      showToast(removedAssetsMessage(r.assets_removed), 'success');
      if (mounted.current) {
        setRemoveIds(null);
        setSelection(EMPTY_SELECTION);
        void loadPage(0);
      }
    } catch (err) {
      showToast(errorText(err), 'error');
    } finally {
      if (mounted.current) setRemoving(false);
    }
  };

  const step = (d: -1 | 1) => {
    const shown = live.current.detail;
    if (!shown) return;
    const ids = live.current.rows.map((r) => r.asset_id);
    const plan = planStep(ids, shown.asset.id, d, live.current.hasMore, live.current.loading);
    if (plan.openIndex !== null) void openViewer(ids[plan.openIndex]);
    if (plan.loadNextPage) void loadPage(live.current.pageIndex + 1);
  };

  const n = selection.ids.length;
  const menuIds = menu?.ids ?? [];
  const menuOne = menuIds.length === 1;
  const closeMenuThen = (fn: () => void) => () => {
    setMenu(null);
    fn();
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex shrink-0 items-center gap-3 border-b border-border px-4 py-2">
        <input type="text" className="tesk-input !w-[18rem] !bg-input-bg" placeholder="Search filename, person, keyword…" value={search}
          onChange={(e) => setSearch(e.target.value)} aria-label="Search the catalog" />
        {n > 0 && (
          <div className="ml-auto flex items-center gap-2 text-sm text-text-secondary">
            <span data-selection-count>{formatCount(n)} selected</span>
            <Button variant="secondary" className="!px-3 !py-1" title="Copy the selected photos to a folder — HD previews or full-res originals"
              onClick={() => setExportIds(selection.ids)}>
              Export ({n})…
            </Button>
            <Button variant="danger" className="!px-3 !py-1" title="Forget the selected photos — files on your drives are never touched"
              onClick={() => setRemoveIds(selection.ids)}>
              Remove ({n})…
            </Button>
            <button type="button" className="text-sm underline" onClick={() => setSelection(EMPTY_SELECTION)}>Clear</button>
          </div>
        )}
      </div>
      <div ref={scrollRef} className="min-h-0 flex-1 overflow-y-auto p-4" data-grid-scroll>
        {rows.length === 0 && !loading ? (
          <div className="tesk-card text-sm text-text-secondary">Nothing here — this scope has no cataloged photos.</div>
        ) : (
          <div className="grid gap-2" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(190px, 1fr))' }}>
            {rows.map((r) => (
              <GridTile key={r.asset_id} row={r} selected={selection.ids.includes(r.asset_id)}
                onClick={onTileClick} onDoubleClick={onTileDoubleClick} onContextMenu={onTileContextMenu} />
            ))}
          </div>
        )}
        <div ref={sentinelRef} className="h-px" />
        {loading && rows.length > 0 && <div className="py-3 text-center text-xs text-text-muted">Loading more…</div>}
      </div>

      {menu && (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <MenuHeader>{menuHeading(menuIds.length)}</MenuHeader>
          <MenuItem disabled={!menuOne} onClick={closeMenuThen(() => void openViewer(menuIds[0]))}>Open Preview</MenuItem>
          <MenuSeparator />
          <MenuItem onClick={closeMenuThen(() => setExportIds(menuIds))}>{menuOne ? 'Export…' : `Export (${menuIds.length})…`}</MenuItem>
          <MenuItem disabled={!menuOne} onClick={closeMenuThen(() => void fullResLookup(menuIds[0], (p, f) => void copyFile(p, f, null)))}>
            Copy Full-Resolution…
          </MenuItem>
          <MenuItem disabled={!menuOne} onClick={closeMenuThen(() => void fullResLookup(menuIds[0], (p) => reveal(p)))}>Reveal in file manager</MenuItem>
          <MenuSeparator />
          <MenuItem danger onClick={closeMenuThen(() => setRemoveIds(menuIds))}>
            {menuOne ? 'Remove from Catalog…' : `Remove from Catalog (${menuIds.length})…`}
          </MenuItem>
        </ContextMenu>
      )}

      {detail && (
        <AssetPreviewViewer detail={detail}
          thumbPath={rows.find((r) => r.asset_id === detail.asset.id)?.thumb_path ?? null}
          canPrev={canStepPrev(rowIds, detail.asset.id)} canNext={canStepNext(rowIds, detail.asset.id, hasMore)}
          actions={{
            close: () => setDetail(null),
            step,
            searchPerson: (name) => {
              setDetail(null);
              setSearch(name);
            },
            copyFile: (src, suggested, id) => void copyFile(src, suggested, id),
            reveal,
            remove: (id) => {
              setDetail(null);
              setRemoveIds([id]);
            },
          }} />
      )}

      {exportIds && <ExportAssetsDialog ids={exportIds} exporting={exporting} onExport={exportAs} onClose={() => setExportIds(null)} />}
      {removeIds && <RemoveAssetsDialog ids={removeIds} removing={removing} onConfirm={confirmRemove} onClose={() => setRemoveIds(null)} />}
    </div>
  );
}
