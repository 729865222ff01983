import { useEffect } from 'react';
import { applyBrandName, getBrandConfig } from '@/core/i18n';

export function useBrandHead(path: string): void {
  useEffect(() => {
    const brand = getBrandConfig();
    document.title = applyBrandName(document.title);
    document.querySelector<HTMLMetaElement>('meta[name="apple-mobile-web-app-title"]')?.setAttribute('content', brand.name);
    let icon = document.querySelector<HTMLLinkElement>('link[rel="icon"]');
    if (!icon) {
      icon = document.createElement('link');
      icon.rel = 'icon';
      document.head.appendChild(icon);
    }
    icon.href = brand.favicon;
  }, [path]);
}

const loaded = new Set<string>();

// Only our own files: no remote loader goes into the privileged page.
export function loadScriptOnce(src: string): void {
  if (loaded.has(src) || document.head.querySelector(`script[src="${src}"]`)) return;
  loaded.add(src);
  const script = document.createElement('script');
  script.src = src;
  script.async = true;
  document.head.appendChild(script);
}
