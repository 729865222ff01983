// A modal dialog on screen takes precedence over drops.
export function isModalVisible(root: ParentNode = document): boolean {
  const candidates = root.querySelectorAll<HTMLElement>('.ant-modal-wrap, [role="dialog"][aria-modal="true"]');
  for (const element of candidates) {
    if (element.getClientRects().length > 0) return true;
  }
  return false;
}
