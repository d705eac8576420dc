// The layer's font table and the glyphs behind it. The face itself (a
// FreeType face chosen by fontconfig) stays inside xwin32/font.cpp; the rest
// of the layer sees coverage bitmaps and advances only.
//
// Everything here is touched with g_mu held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xwin32/xlib.h"

// One rendered glyph: 8-bit grey coverage, `width` x `height` bytes, row
// stride `width`. `left` is the bitmap's first column relative to the pen
// position, `top` its first row above the baseline (row y - top).
struct Glyph {
  int advance = 0;  // whole pixels, the pen moves by this; no kerning
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> coverage;
  // Text that is measured is not always drawn: a glyph is rendered (its
  // coverage and place filled in) only once something draws it.
  bool rendered = false;
};

class FontFace;
struct FontFaceDeleter {
  void operator()(FontFace* face) const;
};
using FaceHandle = std::unique_ptr<FontFace, FontFaceDeleter>;

// A loaded font: the platform face and the record handed to the caller.
struct FontImpl {
  FaceHandle face;
  std::unique_ptr<XFontStruct> info;
};

extern std::map<Font, FontImpl> g_fonts;
extern uint32_t g_next_font;  // first font is 1; survives XCloseDisplay

// What a face is, for tests and diagnostics.
struct FontFaceInfo {
  std::string family;
  std::string style;
  std::string file;
  bool bold = false;         // the face's own style flags, not a synthesised style
  bool italic = false;
  bool emboldened = false;   // the outlines are thickened
  bool transformed = false;  // the outlines are sheared (or otherwise transformed)
  bool fixed_width = false;  // every glyph has the same advance
  int pixel_size = 0;        // em height in pixels
  size_t cached_glyph_bytes = 0;
  int rendered_glyphs = 0;   // glyphs in the cache that were drawn, not only measured
};
FontFaceInfo font_face_info(const FontFace& face);

// True once the first font request has started FreeType; nothing else starts
// it, so a run that loads no font never touches a font file.
bool font_system_started();
// True once fontconfig was started (loading its configuration and font
// lists); only a request the font-match cache cannot answer starts it.
bool fontconfig_started();

// The face of a loaded font, or null when `fid` is not in g_fonts.
FontFace* find_font_face(Font fid);
// The face a drawing call uses when its GC names no loaded font: the one
// "fixed" would load, made on first use and kept until release_fonts. Null
// when no face can be loaded at all.
FontFace* default_font_face();

// The glyph of a code point, rendered on first use and cached per face.
// A code point the face lacks gets the face's missing-character glyph. The
// reference is valid until the next call for the same face (a full cache is
// emptied before it takes a new glyph).
const Glyph& font_glyph(FontFace& face, char32_t code_point);

// Ascent and descent of the face in pixels: the rows a line of its text
// occupies above and below the baseline.
int font_ascent(const FontFace& face);
int font_descent(const FontFace& face);
