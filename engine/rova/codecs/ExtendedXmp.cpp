// Extended XMP in JPEG files: read joined to the standard part, written split from it. exiv2 reads
// and writes the standard part alone.
#include "rova/codecs/ExtendedXmp.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include <exiv2/exiv2.hpp>

#include "rova/codecs/Codecs.h"

namespace rova::codecs::detail {

namespace {

constexpr char kStandardNamespace[] = "http://ns.adobe.com/xap/1.0/";         // with its NUL: 29 bytes
constexpr char kExtensionNamespace[] = "http://ns.adobe.com/xmp/extension/";  // with its NUL: 35 bytes
constexpr size_t kGuidLength = 32;
// What an extension segment holds before its chunk: the namespace, the GUID, the full length and
// the chunk's offset.
constexpr size_t kExtensionHeader = sizeof kExtensionNamespace + kGuidLength + 8;
// The chunk a segment carries, at most: what photo catalogues and exiftool write, below the
// 65458 bytes a segment has room for.
constexpr size_t kChunkBytes = 65400;
constexpr const char* kNoteKey = "Xmp.xmpNote.HasExtendedXMP";

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// An APP1 segment before the scan: where it starts (its marker) and its payload.
struct App1 {
  size_t at, size;  // the whole segment, marker included
  const uint8_t* payload;
  size_t payloadSize;
  bool startsWith(const char* text, size_t length) const {
    return payloadSize >= length && std::memcmp(payload, text, length) == 0;
  }
  bool isStandardXmp() const { return startsWith(kStandardNamespace, sizeof kStandardNamespace); }
  bool isExtension() const {
    return startsWith(kExtensionNamespace, sizeof kExtensionNamespace) && payloadSize >= kExtensionHeader;
  }
};

// The APP1 segments of the JPEG up to its scan (or as far as its markers lead).
std::vector<App1> app1Segments(const uint8_t* d, size_t n) {
  std::vector<App1> out;
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return out;
  size_t at = 2;
  while (at + 4 <= n && d[at] == 0xFF) {
    const uint8_t marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const size_t length = size_t(d[at + 2]) << 8 | d[at + 3];
    if (length < 2 || length > n - at - 2) break;
    if (marker == 0xE1) out.push_back({at, 2 + length, d + at + 4, length - 2});
    at += 2 + length;
  }
  return out;
}

std::string trimmed(std::string s) {
  const char* space = " \t\r\n";
  s.erase(0, s.find_first_not_of(space));
  s.erase(s.find_last_not_of(space) + 1);
  return s;
}

// The top-level property a key belongs to ("Xmp.dc.subject" of "Xmp.dc.subject[3]"; a structure's
// fields go with it).
std::string topProperty(const std::string& key) {
  const size_t end = key.find_first_of("[/", 4);
  return end == std::string::npos ? key : key.substr(0, end);
}

// The note's namespace, which exiv2 may not know by its prefix (a key of an unknown prefix throws).
void knowNoteNamespace() {
  std::string known;
  try {
    known = Exiv2::XmpProperties::ns("xmpNote");
  } catch (const std::exception&) {
  }
  if (known.empty()) Exiv2::XmpProperties::registerNs("http://ns.adobe.com/xmp/note/", "xmpNote");
}

Exiv2::XmpData::iterator findNote(Exiv2::XmpData& xmp) {
  return std::find_if(xmp.begin(), xmp.end(), [](const Exiv2::Xmpdatum& d) { return d.key() == kNoteKey; });
}

}  // namespace

namespace {

// The length of the UTF-8 sequence at `p` (n bytes left), or 0 when it is not one: no overlong
// form, no surrogate, nothing past U+10FFFF.
size_t utf8SequenceAt(const uint8_t* p, size_t n) {
  if (p[0] < 0x80) return 1;
  // By its first byte: the sequence's length and the range of its second byte.
  struct Lead {
    uint8_t from, to;
    size_t length;
    uint8_t low, high;
  };
  static constexpr Lead kLeads[] = {{0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF},
                                    {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},
                                    {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
                                    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F}};
  for (const Lead& l : kLeads) {
    if (p[0] < l.from || p[0] > l.to) continue;
    if (n < l.length || p[1] < l.low || p[1] > l.high) return 0;
    for (size_t i = 2; i < l.length; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return l.length;
  }
  return 0;
}

}  // namespace

std::string asUtf8(const std::string& packet, size_t* repaired) {
  std::string out;
  out.reserve(packet.size());
  size_t count = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(packet.data());
  for (size_t i = 0; i < packet.size();) {
    const size_t length = utf8SequenceAt(p + i, packet.size() - i);
    if (length) {
      out.append(packet, i, length);
      i += length;
      continue;
    }
    // A byte of another encoding: the Latin-1 character it stands for there.
    out += char(0xC0 | p[i] >> 6);
    out += char(0x80 | (p[i] & 0x3F));
    ++count, ++i;
  }
  if (repaired) *repaired = count;
  return out;
}

bool decodeXmp(Exiv2::XmpData& xmp, const std::string& packet, const std::string& what) {
  xmp.clear();
  if (Exiv2::XmpParser::decode(xmp, packet) == 0) return true;
  size_t repaired = 0;
  const std::string utf8 = asUtf8(packet, &repaired);
  xmp.clear();
  if (!repaired || Exiv2::XmpParser::decode(xmp, utf8) != 0) {
    xmp.clear();
    return false;
  }
  note(what + ": " + std::to_string(repaired) + " byte(s) that are not UTF-8 read as Latin-1");
  return true;
}

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr)) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return out;
}

std::string joinedExtendedXmp(const uint8_t* d, size_t n, const std::string& guid, std::string* problem) {
  auto fail = [&](const char* why) {
    if (problem) *problem = why;
    return std::string();
  };
  if (guid.size() != kGuidLength) return fail("is named by no GUID of 32 characters");
  struct Chunk {
    uint32_t offset;
    const uint8_t* data;
    size_t size;
  };
  std::vector<Chunk> chunks;
  uint32_t fullLength = 0;
  for (const App1& s : app1Segments(d, n)) {
    if (!s.isExtension() || std::memcmp(s.payload + sizeof kExtensionNamespace, guid.data(), kGuidLength) != 0)
      continue;
    const uint8_t* lengths = s.payload + sizeof kExtensionNamespace + kGuidLength;
    const uint32_t full = be32(lengths), offset = be32(lengths + 4);
    if (!chunks.empty() && full != fullLength) return fail("has chunks that disagree on its length");
    fullLength = full;
    const size_t size = s.payloadSize - kExtensionHeader;
    if (offset > full || size > full - offset) return fail("has a chunk out of its range");
    chunks.push_back({offset, s.payload + kExtensionHeader, size});
  }
  if (chunks.empty()) return fail("is in no segment of the file");
  // The length the segments declare is taken only once their chunks are seen to cover it, so it is
  // never more than the file's own bytes: a forged length (up to 4 GB) costs nothing.
  std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
  size_t covered = 0;
  for (const Chunk& c : chunks) {
    if (c.offset > covered) return fail("misses a chunk");
    covered = std::max(covered, size_t(c.offset) + c.size);
  }
  if (covered != fullLength) return fail("misses its last chunk");
  std::string out(fullLength, '\0');
  // Where chunks overlap, the bytes of the first (in the file's order at one offset) stay; the MD5
  // below tells whether the whole is the part the GUID names.
  covered = 0;
  for (const Chunk& c : chunks) {
    const size_t end = size_t(c.offset) + c.size;
    if (end > covered) std::memcpy(out.data() + covered, c.data + (covered - c.offset), end - covered);
    covered = std::max(covered, end);
  }
  std::string named = guid;
  std::transform(named.begin(), named.end(), named.begin(), [](char ch) { return char(std::toupper(uint8_t(ch))); });
  if (md5Hex(out) != named) return fail("is not the part its GUID names (its MD5 differs)");
  return out;
}

void addExtendedXmp(const uint8_t* d, size_t n, Exiv2::XmpData& xmp) {
  auto it = findNote(xmp);
  if (it == xmp.end()) return;
  const std::string guid = trimmed(it->toString());
  xmp.erase(it);
  std::string problem;
  const std::string packet = joinedExtendedXmp(d, n, guid, &problem);
  Exiv2::XmpData extended;
  if (packet.empty()) {
    note("JPEG: the extended XMP " + problem + "; left out");
    return;
  }
  if (!decodeXmp(extended, packet, "JPEG: the extended XMP")) {
    note("JPEG: the extended XMP does not read; left out");
    return;
  }
  std::set<std::string> standard;
  for (const auto& datum : xmp) standard.insert(datum.key());
  for (const auto& datum : extended)
    if (datum.key() != kNoteKey && !standard.count(datum.key())) xmp.add(datum);
}

bool splitXmpForJpeg(Exiv2::XmpData& xmp, size_t standardLimit, std::vector<std::vector<uint8_t>>& segments) {
  segments.clear();
  if (auto it = findNote(xmp); it != xmp.end()) xmp.erase(it);
  std::string packet;
  if (xmp.empty()) return true;
  if (Exiv2::XmpParser::encode(packet, xmp) != 0) return false;
  if (packet.size() <= standardLimit) return true;
  // The properties by the room they take, largest first: moving few large ones leaves most of the
  // properties where every reader finds them.
  std::vector<std::pair<size_t, std::string>> properties;
  {
    std::vector<std::string> order;
    std::map<std::string, size_t> room;
    for (const auto& datum : xmp) {
      const std::string top = topProperty(datum.key());
      if (!room.count(top)) order.push_back(top);
      room[top] += datum.key().size() + datum.toString().size() + 32 * size_t(std::max(1L, datum.count()));
    }
    for (const auto& top : order) properties.emplace_back(room[top], top);
    std::stable_sort(properties.begin(), properties.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
  }
  knowNoteNamespace();
  size_t left = 0;
  for (const auto& p : properties) left += p.first;
  Exiv2::XmpData standard = xmp, extended;
  bool fits = false;
  for (const auto& [room, top] : properties) {
    for (auto it = standard.begin(); it != standard.end();)
      if (topProperty(it->key()) == top) {
        extended.add(*it);
        it = standard.erase(it);
      } else {
        ++it;
      }
    left -= room;
    // Serialising is the true measure; the estimate spares it while far too much is left.
    if (left > 2 * standardLimit) continue;
    standard[kNoteKey] = std::string(kGuidLength, '0');
    if (Exiv2::XmpParser::encode(packet, standard) != 0) return false;
    if (packet.size() <= standardLimit) {
      fits = true;
      break;
    }
  }
  std::string rest;
  if (!fits || Exiv2::XmpParser::encode(rest, extended,
                                        Exiv2::XmpParser::omitPacketWrapper | Exiv2::XmpParser::useCompactFormat) != 0)
    return false;
  const std::string guid = md5Hex(rest);
  if (guid.size() != kGuidLength) return false;
  standard[kNoteKey] = guid;
  xmp = standard;
  for (size_t offset = 0; offset < rest.size(); offset += kChunkBytes) {
    const size_t size = std::min(kChunkBytes, rest.size() - offset);
    const size_t length = 2 + kExtensionHeader + size;
    std::vector<uint8_t> s{0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length & 255)};
    s.insert(s.end(), kExtensionNamespace, kExtensionNamespace + sizeof kExtensionNamespace);
    s.insert(s.end(), guid.begin(), guid.end());
    for (const uint32_t v : {uint32_t(rest.size()), uint32_t(offset)})
      for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(v >> shift));
    s.insert(s.end(), rest.begin() + std::ptrdiff_t(offset), rest.begin() + std::ptrdiff_t(offset + size));
    segments.push_back(std::move(s));
  }
  return true;
}

bool insertExtendedXmpSegments(std::vector<uint8_t>& jpeg, const std::vector<std::vector<uint8_t>>& segments) {
  const std::vector<App1> app1 = app1Segments(jpeg.data(), jpeg.size());
  const auto standard = std::find_if(app1.begin(), app1.end(), [](const App1& s) { return s.isStandardXmp(); });
  if (standard == app1.end()) return false;
  size_t insertAt = standard->at + standard->size;
  // Extension segments the bytes had belong to no part written now: from the last on, so the
  // places found stay right.
  for (auto s = app1.rbegin(); s != app1.rend(); ++s)
    if (s->isExtension()) {
      jpeg.erase(jpeg.begin() + std::ptrdiff_t(s->at), jpeg.begin() + std::ptrdiff_t(s->at + s->size));
      if (s->at < insertAt) insertAt -= s->size;
    }
  std::vector<uint8_t> all;
  for (const auto& s : segments) all.insert(all.end(), s.begin(), s.end());
  jpeg.insert(jpeg.begin() + std::ptrdiff_t(insertAt), all.begin(), all.end());
  return true;
}

}  // namespace rova::codecs::detail
