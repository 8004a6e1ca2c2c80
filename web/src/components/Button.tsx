import type { ButtonHTMLAttributes } from 'react';
import { Spinner } from './icons';

export type ButtonVariant = 'primary' | 'secondary' | 'danger';

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  loading?: boolean;
}

export function Button({ variant = 'primary', loading = false, disabled = false, className = '', children, type = 'button', ...rest }: ButtonProps) {
  const off = disabled || loading;
  return (
    <button type={type} {...rest} disabled={off}
      className={`tesk-btn tesk-btn-${variant} ${off ? 'cursor-not-allowed opacity-60' : ''} ${className}`}>
      {loading && <Spinner size={14} />}
      {children}
    </button>
  );
}
