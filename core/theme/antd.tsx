import { App as AntdApp, ConfigProvider, message, theme as antdTheme, type ThemeConfig } from 'antd';
import type { Locale } from 'antd/es/locale';
import { useEffect, useState, type ComponentType } from 'react';
import { appEventBus } from '@/core/events';
import { useUiLanguage } from '@/core/i18n';
import { getStyleNonce } from './nonce.ts';
import { useTheme } from './ThemeContext.tsx';

const DARK_TOKENS = {
  colorPrimary: '#6B79FB',
  colorLink: '#6B79FB',
  colorBgContainer: '#09090B',
  colorBase: '#ffffff',
  colorTextBase: '#ffffff',
  colorTextSecondary: '#8C8C8C',
  colorBgTextHover: '#3F3F46',
  controlItemBgHover: '#3F3F46',
  boxShadowSecondary: '0px 8px 20px 0px rgba(9,9,11,0.3)',
};

const LIGHT_TOKENS = {
  colorPrimary: '#6B79FB',
  colorPrimaryBg: 'rgba(107,121,251,0.05)',
  colorLink: '#6B79FB',
  colorBgContainer: '#FFFFFF',
  colorBase: '#191919',
  colorTextBase: '#191919',
  colorTextSecondary: '#8C8C8C',
  colorBgTextHover: '#EBEBF3',
  controlItemBgHover: '#EBEBF3',
  boxShadowSecondary: '0px 8px 20px 0px rgba(75,76,89,0.15)',
};

import { CLASS_PREFIX } from './prefix.ts';

export function themeConfig(dark: boolean): ThemeConfig {
  return {
    algorithm: dark ? antdTheme.darkAlgorithm : antdTheme.defaultAlgorithm,
    token: dark ? DARK_TOKENS : LIGHT_TOKENS,
    components: { Modal: { borderRadiusLG: 16 }, Dropdown: { borderRadiusLG: 12 } },
  };
}

// English is antd's own default; the others load when first needed.
const widgetLocales: Record<string, () => Promise<{ default: Locale }>> = {
  'zh-CN': () => import('antd/es/locale/zh_CN'),
  'zh-TW': () => import('antd/es/locale/zh_TW'),
  ja: () => import('antd/es/locale/ja_JP'),
  ko: () => import('antd/es/locale/ko_KR'),
  es: () => import('antd/es/locale/es_ES'),
  fr: () => import('antd/es/locale/fr_FR'),
  ru: () => import('antd/es/locale/ru_RU'),
};

function useWidgetLocale(language: string): Locale | undefined {
  const [locale, setLocale] = useState<{ language: string; value?: Locale }>({ language: 'en' });
  useEffect(() => {
    const load = widgetLocales[language];
    if (!load) {
      setLocale({ language });
      return;
    }
    let live = true;
    load()
      .then((module) => live && setLocale({ language, value: module.default }))
      .catch((error: unknown) => console.error('widget locale failed to load', language, error));
    return () => {
      live = false;
    };
  }, [language]);
  return locale.language === language ? locale.value : undefined;
}

type MessageKind = 'success' | 'error' | 'info' | 'warning' | 'loading';
const MESSAGE_KINDS = new Set<string>(['success', 'error', 'info', 'warning', 'loading']);

interface GlobalMessage {
  msgType?: string;
  key?: string;
  [option: string]: unknown;
}

export function GlobalMessageBridge() {
  const { message: api } = AntdApp.useApp();
  useEffect(() => {
    const target = api ?? message;
    const listener = (event: { detail?: unknown }) => {
      const { msgType, ...options } = (event.detail ?? {}) as GlobalMessage;
      if (msgType === 'destroy') target.destroy(options.key);
      else if (msgType === 'open') target.open(options as never);
      else if (msgType && MESSAGE_KINDS.has(msgType)) target[msgType as MessageKind](options as never);
    };
    appEventBus.on('globalMessage', listener);
    return () => {
      appEventBus.off('globalMessage', listener);
    };
  }, [api]);
  return null;
}

// The widget provider around one page: theme tokens, class prefix, the
// widget language and the message bridge. Loaded with the first page.
export default function AntdPage<P extends object>({ page: Page, props }: { page: ComponentType<P>; props: P }) {
  const [mounted, setMounted] = useState(false);
  const { isDarkMode } = useTheme();
  const language = useUiLanguage();
  const locale = useWidgetLocale(language);
  useEffect(() => setMounted(true), []);
  if (!mounted) return null;
  const nonce = getStyleNonce();
  return (
    <ConfigProvider
      theme={themeConfig(isDarkMode)}
      prefixCls={CLASS_PREFIX}
      locale={locale}
      modal={{ centered: true }}
      {...(nonce ? { csp: { nonce } } : {})}
    >
      <AntdApp component={false}>
        <Page {...props} />
        <GlobalMessageBridge />
      </AntdApp>
    </ConfigProvider>
  );
}
