import { useEffect } from 'react';
import { Icon } from '@/core/icons';
import { useBrand, useT } from '@/core/i18n';
import { goToLibrary, useRouter } from '@/core/router';
import { WithAntdProvider } from '@/core/theme';

export default WithAntdProvider(function ContactPage() {
  const { t } = useT();
  const brand = useBrand();
  const router = useRouter();
  useEffect(() => {
    document.title = t('common_app_title');
  }, [t]);
  return (
    <main className="contact-page flex min-h-full flex-col items-center gap-6 p-8" data-testid="contact-page">
      <header className="self-start">
        <button type="button" aria-label={brand.name} onClick={() => goToLibrary(router)}>
          <img src={brand.logoText} alt="" className="h-8" />
        </button>
      </header>
      <h1 className="text-2xl font-semibold">{t('contact_title')}</h1>
      <p className="text-center">
        {t('contact_desc1')}
        <br />
        {t('contact_desc2')}
      </p>
      {brand.contactEmail ? (
        <p className="flex items-center gap-2">
          <Icon name="mail" aria-hidden="true" />
          <a href={`mailto:${brand.contactEmail}`}>{brand.contactEmail}</a>
        </p>
      ) : null}
    </main>
  );
});
