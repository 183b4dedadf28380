import type { ReactNode } from 'react';
import { legacySegments } from '../../events/description';

export interface ShaderOption {
  default: string;
  values: string[];
  switch?: boolean;
  slider?: boolean;
}

export interface ShaderModel {
  options: Record<string, ShaderOption>;
  profiles?: { name: string; values: Record<string, string> }[];
  screens?: Record<string, { columns?: number; items: { kind: 'empty' | 'profile' | 'screen' | 'option' | string; name: string }[] }>;
  text?: { en?: Record<string, string>; de?: Record<string, string> };
}

export interface ShaderState {
  on: boolean;
  running: boolean;
  java: boolean;
  chosen: Record<string, string>;
  model?: ShaderModel | null;
}

export const effectiveValue = (model: ShaderModel, chosen: Record<string, string>, name: string) => chosen[name] ?? model.options[name]?.default ?? '';

/**
 * `chosen` after setting one option: a value outside the option's list changes nothing, the
 * default removes the option, any other value is stored.
 */
export function withValue(model: ShaderModel, chosen: Record<string, string>, name: string, value: string): Record<string, string> {
  const option = model.options[name];
  if (!option || !option.values.includes(value)) return chosen;
  const next = { ...chosen };
  if (value === option.default) delete next[name];
  else next[name] = value;
  return next;
}

/** The first quality profile whose every value is the effective one, or null ("Custom"). */
export function currentProfile(model: ShaderModel, chosen: Record<string, string>): string | null {
  for (const p of model.profiles ?? []) if (Object.entries(p.values).every(([k, v]) => effectiveValue(model, chosen, k) === v)) return p.name;
  return null;
}

export function applyProfile(model: ShaderModel, chosen: Record<string, string>, profile: string): Record<string, string> {
  const p = (model.profiles ?? []).find((x) => x.name === profile);
  if (!p) return chosen;
  let next = chosen;
  for (const [k, v] of Object.entries(p.values)) next = withValue(model, next, k, v);
  return next;
}

/** The pack's text for a key: German where the language is German and the key exists there, else English. */
export function shaderText(model: ShaderModel, language: string, key: string): string | undefined {
  if (language.toLowerCase().startsWith('de')) {
    const de = model.text?.de?.[key];
    if (de !== undefined) return de;
  }
  return model.text?.en?.[key];
}

/** Text without its "§" codes, for labels and tooltips that carry no styles. */
export const plainText = (text: string) => text.replace(/§./g, '');

/** Text with "§" codes as styled elements (never as markup); unknown codes are dropped. */
export function styledText(text: string): ReactNode {
  return legacySegments(text).map((x, i) => {
    const s = x.style;
    const deco = [s.underlined && 'underline', s.strikethrough && 'line-through'].filter(Boolean).join(' ');
    const style = {
      color: s.color,
      fontWeight: s.bold ? 'bold' : undefined,
      fontStyle: s.italic ? 'italic' : undefined,
      textDecoration: deco || undefined,
    };
    return Object.values(style).some(Boolean) ? (
      <span key={i} style={style}>
        {x.text}
      </span>
    ) : (
      <span key={i}>{x.text}</span>
    );
  });
}
