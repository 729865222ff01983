// The widget library's application container around the whole app. It loads
// apart from the entry, and with it the library's React 19 patch, which must
// be in place before any page draws a widget.
import '@ant-design/v5-patch-for-react-19';
import { App as AntdApp } from 'antd';
import type { ReactNode } from 'react';

export default function AntdContainer({ children }: { children?: ReactNode }) {
  return <AntdApp component={false}>{children}</AntdApp>;
}
