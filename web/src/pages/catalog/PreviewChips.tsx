export const DIM_CHIPS = ['1600', '2048', '2560', '3072'];
export const QUALITY_CHIPS = ['75', '80', '85'];

function ChipRow({ label, values, current, show, onChoose }: {
  label: string;
  values: string[];
  current: string;
  show: (v: string) => string;
  onChoose: (v: string) => void;
}) {
  return (
    <div className="mt-3">
      <div className="tesk-label">{label}</div>
      <div className="flex flex-wrap gap-2">
        {values.map((v) => {
          const on = v === current;
          return (
            <button key={v} type="button" aria-pressed={on} onClick={() => onChoose(v)}
              className={`rounded-control border-2 px-3 py-1 text-sm transition-colors ${on ? 'border-accent bg-[rgba(20,184,166,0.15)] font-semibold text-text-primary' : 'border-transparent bg-input-bg text-text-secondary hover:text-text-primary'}`}>
              {show(v)}
            </button>
          );
        })}
      </div>
    </div>
  );
}

export function PreviewChips({ dim, quality, onDim, onQuality }: {
  dim: string;
  quality: string;
  onDim: (v: string) => void;
  onQuality: (v: string) => void;
}) {
  return (
    <>
      <ChipRow label="Longest edge" values={DIM_CHIPS} current={dim} show={(v) => `${v}px`} onChoose={onDim} />
      <ChipRow label="JPEG quality" values={QUALITY_CHIPS} current={quality} show={(v) => `q${v}`} onChoose={onQuality} />
    </>
  );
}
