// SPDX-License-Identifier: MIT
#include "png-file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "cache-format.h"
#include "image-libraries.h"

namespace {

constexpr std::string_view SIGNATURE("\x89PNG\r\n\x1a\n", 8);
// A chunk's length, type and CRC.
constexpr size_t CHUNK_FRAME = 12;
// The longest chunk libpng reads.
constexpr size_t LENGTH_LIMIT = 0x7FFFFFFF;
// The widest and the tallest image libpng reads unless told otherwise.
constexpr uint32_t SIDE_LIMIT = 1000000;
// The most a stored deflate block holds, and its header: the final bit
// with the block type, the length and its complement.
constexpr size_t STORED_BLOCK_LIMIT = 65535;
constexpr size_t STORED_BLOCK_HEADER = 5;
// A zlib header for a 32 KiB window, and the Adler-32 that ends a stream.
constexpr unsigned char ZLIB_HEADER[] = {0x78, 0x01};
constexpr size_t ZLIB_TRAILER = 4;

// The CRC-32 of PNG chunks, eight bytes a step.
struct CrcTables {
  uint32_t table[8][256];
};
constexpr CrcTables make_crc_tables() {
  CrcTables crc{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    crc.table[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; n++)
    for (int k = 1; k < 8; k++)
      crc.table[k][n] = (crc.table[k - 1][n] >> 8) ^ crc.table[0][crc.table[k - 1][n] & 0xFF];
  return crc;
}
constexpr CrcTables CRC = make_crc_tables();

}  // namespace

uint32_t png_chunk_crc(const unsigned char* at, size_t length) {
  auto byte = [](uint32_t word, int n) { return (word >> (8 * n)) & 0xFF; };
  uint32_t c = 0xFFFFFFFF;
  for (; length >= 8; at += 8, length -= 8) {
    const uint32_t low = c ^ (uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 |
                              uint32_t{at[3]} << 24);
    c = CRC.table[7][byte(low, 0)] ^ CRC.table[6][byte(low, 1)] ^ CRC.table[5][byte(low, 2)] ^
        CRC.table[4][byte(low, 3)] ^ CRC.table[3][at[4]] ^ CRC.table[2][at[5]] ^
        CRC.table[1][at[6]] ^ CRC.table[0][at[7]];
  }
  for (; length > 0; at++, length--) c = CRC.table[0][(c ^ *at) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFF;
}

namespace {

const unsigned char* unsigned_bytes(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

struct Chunk {
  std::string_view type, data;
  uint32_t crc;
};

// The chunk at offset, when its length fits within bytes.
std::optional<Chunk> chunk_at(std::string_view bytes, size_t offset) {
  if (bytes.size() - offset < CHUNK_FRAME) return std::nullopt;
  const unsigned char* at = unsigned_bytes(bytes) + offset;
  const uint32_t length = load_card32(at);
  if (length > bytes.size() - offset - CHUNK_FRAME) return std::nullopt;
  return Chunk{bytes.substr(offset + 4, 4), bytes.substr(offset + 8, length),
               load_card32(at + 8 + length)};
}

// Whether a chunk's CRC is right, over its type and data, which lie one
// after the other in the file.
bool crc_matches(const Chunk& chunk) {
  return png_chunk_crc(unsigned_bytes(chunk.type), 4 + chunk.data.size()) == chunk.crc;
}

struct PngHeader {
  uint32_t width, height;
  unsigned samples, depth;  // per pixel, and bits per sample
  bool interlaced;
};

// The header that an IHDR chunk holds, when libpng takes its values.
std::optional<PngHeader> header_of(const Chunk& chunk) {
  if (chunk.type != "IHDR" || chunk.data.size() != 13) return std::nullopt;
  const unsigned char* field = unsigned_bytes(chunk.data);
  const uint32_t width = load_card32(field), height = load_card32(field + 4);
  const unsigned depth = field[8], colour_type = field[9];
  if (width == 0 || height == 0 || width > SIDE_LIMIT || height > SIDE_LIMIT) return std::nullopt;
  if (field[10] != 0 || field[11] != 0 || field[12] > 1) return std::nullopt;
  // For each colour type (0 grey, 2 RGB, 3 palette, 4 grey and alpha,
  // 6 RGBA): its samples, and the depths it allows as bits.
  static constexpr unsigned samples[7] = {1, 0, 3, 1, 2, 0, 4};
  static constexpr unsigned depths[7] = {0x10116, 0, 0x10100, 0x116, 0x10100, 0, 0x10100};
  if (colour_type > 6 || depth > 16 || !(depths[colour_type] >> depth & 1)) return std::nullopt;
  return PngHeader{width, height, samples[colour_type], depth, field[12] == 1};
}

// The bytes of filtered rows an image of header holds: a filter byte and
// the packed pixels for every row, of each of the seven passes when
// interlaced (a pass without pixels has no rows).
uint64_t filtered_size(const PngHeader& header) {
  auto rows = [&](uint64_t width, uint64_t height) {
    return width == 0 ? 0 : height * (1 + (width * header.samples * header.depth + 7) / 8);
  };
  if (!header.interlaced) return rows(header.width, header.height);
  static constexpr unsigned passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t size = 0;
  for (const auto& [x, y, dx, dy] : passes)
    if (header.width > x && header.height > y)
      size += rows((header.width - x + dx - 1) / dx, (header.height - y + dy - 1) / dy);
  return size;
}

// Where a PNG's parts lie: the chunks before its IDAT chunks, the data of
// those, and the chunks after them through IEND.
struct PngLayout {
  PngHeader header;
  size_t image_data_begin, image_data_end, end;
  std::vector<std::string_view> image_data;  // only pieces that hold bytes
};

std::optional<PngLayout> layout_of(std::string_view bytes) {
  if (bytes.substr(0, SIGNATURE.size()) != SIGNATURE) return std::nullopt;
  PngLayout layout{};
  for (size_t offset = SIGNATURE.size();;) {
    const std::optional<Chunk> chunk = chunk_at(bytes, offset);
    if (!chunk) return std::nullopt;
    if (offset == SIGNATURE.size()) {
      const std::optional<PngHeader> header = header_of(*chunk);
      if (!header) return std::nullopt;
      layout.header = *header;
    }
    const size_t next = offset + CHUNK_FRAME + chunk->data.size();
    if (chunk->type == "IDAT") {
      // The copy's IDAT chunks are its own: what libpng checks of a chunk
      // that it reads is checked here.
      if (!crc_matches(*chunk) || chunk->data.size() > LENGTH_LIMIT) return std::nullopt;
      if (layout.image_data_end == 0)
        layout.image_data_begin = offset;
      else if (layout.image_data_end != offset)
        return std::nullopt;
      layout.image_data_end = next;
      if (!chunk->data.empty()) layout.image_data.push_back(chunk->data);
    }
    offset = next;
    if (chunk->type == "IEND") {
      layout.end = offset;
      break;
    }
  }
  if (layout.image_data.empty()) return std::nullopt;
  return layout;
}

// The zlib stream of pieces, read in turn.
class Inflater {
 public:
  // Without the image libraries, every stream fails.
  explicit Inflater(const std::vector<std::string_view>& pieces)
      : pieces_(pieces), gio_(image_libraries()) {
    if (gio_)
      converter_ = reinterpret_cast<GConverter*>(
          gio_->zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB));
  }
  ~Inflater() {
    if (converter_) g_object_unref(converter_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Fills out with the next size bytes of the stream; false when it fails
  // or ends before.
  bool fill(unsigned char* out, size_t size) {
    while (size > 0) {
      if (ended_) return false;
      gsize read = 0, written = 0;
      if (!convert(out, size, read, written)) return false;
      out += written;
      size -= written;
    }
    return true;
  }

  // Whether the stream ends here, with its checksum right, and nothing of
  // the pieces follows it.
  bool at_end() {
    unsigned char beyond[1];
    gsize read = 0, written = 0;
    if (!ended_ && (!convert(beyond, sizeof beyond, read, written) || written > 0)) return false;
    refill();
    return ended_ && input_.empty();
  }

 private:
  void refill() {
    while (input_.empty() && next_ < pieces_.size()) input_ = pieces_[next_++];
  }

  // One step of inflating, on no input too once the pieces are used up,
  // for what the stream still holds.
  bool convert(unsigned char* out, size_t size, gsize& read, gsize& written) {
    refill();
    if (!converter_) return false;
    const GConverterResult result =
        gio_->converter_convert(converter_, input_.data(), input_.size(), out, size,
                                G_CONVERTER_NO_FLAGS, &read, &written, nullptr);
    input_.remove_prefix(read);
    ended_ = result == G_CONVERTER_FINISHED;
    return result != G_CONVERTER_ERROR;
  }

  const std::vector<std::string_view>& pieces_;
  const ImageLibraries* gio_;
  GConverter* converter_ = nullptr;
  std::string_view input_;
  size_t next_ = 0;
  bool ended_ = false;
};

// The last n bytes of the pieces, one after another, into out.
void copy_tail(const std::vector<std::string_view>& pieces, unsigned char* out, size_t n) {
  for (auto piece = pieces.rbegin(); n > 0; ++piece) {
    const size_t take = std::min(n, piece->size());
    n -= take;
    memcpy(out + n, piece->data() + piece->size() - take, take);
  }
}

// Writes at the IDAT chunk that holds stored block number block of the
// rows, size bytes in all, from the stream of image_data: the zlib header
// before the first block, the stream's own checksum, which inflating
// checks, after the last. Where the chunk ends, or null when the stream
// fails.
unsigned char* put_stored_chunk(unsigned char* at, uint64_t block, uint64_t size,
                                Inflater& inflater,
                                const std::vector<std::string_view>& image_data) {
  const bool first = block == 0, last = (block + 1) * STORED_BLOCK_LIMIT >= size;
  const size_t stored = std::min<uint64_t>(STORED_BLOCK_LIMIT, size - block * STORED_BLOCK_LIMIT);
  const size_t length =
      (first ? sizeof ZLIB_HEADER : 0) + STORED_BLOCK_HEADER + stored + (last ? ZLIB_TRAILER : 0);
  unsigned char* const chunk = at;
  store_card32(chunk, static_cast<uint32_t>(length));
  memcpy(chunk + 4, "IDAT", 4);
  at = chunk + 8;
  if (first) at = std::copy(std::begin(ZLIB_HEADER), std::end(ZLIB_HEADER), at);
  const unsigned char block_header[STORED_BLOCK_HEADER] = {
      last, static_cast<unsigned char>(stored), static_cast<unsigned char>(stored >> 8),
      static_cast<unsigned char>(~stored), static_cast<unsigned char>(~stored >> 8)};
  at = std::copy(std::begin(block_header), std::end(block_header), at);
  if (!inflater.fill(at, stored)) return nullptr;
  at += stored;
  if (last) {
    if (!inflater.at_end()) return nullptr;
    copy_tail(image_data, at, ZLIB_TRAILER);
    at += ZLIB_TRAILER;
  }
  store_card32(at, png_chunk_crc(chunk + 4, 4 + length));
  return at + 4;
}

}  // namespace

std::optional<ImageSize> png_header_size(std::string_view bytes) {
  if (bytes.substr(0, SIGNATURE.size()) != SIGNATURE) return std::nullopt;
  const std::optional<Chunk> chunk = chunk_at(bytes, SIGNATURE.size());
  if (!chunk || !crc_matches(*chunk)) return std::nullopt;
  const std::optional<PngHeader> header = header_of(*chunk);
  if (!header) return std::nullopt;
  return ImageSize{int(header->width), int(header->height)};
}

std::vector<unsigned char> stored_copy_of_whole_png(std::string_view bytes) {
  const std::optional<PngLayout> layout = layout_of(bytes);
  if (!layout) return {};
  const uint64_t size = filtered_size(layout->header);
  const unsigned window_bits = 8 + (unsigned_bytes(layout->image_data[0])[0] >> 4);
  // Inflating more than a cache can hold would only cost time: the general
  // loader gives up on what it cannot allocate at once.
  if (size > uint64_t{CACHE_SIZE_LIMIT}) return {};
  if (window_bits < 15 && size > uint64_t{1} << window_bits) return {};

  // One IDAT chunk for each stored block.
  const size_t blocks = (size + STORED_BLOCK_LIMIT - 1) / STORED_BLOCK_LIMIT;
  const size_t after = layout->end - layout->image_data_end;
  std::vector<unsigned char> copy(layout->image_data_begin +
                                  blocks * (CHUNK_FRAME + STORED_BLOCK_HEADER) + size +
                                  sizeof ZLIB_HEADER + ZLIB_TRAILER + after);
  memcpy(copy.data(), bytes.data(), layout->image_data_begin);
  unsigned char* at = copy.data() + layout->image_data_begin;
  Inflater inflater(layout->image_data);
  for (uint64_t block = 0; block < blocks; block++)
    if (!(at = put_stored_chunk(at, block, size, inflater, layout->image_data))) return {};
  memcpy(at, bytes.data() + layout->image_data_end, after);
  return copy;
}
