#pragma once
// What a file we write carries of its source's EXIF: one allow-list of tags, each with the file
// types that carry it, the number of values it holds and whether the written file states it anew.
// Every EXIF tag leaves this table once, with values a reader accepts, so the same picture is
// described alike in every output type.
#include <string>
#include <vector>

#include "rova/ImageMetadata.h"
#include "rova/codecs/Codecs.h"

namespace Exiv2 {
class ExifData;
class Exifdatum;
class XmpData;
}

namespace rova::codecs {

// The entries a file of `format` is written with: IPTC and XMP as they are (less the XMP copy of
// the unique id); of the EXIF entries
// those the table lets this type carry, each tag once (the last entry of a key wins: later entries
// state the written picture), values checked (finite numbers within the tag's type, the tag's
// number of values, text without a NUL inside), the maker-note block only when it holds a note,
// and the tags this type requires and states for itself (a JPEG's YCbCrPositioning and
// ComponentsConfiguration; every file's ExifVersion and FlashpixVersion; the GPS directory's
// version) added. A GPSProcessingMethod is carried only as one of the methods the standard names
// (GPS, CELLID, WLAN, MANUAL), restated as ASCII; a TIFF whose GPS data has none carries its
// position as XMP entries (Xmp.exif.GPS*) rather than in a GPS directory. No EXIF entry in, none
// added.
std::vector<MetadataEntry> metadataForWrittenFile(Format format, const std::vector<MetadataEntry>& entries);

// Adds EXIF entries (as metadataForWrittenFile chose them) to `exif`, each value read as its
// tag's type; an entry whose value does not read is left out. The maker-note block's tags come
// in when the block decodes to a note with bytes.
void addWrittenExifEntries(Exiv2::ExifData& exif, const std::vector<MetadataEntry>& entries);

// The position an XMP packet states in the exif namespace's GPS properties (Xmp.exif.GPS*, where
// a TIFF we write keeps it when its GPS data does not say how the position was found), added to
// `exif` as GPS tags, as exiv2 converts them; nothing when the packet has none.
void addExifPositionFromXmp(const Exiv2::XmpData& xmp, Exiv2::ExifData& exif);

// Puts a TIFF-structured EXIF block into PNG bytes as their eXIf chunk, before the picture data
// (an eXIf chunk the bytes had is replaced); false when the bytes are no PNG.
bool insertPngExif(std::vector<uint8_t>& png, const uint8_t* exif, size_t size);

// A rational of `x` within a 32-bit numerator and denominator (numerator signed when `isSigned`);
// false for a number that is not finite or out of the type's range.
bool rationalOf(double x, bool isSigned, int64_t& numerator, int64_t& denominator);

// Whether an EXIF entry belongs to the maker note: the note itself or a tag exiv2 decoded out of it.
bool isMakerNoteDatum(const Exiv2::Exifdatum& d);

}  // namespace rova::codecs
