// Entry module of every window's page.
import './theme/global.css';
import { bootUi } from './boot/boot';

bootUi();
