import { mountPage } from '../shared/boot';
import { SingleLogWindow } from './SingleLogWindow';

mountPage(<SingleLogWindow />, { toaster: true, showAfterFirstPaint: true });
