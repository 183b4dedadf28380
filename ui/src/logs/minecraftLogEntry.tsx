import { mountPage } from '../shared/boot';
import { MinecraftLogWindow } from './MinecraftLogWindow';

mountPage(<MinecraftLogWindow />, { toaster: true, modalHost: true, showAfterFirstPaint: true });
