// SPDX-License-Identifier: MIT
#include "images.h"

#include <gdk-pixbuf/gdk-pixdata.h>
#include <gio/gio.h>

#include <random>
#include <stdexcept>

#include "bytes.h"
#include "png-file.h"

// Makes image bytes for tests, and takes PNG files apart again. png_image and xpm_image give
// ordinary pictures, while png_file and blank_png assemble a PNG from a header, rows packed by
// zlib_stream, and png_chunk, which adds each length and CRC. png_chunks lists the chunks of such
// a file, and with_crcs_fixed uses that list to make the checksums match edited contents. Pixels
// and rows follow from the arguments alone, so a seed gives the same picture again.
std::string png_image(int width, int height, bool alpha, int seed) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  if (!pixbuf) throw std::runtime_error("gdk_pixbuf_new");
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int rowstride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Only the pixel bytes of a row are set, not the padding up to rowstride. Values wrap at 256;
  // seed 1, y 2, x 3 gives 31 + 14 + 39 = 84.
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width * channels; x++)
      pixels[y * rowstride + x] = static_cast<guint8>(seed * 31 + y * 7 + x * 13);
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr))
    throw std::runtime_error("gdk_pixbuf_save_to_buffer");
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

std::string xpm_image(int width, int height) {
  std::string text = "/* XPM */\nstatic char *image[] = {\n\"" + std::to_string(width) + " " +
                     std::to_string(height) + " 2 1\",\n\"  c None\",\n\". c #FF0000\",\n";
  for (int y = 0; y < height; y++) {
    text += '"';
    // A chequered pattern of transparent and red: in a 3 by 2 image the first row is space, dot,
    // space and the second dot, space, dot.
    for (int x = 0; x < width; x++) text += (x + y) % 2 ? '.' : ' ';
    text += "\",\n";
  }
  return text + "};\n";
}

namespace {

std::string zlib_stream(const std::string& data) {
  GConverter* compressor = G_CONVERTER(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, -1));
  std::string stream;
  std::string_view input = data;
  char out[4096];
  // One call yields at most 4096 bytes and may leave input unread, so what was consumed is dropped
  // and the rest offered again until the converter has flushed everything.
  for (;;) {
    gsize read = 0, written = 0;
    GConverterResult result =
        g_converter_convert(compressor, input.data(), input.size(), out, sizeof out,
                            G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    if (result == G_CONVERTER_ERROR) throw std::runtime_error("g_converter_convert");
    input.remove_prefix(read);
    stream.append(out, written);
    if (result == G_CONVERTER_FINISHED) break;
  }
  g_object_unref(compressor);
  return stream;
}

// Filtered rows of the pass's pixels: a filter byte (0 to 4) each, then
// any bytes, which every filter takes.
void add_rows(std::string& rows, const PngFormat& format, uint64_t width, uint64_t height,
              std::mt19937& random) {
  if (width == 0) return;
  const uint64_t samples[] = {1, 0, 3, 1, 2, 0, 4};
  // Samples per pixel are looked up by PNG colour type, and the bits of a row are rounded up to
  // whole bytes: 10 grey pixels of depth 1 take (10 + 7) / 8 = 2.
  const uint64_t row_bytes = (width * samples[format.colour_type] * format.depth + 7) / 8;
  for (uint64_t y = 0; y < height; y++) {
    rows += static_cast<char>(random() % 5);
    for (uint64_t x = 0; x < row_bytes; x++) rows += static_cast<char>(random());
  }
}

}  // namespace

// The length field counts the data alone, but the CRC covers type and data, so it starts 4 bytes
// in.
std::string png_chunk(std::string_view type, std::string_view data) {
  std::string chunk = Bytes{}.card32(static_cast<uint32_t>(data.size())).data;
  chunk.append(type).append(data);
  return Bytes{chunk}
      .card32(
          png_chunk_crc(reinterpret_cast<const unsigned char*>(chunk.data()) + 4, 4 + data.size()))
      .data;
}

std::string png_file(const PngFormat& format, int seed, size_t idat_size) {
  std::mt19937 random(seed);
  std::string rows;
  if (!format.interlaced) {
    add_rows(rows, format, format.width, format.height, random);
  } else {
    // Each Adam7 pass is given as first column, first row, column step and row step. An image 3
    // pixels wide has no column 4, so the second pass adds no rows; the fourth starts at column 2
    // and gets (3 - 2 + 3) / 4 = 1 column.
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& [x, y, dx, dy] : passes)
      if (format.width > x && format.height > y)
        add_rows(rows, format, (format.width - x + dx - 1) / dx, (format.height - y + dy - 1) / dy,
                 random);
  }
  Bytes header;
  header.card32(format.width).card32(format.height);
  header.data += {static_cast<char>(format.depth), static_cast<char>(format.colour_type), 0, 0,
                  static_cast<char>(format.interlaced)};
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header.data);
  if (format.colour_type == 3) {
    // Three bytes for each of the 2^depth colours, so 12 at depth 2. They are drawn after the
    // rows, which therefore do not depend on them.
    std::string palette(3 << format.depth, '\0');
    for (char& c : palette) c = static_cast<char>(random());
    png += png_chunk("PLTE", palette);
  }
  const std::string stream = zlib_stream(rows);
  // idat_size is the loop's step and must be at least 1. A stream of 25 bytes with idat_size 10 is
  // split into 10, 10 and 5.
  for (size_t at = 0; at < stream.size(); at += idat_size)
    png += png_chunk("IDAT", stream.substr(at, idat_size));
  return png + png_chunk("IEND", "");
}

std::string blank_png(const PngFormat& format) {
  const uint64_t samples[] = {1, 0, 3, 1, 2, 0, 4};
  // The leading 1 is the row's filter byte. Widening to 64 bits first keeps very wide images from
  // overflowing.
  const uint64_t row = 1 + (uint64_t(format.width) * samples[format.colour_type] * format.depth + 7) / 8;
  Bytes header;
  header.card32(format.width).card32(format.height);
  header.data += {static_cast<char>(format.depth), static_cast<char>(format.colour_type), 0, 0, 0};
  const std::string stream = zlib_stream(std::string(row * format.height, '\0'));
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header.data);
  for (size_t at = 0; at < stream.size(); at += 1 << 20)
    png += png_chunk("IDAT", stream.substr(at, 1 << 20));
  return png + png_chunk("IEND", "");
}

std::vector<PngChunk> png_chunks(const std::string& png) {
  std::vector<PngChunk> chunks;
  // The walk starts after the 8-byte signature, and 12 is the length, type and CRC around the
  // data. That much is known to remain, so the subtraction below cannot wrap; a chunk claiming
  // more than is left ends the list.
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t length = card32_at(png, static_cast<uint32_t>(at));
    if (length > png.size() - at - 12) break;
    chunks.push_back({at, png.substr(at + 4, 4), length});
    at += 12 + length;
  }
  return chunks;
}

std::string with_crcs_fixed(std::string png) {
  for (const PngChunk& chunk : png_chunks(png)) {
    const uint32_t crc = png_chunk_crc(
        reinterpret_cast<const unsigned char*>(png.data()) + chunk.offset + 4, 4 + chunk.length);
    // Four bytes replace four, so the offsets of later chunks stay right.
    png.replace(chunk.offset + 8 + chunk.length, 4, Bytes{}.card32(crc).data);
  }
  return png;
}

std::string pixdata_stream(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const uint32_t type = GDK_PIXDATA_ENCODING_RAW | GDK_PIXDATA_SAMPLE_WIDTH_8 |
                        (alpha ? GDK_PIXDATA_COLOR_TYPE_RGBA : GDK_PIXDATA_COLOR_TYPE_RGB);
  Bytes stream;
  stream.card32(GDK_PIXBUF_MAGIC_NUMBER)
      .card32(GDK_PIXDATA_HEADER_LENGTH + rowstride * height)
      .card32(type)
      .card32(rowstride)
      .card32(width)
      .card32(height);
  const char* pixels = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(pixbuf));
  const int row_bytes = width * (alpha ? 4 : 3);
  // Padding is written as zeros instead of being copied, because its contents are undefined and
  // the last row may end without it. An RGB row of width 5 with rowstride 16 gets 15 bytes and one
  // zero.
  for (int y = 0; y < height; y++)
    stream.raw(std::string(pixels + y * rowstride, row_bytes) +
               std::string(rowstride - row_bytes, '\0'));
  return stream.data;
}
