import { WithAntdProvider } from '@/core/theme';
import { RoutePlaceholder } from '@/app/placeholder.tsx';

export default WithAntdProvider(function Page() {
  return <RoutePlaceholder name="reader" />;
});
