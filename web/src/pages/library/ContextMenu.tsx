import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { clampMenu } from '../../lib/libraryTexts';

export function ContextMenu({ x, y, onClose, children }: { x: number; y: number; onClose: () => void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setPos(clampMenu(x, y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
  }, [x, y]);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) closeRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, []);
  return (
    <div className="fixed inset-0 z-[100] pointer-events-none">
      <div ref={ref} role="menu" onContextMenu={(e) => e.preventDefault()}
        className="pointer-events-auto absolute min-w-[200px] rounded-lg border border-border bg-surface py-1 text-sm text-text-primary shadow-2xl"
        style={{ left: pos.left, top: pos.top }}>
        {children}
      </div>
    </div>
  );
}

export function MenuItem({ disabled = false, danger = false, onClick, children }: { disabled?: boolean; danger?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" role="menuitem" disabled={disabled} onClick={onClick}
      className={`block w-full px-3 py-1.5 text-left hover:bg-surface-2 disabled:opacity-40 disabled:hover:bg-transparent ${danger ? 'text-red-500' : ''}`}>
      {children}
    </button>
  );
}

export function MenuHeader({ children }: { children: ReactNode }) {
  return <div className="px-3 py-1 text-[11px] font-bold uppercase tracking-wide text-text-muted">{children}</div>;
}

export function MenuSeparator() {
  return <div className="my-1 h-px bg-border" />;
}
