// Damaged JPEGs judged by their picture: each kind of damage is applied to a baseline file, a
// progressive one and one with restart markers, and read both by libjpeg alone (which warns and goes
// on) and by the codec. Where libjpeg's picture is the undamaged file's, the codec must read that
// picture; where it is not (garbled blocks, grey rows, a blurred progressive picture), the codec
// must refuse the file.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <string>

#include <jpeglib.h>

#include <jerror.h>

#include "engine/rova/codecs/OnePieceJpeg.h"
#include "rova/codecs/Codecs.h"

namespace codecs = rova::codecs;

namespace {

using Bytes = std::vector<uint8_t>;

codecs::Bitmap detailedPicture(int w, int h) {
  codecs::Bitmap b;
  EXPECT_TRUE(b.allocate(w, h, 3, 8));
  uint32_t state = 777;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      for (int c = 0; c < 3; ++c)
        b.row(y)[x * 3 + c] = uint8_t((x * 2 + y * 3 + c * 70) / 2 + (state >> (24 + c)) % 48);
    }
  return b;
}

enum class Layout { Baseline, Progressive, Restarts, ScanPerComponent, ArithmeticRestarts };

const char* layoutName(Layout l) {
  return l == Layout::Baseline      ? "baseline"
         : l == Layout::Progressive ? "progressive"
         : l == Layout::Restarts    ? "restart every row"
         : l == Layout::ScanPerComponent ? "a sequential scan per component"
                                         : "arithmetic-coded, restart every row";
}

Bytes encodeAs(const codecs::Bitmap& b, Layout layout, bool fullChroma = false) {
  return codecs::jpegtest::encodeWith(b, 88, fullChroma, [layout](jpeg_compress_struct& c) {
    c.optimize_coding = layout != Layout::ArithmeticRestarts;
    c.arith_code = layout == Layout::ArithmeticRestarts;
    if (layout == Layout::Progressive) jpeg_simple_progression(&c);
    if (layout == Layout::Restarts || layout == Layout::ArithmeticRestarts) c.restart_in_rows = 1;
    // Sequential, but one component at a time: the decoder keeps every coefficient until the last scan.
    static const jpeg_scan_info kScanPerComponent[3] = {
        {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    if (layout == Layout::ScanPerComponent) c.scan_info = kScanPerComponent, c.num_scans = 3;
  });
}

// libjpeg alone, as a viewer uses it: every warning noted, the picture made whatever happens.
struct PlainRead {
  bool decoded = false;
  Bytes pixels;
  std::vector<int> warnings;
};

struct PlainErrors {
  jpeg_error_mgr pub;
  jmp_buf jump;
  std::vector<int>* warnings;
};

PlainRead readPlainly(const Bytes& f) {
  PlainRead out;
  jpeg_decompress_struct d{};
  PlainErrors e{};
  e.warnings = &out.warnings;
  d.err = jpeg_std_error(&e.pub);
  e.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<PlainErrors*>(c->err)->jump, 1); };
  e.pub.emit_message = [](j_common_ptr c, int level) {
    if (level < 0) reinterpret_cast<PlainErrors*>(c->err)->warnings->push_back(c->err->msg_code);
  };
  jpeg_create_decompress(&d);
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&d);
    out.pixels.clear();
    return out;
  }
  jpeg_mem_src(&d, f.data(), static_cast<unsigned long>(f.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  out.pixels.assign(size_t(d.output_width) * d.output_height * 3, 0);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = out.pixels.data() + size_t(d.output_scanline) * d.output_width * 3;
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  out.decoded = true;
  return out;
}

struct Markers {
  size_t scanData = 0;               // where the first scan's data starts
  size_t end = 0;                    // the end-of-image marker
  std::vector<size_t> restarts;      // each restart marker
  std::vector<size_t> betweenScans;  // the first marker after each scan but the last
};

Markers findMarkers(const Bytes& f) {
  Markers m;
  m.scanData = codecs::detail::jpegHeaderLength(f.data(), f.size());
  m.end = f.size() - 2;
  bool inScan = true;
  for (size_t i = m.scanData; i + 1 < m.end; ++i) {
    if (f[i] != 0xFF || f[i + 1] == 0x00) continue;
    const uint8_t code = f[i + 1];
    if (code >= 0xD0 && code <= 0xD7) {
      m.restarts.push_back(i);
    } else if (code == 0xDA) {
      if (inScan) m.betweenScans.push_back(i);
      inScan = true;
      i += 1 + size_t(f[i + 2] << 8 | f[i + 3]);
    } else {
      if (inScan) m.betweenScans.push_back(i);
      inScan = false;
      i += 1 + size_t(f[i + 2] << 8 | f[i + 3]);
    }
  }
  return m;
}

// The codec's reading at full size into a bitmap, reduced into a bitmap, and at full size into a
// row sink; the first two give pixels.
struct CodecRead {
  bool read = false;
  std::string error;
  Bytes pixels;
};

struct KeepNothing : codecs::RowSink {
  bool begin(int, int, int, const codecs::ImageInfo&) override { return true; }
  void rows(int, int, const uint8_t*, size_t) override {}
};

CodecRead readWithCodec(const Bytes& f, rova::Size fit = {}, bool sink = false) {
  CodecRead out;
  KeepNothing rows;
  codecs::DecodeRequest req;
  req.fitSize = fit;
  req.rowSink = sink ? &rows : nullptr;
  codecs::DecodeResult res;
  out.read = codecs::decode(f.data(), f.size(), "jpg", req, res, &out.error);
  out.pixels.assign(res.bitmap.pixels.begin(), res.bitmap.pixels.end());
  return out;
}

Bytes withInserted(Bytes f, size_t at, size_t count, uint8_t value) {
  f.insert(f.begin() + std::ptrdiff_t(at), count, value);
  return f;
}

}  // namespace

TEST(DamagedJpegKinds, WhatLeavesThePictureAsWrittenOpensAndWhatGarblesItIsRefused) {
  const codecs::Bitmap source = detailedPicture(320, 224);
  // RefusedThoughWhole: libjpeg's picture is the undamaged one, but what was skipped is what an
  // interval that lost step leaves as well, and the file cannot tell which.
  enum Expect { Opens, Refused, RefusedThoughWhole };
  struct Case {
    const char* name;
    std::vector<Layout> layouts;
    std::function<Bytes(const Bytes&, const Markers&)> damage;
    Expect expect;
  };
  const std::vector<Layout> all = {Layout::Baseline, Layout::Progressive, Layout::Restarts, Layout::ScanPerComponent};
  const std::vector<Layout> severalScans = {Layout::Progressive, Layout::ScanPerComponent};
  auto padding = [](size_t count, uint8_t value) {
    return [=](const Bytes& f, const Markers& m) { return withInserted(f, m.end, count, value); };
  };
  auto betweenScans = [](size_t count, uint8_t value) {
    return [=](const Bytes& f, const Markers& m) {
      Bytes out = f;
      for (auto at = m.betweenScans.rbegin(); at != m.betweenScans.rend(); ++at)
        out.insert(out.begin() + std::ptrdiff_t(*at), count, value);
      return out;
    };
  };
  auto beforeRestart = [](std::vector<size_t> which, Bytes stray) {
    return [=](const Bytes& f, const Markers& m) {
      Bytes out = f;
      // From the last so that earlier positions stay where they were.
      for (auto k = which.rbegin(); k != which.rend(); ++k)
        out.insert(out.begin() + std::ptrdiff_t(m.restarts.at(*k)), stray.begin(), stray.end());
      return out;
    };
  };
  std::vector<size_t> everyRestart(13);  // 224 rows: 14 MCU rows, 13 restart markers
  for (size_t i = 0; i < everyRestart.size(); ++i) everyRestart[i] = i;
  const std::vector<Case> cases = {
      {"64 zero bytes before the end marker", all, padding(64, 0x00), Opens},
      {"101 zero bytes before the end marker", all, padding(101, 0x00), Opens},
      {"1000 zero bytes before the end marker", all, padding(1000, 0x00), Opens},
      {"64 fill bytes before the end marker", all, padding(64, 0xFF), Opens},
      {"101 fill bytes before the end marker", all, padding(101, 0xFF), Opens},
      {"1000 fill bytes before the end marker", all, padding(1000, 0xFF), Opens},
      {"2703 bytes of one value before the end marker", all, padding(2703, 0x35), Opens},
      {"20 zero bytes between the scans", severalScans, betweenScans(20, 0x00), Opens},
      {"300 zero bytes between the scans", severalScans, betweenScans(300, 0x00), Opens},
      {"300 fill bytes between the scans", severalScans, betweenScans(300, 0xFF), Opens},
      {"only the end marker missing", all, [](const Bytes& f, const Markers& m) { return Bytes(f.begin(), f.begin() + std::ptrdiff_t(m.end)); },
       Opens},
      {"the end marker missing after zero padding", all,
       [](const Bytes& f, const Markers& m) {
         Bytes out(f.begin(), f.begin() + std::ptrdiff_t(m.end));
         out.insert(out.end(), 40, uint8_t(0));
         return out;
       },
       Opens},
      {"one zero byte before a restart marker", {Layout::Restarts}, beforeRestart({4}, {0x00}), Opens},
      {"one stray byte before a restart marker", {Layout::Restarts}, beforeRestart({7}, {0x5A}), Opens},
      {"one stray byte before every restart marker", {Layout::Restarts}, beforeRestart(everyRestart, {0x00}), Opens},
      {"three zero bytes before a few restart markers", {Layout::Restarts}, beforeRestart({0, 1, 2, 9}, {0, 0, 0}), Opens},
      // Stray bytes that are not one repeated value read as an interval's data that ended early.
      {"two different bytes before a restart marker", {Layout::Restarts}, beforeRestart({5}, {0x12, 0x34}),
       RefusedThoughWhole},
      {"cut in the middle of the data", all,
       [](const Bytes& f, const Markers& m) { return Bytes(f.begin(), f.begin() + std::ptrdiff_t((m.scanData + m.end) / 2)); },
       Refused},
      {"cut three bytes before the end marker", all,
       [](const Bytes& f, const Markers& m) { return Bytes(f.begin(), f.begin() + std::ptrdiff_t(m.end - 3)); }, Refused},
      {"cut after a scan, before the next", severalScans,
       [](const Bytes& f, const Markers& m) { return Bytes(f.begin(), f.begin() + std::ptrdiff_t(m.betweenScans.back())); },
       Refused},
      {"cut just before a restart marker", {Layout::Restarts},
       [](const Bytes& f, const Markers& m) { return Bytes(f.begin(), f.begin() + std::ptrdiff_t(m.restarts.at(6))); },
       Refused},
      {"cut just after a restart marker", {Layout::Restarts},
       [](const Bytes& f, const Markers& m) { return Bytes(f.begin(), f.begin() + std::ptrdiff_t(m.restarts.at(6) + 2)); },
       Refused},
      {"a restart marker missing", {Layout::Restarts},
       [](const Bytes& f, const Markers& m) {
         Bytes out = f;
         out.erase(out.begin() + std::ptrdiff_t(m.restarts.at(3)), out.begin() + std::ptrdiff_t(m.restarts.at(3) + 2));
         return out;
       },
       Refused},
      // All ones: a code no optimised table holds. Near the scan's end, where libjpeg-turbo decodes
      // codes one by one and says so; its fast decoding of the bulk of a scan takes such a code for
      // a zero without a word, and only what it does to the scan's end can tell.
      {"bad Huffman code", all,
       [](const Bytes& f, const Markers& m) {
         Bytes out = f;
         const size_t at = m.end - 600;
         for (size_t i = 0; i < 8; i += 2) out[at + i] = 0xFF, out[at + i + 1] = 0x00;
         return out;
       },
       Refused},
      // What a scan that lost step leaves before the marker after it: data, not one repeated byte.
      {"the scan's data going on past its last block", all,
       [](const Bytes& f, const Markers& m) {
         Bytes out = f;
         const size_t from = m.scanData + 100;
         Bytes data(f.begin() + std::ptrdiff_t(from), f.begin() + std::ptrdiff_t(from + 700));
         data.erase(std::remove(data.begin(), data.end(), uint8_t(0xFF)), data.end());  // no markers
         out.insert(out.begin() + std::ptrdiff_t(m.end), data.begin(), data.end());
         return out;
       },
       RefusedThoughWhole},
  };
  for (const Layout layout : all) {
    const Bytes clean = encodeAs(source, layout);
    const Markers markers = findMarkers(clean);
    ASSERT_GT(markers.scanData, 0u);
    ASSERT_EQ(markers.restarts.size(), layout == Layout::Restarts ? everyRestart.size() : 0u);
    ASSERT_EQ(markers.betweenScans.size(), layout == Layout::Progressive ? 9u : layout == Layout::ScanPerComponent ? 2u : 0u);
    const PlainRead cleanPlain = readPlainly(clean);
    ASSERT_TRUE(cleanPlain.decoded);
    ASSERT_TRUE(cleanPlain.warnings.empty());
    const CodecRead cleanRead = readWithCodec(clean);
    ASSERT_TRUE(cleanRead.read) << cleanRead.error;
    ASSERT_EQ(cleanRead.pixels, cleanPlain.pixels);
    const CodecRead cleanReduced = readWithCodec(clean, {80, 56});
    ASSERT_TRUE(cleanReduced.read) << cleanReduced.error;
    for (const Case& k : cases) {
      if (std::find(k.layouts.begin(), k.layouts.end(), layout) == k.layouts.end()) continue;
      SCOPED_TRACE(testing::Message() << layoutName(layout) << ": " << k.name);
      const Bytes file = k.damage(clean, markers);
      // The judge: libjpeg's own picture of the damaged file against the undamaged one.
      const PlainRead plain = readPlainly(file);
      ASSERT_EQ(plain.decoded && plain.pixels == cleanPlain.pixels, k.expect != Refused)
          << "the case is what it says, libjpeg warning " << testing::PrintToString(plain.warnings);
      const CodecRead full = readWithCodec(file);
      const CodecRead reduced = readWithCodec(file, {80, 56});
      const CodecRead streamed = readWithCodec(file, {}, true);
      if (k.expect == Opens) {
        if (!full.read) ADD_FAILURE() << testing::PrintToString(plain.warnings);
        EXPECT_TRUE(full.read) << full.error;
        EXPECT_TRUE(full.pixels == cleanPlain.pixels) << "the undamaged file's picture";
        EXPECT_TRUE(reduced.read) << reduced.error;
        EXPECT_TRUE(reduced.pixels == cleanReduced.pixels) << "the undamaged file's reduced picture";
        EXPECT_TRUE(streamed.read) << streamed.error;
      } else {
        if (full.read) ADD_FAILURE() << testing::PrintToString(plain.warnings);
        for (const CodecRead* r : {&full, &reduced, &streamed}) {
          EXPECT_FALSE(r->read);
          EXPECT_EQ(r->error.rfind("JPEG: ", 0), 0u) << r->error;
          EXPECT_GT(r->error.size(), 6u);
        }
      }
    }
  }
}

// A bit flipped near a scan's end can make the decoder finish its last block early, before bytes
// that are the scan's own data; libjpeg then skips them as extraneous, as it skips padding. Such a
// file is refused, while flips that leave libjpeg's picture as the undamaged one's still read.
// (A flip the decoder reads through without any sign, into other values of the same length, no
// reader can tell from the file.)
TEST(DamagedJpegKinds, ABitFlippedInTheLastBytesOfAScanIsNotReadAsPadding) {
  const codecs::Bitmap source = detailedPicture(160, 112);
  int skippedAsExtraneous = 0;
  for (const Layout layout : {Layout::Baseline, Layout::Progressive, Layout::Restarts}) {
    const Bytes clean = encodeAs(source, layout);
    const PlainRead cleanPlain = readPlainly(clean);
    ASSERT_TRUE(cleanPlain.decoded);
    const size_t end = clean.size() - 2;
    for (size_t at = end - 16; at < end; ++at)
      for (int bit = 0; bit < 8; ++bit) {
        Bytes file = clean;
        file[at] ^= uint8_t(1 << bit);
        // Never makes or breaks a marker or a stuffed byte.
        if (clean[at] == 0xFF || file[at] == 0xFF || clean[at - 1] == 0xFF) continue;
        SCOPED_TRACE(testing::Message() << layoutName(layout) << ", bit " << bit << " of byte " << end - at
                                        << " before the end marker");
        const PlainRead plain = readPlainly(file);
        const CodecRead read = readWithCodec(file);
        const bool extraneous = std::find(plain.warnings.begin(), plain.warnings.end(), JWRN_EXTRANEOUS_DATA) !=
                                plain.warnings.end();
        if (plain.decoded && plain.pixels == cleanPlain.pixels) {
          EXPECT_TRUE(read.read) << read.error;
        } else if (!plain.warnings.empty()) {
          EXPECT_FALSE(read.read) << "libjpeg warned and its picture is not the file's";
          skippedAsExtraneous += extraneous;
        }
      }
  }
  EXPECT_GT(skippedAsExtraneous, 5) << "flips that end a scan early, the case this test is about";
}

// The arithmetic decoder says nothing when its data runs out (it decodes zeros), nor keeps a count of
// the bytes an interval left: a file of its that ends without its end marker may be cut, and bytes
// skipped before a restart marker may be an interval's data. Both are refused; padding before the
// end marker is still judged by what it is.
TEST(DamagedJpegKinds, AnArithmeticCodedFileIsRefusedWhereItsDecoderCannotTell) {
  const codecs::Bitmap source = detailedPicture(320, 224);
  const Bytes clean = encodeAs(source, Layout::ArithmeticRestarts);
  const Markers m = findMarkers(clean);
  ASSERT_EQ(m.restarts.size(), 13u);
  const PlainRead cleanPlain = readPlainly(clean);
  ASSERT_TRUE(cleanPlain.decoded);
  const CodecRead cleanRead = readWithCodec(clean);
  ASSERT_TRUE(cleanRead.read) << cleanRead.error;
  EXPECT_EQ(cleanRead.pixels, cleanPlain.pixels);
  const struct {
    const char* name;
    Bytes file;
    bool opens;
  } cases[] = {
      {"101 zero bytes before the end marker", withInserted(clean, m.end, 101, 0), true},
      {"the end marker missing", Bytes(clean.begin(), clean.end() - 2), false},
      {"cut three bytes before the end marker", Bytes(clean.begin(), clean.end() - 5), false},
      {"three zero bytes before a restart marker", withInserted(clean, m.restarts[5], 3, 0), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const CodecRead read = readWithCodec(k.file);
    EXPECT_EQ(read.read, k.opens) << read.error;
    if (k.opens) EXPECT_TRUE(read.pixels == cleanPlain.pixels);
  }
}

// A picture large enough for the decodes in bands (restart markers on row starts) and through a
// second thread: a band that meets anything gives way to the one-piece decode, which judges it.
TEST(DamagedJpegKinds, ALargeFileWithRestartMarkersIsJudgedTheSameOnEveryWayIn) {
  const codecs::Bitmap source = detailedPicture(1808, 1200);
  for (const bool fullChroma : {false, true}) {
    SCOPED_TRACE(fullChroma ? "4:4:4" : "4:2:0");
    const Bytes clean = encodeAs(source, Layout::Restarts, fullChroma);
    const Markers m = findMarkers(clean);
    ASSERT_GT(m.restarts.size(), 70u);
    const PlainRead cleanPlain = readPlainly(clean);
    const CodecRead cleanReduced = readWithCodec(clean, {450, 300});
    ASSERT_TRUE(cleanReduced.read) << cleanReduced.error;
    auto strayBefore = [&](size_t every, Bytes stray) {
      Bytes out = clean;
      for (size_t k = m.restarts.size(); k-- > 0;)
        if (k % every == 0) out.insert(out.begin() + std::ptrdiff_t(m.restarts[k]), stray.begin(), stray.end());
      return out;
    };
    // What a copy or a transfer loses: a piece in the middle of an interval, the rest shifted. (Not
    // every loss shows: the code can fall back into step within a few blocks so that the interval
    // ends where its data does, with no sign in the file of the blocks it garbled; in the 4:2:0 file
    // here, losing 1, 7 or 200 bytes does so.)
    Bytes lostPiece = clean;
    const size_t middle = (m.restarts[40] + m.restarts[41]) / 2;
    lostPiece.erase(lostPiece.begin() + std::ptrdiff_t(middle), lostPiece.begin() + std::ptrdiff_t(middle + 300));
    const struct {
      const char* name;
      Bytes file;
      bool opens;
    } cases[] = {
        {"a zero byte before every restart marker", strayBefore(1, {0}), true},
        {"three fill bytes before every fifth restart marker", strayBefore(5, {0x7E, 0x7E, 0x7E}), true},
        {"the end marker missing", Bytes(clean.begin(), clean.end() - 2), true},
        {"300 bytes lost in an interval", lostPiece, false},
        {"cut in an interval", Bytes(clean.begin(), clean.begin() + std::ptrdiff_t(m.restarts[50] + 300)), false},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      const PlainRead plain = readPlainly(k.file);
      ASSERT_EQ(plain.decoded && plain.pixels == cleanPlain.pixels, k.opens) << "the case is what it says";
      const CodecRead full = readWithCodec(k.file), reduced = readWithCodec(k.file, {450, 300});
      const CodecRead streamed = readWithCodec(k.file, {}, true), streamedReduced = readWithCodec(k.file, {450, 300}, true);
      for (const CodecRead* r : {&full, &reduced, &streamed, &streamedReduced}) EXPECT_EQ(r->read, k.opens) << r->error;
      if (k.opens) {
        EXPECT_TRUE(full.pixels == cleanPlain.pixels);
        EXPECT_TRUE(reduced.pixels == cleanReduced.pixels);
      }
    }
  }
  // A file of a scan per component cut before its last: the rows all come, of a component never
  // filled. The bands that run through the rows above their own (on any machine here) must give
  // way on the data running out, and the one-piece decode refuse it.
  struct ChoiceBack {
    ~ChoiceBack() { codecs::setJpegSkipBands(std::nullopt); }
  } choiceBack;
  const Bytes scans = encodeAs(source, Layout::ScanPerComponent);
  const Markers m = findMarkers(scans);
  ASSERT_EQ(m.betweenScans.size(), 2u);
  const Bytes cut(scans.begin(), scans.begin() + std::ptrdiff_t(m.betweenScans.back()));
  for (const bool skipBands : {false, true}) {
    SCOPED_TRACE(skipBands ? "in bands" : "in one piece");
    codecs::setJpegSkipBands(skipBands);
    EXPECT_TRUE(readWithCodec(scans).read);
    for (const bool sink : {false, true}) {
      const CodecRead r = readWithCodec(cut, {}, sink);
      EXPECT_FALSE(r.read);
      EXPECT_EQ(r.error, "JPEG: premature end of data");
    }
  }
}
