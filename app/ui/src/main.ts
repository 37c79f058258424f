// Entry of the launcher page.

import './style.css';
import { startPage } from './controller';
import { handleLinkClick } from './links';

// Installed first, so that no link can be followed even while the page starts.
document.addEventListener('click', handleLinkClick, true);

void startPage();
