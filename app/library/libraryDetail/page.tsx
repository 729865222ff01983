import { useEffect, useState } from 'react';
import { useRouter } from '@/core/router';
import { WithAntdProvider } from '@/core/theme';
import { dropDetailItem, readDetailItem } from '../store-search/detail.ts';
import { useStoreSearchGuard } from '../store-search/guard.ts';
import { DetailView } from '../store-search/components/DetailView.tsx';
import '../store-search/store-search.css';

export default WithAntdProvider(function LibraryDetailPage() {
  const router = useRouter();
  const allowed = useStoreSearchGuard(dropDetailItem);
  const [item] = useState(readDetailItem);
  useEffect(() => {
    if (allowed && !item) router.back();
  }, [allowed, item, router]);
  if (!allowed || !item) return null;
  return <DetailView item={item} onBack={() => router.back()} />;
});
