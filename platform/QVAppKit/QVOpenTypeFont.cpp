#include "QVAppKit/QVOpenTypeFont.h"

#include <QList>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace QVOpenType {
namespace {

// Big-endian reads and writes that answer nothing past the end: the file is read as it is found.
std::optional<uint32_t> readBE(const QByteArray& data, qsizetype at, int bytes) {
  if (at < 0 || at + bytes > data.size()) return std::nullopt;
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | uint8_t(data[at + i]);
  return value;
}
std::optional<uint32_t> u16(const QByteArray& data, qsizetype at) { return readBE(data, at, 2); }
std::optional<uint32_t> u32(const QByteArray& data, qsizetype at) { return readBE(data, at, 4); }
void writeBE(QByteArray& data, qsizetype at, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) data[at + i] = char(value & 0xff);
}

struct Table {
  qsizetype record;  // where its entry in the table directory is
  qsizetype offset;
  qsizetype length;
};

constexpr uint32_t tag(const char t[4]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

// The table `name` of the file, whole within it; nothing for a collection or a damaged directory.
std::optional<Table> findTable(const QByteArray& font, uint32_t name) {
  const auto version = u32(font, 0);
  const auto count = u16(font, 4);
  if (!version || !count || *version == tag("ttcf")) return std::nullopt;
  for (uint32_t i = 0; i < *count; ++i) {
    const qsizetype record = 12 + 16 * qsizetype(i);
    const auto t = u32(font, record), offset = u32(font, record + 8), length = u32(font, record + 12);
    if (!t || !offset || !length) return std::nullopt;
    if (*t != name) continue;
    if (qsizetype(*offset) + qsizetype(*length) > font.size()) return std::nullopt;
    return Table{record, qsizetype(*offset), qsizetype(*length)};
  }
  return std::nullopt;
}

uint32_t checksum(const QByteArray& data, qsizetype offset, qsizetype length) {
  uint32_t sum = 0;
  for (qsizetype at = offset; at < offset + length; at += 4) {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word = (word << 8) | (at + i < offset + length ? uint8_t(data[at + i]) : 0u);
    sum += word;
  }
  return sum;
}

// A feature of the substitution table: its tag and where its Feature table begins.
struct Feature {
  uint32_t tag;
  qsizetype table;
};

// The substitution features in their list's order, then the tables that replace them under a
// variation's conditions (with the tag of the feature each replaces). Nothing when the table is damaged.
std::optional<std::vector<Feature>> substitutionFeatures(const QByteArray& font) {
  const auto gsub = findTable(font, tag("GSUB"));
  if (!gsub) return std::vector<Feature>{};
  const qsizetype base = gsub->offset;
  const auto minor = u16(font, base + 2), listOffset = u16(font, base + 6);
  if (!minor || !listOffset) return std::nullopt;
  const qsizetype list = base + *listOffset;
  const auto count = u16(font, list);
  if (!count) return std::nullopt;
  std::vector<Feature> features;
  for (uint32_t i = 0; i < *count; ++i) {
    const auto t = u32(font, list + 2 + 6 * qsizetype(i)), offset = u16(font, list + 6 + 6 * qsizetype(i));
    if (!t || !offset || !u16(font, list + *offset + 2)) return std::nullopt;
    features.push_back({*t, list + *offset});
  }
  const size_t listed = features.size();
  const auto variationsOffset = *minor >= 1 ? u32(font, base + 10) : std::optional<uint32_t>(0);
  if (!variationsOffset) return std::nullopt;
  if (*variationsOffset == 0) return features;
  const qsizetype variations = base + *variationsOffset;
  const auto records = u32(font, variations + 4);
  if (!records) return std::nullopt;
  for (uint32_t r = 0; r < *records; ++r) {
    const auto substitutionOffset = u32(font, variations + 8 + 8 * qsizetype(r) + 4);
    if (!substitutionOffset) return std::nullopt;
    if (*substitutionOffset == 0) continue;
    const qsizetype substitution = variations + *substitutionOffset;
    const auto substitutions = u16(font, substitution + 4);
    if (!substitutions) return std::nullopt;
    for (uint32_t s = 0; s < *substitutions; ++s) {
      const auto index = u16(font, substitution + 6 + 6 * qsizetype(s));
      const auto alternate = u32(font, substitution + 8 + 6 * qsizetype(s));
      if (!index || !alternate || *index >= listed || !u16(font, substitution + *alternate + 2)) return std::nullopt;
      features.push_back({features[*index].tag, substitution + *alternate});
    }
  }
  return features;
}

// A name record's text, decoded (UTF-16 for the Unicode and Windows platforms, else one byte a character).
QString decodeName(const QByteArray& bytes, uint32_t platform) {
  if (platform == 0 || platform == 3) {
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
      text += QChar(ushort(uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1])));
    return text;
  }
  return QString::fromLatin1(bytes);
}

QByteArray encodeName(const QString& text, uint32_t platform) {
  if (platform == 0 || platform == 3) {
    QByteArray bytes;
    for (QChar c : text) bytes.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    return bytes;
  }
  return text.toLatin1();
}

// The name table with the family renamed: the names of the family (1, 16, 21), the full name (4)
// and the PostScript name (6, written without spaces) that start with the family's own name start
// with `family` instead. Nothing for a table this does not understand.
std::optional<QByteArray> renamedNameTable(const QByteArray& font, const Table& table, const QString& family) {
  const qsizetype base = table.offset;
  const auto format = u16(font, base), count = u16(font, base + 2), storage = u16(font, base + 4);
  if (!format || !count || !storage || *format != 0) return std::nullopt;
  struct Record {
    uint32_t platform, encoding, language, id;
    QByteArray bytes;
  };
  std::vector<Record> records;
  QString own;
  for (uint32_t i = 0; i < *count; ++i) {
    const qsizetype at = base + 6 + 12 * qsizetype(i);
    uint32_t fields[6];
    for (int f = 0; f < 6; ++f) {
      const auto v = u16(font, at + 2 * f);
      if (!v) return std::nullopt;
      fields[f] = *v;
    }
    const qsizetype from = base + *storage + fields[5];
    if (from + fields[4] > base + table.length) return std::nullopt;
    records.push_back({fields[0], fields[1], fields[2], fields[3], font.mid(from, fields[4])});
    // The family's own name: its typographic family when given, else its family.
    if (fields[3] == 16 || (fields[3] == 1 && own.isEmpty())) own = decodeName(records.back().bytes, fields[0]);
  }
  if (own.isEmpty()) return std::nullopt;
  const std::set<uint32_t> familyNames = {1, 4, 16, 21};
  for (Record& r : records) {
    const QString text = decodeName(r.bytes, r.platform);
    if (familyNames.count(r.id) && text.startsWith(own)) {
      r.bytes = encodeName(family + text.mid(own.size()), r.platform);
    } else if (r.id == 6 && text.startsWith(QString(own).remove(QLatin1Char(' ')))) {
      r.bytes =
          encodeName(QString(family).remove(QLatin1Char(' ')) + text.mid(QString(own).remove(QLatin1Char(' ')).size()),
                     r.platform);
    }
  }
  QByteArray out(6 + 12 * qsizetype(records.size()), '\0');
  writeBE(out, 2, uint32_t(records.size()), 2);
  writeBE(out, 4, uint32_t(out.size()), 2);
  QByteArray strings;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    const qsizetype at = 6 + 12 * qsizetype(i);
    const uint32_t fields[6] = {
        r.platform, r.encoding, r.language, r.id, uint32_t(r.bytes.size()), uint32_t(strings.size())};
    for (int f = 0; f < 6; ++f) writeBE(out, at + 2 * f, fields[f], 2);
    strings += r.bytes;
  }
  if (strings.size() > 0xffff) return std::nullopt;
  return out + strings;
}

}  // namespace

QList<QByteArray> activeSubstitutionFeatures(const QByteArray& font) {
  QList<QByteArray> tags;
  const auto features = substitutionFeatures(font);
  if (!features) return tags;
  for (const Feature& f : *features) {
    if (u16(font, f.table + 2).value_or(0) == 0) continue;
    QByteArray t(4, '\0');
    writeBE(t, 0, f.tag, 4);
    tags.push_back(t);
  }
  return tags;
}

QByteArray withoutFeature(const QByteArray& font, const char feature[4], const QString& family) {
  const auto features = substitutionFeatures(font);
  const auto name = findTable(font, tag("name"));
  const auto head = findTable(font, tag("head"));
  if (!features || !name || !head || head->length < 12 || family.isEmpty()) return {};
  // A file cut short (a table past its end) is not made over: its copy would be no better.
  const auto tables = u16(font, 4).value_or(0);
  for (uint32_t i = 0; i < tables; ++i) {
    const auto offset = u32(font, 12 + 16 * qsizetype(i) + 8), length = u32(font, 12 + 16 * qsizetype(i) + 12);
    if (!offset || !length || qsizetype(*offset) + qsizetype(*length) > font.size()) return {};
  }
  QByteArray out = font;
  // A feature whose table lists no lookup is still there and does nothing.
  for (const Feature& f : *features)
    if (f.tag == tag(feature)) writeBE(out, f.table + 2, 0, 2);
  const auto names = renamedNameTable(font, *name, family);
  if (!names) return {};
  // The new name table goes after the rest (tables start on four bytes); the old one stays, unread.
  out.append(QByteArray((4 - out.size() % 4) % 4, '\0'));
  const qsizetype namesAt = out.size();
  out += *names;
  out.append(QByteArray((4 - out.size() % 4) % 4, '\0'));
  writeBE(out, name->record + 8, uint32_t(namesAt), 4);
  writeBE(out, name->record + 12, uint32_t(names->size()), 4);
  // Every table's checksum as the directory gives it, then the whole file's in the head table.
  const auto count = u16(out, 4).value_or(0);
  writeBE(out, head->offset + 8, 0, 4);
  for (uint32_t i = 0; i < count; ++i) {
    const qsizetype record = 12 + 16 * qsizetype(i);
    writeBE(out, record + 4, checksum(out, *u32(out, record + 8), *u32(out, record + 12)), 4);
  }
  writeBE(out, head->offset + 8, 0xB1B0AFBAu - checksum(out, 0, out.size()), 4);
  return out;
}

}  // namespace QVOpenType
