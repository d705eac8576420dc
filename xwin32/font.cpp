// Fonts: reading a font name, choosing a face with fontconfig (or the
// font-match cache), loading it with FreeType, synthetic bold and slant, the
// XFontStruct metrics, the glyph cache, and the calls XLoadQueryFont,
// XFreeFont and XTextWidth.
//
// Sections: the font system (lazy FreeType and fontconfig); faces and glyphs;
// name reading; choosing and loading a face; metrics; Xlib calls.
#include "xwin32/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "xwin32/font_cache.h"
#include "xwin32/layer.h"
#include "xwin32/utf8.h"

// ---- The font system -----------------------------------------------------------

namespace {

// FreeType is started by the first font request, so a console run that never
// opens a window never starts it; fontconfig only when the font-match cache
// has no answer, so most starts never read the font configuration at all.
struct FontSystem {
  bool started = false;
  bool fontconfig_tried = false;
  FT_Library library = nullptr;
  FcConfig* config = nullptr;

  ~FontSystem() {
    if (config != nullptr) FcConfigDestroy(config);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  // False when FreeType cannot start; then no face can be loaded. Tried once.
  bool start_freetype() {
    if (!started) {
      started = true;
      if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    return library != nullptr;
  }

  // Null when fontconfig cannot load its configuration. Tried once.
  FcConfig* start_fontconfig() {
    if (!fontconfig_tried) {
      fontconfig_tried = true;
      config = FcInitLoadConfigAndFonts();
    }
    return config;
  }
};

// Defined before the tables that hold faces: statics of one file are destroyed
// in reverse order, so every face is gone before the library is.
FontSystem g_font_system;

}  // namespace

// ---- Faces and glyphs ------------------------------------------------------------

class FontFace {
 public:
  FT_Face face = nullptr;
  // When the face lacks the requested weight or slant, its outlines are
  // thickened by this much (26.6 pixels; 0 for none) and then transformed by
  // the matrix, as fontconfig asks or, where it asks nothing, as the layer
  // decides.
  FT_Pos embolden_strength = 0;
  bool has_matrix = false;
  FT_Matrix matrix{0x10000, 0, 0, 0x10000};
  int pixel_size = 0;
  int ascent = 0;
  int descent = 0;
  std::string file;
  // Keyed by glyph index, so the entries are bounded by the face's glyph
  // count whatever code points the text holds; the bytes are bounded too.
  std::unordered_map<FT_UInt, Glyph> glyphs;
  size_t glyph_bytes = 0;

  ~FontFace() {
    if (face != nullptr) FT_Done_Face(face);
  }
};

void FontFaceDeleter::operator()(FontFace* face) const { delete face; }

std::map<Font, FontImpl> g_fonts;
uint32_t g_next_font = 1;

namespace {

FaceHandle g_default_face;

// Font sizes come from caller-supplied names; a glyph of this em height is
// already far larger than any window, and bigger ones would only cost memory.
constexpr int kMaxPixelSize = 1024;
constexpr int kDefaultPixelSize = 13;
// At the toolkit's sizes every glyph of a face fits many times over; huge
// sizes start again with an empty cache rather than growing without end.
constexpr size_t kGlyphCacheBytes = size_t(16) << 20;

int round_26_6(FT_Pos value) { return static_cast<int>(value >= 0 ? (value + 32) >> 6 : -((-value + 32) >> 6)); }

// Font units scaled by a 16.16 factor, in whole pixels.
int scale_units(FT_Long units, FT_Fixed scale) { return round_26_6(FT_MulFix(units, scale)); }

// Copies a rendered bitmap into an 8-bit coverage buffer.
void copy_coverage(const FT_Bitmap& bitmap, Glyph& glyph) {
  glyph.width = static_cast<int>(bitmap.width);
  glyph.height = static_cast<int>(bitmap.rows);
  glyph.coverage.assign(size_t(glyph.width) * size_t(glyph.height), 0);
  const int pitch = bitmap.pitch;
  for (int row = 0; row < glyph.height; ++row) {
    // A negative pitch stores the rows bottom-up.
    const unsigned char* src =
        pitch >= 0 ? bitmap.buffer + ptrdiff_t(row) * pitch : bitmap.buffer + ptrdiff_t(glyph.height - 1 - row) * -pitch;
    uint8_t* dst = glyph.coverage.data() + size_t(row) * size_t(glyph.width);
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      const int levels = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
      for (int x = 0; x < glyph.width; ++x) dst[x] = static_cast<uint8_t>(src[x] * 255 / levels);
    } else if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
      for (int x = 0; x < glyph.width; ++x) dst[x] = (src[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
    }
    // Other modes (colour bitmaps) are not requested; they stay blank.
  }
}

// A horizontal extent as the synthesis changes it: thickening adds its
// strength, the matrix scales it. Advances and the font's widths both go
// through here, so measured text and drawn text agree.
FT_Pos synthetic_width(const FontFace& f, FT_Pos width) {
  if (width != 0) width += f.embolden_strength;
  return f.has_matrix ? FT_MulFix(width, f.matrix.xx) : width;
}

// The glyph's advance, and with `render` its coverage too.
Glyph load_glyph(FontFace& f, FT_UInt index, bool render) {
  Glyph glyph;
  glyph.rendered = render;
  // An embedded bitmap can be neither thickened nor sheared: a face that
  // needs either draws from its outlines.
  const bool synthetic = f.embolden_strength != 0 || f.has_matrix;
  if (FT_Load_Glyph(f.face, index, synthetic ? FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT) != 0) return glyph;
  FT_GlyphSlot slot = f.face->glyph;
  FT_Pos advance = slot->advance.x;
  if (synthetic && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // Thickening keeps the left and bottom edges and grows the glyph right
    // and up, so the pen moves on by the added width.
    if (f.embolden_strength != 0) FT_Outline_EmboldenXY(&slot->outline, f.embolden_strength, f.embolden_strength);
    if (f.has_matrix) FT_Outline_Transform(&slot->outline, &f.matrix);
    advance = synthetic_width(f, advance);
  }
  glyph.advance = round_26_6(advance);
  if (!render) return glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return glyph;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  copy_coverage(slot->bitmap, glyph);
  return glyph;
}

const Glyph& glyph_at(FontFace& f, FT_UInt index, bool render) {
  auto it = f.glyphs.find(index);
  if (it != f.glyphs.end() && (it->second.rendered || !render)) return it->second;
  Glyph glyph = load_glyph(f, index, render);
  const size_t bytes = glyph.coverage.size() + sizeof(Glyph);
  if (it != f.glyphs.end() && f.glyph_bytes + glyph.coverage.size() <= kGlyphCacheBytes) {
    // Measured before, drawn now: the entry gains its coverage.
    f.glyph_bytes += glyph.coverage.size();
    it->second = std::move(glyph);
    return it->second;
  }
  if (it != f.glyphs.end() || f.glyph_bytes + bytes > kGlyphCacheBytes) {
    f.glyphs.clear();
    f.glyph_bytes = 0;
  }
  f.glyph_bytes += bytes;
  return f.glyphs.emplace(index, std::move(glyph)).first->second;
}

int advance_of(FontFace& f, char32_t code_point) {
  return glyph_at(f, FT_Get_Char_Index(f.face, code_point), false).advance;
}

}  // namespace

const Glyph& font_glyph(FontFace& face, char32_t code_point) {
  return glyph_at(face, FT_Get_Char_Index(face.face, code_point), true);
}

int font_ascent(const FontFace& face) { return face.ascent; }
int font_descent(const FontFace& face) { return face.descent; }

FontFaceInfo font_face_info(const FontFace& f) {
  FontFaceInfo info;
  info.family = f.face->family_name != nullptr ? f.face->family_name : "";
  info.style = f.face->style_name != nullptr ? f.face->style_name : "";
  info.file = f.file;
  info.bold = (f.face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  info.italic = (f.face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  info.emboldened = f.embolden_strength != 0;
  info.transformed = f.has_matrix;
  info.fixed_width = FT_IS_FIXED_WIDTH(f.face);
  info.pixel_size = f.pixel_size;
  info.cached_glyph_bytes = f.glyph_bytes;
  for (const auto& [index, glyph] : f.glyphs) info.rendered_glyphs += glyph.rendered ? 1 : 0;
  return info;
}

bool font_system_started() { return g_font_system.started; }
bool fontconfig_started() { return g_font_system.fontconfig_tried; }

FontFace* find_font_face(Font fid) {
  auto it = g_fonts.find(fid);
  return it != g_fonts.end() ? it->second.face.get() : nullptr;
}

// ---- Name reading ----------------------------------------------------------------

namespace {

// Field 7 of a dash-separated name (an XLFD name starts with '-', so its
// field 0 is empty and field 7 is PIXEL_SIZE), or null with fewer fields.
const char* pixel_size_field(const char* name) {
  const char* field = name;
  for (int i = 0; i < 7; ++i) {
    field = std::strchr(field, '-');
    if (field == nullptr) return nullptr;
    ++field;
  }
  return field;
}

// atoi's reading of the field (leading digits, "*" and "" read as 0), without
// its undefined overflow: values past long's range saturate.
long leading_number(const char* text) { return std::strtol(text, nullptr, 10); }

FontRequest read_font_name(const char* name) {
  FontRequest request;
  request.pixel_size = kDefaultPixelSize;
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto has = [&lower](const char* word) { return lower.find(word) != std::string::npos; };

  if (const char* field = pixel_size_field(name)) {
    const long size = leading_number(field);
    if (size > 0) request.pixel_size = static_cast<int>(std::min<long>(size, kMaxPixelSize));
  }
  request.monospaced = has("fixed") || has("courier") || has("mono");
  request.bold = has("bold");
  request.italic = has("-i-") || has("italic") || has("oblique");
  return request;
}

}  // namespace

// ---- Choosing and loading a face -------------------------------------------------

namespace {

// Sets the em height; a face of bitmap strikes only takes its nearest strike.
bool set_pixel_size(FT_Face face, int pixel_size) {
  if (FT_IS_SCALABLE(face)) return FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) == 0;
  if (face->num_fixed_sizes <= 0) return false;
  int best = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i) {
    if (std::abs(face->available_sizes[i].height - pixel_size) < std::abs(face->available_sizes[best].height - pixel_size))
      best = i;
  }
  return FT_Select_Size(face, best) == 0;
}

// Ascent and descent as the platform measured them: from the face's own
// clipping box (the OS/2 table's Windows ascent and descent) when it has one,
// else from its design ascender and descender, else from the strike.
void measure_vertical(FontFace& f) {
  FT_Face face = f.face;
  const FT_Fixed y_scale = face->size->metrics.y_scale;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (FT_IS_SCALABLE(face) && os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    f.ascent = scale_units(os2->usWinAscent, y_scale);
    f.descent = scale_units(os2->usWinDescent, y_scale);
  } else if (FT_IS_SCALABLE(face)) {
    f.ascent = scale_units(face->ascender, y_scale);
    f.descent = -scale_units(face->descender, y_scale);
  } else {
    f.ascent = round_26_6(face->size->metrics.ascender);
    f.descent = -round_26_6(face->size->metrics.descender);
  }
  f.ascent = std::max(f.ascent, 0);
  f.descent = std::max(f.descent, 0);
  if (f.ascent + f.descent == 0) f.ascent = f.pixel_size;
}

// The shear of a slanted request the installed faces cannot meet and
// fontconfig leaves alone: about 11 degrees, as oblique faces lean.
constexpr int32_t kSyntheticSlant = 0x3333;  // 0.2 in 16.16

// fontconfig's matrix in 16.16, or nothing when it gave none, or one that is
// not finite and moderate (a configuration file is the user's input).
std::optional<std::array<int32_t, 4>> fontconfig_matrix(FcPattern* match) {
  FcMatrix* m = nullptr;
  if (FcPatternGetMatrix(match, FC_MATRIX, 0, &m) != FcResultMatch || m == nullptr) return std::nullopt;
  std::array<int32_t, 4> fixed{};
  const double values[4] = {m->xx, m->xy, m->yx, m->yy};
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(values[i]) || std::fabs(values[i]) * 65536.0 > kMaxMatrixComponent) return std::nullopt;
    fixed[size_t(i)] = static_cast<int32_t>(std::lround(values[i] * 65536.0));
  }
  return fixed;
}

// How the face is changed so that the request's weight and slant show:
// fontconfig's emboldening and matrix where it gives them, and where the
// matched face is upright or of regular weight and fontconfig gives nothing,
// the layer's own shear and thickening. Outlines only: a face of bitmap
// strikes is drawn as it is.
void choose_synthesis(FcPattern* match, FT_Face face, const FontRequest& request, FaceChoice& choice) {
  if (!FT_IS_SCALABLE(face)) return;
  FcBool asked_bold = FcFalse;
  FcPatternGetBool(match, FC_EMBOLDEN, 0, &asked_bold);
  double weight = FC_WEIGHT_REGULAR;
  FcPatternGetDouble(match, FC_WEIGHT, 0, &weight);
  int slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(match, FC_SLANT, 0, &slant);
  const bool face_bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  const bool face_slanted = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  choice.embolden = !face_bold && (asked_bold || (request.bold && weight < FC_WEIGHT_DEMIBOLD));
  if (const std::optional<std::array<int32_t, 4>> matrix = fontconfig_matrix(match)) {
    choice.matrix = *matrix;
  } else if (request.italic && !face_slanted && slant == FC_SLANT_ROMAN) {
    choice.matrix = {0x10000, kSyntheticSlant, 0, 0x10000};
  }
  choice.has_matrix = choice.matrix != std::array<int32_t, 4>{0x10000, 0, 0, 0x10000};
}

void apply_synthesis(FontFace& f, const FaceChoice& choice) {
  if (!FT_IS_SCALABLE(f.face)) return;
  // A twenty-fourth of the em, as synthetic bold is usually drawn.
  const FT_Pos strength = FT_MulFix(f.face->units_per_EM, f.face->size->metrics.y_scale) / 24;
  f.embolden_strength = choice.embolden ? std::max<FT_Pos>(strength, 1) : 0;
  f.has_matrix = choice.has_matrix;
  f.matrix = FT_Matrix{choice.matrix[0], choice.matrix[1], choice.matrix[2], choice.matrix[3]};
}

// Opens the face a choice names at the requested size, with its synthesis.
FaceHandle open_choice(const FaceChoice& choice, int pixel_size) {
  FaceHandle f(new FontFace);
  if (FT_New_Face(g_font_system.library, choice.file.c_str(), choice.index, &f->face) != 0) {
    f->face = nullptr;
    return nullptr;
  }
  if (!set_pixel_size(f->face, pixel_size)) return nullptr;
  f->file = choice.file;
  f->pixel_size = pixel_size;
  apply_synthesis(*f, choice);
  measure_vertical(*f);
  return f;
}

// Opens one candidate of fontconfig's list at the requested size; `choice`
// receives what was opened and how it is changed.
FaceHandle open_candidate(FcPattern* candidate, const FontRequest& request, FaceChoice& choice) {
  FcChar8* file = nullptr;
  if (FcPatternGetString(candidate, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) return nullptr;
  choice = FaceChoice{};
  choice.file = reinterpret_cast<const char*>(file);
  FcPatternGetInteger(candidate, FC_INDEX, 0, &choice.index);
  FaceHandle face = open_choice(choice, request.pixel_size);
  if (!face) return nullptr;
  choose_synthesis(candidate, face->face, request, choice);
  apply_synthesis(*face, choice);
  return face;
}

// The best face fontconfig offers for the request; when that file cannot be
// loaded, the next one in its order, and so on through every installed face.
FaceHandle match_face(FcConfig* config, const FontRequest& request, FaceChoice& choice) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return nullptr;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(request.monospaced ? "monospace" : "sans-serif"));
  FcPatternAddInteger(pattern, FC_WEIGHT, request.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, request.pixel_size);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);

  FaceHandle face;
  FcResult result = FcResultNoMatch;
  if (FcPattern* best = FcFontMatch(config, pattern, &result)) {
    face = open_candidate(best, request, choice);
    FcPatternDestroy(best);
  }
  // Sorting every installed face costs more than one match; only a broken or
  // unreadable best file needs the whole list.
  if (FcFontSet* sorted = face ? nullptr : FcFontSort(config, pattern, FcFalse, nullptr, &result)) {
    for (int i = 0; i < sorted->nfont && !face; ++i) {
      FcPattern* candidate = FcFontRenderPrepare(config, pattern, sorted->fonts[i]);
      if (candidate == nullptr) continue;
      face = open_candidate(candidate, request, choice);
      FcPatternDestroy(candidate);
    }
    FcFontSetDestroy(sorted);
  }
  FcPatternDestroy(pattern);
  return face;
}

// The face for a request: the cache's answer when it has one and the face
// still opens, else fontconfig's, which the cache then keeps.
FaceHandle load_face(const FontRequest& request) {
  if (!g_font_system.start_freetype()) return nullptr;
  if (const std::optional<FaceChoice> cached = font_cache_find(request)) {
    if (FaceHandle face = open_choice(*cached, request.pixel_size)) return face;
  }
  FcConfig* config = g_font_system.start_fontconfig();
  if (config == nullptr) return nullptr;
  FaceChoice choice;
  FaceHandle face = match_face(config, request, choice);
  if (face) font_cache_store(config, request, choice);
  return face;
}

}  // namespace

FontFace* default_font_face() {
  if (!g_default_face) g_default_face = load_face(read_font_name("fixed"));
  return g_default_face.get();
}

void release_fonts() {
  std::lock_guard lock(g_mu);
  g_fonts.clear();
  g_default_face.reset();
}

// ---- Metrics --------------------------------------------------------------------

namespace {

// The platform's average character width: the face's own figure (OS/2
// xAvgCharWidth) when it has one, else the mean advance of printable ASCII.
int average_advance(FontFace& f) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_OS2));
  if (FT_IS_SCALABLE(f.face) && os2 != nullptr && os2->version != 0xFFFF && os2->xAvgCharWidth > 0)
    return round_26_6(synthetic_width(f, FT_MulFix(os2->xAvgCharWidth, f.face->size->metrics.x_scale)));
  int sum = 0;
  for (char32_t c = 0x20; c < 0x7F; ++c) sum += advance_of(f, c);
  return (sum + 47) / 95;
}

int maximum_advance(FontFace& f) {
  if (FT_IS_SCALABLE(f.face))
    return round_26_6(synthetic_width(f, FT_MulFix(f.face->max_advance_width, f.face->size->metrics.x_scale)));
  return round_26_6(f.face->size->metrics.max_advance);
}

void fill_font_struct(XFontStruct& fs, FontFace& f, bool monospaced) {
  fs.min_char_or_byte2 = 32;
  fs.max_char_or_byte2 = 255;
  fs.ascent = f.ascent;
  fs.descent = f.descent;
  int min_width = 0;
  int max_width = 0;
  if (monospaced) {
    min_width = max_width = advance_of(f, U'M');
  } else {
    min_width = average_advance(f);
    // Hinting can widen a glyph past the face's design maximum; the maximum
    // must still bound every advance the face produces for these characters.
    max_width = std::max({maximum_advance(f), min_width, advance_of(f, U'M'), advance_of(f, U'W')});
  }
  for (XCharStruct* bounds : {&fs.min_bounds, &fs.max_bounds}) {
    bounds->ascent = f.ascent;
    bounds->descent = f.descent;
  }
  fs.min_bounds.width = min_width;
  fs.max_bounds.width = max_width;
}

int clamp_to_int(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

}  // namespace

// ---- Xlib calls -----------------------------------------------------------------

extern "C" {

XFontStruct* XLoadQueryFont(Display*, const char* name) {
  std::lock_guard lock(g_mu);
  const FontRequest request = read_font_name(name != nullptr ? name : "fixed");
  FaceHandle face = load_face(request);
  if (!face) return nullptr;
  auto info = std::make_unique<XFontStruct>();
  std::memset(info.get(), 0, sizeof(XFontStruct));
  fill_font_struct(*info, *face, request.monospaced);
  info->fid = g_next_font++;
  XFontStruct* result = info.get();
  g_fonts[result->fid] = FontImpl{std::move(face), std::move(info)};
  return result;
}

int XFreeFont(Display*, XFontStruct* font_struct) {
  if (font_struct == nullptr) return 0;
  std::lock_guard lock(g_mu);
  const Font fid = font_struct->fid;  // the record goes with the entry
  g_fonts.erase(fid);
  return 1;
}

int XTextWidth(XFontStruct* font_struct, const char* string, int count) {
  if (font_struct == nullptr || string == nullptr || count <= 0) return 0;
  std::lock_guard lock(g_mu);
  FontFace* face = find_font_face(font_struct->fid);
  if (face == nullptr) return clamp_to_int(int64_t{count} * font_struct->max_bounds.width);
  std::vector<char32_t> text;
  decode_utf8(string, static_cast<size_t>(count), text);
  int64_t width = 0;
  for (char32_t c : text) width += advance_of(*face, c);
  return clamp_to_int(width);
}

}  // extern "C"
