import { WithAntdProvider } from '@/core/theme';
import { ReaderBootstrap } from './components/ReaderBootstrap.tsx';
import './translation/install.ts';
import './tts/pdf/install.ts';

export default WithAntdProvider(function ReaderRoute() {
  return (
    <div className="absolute inset-0 overflow-hidden" data-testid="route-reader">
      <ReaderBootstrap />
    </div>
  );
});
