import { createContext, useContext, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

/** While searching: which rows of which sections to show (null shows everything). */
export const SearchFilter = createContext<Map<string, Set<string>> | null>(null);

export function Section({ id, title, description, children }: { id: string; title: string; description?: ReactNode; children: ReactNode }) {
  const filter = useContext(SearchFilter);
  if (filter && !filter.has(id)) return null;
  return (
    <section className="settings-section" id={`settings-section-${id}`} data-section={id}>
      <h3>{title}</h3>
      {description && <p className="dim small">{description}</p>}
      <SectionContext.Provider value={id}>{children}</SectionContext.Provider>
    </section>
  );
}

const SectionContext = createContext<string>('');

/** A row that a search may hide. */
export function Row({ id, label, description, children, className }: { id: string; label: ReactNode; description?: ReactNode; children?: ReactNode; className?: string }) {
  const filter = useContext(SearchFilter);
  const section = useContext(SectionContext);
  if (filter && !filter.get(section)?.has(id)) return null;
  return (
    <div className={`settings-row ${className ?? ''}`} data-row={id}>
      <div className="settings-row-text">
        <div className="settings-row-label">{label}</div>
        {description && <div className="dim small">{description}</div>}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

export function Toggle({ checked, onChange, disabled, label }: { checked: boolean; onChange: (v: boolean) => void; disabled?: boolean; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={`toggle${checked ? ' on' : ''}`}
      onClick={() => onChange(!checked)}
    >
      <span className="toggle-knob" />
    </button>
  );
}

export function Slider(props: { label: string; min: number; max: number; step?: number; value: number; onChange: (v: number) => void; disabled?: boolean; unit?: string }) {
  return (
    <span className="slider-control">
      <input
        type="range"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={props.step ?? 1}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
      <span className="slider-value">
        {props.value}
        {props.unit ?? ''}
      </span>
    </span>
  );
}

export function Choice<T extends string>({ options, value, onChange, label }: { options: { id: T; label: string }[]; value: T; onChange: (v: T) => void; label: string }) {
  return (
    <div className="segmented" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button key={o.id} role="radio" aria-checked={o.id === value} className={`btn btn-sm${o.id === value ? ' on' : ''}`} onClick={() => onChange(o.id)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function useT() {
  return useTranslation().t;
}
