// Places of the main window's layout that other panels fill. Each slot renders its panel when one is
// built; until then it keeps its place in the layout empty. A panel takes its slot by replacing the
// slot's body with its component (the studio state comes from `useStudio()`).

// Transport row of the on-air panel, after play/stop/next: record, microphone and LIVE controls.
export function RecordControlsSlot() {
  return <span className="panel-slot" data-slot="recording" />;
}
export function MicrophoneControlsSlot() {
  return <span className="panel-slot" data-slot="microphone" />;
}
export function LiveControlsSlot() {
  return <span className="panel-slot" data-slot="live" />;
}

// Floating panels and dialogs of the studio: pre-listen, cue editor, entry dialogs, transition editor,
// shortcuts, schedule runner toast, LIVE settings.
export function StudioPanelsSlot() {
  return <div className="panel-slot" data-slot="panels" hidden />;
}
