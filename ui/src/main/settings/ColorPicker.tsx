import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DialogButtons, ModalFrame } from '../../shared/modals';
import { hexChannels } from '../../shared/theme';

export const COLOR_PICKER_MODAL = 'color-picker-modal';
export const isFullHex = (text: string) => /^#[0-9a-fA-F]{6}$/.test(text);

function hsvToHex(h: number, s: number, v: number): string {
  const f = (n: number) => {
    const k = (n + h / 60) % 6;
    return Math.round(255 * (v - v * s * Math.max(0, Math.min(k, 4 - k, 1))));
  };
  return `#${[f(5), f(3), f(1)].map((x) => x.toString(16).padStart(2, '0')).join('')}`;
}

function hexToHsv(hex: string): [number, number, number] {
  const c = hexChannels(hex) ?? [232, 49, 74];
  const [r, g, b] = c.map((x) => x / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d) h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return [(h * 60 + 360) % 360, max ? d / max : 0, max];
}

/** Saturation/value field, hue bar and hex field; only "#" and six hex digits is applied. */
export function ColorPickerDialog({ initial, onApply, onClose }: { initial: string; onApply: (hex: string) => void; onClose: () => void }) {
  const { t } = useTranslation();
  const [hsv, setHsv] = useState(() => hexToHsv(initial));
  const [text, setText] = useState(initial);
  const field = useRef<HTMLDivElement>(null);
  const fromHsv = (next: [number, number, number]) => {
    setHsv(next);
    setText(hsvToHex(...next));
  };
  const pick = (e: React.PointerEvent) => {
    const r = field.current!.getBoundingClientRect();
    const s = Math.min(1, Math.max(0, (e.clientX - r.left) / (r.width || 1)));
    const v = 1 - Math.min(1, Math.max(0, (e.clientY - r.top) / (r.height || 1)));
    fromHsv([hsv[0], s, v]);
  };
  const valid = isFullHex(text.trim());
  return (
    <ModalFrame
      title={t('color_picker.title')}
      size="sm"
      onClose={onClose}
      footer={<DialogButtons onCancel={onClose} label={t('color_picker.apply')} disabled={!valid} onConfirm={() => valid && onApply(text.trim())} />}
    >
      <div
        ref={field}
        className="sv-field"
        style={{ background: `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, hsl(${hsv[0]}, 100%, 50%))` }}
        onPointerDown={(e) => {
          (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
          pick(e);
        }}
        onPointerMove={(e) => e.buttons === 1 && pick(e)}
      >
        <span className="sv-dot" style={{ left: `${hsv[1] * 100}%`, top: `${(1 - hsv[2]) * 100}%` }} />
      </div>
      <input
        type="range"
        className="hue-bar"
        aria-label={t('color_picker.hue')}
        min={0}
        max={359}
        value={Math.round(hsv[0])}
        onChange={(e) => fromHsv([Number(e.target.value), hsv[1], hsv[2]])}
      />
      <div className="row gap">
        <span className="swatch-preview" style={{ background: valid ? text.trim() : 'transparent' }} />
        <input
          aria-label={t('color_picker.hex')}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            if (isFullHex(e.target.value.trim())) setHsv(hexToHsv(e.target.value.trim()));
          }}
          onKeyDown={(e) => e.key === 'Enter' && valid && onApply(text.trim())}
        />
      </div>
      {!valid && <p className="dim small">{t('color_picker.hex_hint')}</p>}
    </ModalFrame>
  );
}
