#pragma once
// A JPEG's XMP beyond one segment: a packet over 64 KB keeps its standard part in the usual APP1
// segment, with xmpNote:HasExtendedXMP naming the rest, and the rest (a whole XMP document of its
// own) in APP1 segments of the extension namespace, each with the rest's GUID (the MD5 of its bytes,
// upper-case hex), its full length and the offset of the chunk it carries.
#include <cstdint>
#include <string>
#include <vector>

namespace Exiv2 {
class XmpData;
}

namespace rova::codecs::detail {

// The extended part of the JPEG's XMP whose standard part names `guid`: the chunks of the segments
// before the scan that carry that GUID, joined by their offsets. Empty, with the reason in *problem,
// when no segment carries it or the chunks do not make up one whole (a chunk missing, lengths that
// disagree, a chunk out of range) or the whole is not the part the GUID names (its MD5). Nothing is
// allocated for a declared length its chunks do not cover.
std::string joinedExtendedXmp(const uint8_t* d, size_t n, const std::string& guid, std::string* problem);

// Completes `xmp` (as exiv2 read the standard part of the JPEG's XMP) with its extended part, and
// takes the HasExtendedXMP note out: a file written from these entries names its own. An extended
// part that is missing or does not read is left out, with a note saying so.
void addExtendedXmp(const uint8_t* d, size_t n, Exiv2::XmpData& xmp);

// The packet with each byte that is not part of a UTF-8 character taken as the Latin-1 character
// it stands for there (what writers that put such bytes in XMP meant); how many in *repaired.
std::string asUtf8(const std::string& packet, size_t* repaired);

// Decodes an XMP packet into `xmp`. One that does not read for bytes that are not UTF-8 is read
// with them taken as Latin-1 (a note, naming `what`, says so), so that such a byte costs at most its
// own value rather than the packet. False (and `xmp` empty) when it does not read either way.
bool decodeXmp(Exiv2::XmpData& xmp, const std::string& packet, const std::string& what);

// The upper-case hex MD5 of the bytes.
std::string md5Hex(const std::string& bytes);

// Splits `xmp` for a JPEG whose XMP segment holds at most `standardLimit` bytes of packet (as exiv2
// serialises it there): when it does not fit, its largest properties move to an extended part until
// what stays fits, and xmpNote:HasExtendedXMP names the extended part. Returns the APP1 segments
// (marker and length included) that carry the extended part, each chunk at most 65400 bytes; none
// when everything fits. False when even the note alone does not fit or the parts cannot be
// serialised.
bool splitXmpForJpeg(Exiv2::XmpData& xmp, size_t standardLimit, std::vector<std::vector<uint8_t>>& segments);

// Puts the segments into the JPEG bytes just after its standard XMP segment, in place of any
// extended XMP segments the bytes had; false when the bytes have no standard XMP segment before
// their scan.
bool insertExtendedXmpSegments(std::vector<uint8_t>& jpeg, const std::vector<std::vector<uint8_t>>& segments);

}  // namespace rova::codecs::detail
