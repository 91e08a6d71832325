// Entry module of every window's page: the base styles and the page's first step; the interface itself
// is asked for by that step.
import './theme/global.css';
import { startPage } from './boot/pageStart';

const container = document.getElementById('root');
if (container)
  void startPage(container, {
    boot: () => import('./boot/boot'),
    studio: () => import('./windows/main/MainWindow'),
    databaseClient: () => import('./windows/database/databaseWindowStart').then((m) => m.databaseWindowClient()),
  });
