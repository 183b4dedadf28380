import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { RotateCcw } from 'lucide-react';
import { errorText, invoke } from '../../../shared/bridge';
import { toast } from '../../../shared/toast';
import { Toggle } from '../../settings/controls';
import type { Profile } from '../../stores/types';
import { applyProfile, currentProfile, effectiveValue, plainText, shaderText, styledText, withValue, type ShaderModel, type ShaderState } from './shaderLogic';

const RUNNING_RELOAD_MS = 4000;

/** The companion client's Photon settings: on/off, quality profile and every option on the pack's screens. */
export function ShaderTab({ profile }: { profile: Profile }) {
  const { t, i18n } = useTranslation();
  const [state, setState] = useState<ShaderState | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [path, setPath] = useState<string[]>([]);
  const profileId = profile.id;

  const load = useCallback(async () => {
    try {
      const s = await invoke<ShaderState>('zarvo_shader_get', { profileId });
      setState(s);
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  }, [profileId]);
  useEffect(() => {
    void load();
  }, [load]);
  const running = state?.running === true;
  useEffect(() => {
    if (!running) return;
    const id = setInterval(() => void load(), RUNNING_RELOAD_MS);
    return () => clearInterval(id);
  }, [running, load]);

  // Every answer replaces the shown state; a failure says so and reads the files again.
  const send = async (cmd: string, args: Record<string, unknown>, success?: string) => {
    setSaving(true);
    try {
      const s = await invoke<ShaderState>(cmd, { profileId, ...args });
      if (s) setState(s);
      if (success) toast.success(success);
    } catch (e) {
      toast.error(t('shader.not_saved', { error: errorText(e) }));
      await load();
    } finally {
      setSaving(false);
    }
  };
  const setChosen = (chosen: Record<string, string>) => {
    if (!state) return;
    setState({ ...state, chosen });
    void send('zarvo_shader_set', { chosen });
  };

  if (error && !state)
    return (
      <div className="empty-state" data-testid="shader-tab">
        <p>{t('shader.not_loaded')}</p>
        <p className="err-text small">{error}</p>
      </div>
    );
  if (!state) return <div data-testid="shader-tab" />;

  const model = state.model;
  const locked = running || saving;
  const text = (key: string) => (model ? shaderText(model, i18n.language, key) : undefined);
  const quality = model && (model.profiles ?? []).length > 0 ? currentProfile(model, state.chosen) : null;

  return (
    <div className="shader-tab col gap" data-testid="shader-tab">
      {running && <div className="warn-box">{t('shader.running')}</div>}
      <div className="row gap wrap shader-toolbar">
        <label className="row gap">
          <Toggle checked={state.on} disabled={locked} label={t('shader.on')} onChange={(on) => void send('zarvo_shader_toggle', { on })} />
          {t('shader.on')}
        </label>
        {model && (model.profiles ?? []).length > 0 && (
          <label className="row gap">
            {t('shader.quality')}
            <QualitySelect model={model} quality={quality} locked={locked} text={text} onPick={(name) => setChosen(applyProfile(model, state.chosen, name))} />
          </label>
        )}
        <span title={state.java ? t('shader.java_hint') : t('shader.java_none')}>
          <button className="btn btn-ghost btn-sm" disabled={locked || !state.java} onClick={() => void send('zarvo_shader_import_java', {}, t('shader.java_done'))}>
            {t('shader.java')}
          </button>
        </span>
        <button className="btn btn-ghost btn-sm" disabled={locked || Object.keys(state.chosen).length === 0} onClick={() => setChosen({})}>
          {t('shader.reset')}
        </button>
      </div>
      {!model ? (
        <div className="empty-state">
          <p>{t('shader.no_model')}</p>
          <p className="dim small">{t('shader.no_model_text')}</p>
        </div>
      ) : (
        <ShaderScreen
          model={model}
          chosen={state.chosen}
          path={path}
          setPath={setPath}
          locked={locked}
          text={text}
          onSet={(name, value) => setChosen(withValue(model, state.chosen, name, value))}
          quality={quality}
          onQuality={(name) => setChosen(applyProfile(model, state.chosen, name))}
        />
      )}
      <div className="dim small shader-footer">
        <p>{t('shader.next_start')}</p>
        <p>{t('shader.credit')}</p>
      </div>
    </div>
  );
}

interface ScreenProps {
  model: ShaderModel;
  chosen: Record<string, string>;
  path: string[];
  setPath(p: string[]): void;
  locked: boolean;
  text(key: string): string | undefined;
  onSet(name: string, value: string): void;
  quality: string | null;
  onQuality(name: string): void;
}

function ShaderScreen({ model, chosen, path, setPath, locked, text, onSet, quality, onQuality }: ScreenProps) {
  const { t } = useTranslation();
  const name = path.length ? path[path.length - 1] : '';
  const screen = model.screens?.[name] ?? { columns: 2, items: name === '' ? Object.keys(model.options).map((o) => ({ kind: 'option', name: o })) : [] };
  const columns = Math.min(3, Math.max(1, screen.columns ?? 2));
  const labelOf = (key: string, fallback: string) => text(key) ?? fallback;
  const valueLabel = (option: string, value: string) =>
    `${text(`prefix.${option}`) ?? ''}${text(`value.${option}.${value}`) ?? value}${text(`suffix.${option}`) ?? ''}`;
  return (
    <div className="col gap">
      <nav className="row gap small shader-crumbs" aria-label="breadcrumb">
        {path.length > 0 && (
          <button className="btn btn-ghost btn-sm" onClick={() => setPath(path.slice(0, -1))}>
            {t('shader.back')}
          </button>
        )}
        <button className="link-btn" onClick={() => setPath([])}>
          Photon
        </button>
        {path.map((p, i) => (
          <button key={i} className="link-btn" onClick={() => setPath(path.slice(0, i + 1))}>
            / {plainText(labelOf(`screen.${p}`, p))}
          </button>
        ))}
      </nav>
      <div className="shader-grid" style={{ display: 'grid', gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: 8 }}>
        {screen.items.map((item, i) => {
          if (item.kind === 'empty') return <span key={i} />;
          if (item.kind === 'profile')
            return (
              <label key={i} className="shader-item row gap">
                {t('shader.quality')}
                <QualitySelect model={model} quality={quality} locked={locked} text={text} onPick={onQuality} />
              </label>
            );
          if (item.kind === 'screen')
            return (
              <button key={i} className="btn btn-ghost shader-item" title={plainText(text(`screen.${item.name}.comment`) ?? '')} onClick={() => setPath([...path, item.name])}>
                {styledText(labelOf(`screen.${item.name}`, item.name))}
              </button>
            );
          if (item.kind !== 'option') return <span key={i} />;
          const option = model.options[item.name];
          if (!option) return <span key={i} />;
          const value = effectiveValue(model, chosen, item.name);
          const changed = item.name in chosen;
          return (
            <div key={i} className={`shader-item col${changed ? ' changed' : ''}`} title={plainText(text(`option.${item.name}.comment`) ?? '')} data-testid={`shader-option-${item.name}`}>
              <span className="row gap">
                <span className="grow">{styledText(labelOf(`option.${item.name}`, item.name))}</span>
                {changed && (
                  <button className="icon-btn" disabled={locked} aria-label={t('shader.to_default')} title={t('shader.to_default')} onClick={() => onSet(item.name, option.default)}>
                    <RotateCcw size={12} />
                  </button>
                )}
              </span>
              <OptionControl name={item.name} option={option} value={value} locked={locked} valueLabel={(v) => plainText(valueLabel(item.name, v))} onSet={(v) => onSet(item.name, v)} />
            </div>
          );
        })}
      </div>
    </div>
  );
}

/** The choice of the pack's quality profiles, with "Custom" while the chosen values match none of them. */
function QualitySelect({ model, quality, locked, text, onPick }: { model: ShaderModel; quality: string | null; locked: boolean; text(key: string): string | undefined; onPick(name: string): void }) {
  const { t } = useTranslation();
  return (
    <select aria-label={t('shader.quality')} disabled={locked} value={quality ?? ''} onChange={(e) => e.target.value && onPick(e.target.value)}>
      {quality === null && <option value="">{t('shader.custom')}</option>}
      {(model.profiles ?? []).map((p) => (
        <option key={p.name} value={p.name}>
          {plainText(text(`profile.${p.name}`) ?? p.name)}
        </option>
      ))}
    </select>
  );
}

function OptionControl({ name, option, value, locked, valueLabel, onSet }: { name: string; option: ShaderModel['options'][string]; value: string; locked: boolean; valueLabel(v: string): string; onSet(v: string): void }) {
  const { t } = useTranslation();
  const [drag, setDrag] = useState<number | null>(null);
  const dragRef = useRef<number | null>(null);
  if (option.switch)
    return (
      <label className="row gap small">
        <Toggle checked={value === 'true'} disabled={locked} label={name} onChange={(on) => onSet(on ? 'true' : 'false')} />
        {value === 'true' ? t('shader.switch_on') : t('shader.switch_off')}
      </label>
    );
  if (option.slider && option.values.length > 1) {
    const index = Math.max(0, option.values.indexOf(value));
    const shown = drag ?? index;
    const commit = () => {
      if (dragRef.current !== null && option.values[dragRef.current] !== value) onSet(option.values[dragRef.current]);
      dragRef.current = null;
      setDrag(null);
    };
    return (
      <span className="row gap small">
        <input
          type="range"
          aria-label={name}
          min={0}
          max={option.values.length - 1}
          step={1}
          disabled={locked}
          value={shown}
          onChange={(e) => {
            dragRef.current = Number(e.target.value);
            setDrag(Number(e.target.value));
          }}
          onPointerUp={commit}
          onKeyUp={commit}
          onBlur={commit}
        />
        <span>{valueLabel(option.values[shown])}</span>
      </span>
    );
  }
  return (
    <select aria-label={name} disabled={locked} value={value} onChange={(e) => onSet(e.target.value)}>
      {option.values.map((v) => (
        <option key={v} value={v}>
          {valueLabel(v)}
        </option>
      ))}
    </select>
  );
}
