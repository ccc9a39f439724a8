// The audio worklet that hands the page the raw samples it hears: each
// block averaged to mono (as SoundAnalyser wants) and posted in batches of
// 1024 samples (about 21 ms at 48 kHz) to the page's thread, where the
// analyser runs. It outputs silence.
class CaldriftSoundTap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.batch = new Float32Array(1024);
    this.filled = 0;
  }

  process(inputs) {
    const input = inputs[0];
    if (input && input.length) {
      const channels = input.length, frames = input[0].length;
      for (let i = 0; i < frames; i++) {
        let sum = 0;
        for (let c = 0; c < channels; c++) sum += input[c][i];
        this.batch[this.filled++] = sum / channels;
        if (this.filled === this.batch.length) {
          this.port.postMessage(this.batch, [this.batch.buffer]);
          this.batch = new Float32Array(1024);
          this.filled = 0;
        }
      }
    }
    return true;
  }
}

registerProcessor('caldrift-sound-tap', CaldriftSoundTap);
