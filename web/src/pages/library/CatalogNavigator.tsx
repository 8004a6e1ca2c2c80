import { useState } from 'react';
import type { CatalogFolderRow, CatalogSubfolder, CatalogVolume } from '../../api/types';
import { invoke } from '../../bridge';
import { ChevronDown, ChevronRight } from '../../components/icons';
import { formatCount } from '../../lib/format';
import { useMounted, usePoll } from '../../lib/hooks';
import { ALL_SCOPE, type CatalogScope } from '../../lib/paging';

const HIGHLIGHT = 'bg-[rgba(20,184,166,0.25)]';
const HOVER = 'hover:bg-white/5';

interface Tree {
  expanded: Set<string>;
  cache: Record<string, CatalogSubfolder[] | undefined>;
  toggle(volumeId: number, path: string): void;
}

function NavFolderRow({ volumeId, path, name, count, hasChildren, depth, scope, onScope, tree }: {
  volumeId: number;
  path: string;
  name: string;
  count: number;
  hasChildren: boolean;
  depth: number;
  scope: CatalogScope;
  onScope: (s: CatalogScope) => void;
  tree: Tree;
}) {
  const key = `${volumeId}:${path}`;
  const open = tree.expanded.has(key);
  const children = tree.cache[key];
  const indent = 24 + depth * 14;
  const active = scope.folderVolumeId === volumeId && scope.folder === path;
  const shown = path === '' ? '(root files)' : name;
  return (
    <>
      <div className={`flex items-center gap-1 rounded py-0.5 pr-2 text-sm ${active ? HIGHLIGHT : HOVER}`} style={{ paddingLeft: indent }}>
        {hasChildren ? (
          <button type="button" className="text-slate-400 hover:text-white" title={open ? 'Collapse' : 'Show subfolders'}
            aria-label={open ? 'Collapse' : 'Show subfolders'} onClick={() => tree.toggle(volumeId, path)}>
            {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
          </button>
        ) : (
          <span className="inline-block w-[15px]" />
        )}
        <button type="button" className="flex min-w-0 flex-1 items-center gap-1.5 text-left" title={`${path === '' ? '(root files)' : path} · ${formatCount(count)} photos`}
          onClick={() => onScope({ volumeId: null, folderVolumeId: volumeId, folder: path, label: shown })}>
          <span aria-hidden="true">📁</span>
          <span className="truncate">{shown}</span>
          <span className="ml-auto text-[11px] text-slate-500">{formatCount(count)}</span>
        </button>
      </div>
      {open && children === undefined && <div className="py-0.5 text-xs text-slate-400" style={{ paddingLeft: indent + 30 }}>Loading…</div>}
      {open && children !== undefined && children.length === 0 && (
        <div className="py-0.5 text-xs text-slate-400" style={{ paddingLeft: indent + 30 }}>No subfolders</div>
      )}
      {open && children?.map((c) => (
        <NavFolderRow key={c.path} volumeId={volumeId} path={c.path} name={c.name} count={c.asset_count} hasChildren={c.has_children}
          depth={depth + 1} scope={scope} onScope={onScope} tree={tree} />
      ))}
    </>
  );
}

export function CatalogNavigator({ scope, onScope }: { scope: CatalogScope; onScope: (s: CatalogScope) => void }) {
  const mounted = useMounted();
  const [volumes, setVolumes] = useState<CatalogVolume[]>([]);
  const [folders, setFolders] = useState<CatalogFolderRow[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [openVolumes, setOpenVolumes] = useState<Set<number>>(new Set());
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [cache, setCache] = useState<Record<string, CatalogSubfolder[] | undefined>>({});

  usePoll(() => {
    Promise.all([invoke<CatalogVolume[]>('catalog_volumes'), invoke<CatalogFolderRow[]>('catalog_folders')]).then(
      ([v, f]) => {
        if (!mounted.current) return;
        setVolumes(v);
        setFolders(f);
        setLoaded(true);
      },
      () => {},
    );
  }, 8000);

  const tree: Tree = {
    expanded,
    cache,
    toggle: (volumeId, path) => {
      const key = `${volumeId}:${path}`;
      setExpanded((old) => {
        const next = new Set(old);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      });
      if (cache[key] === undefined) {
        invoke<CatalogSubfolder[]>('catalog_subfolders', { volumeId, parent: path }).then(
          (rows) => mounted.current && setCache((c) => ({ ...c, [key]: rows })),
          () => {},
        );
      }
    },
  };

  const allActive = scope.volumeId === null && scope.folder === null;
  return (
    <div className="p-3" data-catalog-navigator>
      <p className="mb-3 text-xs italic text-slate-400">Offline archive — browses cached previews, drives can be unplugged.</p>
      {volumes.length === 0 ? (
        <p className="text-sm text-slate-400">{loaded ? 'Nothing cataloged yet — add folders on the Catalog page.' : 'Loading catalog…'}</p>
      ) : (
        <>
          <button type="button" className={`mb-1 w-full rounded px-2 py-1 text-left text-sm ${allActive ? HIGHLIGHT : HOVER}`} onClick={() => onScope(ALL_SCOPE)}>
            All cataloged photos
          </button>
          {volumes.map((v) => {
            const open = openVolumes.has(v.id);
            const rows = folders.filter((f) => f.volume_id === v.id);
            return (
              <div key={v.id}>
                <div className={`flex items-center gap-1 rounded px-1 py-1 text-sm ${scope.volumeId === v.id ? HIGHLIGHT : HOVER}`}>
                  <button type="button" className="text-slate-400 hover:text-white" title={open ? 'Collapse' : 'Expand folders'} aria-label={open ? 'Collapse' : 'Expand folders'}
                    onClick={() => setOpenVolumes((old) => {
                      const next = new Set(old);
                      if (next.has(v.id)) next.delete(v.id);
                      else next.add(v.id);
                      return next;
                    })}>
                    {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
                  </button>
                  <button type="button" className="flex min-w-0 flex-1 items-center gap-2 text-left"
                    title={v.is_online ? `${v.label} — connected, full-res available` : `${v.label} — offline, previews only`}
                    onClick={() => onScope({ volumeId: v.id, folderVolumeId: null, folder: null, label: v.label })}>
                    <span className={`inline-block h-2 w-2 shrink-0 rounded-full ${v.is_online ? 'bg-emerald-500' : 'bg-zinc-500'}`} />
                    <span className="truncate">{v.label}</span>
                    {!v.is_online && <span className="rounded bg-white/10 px-1 text-[10px] text-slate-300">offline</span>}
                  </button>
                </div>
                {open && (rows.length === 0 ? (
                  <div className="py-0.5 pl-6 text-xs text-slate-400">No folders cataloged yet.</div>
                ) : (
                  rows.map((r) => (
                    <NavFolderRow key={r.folder} volumeId={v.id} path={r.folder} name={r.folder} count={r.asset_count}
                      hasChildren={r.folder !== ''} depth={0} scope={scope} onScope={onScope} tree={tree} />
                  ))
                ))}
              </div>
            );
          })}
        </>
      )}
    </div>
  );
}
