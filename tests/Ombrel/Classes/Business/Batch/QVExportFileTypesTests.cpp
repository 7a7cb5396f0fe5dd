#include "Ombrel/Classes/Business/Batch/QVExportFileTypes.h"

#include <gtest/gtest.h>

namespace {

// A name the user typed against the type chosen beside it: a known extension wins (any spelling
// and case), any other name gets the chosen type's extension and says it was renamed; spaces and
// dots ending it are dropped, and a name of only an extension takes the photo's own.
TEST(QVExportFileTypes, SaveTargetFollowsAKnownExtensionElseAddsTheChosenOne) {
  struct Case {
    const char* typed;
    const char* chosen;
    const char* path;
    const char* type;
    bool renamed;
    const char* stem = "";  // the photo's own name
  } cases[] = {
      {"/p/x.tif", kQVExportTypeJPEG, "/p/x.tif", kQVExportTypeTIFF, false},
      {"/p/x.TIFF", kQVExportTypePNG, "/p/x.TIFF", kQVExportTypeTIFF, false},
      {"/p/x.jpg", kQVExportTypePNG, "/p/x.jpg", kQVExportTypeJPEG, false},
      {"/p/x.JPE", kQVExportTypeTIFF, "/p/x.JPE", kQVExportTypeJPEG, false},
      {"/p/x.png", kQVExportTypePNG, "/p/x.png", kQVExportTypePNG, false},
      {"/p/x.jp2", kQVExportTypeJPEG, "/p/x.jp2", kQVExportTypeJPEG2000, false},
      {"/p/x.webp", kQVExportTypeJPEG, "/p/x.webp", kQVExportTypeWebP, false},
      {"/p/x.jpeg", kQVExportTypeJPEG, "/p/x.jpeg", kQVExportTypeJPEG, false},
      // Names no writer knows keep the chosen type under its own extension.
      {"/p/x.foo", kQVExportTypePNG, "/p/x.foo.png", kQVExportTypePNG, true},
      {"/p/x.gif", kQVExportTypeJPEG, "/p/x.gif.jpeg", kQVExportTypeJPEG, true},
      {"/p/x.tif.bak", kQVExportTypeTIFF, "/p/x.tif.bak.tiff", kQVExportTypeTIFF, true},
      {"/p/x", kQVExportTypeJPEG2000, "/p/x.jp2", kQVExportTypeJPEG2000, true},
      // A chosen type without an extension of ours leaves the name alone.
      {"/p/x.foo", "com.example.unknown", "/p/x.foo", "com.example.unknown", false},
      // Spaces and dots that end a name are no part of it; its bytes stay as typed.
      {"/p/sp.jpg  ", kQVExportTypePNG, "/p/sp.jpg", kQVExportTypeJPEG, true},
      {"/p/trail.", kQVExportTypeJPEG, "/p/trail.jpeg", kQVExportTypeJPEG, true},
      {"/p/x..", kQVExportTypeTIFF, "/p/x.tiff", kQVExportTypeTIFF, true},
      {"/p/caf\xe9. ", kQVExportTypeJPEG, "/p/caf\xe9.jpeg", kQVExportTypeJPEG, true},
      {"/p/caf\xe9.tif", kQVExportTypeJPEG, "/p/caf\xe9.tif", kQVExportTypeTIFF, false},
      // Only an extension, or nothing: the photo's own name with that type, else the chosen one.
      {"/p/.png", kQVExportTypeJPEG, "/p/photo.png", kQVExportTypePNG, true, "photo"},
      {"/p/.TIF", kQVExportTypeJPEG, "/p/caf\xe9.TIF", kQVExportTypeTIFF, true, "caf\xe9"},
      {"/p/ ", kQVExportTypeWebP, "/p/photo.webp", kQVExportTypeWebP, true, "photo"},
      {"/p/.hidden", kQVExportTypeJPEG, "/p/.hidden.jpeg", kQVExportTypeJPEG, true, "photo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto target = QVExportFileTypes::saveTargetForName(c.typed, c.chosen, c.stem);
    EXPECT_EQ(target.path, c.path);
    EXPECT_EQ(target.type, c.type);
    EXPECT_EQ(target.renamed, c.renamed);
  }
}

// Transparency: PNG and TIFF keep it; an export of a photo with transparent parts starts at PNG
// unless the type chosen last keeps them too.
TEST(QVExportFileTypes, ATransparentPhotoDefaultsToATypeThatKeepsIt) {
  const struct {
    const char* last;
    bool transparent;
    const char* offered;
  } cases[] = {
      {kQVExportTypeJPEG, true, kQVExportTypePNG}, {kQVExportTypeJPEG2000, true, kQVExportTypePNG},
      {kQVExportTypeWebP, true, kQVExportTypePNG}, {kQVExportTypeTIFF, true, kQVExportTypeTIFF},
      {"PUBLIC.PNG", true, "PUBLIC.PNG"},          {kQVExportTypeJPEG, false, kQVExportTypeJPEG},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QVExportFileTypes::defaultTypeForExport(c.last, c.transparent), c.offered)
        << c.last << (c.transparent ? " transparent" : " opaque");
  }
}

}  // namespace
