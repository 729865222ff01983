import { WithAntdProvider } from '@/core/theme';
import { ReaderBootstrap } from './components/ReaderBootstrap.tsx';

export default WithAntdProvider(function ReaderRoute() {
  return <ReaderBootstrap />;
});
