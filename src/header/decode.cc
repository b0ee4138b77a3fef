// Header decoding: four layouts of the same fields, chosen by format code.
#include "header/bytes.h"
#include "header/header.h"

namespace {

// Where a layout keeps its fields, as offsets from the magic. A width of 2
// or 3 is little-endian; a width of 4 is little-endian unless bigEndian.
struct Layout {
  uint8_t width;
  bool bigEndian;
  uint8_t uncompressedAt;
  uint8_t compressedAt;
  bool storesOriginalSize;
  uint8_t originalSizeAt;
  uint8_t filterAt;
  bool storesFilterParameter;
  uint8_t filterParameterAt;
};

// Indexed by LayoutClass.
constexpr Layout kLayouts[] = {
    /* Com16 */ {2, false, 16, 18, false, 0, 20, false, 0},
    /* Exe24 */ {3, false, 16, 19, true, 22, 25, false, 0},
    /* Little32 */ {4, false, 16, 20, true, 24, 28, true, 29},
    /* Big32 */ {4, true, 8, 12, true, 24, 28, true, 29},
};

// Versions below 10 keep a filter flag in bit 7 of the level byte instead
// of a filter byte; the filter it stands for depends on the format.
constexpr uint8_t kOldComFilter = 6;
constexpr uint8_t kOldFilter = 0x26;

int32_t ReadLength(const ReadWindow& w, uint32_t at, const Layout& layout) {
  switch (layout.width) {
    case 2:
      return static_cast<int32_t>(ReadLe16(w, at));
    case 3:
      return static_cast<int32_t>(ReadLe24(w, at));
    default:
      return ToSigned32(layout.bigEndian ? ReadBe32(w, at) : ReadLe32(w, at));
  }
}

}  // namespace

LayoutClass LayoutOf(uint8_t format) {
  if (format == 1 || format == 2) return LayoutClass::Com16;
  if (format == 3 || format == 7) return LayoutClass::Exe24;
  if (format >= 128) return LayoutClass::Big32;
  return LayoutClass::Little32;
}

uint8_t HeaderSize(uint8_t version, uint8_t format) {
  const bool com = format == 1 || format == 2;
  const bool exe = format == 3 || format == 7;
  if (version <= 3) return 24;
  if (version <= 9) return com ? 20 : exe ? 25 : 28;
  return com ? 22 : exe ? 27 : 32;
}

uint8_t HeaderChecksum(const ReadWindow& window, uint32_t header,
                       uint8_t headerSize) {
  uint16_t sum = 0;
  for (uint32_t at = 4; at + 1 < headerSize; ++at) {
    sum = static_cast<uint16_t>(sum + ByteAt(window, header + at));
  }
  return static_cast<uint8_t>(sum % 251);
}

HeaderFields DecodeHeader(const ReadWindow& window, uint32_t header) {
  HeaderFields fields;
  fields.version = static_cast<uint8_t>(ByteAt(window, header + 4));
  fields.format = static_cast<uint8_t>(ByteAt(window, header + 5));
  fields.method = static_cast<uint8_t>(ByteAt(window, header + 6));
  uint8_t levelByte = static_cast<uint8_t>(ByteAt(window, header + 7));
  fields.headerSize = HeaderSize(fields.version, fields.format);

  const LayoutClass layoutClass = LayoutOf(fields.format);
  const Layout& layout = kLayouts[static_cast<uint8_t>(layoutClass)];
  fields.uncompressedLength = ReadLength(window, header + layout.uncompressedAt, layout);
  fields.compressedLength = ReadLength(window, header + layout.compressedAt, layout);
  fields.originalFileSize = layout.storesOriginalSize
                                ? ReadLength(window, header + layout.originalSizeAt, layout)
                                : fields.uncompressedLength;
  if (layout.storesFilterParameter) {
    fields.filterParameter =
        static_cast<uint8_t>(ByteAt(window, header + layout.filterParameterAt));
  }

  if (fields.version >= 10) {
    fields.filterId = static_cast<uint8_t>(ByteAt(window, header + layout.filterAt));
  } else if (levelByte & 0x80) {
    levelByte &= 0x7F;
    fields.filterId = layoutClass == LayoutClass::Com16 ? kOldComFilter : kOldFilter;
  }
  fields.level = levelByte & 0x0F;

  if (fields.version >= 10) {
    fields.computedChecksum = HeaderChecksum(window, header, fields.headerSize);
    fields.storedChecksum =
        static_cast<uint8_t>(ByteAt(window, header + fields.headerSize - 1));
  }
  return fields;
}
