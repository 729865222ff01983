import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useSettingsStore } from '@/core/stores';
import { useT } from '@/core/i18n';
import { themeList, useReaderContentTheme, useTheme } from '@/core/theme';
import { readerEnv } from '../env.ts';
import { MONOSPACE_FONTS, orderFontMenu, SANS_SERIF_FONTS, SERIF_FONTS } from '../fonts/table.ts';
import { chooseFontFamily } from '../services/fontChoice.ts';
import { LAYOUT_DEFAULTS, layoutDiffersFromDefaults } from '../services/layoutDefaults.ts';
import { applyPdfModeChange, applyViewSettingsChange } from '../services/settingsApply.ts';
import { createTitleClickCounter } from '../services/titleClicks.ts';
import { gapFieldOf, gapPercentOf, GAP_MAX, layoutModeOf, verticalMarginOf, type ViewSettings } from '../services/viewSettings.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useFontsStore } from '../store/fonts.ts';
import { useReaderStore } from '../store/reader.ts';
import { useViewersStore } from '../store/viewers.ts';

const PDF_SWITCHES: { key: string; label: string; inverse?: boolean }[] = [
  { key: 'paragraphBoxEnabled', label: 'reader_pdf_switch_paragraph_box' },
  { key: 'paragraphSplitEnabled', label: 'reader_pdf_switch_paragraph_split' },
  { key: 'paragraphSplitExpandEnabled', label: 'reader_pdf_switch_split_expand' },
  { key: 'characterBoxEnabled', label: 'reader_pdf_switch_character_box' },
  { key: 'skipPunctuationCharacterBox', label: 'reader_pdf_switch_punctuation_box', inverse: true },
  { key: 'boxBackgroundOnly', label: 'reader_pdf_switch_background_only' },
];
const PDF_SWITCH_DEFAULTS: Record<string, boolean> = {
  paragraphBoxEnabled: false,
  paragraphSplitEnabled: true,
  paragraphSplitExpandEnabled: true,
  characterBoxEnabled: false,
  skipPunctuationCharacterBox: true,
  boxBackgroundOnly: false,
};
// kept per book document for the session
const pdfSwitches = new WeakMap<object, Record<string, boolean>>();

function Section({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <section className="border-b border-base-300 py-3" data-testid={testId}>
      {children}
    </section>
  );
}

function Choice({ active, onClick, children, testId }: { active: boolean; onClick(): void; children: ReactNode; testId?: string }) {
  return (
    <button type="button" className={`btn btn-sm ${active ? 'btn-primary' : 'btn-ghost'}`} aria-pressed={active} data-testid={testId} onClick={onClick}>
      {children}
    </button>
  );
}

function Slider(props: { label: string; value: number; min: number; max: number; step?: number; testId: string; onChange(value: number): void }) {
  return (
    <label className="flex items-center gap-2 py-1 text-sm">
      <span className="w-36 shrink-0">{props.label}</span>
      <input
        type="range"
        className="range range-xs flex-1"
        min={props.min}
        max={props.max}
        step={props.step ?? 1}
        value={props.value}
        data-testid={props.testId}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
      <span className="w-10 text-right tabular-nums">{props.value}</span>
    </label>
  );
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export function FontLayoutPanel({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const view = useReaderStore((s) => s.viewStates[bookKey]?.viewSettings) ?? ({} as ViewSettings);
  const bookDoc = useBookDataStore((s) => s.booksData[bookKey]?.bookDoc);
  const isPDF = !!bookDoc?.isPDF;
  const { themeMode, isDarkMode, updateThemeMode } = useTheme();
  const { readerThemeColor, updateReaderThemeColor } = useReaderContentTheme();
  const isGlobal = useSettingsStore((s) => s.isFontLayoutSettingsGlobal);
  const { table, states } = useFontsStore();
  const [hiddenShown, setHiddenShown] = useState(false);
  const [layoutOpen, setLayoutOpen] = useState(false);
  const clicks = useRef(createTitleClickCounter());
  const sizeFrame = useRef(0);
  const [size, setSize] = useState<number | null>(null);
  const [switches, setSwitches] = useState<Record<string, boolean>>(() => (bookDoc && pdfSwitches.get(bookDoc)) || { ...PDF_SWITCH_DEFAULTS });

  const change = (partial: ViewSettings) => applyViewSettingsChange(readerEnv, bookKey, partial);

  useEffect(() => {
    if (isPDF) return;
    let cancelled = false;
    void (async () => {
      const fonts = useFontsStore.getState();
      await fonts.start();
      if (cancelled) return;
      const chosen = useReaderStore.getState().getViewSettings(bookKey)?.serifFont;
      const state = typeof chosen === 'string' ? useFontsStore.getState().states[chosen] : undefined;
      if (typeof chosen === 'string' && useFontsStore.getState().entry(chosen) && state?.status !== 'cached') {
        if (await useFontsStore.getState().activate(chosen)) useViewersStore.getState().get(bookKey)?.applySettings(true);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [bookKey, isPDF]);

  useEffect(() => () => cancelAnimationFrame(sizeFrame.current), []);

  const menu = useMemo(() => {
    const platforms = new Map(table.map((e) => [e.family, e.primary.platform]));
    const families = [...new Set([...table.map((e) => e.family), ...SERIF_FONTS, ...SANS_SERIF_FONTS, ...MONOSPACE_FONTS])];
    const language = (bookDoc?.metadata as { language?: unknown } | undefined)?.language;
    return orderFontMenu(
      families.map((family) => ({ family, platform: platforms.get(family) })),
      typeof language === 'string' ? language : Array.isArray(language) ? String(language[0] ?? '') : undefined,
    );
  }, [table, bookDoc]);

  const mode = layoutModeOf(view);
  const currentFamily = String((view.defaultFont === 'Sans-serif' ? view.sansSerifFont : view.defaultFont === 'Monospace' ? view.monospaceFont : view.serifFont) ?? '');
  const pageModes: [string, { scrolled: boolean; maxColumnCount: number }, boolean][] = [
    ['reader_single_page_mode', { scrolled: false, maxColumnCount: 1 }, mode === 'single'],
    ['reader_double_page_mode', { scrolled: false, maxColumnCount: 2 }, mode === 'double'],
    ['reader_scrolled_mode', { scrolled: true, maxColumnCount: 1 }, mode === 'scroll'],
  ];
  const fontSize = size ?? num(view.defaultFontSize, 16);

  return (
    <div className="flex h-full flex-col overflow-y-auto p-3" data-testid="font-layout-panel" data-book={bookKey}>
      <h2
        className="select-none font-semibold"
        data-testid="font-layout-title"
        onClick={() => {
          if (clicks.current.click()) setHiddenShown(true);
        }}
      >
        {t('reader_font_and_layout')}
      </h2>

      <Section testId="page-mode">
        <div className="flex flex-wrap gap-2">
          {pageModes.map(([label, value, active]) => (
            <Choice
              key={label}
              active={active}
              testId={`page-mode-${label}`}
              onClick={() => (isPDF ? applyPdfModeChange(readerEnv, bookKey, value) : change(value))}
            >
              {t(label)}
            </Choice>
          ))}
        </div>
      </Section>

      {!isPDF && (
        <Section testId="font-section">
          <label className="flex items-center gap-2 py-1 text-sm">
            <span className="w-36 shrink-0">{t('reader_font_family')}</span>
            <select
              className="select select-bordered select-sm flex-1"
              value={currentFamily}
              data-testid="font-family-select"
              onChange={(e) => void chooseFontFamily(readerEnv, bookKey, e.target.value)}
            >
              {!menu.some((f) => f.family === currentFamily) && currentFamily && <option value={currentFamily}>{currentFamily}</option>}
              {menu.map(({ family }) => {
                const state = states[family];
                const note = state?.status === 'downloading' ? ` (${state.progress}%)` : state?.status === 'error' || state?.activation === 'error' ? ' (!)' : '';
                return (
                  <option key={family} value={family} data-status={state?.status ?? ''}>
                    {family}
                    {note}
                  </option>
                );
              })}
            </select>
          </label>
          <Slider
            label={t('reader_font_size')}
            value={fontSize}
            min={12}
            max={48}
            testId="font-size-slider"
            onChange={(value) => {
              setSize(value);
              cancelAnimationFrame(sizeFrame.current);
              sizeFrame.current = requestAnimationFrame(() => {
                setSize(null);
                change({ defaultFontSize: value });
              });
            }}
          />
        </Section>
      )}

      <Section testId="interface-theme">
        <div className="flex flex-wrap gap-2">
          {(
            [
              ['reader_theme_light', 'light'],
              ['reader_theme_dark', 'dark'],
              ['reader_theme_follow_system', 'auto'],
            ] as const
          ).map(([label, value]) => (
            <Choice key={value} active={themeMode === value} onClick={() => updateThemeMode(value)}>
              {t(label)}
            </Choice>
          ))}
        </div>
      </Section>

      <Section testId="reader-theme">
        <div className="grid grid-cols-5 gap-2">
          {themeList.map((theme) => (
            <button
              key={theme.name}
              type="button"
              title={t(theme.label)}
              aria-label={t(theme.label)}
              aria-pressed={readerThemeColor === theme.name}
              data-testid={`reader-theme-${theme.name}`}
              className={`h-10 rounded border-2 ${readerThemeColor === theme.name ? 'border-primary' : 'border-base-300'}`}
              style={{ backgroundColor: (isDarkMode ? theme.dark : theme.light).bg, color: (isDarkMode ? theme.dark : theme.light).fg }}
              onClick={() => {
                updateReaderThemeColor(theme.name);
                change({ readerThemeColor: theme.name });
              }}
            >
              Aa
            </button>
          ))}
        </div>
      </Section>

      {!isPDF && (
        <Section testId="layout-section">
          <div className="flex items-center justify-between">
            <button type="button" className="font-medium" aria-expanded={layoutOpen} data-testid="layout-toggle" onClick={() => setLayoutOpen(!layoutOpen)}>
              {t('reader_layout')}
            </button>
            <button
              type="button"
              className="btn btn-ghost btn-xs"
              data-testid="layout-reset"
              disabled={!layoutDiffersFromDefaults(view)}
              onClick={() => change({ ...LAYOUT_DEFAULTS })}
            >
              {t('reader_layout_reset')}
            </button>
          </div>
          {layoutOpen && (
            <div className="pt-2">
              <Slider label={t('reader_layout_vertical_margin')} value={verticalMarginOf(view)} min={0} max={GAP_MAX} testId="layout-vertical-margin" onChange={(v) => change({ verticalMarginPercent: v })} />
              <Slider label={t('reader_layout_horizontal_margin')} value={gapPercentOf(view, mode)} min={0} max={GAP_MAX} testId="layout-horizontal-margin" onChange={(v) => change({ [gapFieldOf(mode)]: v })} />
              <Slider label={t('reader_layout_paragraph_spacing')} value={num(view.paragraphMargin, 1)} min={0} max={3} step={0.1} testId="layout-paragraph-spacing" onChange={(v) => change({ paragraphMargin: v, overrideLayout: true })} />
              <Slider label={t('reader_layout_line_spacing')} value={num(view.lineHeight, 1.6)} min={1} max={3} step={0.1} testId="layout-line-spacing" onChange={(v) => change({ lineHeight: v, overrideLayout: true })} />
              <Slider label={t('reader_layout_letter_spacing')} value={num(view.letterSpacing, 0)} min={0} max={6} step={0.5} testId="layout-letter-spacing" onChange={(v) => change({ letterSpacing: v, overrideLayout: true })} />
              <Slider label={t('reader_font_weight')} value={num(view.fontWeight, 400)} min={100} max={900} step={100} testId="layout-font-weight" onChange={(v) => change({ fontWeight: v, overrideFont: true })} />
              <div className="flex items-center gap-2 py-1 text-sm">
                <span className="w-36 shrink-0">{t('reader_layout_writing_mode')}</span>
                {(
                  [
                    ['reader_layout_auto', 'auto'],
                    ['reader_layout_horizontal', 'horizontal-tb'],
                    ['reader_layout_vertical', 'vertical-rl'],
                  ] as const
                ).map(([label, value]) => (
                  <Choice key={value} active={(view.writingMode ?? 'auto') === value} onClick={() => change({ writingMode: value })}>
                    {t(label)}
                  </Choice>
                ))}
              </div>
            </div>
          )}
        </Section>
      )}

      {hiddenShown && !isPDF && (
        <Section testId="book-only-switch">
          <label className="flex items-center justify-between text-sm">
            <span>{t('reader_settings_book_only')}</span>
            <input
              type="checkbox"
              className="toggle toggle-sm"
              checked={!isGlobal}
              onChange={(e) => useSettingsStore.getState().setFontLayoutSettingsGlobal(!e.target.checked)}
            />
          </label>
        </Section>
      )}

      {hiddenShown && isPDF && (
        <Section testId="pdf-developer-switches">
          {PDF_SWITCHES.map(({ key, label, inverse }) => (
            <label key={key} className="flex items-center justify-between py-1 text-sm">
              <span>{t(label)}</span>
              <input
                type="checkbox"
                className="toggle toggle-sm"
                checked={inverse ? !switches[key] : !!switches[key]}
                onChange={(e) => {
                  const value = inverse ? !e.target.checked : e.target.checked;
                  const next = { ...switches, [key]: value };
                  setSwitches(next);
                  if (bookDoc) pdfSwitches.set(bookDoc, next);
                  (bookDoc as { setPdfBoxSelectionSettings?(partial: Record<string, boolean>): void } | undefined)?.setPdfBoxSelectionSettings?.({ [key]: value });
                }}
              />
            </label>
          ))}
        </Section>
      )}
    </div>
  );
}
