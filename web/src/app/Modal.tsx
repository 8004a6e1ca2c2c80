import { useId, type ReactNode } from 'react';
import { useEscapeToClose } from '../lib/hooks';

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title: string;
  children: ReactNode;
  actions?: ReactNode;
  widthClass?: string;
}

export function Modal({ open, onClose, title, children, actions, widthClass = 'max-w-[28rem]' }: ModalProps) {
  const titleId = useId();
  useEscapeToClose(open, onClose);
  if (!open) return null;
  return (
    <div role="dialog" aria-modal="true" aria-labelledby={titleId}
      className="fixed inset-0 z-[1000] flex items-center justify-center backdrop-blur-[12px]"
      style={{ background: 'color-mix(in srgb, var(--tesk-dark) 85%, transparent)' }}>
      <div className={`mx-4 flex max-h-[90vh] w-full ${widthClass} flex-col overflow-hidden rounded-card border border-border bg-surface text-text-primary shadow-2xl`}
        onClick={(e) => e.stopPropagation()}>
        <div className="flex items-center justify-between border-b border-border px-5 py-3">
          <h2 id={titleId} className="text-base font-semibold">{title}</h2>
          <button type="button" aria-label="Close" className="text-lg leading-none text-text-muted hover:text-text-primary" onClick={onClose}>×</button>
        </div>
        <div className="overflow-y-auto px-5 py-4 text-sm text-text-secondary">{children}</div>
        {actions && <div className="flex flex-wrap justify-end gap-2 border-t border-border px-5 py-3">{actions}</div>}
      </div>
    </div>
  );
}
