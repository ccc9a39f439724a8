// Photos and recordings of the canvas, and handing them on: shared where the
// browser can share files (navigator.canShare({ files })), downloaded
// elsewhere. What is saved is the canvas as drawn, never mirrored: the
// selfie mirror is only the on-screen view (a class on the canvas).

// What MediaRecorder is asked for, in order: VP9 WebM, VP8 WebM, then MP4
// (what Safari records). The first one the browser can record is used.
export const recordingFormats = [
  { mimeType: 'video/webm;codecs=vp9', type: 'video/webm', extension: 'webm' },
  { mimeType: 'video/webm;codecs=vp8', type: 'video/webm', extension: 'webm' },
  { mimeType: 'video/mp4', type: 'video/mp4', extension: 'mp4' },
];

export function recordingFormat(canRecord = (t) => MediaRecorder.isTypeSupported(t)) {
  return recordingFormats.find((f) => canRecord(f.mimeType)) || null;
}

export function captureName(extension, at = new Date()) {
  return `caldrift-${at.toISOString().replace(/[:.]/g, '-')}.${extension}`;
}

// The canvas as a PNG. drawFrame draws a frame first, in the same task: the
// canvas keeps no picture once the browser has shown it.
export function photo(canvas, drawFrame) {
  return new Promise((resolve, reject) => {
    drawFrame();
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('the canvas gave no picture'))), 'image/png');
  });
}

export function canShareFile(file) {
  try {
    return typeof navigator.canShare === 'function' && typeof navigator.share === 'function' && navigator.canShare({ files: [file] });
  } catch (e) {
    return false;
  }
}

export function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// Shares the file (needs a fresh tap: call from a click handler). Resolves
// to 'shared', 'cancelled' or, where sharing failed, 'downloaded'.
export async function shareOrDownload(file) {
  if (canShareFile(file)) {
    try {
      await navigator.share({ files: [file], title: 'Caldrift' });
      return 'shared';
    } catch (e) {
      if (e && e.name === 'AbortError') return 'cancelled';
    }
  }
  download(file, file.name);
  return 'downloaded';
}
