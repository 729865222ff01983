import { WithAntdProvider } from '@/core/theme';
import { FONT_PAGE } from '@/app/import/pairing.ts';
import { UploadPage } from '@/app/import/UploadPage.tsx';

export default WithAntdProvider(function Page() {
  return <UploadPage settings={FONT_PAGE} />;
});
