// Font loading and measuring: the name reading, the face fontconfig picks,
// the XFontStruct metrics, ids, and XTextWidth on valid and broken UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "font_ink.h"
#include "layer_fixture.h"
#include "support/case_names.h"
#include "xwin32/font.h"
#include "xwin32/utf8.h"

namespace {

class FontTest : public LayerTest {
 protected:
  // Loads a font and fails the test when there is none.
  static XFontStruct* load(const char* name) {
    XFontStruct* font = XLoadQueryFont(nullptr, name);
    EXPECT_NE(font, nullptr) << "no font for " << (name ? name : "(null)");
    return font;
  }
  static FontFaceInfo face_of(const XFontStruct* font) {
    std::lock_guard lock(g_mu);
    FontFace* face = font != nullptr ? find_font_face(font->fid) : nullptr;
    EXPECT_NE(face, nullptr);
    return face != nullptr ? font_face_info(*face) : FontFaceInfo{};
  }
};

TEST_F(FontTest, FixedXlfdIsMonospacedWithTheAdvanceOfMAsBothBounds) {
  XFontStruct* font = load("-misc-fixed-medium-r-normal--13-*");
  ASSERT_NE(font, nullptr);
  const FontFaceInfo face = face_of(font);
  EXPECT_TRUE(face.fixed_width) << face.family;
  EXPECT_EQ(face.pixel_size, 13);

  const int m_width = XTextWidth(font, "M", 1);
  EXPECT_GT(m_width, 0);
  EXPECT_EQ(font->min_bounds.width, m_width);
  EXPECT_EQ(font->max_bounds.width, m_width);
  EXPECT_EQ(XTextWidth(font, "i", 1), m_width);
  EXPECT_GE(font->ascent + font->descent, 11);
  EXPECT_LE(font->ascent + font->descent, 17);
  EXPECT_GT(font->ascent, font->descent);

  // The fields the record fixes, whatever the face.
  EXPECT_EQ(font->direction, 0u);
  EXPECT_EQ(font->min_char_or_byte2, 32u);
  EXPECT_EQ(font->max_char_or_byte2, 255u);
  EXPECT_EQ(font->min_byte1, 0u);
  EXPECT_EQ(font->max_byte1, 0u);
  EXPECT_EQ(font->all_chars_exist, 0);
  EXPECT_EQ(font->default_char, 0u);
  EXPECT_EQ(font->n_properties, 0);
  EXPECT_EQ(font->properties, nullptr);
  EXPECT_EQ(font->per_char, nullptr);
  for (const XCharStruct* bounds : {&font->min_bounds, &font->max_bounds}) {
    EXPECT_EQ(bounds->ascent, font->ascent);
    EXPECT_EQ(bounds->descent, font->descent);
    EXPECT_EQ(bounds->lbearing, 0);
    EXPECT_EQ(bounds->rbearing, 0);
    EXPECT_EQ(bounds->attributes, 0);
  }
  std::printf("fixed 13: %s %s, ascent %d, descent %d, width %d\n", face.family.c_str(), face.style.c_str(),
              font->ascent, font->descent, m_width);
}

TEST_F(FontTest, ProportionalBoundsAreTheAverageAndMaximumAdvance) {
  XFontStruct* font = load("helvetica");
  ASSERT_NE(font, nullptr);
  const FontFaceInfo face = face_of(font);
  EXPECT_FALSE(face.fixed_width) << face.family;
  EXPECT_LT(font->min_bounds.width, font->max_bounds.width);
  // The average lies between the narrowest and widest common letters, and
  // no letter is wider than the maximum.
  EXPECT_GE(font->min_bounds.width, XTextWidth(font, "i", 1));
  EXPECT_LE(font->min_bounds.width, XTextWidth(font, "W", 1));
  for (const char* letter : {"M", "W", "m", "@"}) EXPECT_LE(XTextWidth(font, letter, 1), font->max_bounds.width) << letter;
  EXPECT_GE(font->ascent + font->descent, 11);
  EXPECT_LE(font->ascent + font->descent, 17);
  std::printf("sans 13: %s %s, ascent %d, descent %d, average %d, maximum %d, M %d\n", face.family.c_str(),
              face.style.c_str(), font->ascent, font->descent, font->min_bounds.width, font->max_bounds.width,
              XTextWidth(font, "M", 1));
}

// How a name is read: pixel size from field 7 (13 when absent, "*", "0" or
// not a number), the family from words anywhere in the name in any case, and
// weight and slant, which show in the pixels whatever faces are installed.
struct NameCase {
  const char* name;
  int pixel_size;
  bool monospaced;
  bool bold;
  bool italic;
};

const NameCase kNames[] = {
    {"-misc-fixed-medium-r-normal--13-*", 13, true, false, false},
    {"-misc-fixed-medium-r-normal--20-*", 20, true, false, false},
    {"-misc-fixed-medium-r-normal--*-120-*", 13, true, false, false},  // the point size is never read
    {"-misc-fixed-medium-r-normal--0-*", 13, true, false, false},
    {"-misc-fixed-medium-r-normal--9x-*", 9, true, false, false},      // atoi reads the leading digits
    {"-misc-fixed-medium-r-normal--", 13, true, false, false},         // field 7 empty
    {"-a-b-c-d-e-f-16", 16, false, false, false},                      // field 7 is the last field
    {"fixed", 13, true, false, false},
    {"helvetica", 13, false, false, false},
    {"sans-16", 13, false, false, false},                              // two fields: the default size
    {"MoNo", 13, true, false, false},
    {"Courier", 13, true, false, false},
    {"-adobe-courier-bold-o-normal--18-*", 18, true, true, false},     // slant o is not "-i-"
    {"-adobe-helvetica-medium-i-normal--14-*", 14, false, false, true},
    {"-adobe-helvetica-BOLD-r-normal--12-*", 12, false, true, false},
    {"sans italic", 13, false, false, true},
    {"mono bold oblique", 13, true, true, true},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class FontNameTest : public FontTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FontNameTest, ChoosesSizeFamilyWeightAndSlant) {
  const NameCase& c = GetParam();
  Display* display = XOpenDisplay(nullptr);
  XFontStruct* font = load(c.name);
  ASSERT_NE(font, nullptr);
  const FontFaceInfo face = face_of(font);
  EXPECT_EQ(face.pixel_size, c.pixel_size);
  EXPECT_EQ(face.fixed_width, c.monospaced) << face.family;
  EXPECT_EQ(font->min_bounds.width == font->max_bounds.width, c.monospaced);

  // Against the upright regular font of the same family and size.
  const std::string plain_name =
      std::string("-x-") + (c.monospaced ? "mono" : "sans") + "-medium-r-normal--" + std::to_string(c.pixel_size) + "-*";
  XFontStruct* plain = load(plain_name.c_str());
  ASSERT_NE(plain, nullptr);
  const double weight = ink_of(display, font, "Read fans").coverage / ink_of(display, plain, "Read fans").coverage;
  const double lean = ink_of(display, font, "I").lean;
  const std::string seen = face.family + " " + face.style + (face.emboldened ? ", emboldened" : "") +
                           (face.transformed ? ", sheared" : "") + ": ink " + std::to_string(weight) +
                           " of the regular's, lean " + std::to_string(lean);
  if (c.bold) {
    EXPECT_GT(weight, 1.15) << seen;
  } else {
    EXPECT_GT(weight, 0.87) << seen;
    EXPECT_LT(weight, 1.15) << seen;
  }
  if (c.italic) {
    EXPECT_GT(lean, 0.1) << seen;
  } else {
    EXPECT_LT(std::abs(lean), 0.05) << seen;
  }
  std::printf("%s: %s\n", c.name, seen.c_str());
}

INSTANTIATE_TEST_SUITE_P(Names, FontNameTest, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return vt_test::case_name(info.param.name); });

TEST_F(FontTest, NullNameReadsAsFixed) {
  XFontStruct* fixed = load("fixed");
  XFontStruct* unnamed = load(nullptr);
  ASSERT_NE(fixed, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(face_of(unnamed).file, face_of(fixed).file);
  EXPECT_EQ(face_of(unnamed).pixel_size, 13);
}

TEST_F(FontTest, SizeGrowsWithTheRequestedPixelSize) {
  XFontStruct* small = load("-misc-fixed-medium-r-normal--10-*");
  XFontStruct* large = load("-misc-fixed-medium-r-normal--26-*");
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  EXPECT_LT(small->ascent + small->descent, large->ascent + large->descent);
  EXPECT_LT(XTextWidth(small, "MMMM", 4), XTextWidth(large, "MMMM", 4));
}

TEST_F(FontTest, HugeSizesAreCappedInsteadOfExhaustingMemory) {
  XFontStruct* font = load("-misc-fixed-medium-r-normal--99999999999999999999-*");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(face_of(font).pixel_size, 1024);
  // Glyphs of that size are large; the cache stays bounded however many
  // different characters pass through, and measuring stays right.
  std::string text;
  for (char c = '!'; c <= '~'; ++c) text += c;
  for (const char* accented : {"\xC3\x80", "\xC3\x81", "\xC3\x82", "\xC3\x83", "\xC3\x84", "\xC3\x85"}) text += accented;
  const int characters = 94 + 6;
  EXPECT_EQ(XTextWidth(font, text.data(), static_cast<int>(text.size())), characters * font->max_bounds.width);
  EXPECT_LE(face_of(font).cached_glyph_bytes, size_t(16) << 20);
  EXPECT_GT(face_of(font).cached_glyph_bytes, 0u);
  // Drawn, each glyph holds a megabyte of coverage: the cache still stays bounded.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (char c = '!'; c <= '~'; ++c) draw_white_on_black(display, font, std::string(1, c));
  EXPECT_LE(face_of(font).cached_glyph_bytes, size_t(16) << 20);
  EXPECT_GT(face_of(font).rendered_glyphs, 0);
  EXPECT_EQ(XTextWidth(font, text.data(), static_cast<int>(text.size())), characters * font->max_bounds.width);
}

// Text is measured far more often than it is drawn (a label is measured to be fitted,
// a view's lines to be wrapped): measuring renders no glyph, the first draw of a glyph
// renders it, and a glyph measures the same before and after it was drawn, in a
// monospaced face and in a proportional one.
TEST_F(FontTest, MeasuringRendersNothingAndDrawingRendersOnlyWhatItShows) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (const char* name : {"-misc-fixed-medium-r-normal--13-*", "-adobe-helvetica-bold-o-normal--14-*"}) {
    SCOPED_TRACE(name);
    XFontStruct* font = load(name);
    ASSERT_NE(font, nullptr);
    const std::string text = "Wavy text, measured";
    const int measured = XTextWidth(font, text.data(), static_cast<int>(text.size()));
    EXPECT_GT(measured, 0);
    EXPECT_EQ(face_of(font).rendered_glyphs, 0) << "loading and measuring rendered glyphs";
    const Drawn drawn = draw_white_on_black(display, font, "Wavy");
    EXPECT_EQ(face_of(font).rendered_glyphs, 4) << "W, a, v and y are drawn";
    EXPECT_NE(std::count(drawn.pixels.begin(), drawn.pixels.end(), 0u), std::ptrdiff_t(drawn.pixels.size()))
        << "the drawn glyphs have ink";
    EXPECT_EQ(XTextWidth(font, text.data(), static_cast<int>(text.size())), measured);
  }
}

TEST_F(FontTest, EveryLoadGetsTheNextIdAndIdsAreNeverReused) {
  XFontStruct* first = load("fixed");
  XFontStruct* second = load("fixed");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->fid, first->fid + 1);

  const Font freed = second->fid;
  EXPECT_EQ(XFreeFont(nullptr, second), 1);
  {
    std::lock_guard lock(g_mu);
    EXPECT_EQ(g_fonts.count(freed), 0u);
  }
  XFontStruct* third = load("helvetica");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->fid, freed + 1);

  // Closing the display frees the fonts but the counter carries on.
  XCloseDisplay(nullptr);
  {
    std::lock_guard lock(g_mu);
    EXPECT_TRUE(g_fonts.empty());
  }
  XFontStruct* after_close = load("fixed");
  ASSERT_NE(after_close, nullptr);
  EXPECT_EQ(after_close->fid, freed + 2);
}

TEST_F(FontTest, FreeFontIgnoresNullAndUnknownFonts) {
  EXPECT_EQ(XFreeFont(nullptr, nullptr), 0);
  XFontStruct* kept = load("fixed");
  ASSERT_NE(kept, nullptr);
  XFontStruct stranger{};
  stranger.fid = kept->fid + 1000;
  EXPECT_EQ(XFreeFont(nullptr, &stranger), 1);
  EXPECT_EQ(XTextWidth(kept, "ab", 2), 2 * kept->max_bounds.width);
}

TEST_F(FontTest, TextWidthCountsBytesAndStopsAtZero) {
  XFontStruct* font = load("helvetica");
  ASSERT_NE(font, nullptr);
  const int a = XTextWidth(font, "a", 1);
  const int b = XTextWidth(font, "b", 1);
  EXPECT_EQ(XTextWidth(font, "abc", 2), a + b);
  EXPECT_EQ(XTextWidth(font, "abc", 0), 0);
  EXPECT_EQ(XTextWidth(font, "abc", -1), 0);
  EXPECT_EQ(XTextWidth(font, nullptr, 3), 0);
  EXPECT_EQ(XTextWidth(nullptr, "abc", 3), 0);
  EXPECT_EQ(XTextWidth(font, "ab\0cd", 5), a + b);
  // No kerning: a pair that kerning would pull together measures as its parts.
  EXPECT_EQ(XTextWidth(font, "AV", 2), XTextWidth(font, "A", 1) + XTextWidth(font, "V", 1));
  EXPECT_EQ(XTextWidth(font, "To", 2), XTextWidth(font, "T", 1) + XTextWidth(font, "o", 1));
}

TEST_F(FontTest, TwoByteCharacterIsOneCharacterWide) {
  XFontStruct* mono = load("fixed");
  XFontStruct* sans = load("helvetica");
  ASSERT_NE(mono, nullptr);
  ASSERT_NE(sans, nullptr);
  EXPECT_EQ(XTextWidth(mono, "\xC3\xA9", 2), mono->max_bounds.width);  // U+00E9
  EXPECT_EQ(XTextWidth(sans, "\xC3\xA9", 2), XTextWidth(sans, "e", 1));
  EXPECT_EQ(XTextWidth(mono, "\xE2\x82\xAC" "5", 4), 2 * mono->max_bounds.width);  // U+20AC then "5"
}

TEST_F(FontTest, UnloadedFontEstimatesWithTheMaximumWidth) {
  XFontStruct* font = load("helvetica");
  ASSERT_NE(font, nullptr);
  XFontStruct copy = *font;
  XFreeFont(nullptr, font);
  EXPECT_EQ(XTextWidth(&copy, "abc", 3), 3 * copy.max_bounds.width);
  // Bytes, not characters, and no overflow for a huge count.
  EXPECT_EQ(XTextWidth(&copy, "\xC3\xA9", 2), 2 * copy.max_bounds.width);
  copy.max_bounds.width = 1 << 20;
  EXPECT_EQ(XTextWidth(&copy, "x", 1 << 20), INT32_MAX);
}

// Broken UTF-8 measures as one replacement glyph per bad sequence. The text
// sits in a buffer of exactly `size` bytes with no terminator, so reading past
// the count is caught by the address sanitizer.
struct BrokenCase {
  const char* bytes;
  size_t size;
  int characters;  // what the monospaced font should count
};

const BrokenCase kBroken[] = {
    {"\xFF", 1, 1},
    {"ab\x80" "cd", 5, 5},
    {"\xC3", 1, 1},              // cut at the end of the count
    {"\xE2\x82", 2, 1},          // one replacement for the whole cut sequence
    {"\xF0\x9F\x98", 3, 1},
    {"\xE2\x82" "A", 3, 2},      // resumes at the byte that broke it
    {"\xC0\xAF", 2, 2},          // overlong: neither byte starts a character
    {"\xED\xA0\x80", 3, 3},      // a surrogate
    {"\xF4\x90\x80\x80", 4, 4},  // past U+10FFFF
};

TEST_F(FontTest, BrokenUtf8MeasuresOneReplacementPerBadSequence) {
  XFontStruct* mono = load("fixed");
  ASSERT_NE(mono, nullptr);
  for (const BrokenCase& c : kBroken) {
    auto exact = std::make_unique<char[]>(c.size);
    std::memcpy(exact.get(), c.bytes, c.size);
    EXPECT_EQ(XTextWidth(mono, exact.get(), static_cast<int>(c.size)), c.characters * mono->max_bounds.width)
        << "case of " << c.size << " bytes starting 0x" << std::hex << (static_cast<unsigned>(c.bytes[0]) & 0xFF);
  }
}

}  // namespace
