// The font-match cache: what fontconfig chose for each font request, kept in
// the user's cache folder ($XDG_CACHE_HOME or ~/.cache, file
// ventolo/font-matches). Loading fontconfig's configuration costs more than
// everything else before the first frame, while its answer only changes when
// that configuration or the installed fonts do; so a start whose watched files
// and folders all carry the times they had when the answer was recorded opens
// the recorded face directly, and fontconfig is asked whenever anything
// differs or the file is missing, unreadable or malformed.
//
// Used by xwin32/font.cpp only, with g_mu held.
#pragma once

#include <fontconfig/fontconfig.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A font name as the layer reads it; the cache key.
struct FontRequest {
  int pixel_size = 13;
  bool monospaced = false;
  bool bold = false;
  bool italic = false;

  bool operator==(const FontRequest&) const = default;
};

// The largest magnitude of a matrix component (16.16) the layer applies: a
// configuration's matrix beyond it is ignored, and a cache file holding one is
// not the layer's and is not read.
inline constexpr int32_t kMaxMatrixComponent = 4 << 16;

// What to open for a request: the face, and how its outlines are changed so
// that the request's weight and slant show whatever faces are installed.
struct FaceChoice {
  std::string file;
  int index = 0;  // FC_INDEX: the face within the file (and named instance)
  bool embolden = false;
  bool has_matrix = false;
  // xx, xy, yx, yy in 16.16 fixed point, applied to every outline.
  std::array<int32_t, 4> matrix{0x10000, 0, 0, 0x10000};

  bool operator==(const FaceChoice&) const = default;
};

// The recorded choice for `request`, or nothing: NACRE_NO_CACHE is 1 or on, no
// cache file, one not owned by this user or writable by others, one in a
// folder that is not (see font_cache_store), one not whole and well-formed,
// one made under other font-related environment variables or another
// fontconfig, a watched path whose times changed, or a face file that changed.
std::optional<FaceChoice> font_cache_find(const FontRequest& request);

// Records what fontconfig, loaded as `config`, chose for `request`: the cache
// file is rewritten (atomically, by rename) with the paths that decide the
// match as they are now. Nothing is written with NACRE_NO_CACHE 1 or on, nor
// unless the cache folder and its ventolo folder are this user's and nobody
// else may write to them, reached through no link planted where another user
// can write. Missing, ventolo is made, and the cache folder too, but only in
// a folder that is this user's in the same way (never in another user's
// HOME). A cache that cannot be written is left alone; it only ever saves
// time.
void font_cache_store(FcConfig* config, const FontRequest& request, const FaceChoice& choice);

// The cache file's path, or "" when neither XDG_CACHE_HOME nor HOME names an
// absolute folder.
std::string font_cache_path();

// For the fuzz target: whether `body` (the records and "end", the lines after
// the format and environment lines this process writes) reads as a whole file.
// Aborts when what was read does not read back the same once written again.
bool font_cache_reads_body(std::string_view body);
