import { useEffect } from 'react';
import { redirect } from '@/core/router';
import { WithAntdProvider } from '@/core/theme';

// The home page only sends the reader on to the library.
export default WithAntdProvider(function HomePage() {
  useEffect(() => redirect('/library'), []);
  return null;
});
