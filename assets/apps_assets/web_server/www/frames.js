// Decoding of the screen stream's frames (GET /api/screen/ws) onto canvases.
// A frame is a run of records over blocks (3 bytes front, 2 bytes back): a control byte n
// (1..127) and one block repeated n times, or 0x80 + n and n blocks as they are.
(function (global) {
  "use strict";

  var DISPLAYS = {
    front: {id: 0, width: 72, height: 16, block: 3, raw: 72 * 16 * 3},
    back: {id: 1, width: 160, height: 80, block: 2, raw: 160 * 80 / 2}
  };

  // Returns the decoded bytes, or null when the records do not add up to `size` bytes.
  function rleDecode(data, block, size) {
    var out = new Uint8Array(size);
    var at = 0, i = 0;
    while (i < data.length) {
      var control = data[i++];
      var n = control & 0x7f;
      if (n === 0) return null;
      if (control & 0x80) {
        var len = n * block;
        if (i + len > data.length || at + len > size) return null;
        out.set(data.subarray(i, i + len), at);
        i += len;
        at += len;
      } else {
        if (i + block > data.length || at + n * block > size) return null;
        for (var k = 0; k < n; k++) {
          for (var b = 0; b < block; b++) out[at++] = data[i + b];
        }
        i += block;
      }
    }
    return at === size ? out : null;
  }

  // Fills RGBA `pixels` from a raw frame: front pixels are blue, green, red; the back frame
  // holds two 4-bit grey levels per byte, the even pixel in the low nibble.
  function toRgba(display, raw, pixels) {
    var p = 0, i;
    if (display.block === 3) {
      for (i = 0; i < raw.length; i += 3) {
        pixels[p++] = raw[i + 2];
        pixels[p++] = raw[i + 1];
        pixels[p++] = raw[i];
        pixels[p++] = 255;
      }
    } else {
      for (i = 0; i < raw.length; i++) {
        var lo = (raw[i] & 0x0f) * 17, hi = (raw[i] >> 4) * 17;
        pixels[p] = pixels[p + 1] = pixels[p + 2] = lo;
        pixels[p + 3] = 255;
        pixels[p + 4] = pixels[p + 5] = pixels[p + 6] = hi;
        pixels[p + 7] = 255;
        p += 8;
      }
    }
  }

  // Draws one encoded frame on the canvas; false when the frame does not decode.
  function drawFrame(canvas, display, bytes) {
    var raw = rleDecode(bytes, display.block, display.raw);
    if (!raw) return false;
    var ctx = canvas.getContext("2d");
    var image = ctx.createImageData(display.width, display.height);
    toRgba(display, raw, image.data);
    ctx.putImageData(image, 0, 0);
    var lit = 0;
    for (var i = 0; i < raw.length; i++) if (raw[i]) lit++;
    canvas.dataset.lit = String(lit);
    canvas.dataset.frames = String(Number(canvas.dataset.frames || 0) + 1);
    return true;
  }

  global.DravikFrames = {DISPLAYS: DISPLAYS, rleDecode: rleDecode, toRgba: toRgba,
                         drawFrame: drawFrame};
})(window);
