import type { ReactNode } from 'react';
import { useEscapeToClose } from '../lib/hooks';

// The dialog frame of the catalogue and library screens: a dark backdrop with one centred panel.
export function DialogFrame({ zIndex, onBackdrop, label, children, widthClass = 'max-w-[28rem]' }: {
  zIndex: number;
  onBackdrop?: () => void;
  label: string;
  children: ReactNode;
  widthClass?: string;
}) {
  // Escape does what a click on the backdrop does.
  useEscapeToClose(true, () => onBackdrop?.());
  return (
    <div className="fixed inset-0 flex items-center justify-center bg-black/80 p-8" style={{ zIndex }}
      onClick={() => onBackdrop?.()}>
      <div role="dialog" aria-modal="true" aria-label={label}
        className={`w-full ${widthClass} max-h-full overflow-y-auto rounded-card bg-surface p-6 text-text-primary shadow-2xl`}
        onClick={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

export function DialogHeading({ children, onClose }: { children: ReactNode; onClose: () => void }) {
  return (
    <div className="mb-3 flex items-start justify-between gap-3">
      <h2 className="text-lg font-semibold">{children}</h2>
      <button type="button" aria-label="Close" className="text-text-muted hover:text-text-primary" onClick={onClose}>✕</button>
    </div>
  );
}
