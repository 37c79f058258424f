// The two small modal dialogs: a yes/no question and a notice.

import { els } from './dom';

// Resolves with the dialog's return value once it closes, however it was closed.
function openModal(dialog: HTMLDialogElement): Promise<string> {
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue), { once: true });
    if (!dialog.open) dialog.showModal();
  });
}

export async function askConfirm(title: string, text: string, yesLabel: string): Promise<boolean> {
  els.confirmTitle.textContent = title;
  els.confirmText.textContent = text;
  els.confirmYes.textContent = yesLabel;
  els.confirm.returnValue = '';
  return (await openModal(els.confirm)) === 'yes';
}

export async function showNotice(title: string, text: string): Promise<void> {
  els.noticeTitle.textContent = title;
  els.noticeText.textContent = text;
  await openModal(els.notice);
}
