import { useEffect, useMemo, useState } from 'react';
import { Check, Lock } from 'lucide-react';
import { assetUrl, invoke, openFileDialog } from '../../shared/bridge';
import { hideModal, showModal } from '../../shared/modals';
import { toast } from '../../shared/toast';
import { log } from '../../shared/log';
import { ACCENT_PRESETS, FONT_PRESETS, hexChannels, relativeLuminance } from '../../shared/theme';
import { useUiPreferenceStore } from '../../stores/uiPreferences';
import { useFontPreferenceStore } from '../../stores/fontPreferences';
import { mediaTypeOf, THEMES, themeUnlocked, useBackgroundEffectStore, useQualityStore, useSnowStore, useThemeStore } from '../stores/appearance';
import { Choice, Row, Section, Slider, Toggle, useT } from './controls';
import { COLOR_PICKER_MODAL, ColorPickerDialog } from './ColorPicker';
import type { LauncherConfig } from './config';
import { webglAvailable } from '../model/webgl';

export const FALLBACK_FONTS = [
  'Arial', 'Calibri', 'Cambria', 'Candara', 'Comic Sans MS', 'Consolas', 'Constantia', 'Corbel', 'Courier New', 'Georgia',
  'Impact', 'Lucida Console', 'Palatino Linotype', 'Segoe UI', 'Tahoma', 'Times New Roman', 'Trebuchet MS', 'Verdana',
  'Inter', 'Roboto', 'Open Sans', 'monospace', 'serif', 'sans-serif',
];
export const MAX_FONTS_SHOWN = 60;

const checkColour = (hex: string) => {
  const c = hexChannels(hex);
  return c && relativeLuminance(c) > 0.36 ? '#141416' : '#ffffff';
};

export function AppearanceTab({ config }: { config: LauncherConfig }) {
  const t = useT();
  const ui = useUiPreferenceStore();
  const theme = useThemeStore();
  const themeActive = theme.selectedThemeId !== null;
  const experimental = config.is_experimental === true;

  const openPicker = () =>
    showModal(
      COLOR_PICKER_MODAL,
      <ColorPickerDialog
        initial={ui.accentColor.value}
        onClose={() => hideModal(COLOR_PICKER_MODAL)}
        onApply={(hex) => {
          useUiPreferenceStore.getState().setCustomAccent(hex);
          hideModal(COLOR_PICKER_MODAL);
        }}
      />,
      1100,
    );

  return (
    <>
      <Section
        id="accent"
        title={t('appearance.accent_title')}
        description={
          <>
            {t('appearance.accent_description')}
            {themeActive && ` ${t('appearance.disabled_by_theme_note')}`}
          </>
        }
      >
        <Row id="color" label={t('appearance.color')} className="wide">
          <div className="swatches">
            {Object.entries(ACCENT_PRESETS).map(([key, p]) => {
              const current = ui.accentColor.value.toLowerCase() === p.value.toLowerCase() && !ui.accentColor.isCustom;
              return (
                <button
                  key={key}
                  className="swatch"
                  title={t(`appearance.accent_${key}`)}
                  aria-label={t(`appearance.accent_${key}`)}
                  aria-pressed={current}
                  disabled={themeActive}
                  style={{ background: p.value }}
                  onClick={() => ui.setAccentColor(p)}
                >
                  {current && <Check size={14} color={checkColour(p.value)} />}
                </button>
              );
            })}
          </div>
        </Row>
        <Row id="custom_color" label={t('appearance.custom_color')} description={t('appearance.custom_color_description')}>
          <button
            className="btn btn-ghost btn-sm"
            disabled={themeActive}
            title={themeActive ? t('appearance.disabled_by_theme') : t('appearance.open_picker_tooltip')}
            onClick={openPicker}
          >
            <span className="swatch-preview" style={{ background: ui.accentColor.value }} /> {ui.accentColor.value}
          </button>
        </Row>
      </Section>

      <Section id="theme" title={t('appearance.theme_title')} description={t('appearance.theme_description')}>
        <Row id="theme" label={t('appearance.launcher_theme')} className="wide">
          <div className="row gap wrap">
            {THEMES.map((th) => {
              const unlocked = themeUnlocked(th, experimental, theme.openedAdventDoors);
              const on = theme.selectedThemeId === th.id;
              return (
                <button
                  key={th.id}
                  className={`theme-btn${on ? ' on' : ''}`}
                  disabled={!unlocked}
                  aria-pressed={on}
                  title={unlocked ? t(`appearance.theme_${th.id}`) : t('appearance.theme_locked', { day: th.adventDoor })}
                  onClick={() => theme.selectTheme(on ? null : th.id)}
                >
                  <span className="swatch-preview" style={{ background: th.accent.value }} />
                  {t(`appearance.theme_${th.id}`)}
                  {!unlocked && <Lock size={12} />}
                </button>
              );
            })}
          </div>
        </Row>
      </Section>

      <FontSection />

      <Section id="ui" title={t('appearance.interface_title')}>
        <Row id="radius" label={t('appearance.radius')} description={t('appearance.radius_description')}>
          <Slider label={t('appearance.radius')} min={0} max={14} value={ui.borderRadius} unit=" px" onChange={(v) => ui.setBorderRadius(v)} />
        </Row>
        <Row id="animations" label={t('appearance.animations')} description={t('appearance.animations_description')}>
          <Toggle
            label={t('appearance.animations')}
            checked={!ui.staticBackground}
            onChange={() => {
              const s = useUiPreferenceStore.getState();
              s.setPreferences({ staticBackground: !s.staticBackground, isBackgroundAnimationEnabled: !s.isBackgroundAnimationEnabled });
            }}
          />
        </Row>
        <SkinAnimationRow />
      </Section>

      <BackgroundSections />
    </>
  );
}

function SkinAnimationRow() {
  const t = useT();
  const quality = useQualityStore();
  const webgl = useMemo(webglAvailable, []);
  return (
    <Row id="skin_animation" label={t('appearance.skin_animation')} description={webgl ? t('appearance.skin_animation_description') : t('webgl.unavailable')}>
      <Toggle
        label={t('appearance.skin_animation')}
        checked={webgl && quality.cosmeticRenderer3d}
        disabled={!webgl}
        onChange={(v) => quality.set({ cosmeticRenderer3d: v })}
      />
    </Row>
  );
}

function FontSection() {
  const t = useT();
  const font = useFontPreferenceStore();
  const [fonts, setFonts] = useState<string[] | null>(null);
  const [typed, setTyped] = useState(font.customFamily);
  const custom = font.fontId === 'custom';
  useEffect(() => {
    if (!custom || fonts) return;
    invoke<string[]>('list_system_fonts').then(
      (list) => setFonts(Array.isArray(list) && list.length ? list : FALLBACK_FONTS),
      (e) => {
        log.warn('list_system_fonts failed:', e);
        setFonts(FALLBACK_FONTS);
      },
    );
  }, [custom, fonts]);
  const q = typed.trim().toLowerCase();
  const matching = (fonts ?? []).filter((f) => !q || f.toLowerCase().includes(q));
  return (
    <Section id="font" title={t('appearance.font_title')} description={t('appearance.font_description')}>
      <Row id="font" label={t('appearance.font_title')} className="wide">
        <div className="font-tiles">
          {Object.entries(FONT_PRESETS).map(([id, p]) => (
            <button key={id} className={`font-tile${font.fontId === id ? ' on' : ''}`} aria-pressed={font.fontId === id} onClick={() => font.setFont(id)}>
              <span>
                {p.name} {id === 'zarvo' && <span className="tag">{t('appearance.font_default')}</span>}
              </span>
              <span className="font-sample" style={{ fontFamily: p.display }}>
                Aa Gg 0123
              </span>
            </button>
          ))}
          <button className={`font-tile${custom ? ' on' : ''}`} aria-pressed={custom} onClick={() => font.setFont('custom')}>
            <span>{t('appearance.font_custom')}</span>
            {font.customFamily ? (
              <span className="font-sample" style={{ fontFamily: `"${font.customFamily}"` }}>
                {font.customFamily} · Aa Gg 0123
              </span>
            ) : (
              <span className="dim small">{t('appearance.font_pick_system')}</span>
            )}
          </button>
        </div>
        {custom && (
          <div className="font-combo">
            <input
              role="combobox"
              aria-expanded
              aria-label={t('appearance.font_combo_placeholder')}
              placeholder={t('appearance.font_combo_placeholder')}
              value={typed}
              onChange={(e) => {
                setTyped(e.target.value);
                font.setCustomFamily(e.target.value);
              }}
            />
            <div className="font-list" role="listbox">
              {matching.slice(0, MAX_FONTS_SHOWN).map((f) => (
                <button
                  key={f}
                  role="option"
                  aria-selected={f === font.customFamily}
                  style={{ fontFamily: `"${f}"` }}
                  onClick={() => {
                    setTyped(f);
                    font.setCustomFamily(f);
                  }}
                >
                  {f}
                </button>
              ))}
            </div>
            <span className="dim small">{t('appearance.fonts_available', { count: (fonts ?? []).length })}</span>
          </div>
        )}
      </Row>
    </Section>
  );
}

const fileName = (url: string) => {
  const last = url.split('/').pop() ?? url;
  const decoded = (() => {
    try {
      return decodeURIComponent(last);
    } catch {
      return last;
    }
  })();
  return decoded.split(/[\\/]/).pop() ?? decoded;
};
const fullPath = (url: string) => {
  try {
    return decodeURIComponent(url.split('/').pop() ?? url);
  } catch {
    return url;
  }
};

function BackgroundSections() {
  const t = useT();
  const bg = useBackgroundEffectStore();
  const snow = useSnowStore();
  const quality = useQualityStore();
  const choose = async () => {
    try {
      const path = await openFileDialog({ filters: [{ name: 'Media', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'mp4', 'webm'] }] });
      if (!path) return;
      bg.set({ customMediaUrl: assetUrl(path), customMediaType: mediaTypeOf(path) });
    } catch (e) {
      log.error('File dialog failed:', e);
      toast.error(t('profiles.file_dialog_failed'));
    }
  };
  const levels = [
    { id: 'low' as const, label: t('appearance.low') },
    { id: 'medium' as const, label: t('appearance.medium') },
    { id: 'high' as const, label: t('appearance.high') },
  ];
  return (
    <>
      <Section id="background" title={t('appearance.background_title')} description={t('appearance.background_description')}>
        <Row id="effect" label={t('appearance.background_title')} className="wide">
          <div className="row gap">
            {(['none', 'grid'] as const).map((e) => (
              <button key={e} className={`effect-tile${bg.currentEffect === e ? ' on' : ''}`} aria-pressed={bg.currentEffect === e} onClick={() => bg.set({ currentEffect: e })}>
                {e === 'none' ? t('appearance.calm') : t('appearance.grid')}
              </button>
            ))}
          </div>
        </Row>
        <Row id="snow" label={t('appearance.snow')}>
          <Toggle label={t('appearance.snow')} checked={snow.isEnabled} onChange={snow.setEnabled} />
        </Row>
        {snow.isEnabled && (
          <Row id="snow" label={t('appearance.snow_amount')}>
            <Choice label={t('appearance.snow_amount')} options={levels} value={quality.qualityLevel} onChange={(v) => quality.set({ qualityLevel: v })} />
          </Row>
        )}
      </Section>
      <Section id="custom-background" title={t('appearance.custom_background_title')} description={t('appearance.custom_background_description')}>
        <Row id="media" label={t('appearance.media')}>
          {bg.customMediaUrl && (
            <span className="small media-name" title={fullPath(bg.customMediaUrl)}>
              {fileName(bg.customMediaUrl)}
            </span>
          )}
          <button className="btn btn-ghost btn-sm" onClick={() => void choose()}>
            {bg.customMediaUrl ? t('appearance.change') : t('appearance.select_file')}
          </button>
          {bg.customMediaUrl && (
            <button className="btn btn-ghost btn-sm" onClick={() => bg.set({ customMediaUrl: null, customMediaType: null })}>
              {t('appearance.remove')}
            </button>
          )}
        </Row>
        {bg.customMediaUrl && (
          <>
            <Row id="media" label={t('appearance.visibility')}>
              <Slider label={t('appearance.visibility')} min={0} max={100} unit=" %" value={Math.round(bg.customMediaOpacity * 100)} onChange={(v) => bg.set({ customMediaOpacity: v / 100 })} />
            </Row>
            <Row id="media" label={t('appearance.blur')}>
              <Slider label={t('appearance.blur')} min={0} max={20} unit=" px" value={bg.customMediaBlur} onChange={(v) => bg.set({ customMediaBlur: v })} />
            </Row>
            <Row id="media" label={t('appearance.quality')}>
              <Choice label={t('appearance.quality')} options={levels} value={bg.customMediaQuality} onChange={(v) => bg.set({ customMediaQuality: v })} />
            </Row>
            <Row id="media" label={t('appearance.only_on_play')}>
              <Toggle label={t('appearance.only_on_play')} checked={bg.customMediaOnlyOnPlay} onChange={(v) => bg.set({ customMediaOnlyOnPlay: v })} />
            </Row>
            <Row id="media" label={t('appearance.hide_effects')}>
              <Toggle label={t('appearance.hide_effects')} checked={bg.customMediaHideEffects} onChange={(v) => bg.set({ customMediaHideEffects: v })} />
            </Row>
          </>
        )}
      </Section>
    </>
  );
}
