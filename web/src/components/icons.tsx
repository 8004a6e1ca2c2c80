// Small inline icons; they take the current text colour.
import type { ReactNode } from 'react';

interface IconProps {
  size?: number;
  className?: string;
}

function svg(size: number, className: string | undefined, children: ReactNode) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2}
      strokeLinecap="round" strokeLinejoin="round" className={className} aria-hidden="true">
      {children}
    </svg>
  );
}

export const CheckIcon = ({ size = 18, className }: IconProps) => svg(size, className, <path d="M20 6 9 17l-5-5" />);
export const AlertIcon = ({ size = 18, className }: IconProps) =>
  svg(size, className, <><circle cx="12" cy="12" r="10" /><path d="M12 8v4M12 16h.01" /></>);
export const InfoIcon = ({ size = 18, className }: IconProps) =>
  svg(size, className, <><circle cx="12" cy="12" r="10" /><path d="M12 16v-4M12 8h.01" /></>);
export const CloseIcon = ({ size = 16, className }: IconProps) => svg(size, className, <path d="M18 6 6 18M6 6l12 12" />);
export const ChevronRight = ({ size = 13, className }: IconProps) => svg(size, className, <path d="m9 18 6-6-6-6" />);
export const ChevronDown = ({ size = 13, className }: IconProps) => svg(size, className, <path d="m6 9 6 6 6-6" />);
export const ChevronLeft = ({ size = 13, className }: IconProps) => svg(size, className, <path d="m15 18-6-6 6-6" />);
export const DownloadIcon = ({ size = 18, className }: IconProps) =>
  svg(size, className, <><path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" /><path d="m7 10 5 5 5-5M12 15V3" /></>);

export function Spinner({ size = 14, className = '' }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" className={`animate-spin ${className}`} aria-hidden="true">
      <circle cx="12" cy="12" r="9" stroke="currentColor" strokeOpacity={0.25} strokeWidth={3} />
      <path d="M21 12a9 9 0 0 0-9-9" stroke="currentColor" strokeWidth={3} strokeLinecap="round" />
    </svg>
  );
}
