#include "png_reader.h"

namespace {

const char* kDecoder = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
if data[:8] != b'\x89PNG\r\n\x1a\n': sys.exit('bad signature')
pos, chunks = 8, []
while pos < len(data):
    n, = struct.unpack('>I', data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
    crc, = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
    if zlib.crc32(kind + body) != crc: sys.exit('bad CRC in ' + kind.decode())
    chunks.append((kind, body))
    pos += 12 + n
if [k for k, _ in chunks] != [b'IHDR', b'IDAT', b'IEND']: sys.exit('chunks %r' % [k for k, _ in chunks])
w, h, depth, ctype, comp, filt, inter = struct.unpack('>IIBBBBB', chunks[0][1])
raw = zlib.decompress(chunks[1][1])
stride = 1 + 3 * w
if len(raw) != h * stride: sys.exit('raw length %d' % len(raw))
out = bytearray()
for y in range(h):
    if raw[y * stride] != 0: sys.exit('filter byte')
    out += raw[y * stride + 1:(y + 1) * stride]
open(sys.argv[2], 'wb').write(out)
print(w, h, depth, ctype, comp, filt, inter)
)";

}  // namespace

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

DecodedPng decode_png_independently(const vt_test::TempDir& scratch, const std::string& png) {
  const std::string pixels = scratch.file("decoded.rgb");
  auto r = vt_test::run_process({"python3", "-c", kDecoder, png, pixels});
  DecodedPng d{r.status, r.status == 0 ? r.out : r.err, {}};
  if (r.status == 0) d.rgb = bytes_of(vt_test::read_file(pixels));
  return d;
}
