import { mountPage } from '../shared/boot';
import { WindowTitleBar } from '../shared/TitleBar';

// The clip editor's own view belongs to the capture feature; the window gets its frame here.
function ClipEditorWindow() {
  return (
    <div className="log-window">
      <WindowTitleBar title="Clip Editor" />
    </div>
  );
}

mountPage(<ClipEditorWindow />, { toaster: true, modalHost: true, showAfterFirstPaint: true });
