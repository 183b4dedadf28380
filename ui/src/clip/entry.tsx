import { mountPage } from '../shared/boot';
import { ClipEditorWindow } from './ClipEditor';

mountPage(<ClipEditorWindow />, { toaster: true, modalHost: true, showAfterFirstPaint: true });
