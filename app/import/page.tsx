import { WithAntdProvider } from '@/core/theme';
import { BOOK_PAGE } from './pairing.ts';
import { UploadPage } from './UploadPage.tsx';

export default WithAntdProvider(function Page() {
  return <UploadPage settings={BOOK_PAGE} />;
});
