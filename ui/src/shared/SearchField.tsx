import { Search } from 'lucide-react';

/** The search box of the pages' toolbars: an icon and a text field that reports each change. */
export function SearchField({ placeholder, value, onChange }: { placeholder: string; value: string; onChange: (value: string) => void }) {
  return (
    <label className="search-field">
      <Search size={14} />
      <input placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}
