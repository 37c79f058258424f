// Every link on the page (footer, closed mode, news) opens in the user's browser, never in
// the launcher's web view, and only when it is an absolute http(s) address.

import { safeLinkUrl } from './format';
import { invoke } from './native';

export function handleLinkClick(event: MouseEvent): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const link = target.closest('a, area');
  if (!link) return;
  event.preventDefault();
  const url = safeLinkUrl(link.getAttribute('href') ?? '');
  if (url) invoke('open_link', { url }).catch(() => {});
}
