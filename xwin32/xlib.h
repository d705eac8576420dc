// The subset of the Xlib C interface that the toolkit and the application use,
// implemented in-process by ventolo's own layer (no X protocol below this line:
// windows, drawing and input go through xwin32/platform.h).
//
// Sections: scalar types and constants; display and visual; windows; graphics
// contexts; fonts; events; atoms, colours and keysyms; images; child processes.
//
// Every id type is 32 bits wide whatever the host's `long`, and a pixel is a
// 32-bit 0x00RRGGBB value on the single true-colour visual.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scalar types and constants ---------------------------------------- */

typedef uint32_t XID;
typedef uint32_t Window;
typedef uint32_t Pixmap;
typedef uint32_t Drawable;
typedef uint32_t Font;
typedef uint32_t Atom;
typedef uint32_t Colormap;
typedef uint32_t KeySym;
typedef uint32_t VisualID;
typedef uint32_t Time;
typedef int32_t Bool;
typedef int32_t Status;

#define True 1
#define False 0
#define None 0L
#define AllPlanes (~0UL)

/* Event types. */
#define KeyPress 2
#define KeyRelease 3
#define ButtonPress 4
#define ButtonRelease 5
#define MotionNotify 6
#define Expose 12
#define ConfigureNotify 22
#define ClientMessage 33

/* Event masks. */
#define NoEventMask 0L
#define KeyPressMask (1L << 0)
#define KeyReleaseMask (1L << 1)
#define ButtonPressMask (1L << 2)
#define ButtonReleaseMask (1L << 3)
#define PointerMotionMask (1L << 6)
#define ExposureMask (1L << 15)
#define StructureNotifyMask (1L << 17)

/* Modifier and button state bits. */
#define ShiftMask (1 << 0)
#define LockMask (1 << 1)
#define ControlMask (1 << 2)
#define Mod1Mask (1 << 3)
#define Button1Mask (1 << 8)
#define Button2Mask (1 << 9)
#define Button3Mask (1 << 10)

#define Button1 1
#define Button2 2
#define Button3 3
#define Button4 4
#define Button5 5

/* Map states of XWindowAttributes. */
#define IsUnmapped 0
#define IsUnviewable 1
#define IsViewable 2

/* Visual class. */
#define TrueColor 4

/* GC value-mask bits. */
#define GCFunction (1L << 0)
#define GCPlaneMask (1L << 1)
#define GCForeground (1L << 2)
#define GCBackground (1L << 3)
#define GCLineWidth (1L << 4)
#define GCLineStyle (1L << 5)
#define GCCapStyle (1L << 6)
#define GCJoinStyle (1L << 7)
#define GCFillStyle (1L << 8)
#define GCFillRule (1L << 9)
#define GCTile (1L << 10)
#define GCStipple (1L << 11)
#define GCTileStipXOrigin (1L << 12)
#define GCTileStipYOrigin (1L << 13)
#define GCFont (1L << 14)
#define GCSubwindowMode (1L << 15)
#define GCGraphicsExposures (1L << 16)
#define GCClipXOrigin (1L << 17)
#define GCClipYOrigin (1L << 18)
#define GCClipMask (1L << 19)
#define GCDashOffset (1L << 20)
#define GCDashList (1L << 21)
#define GCArcMode (1L << 22)

/* Graphics functions. */
#define GXclear 0x0
#define GXand 0x1
#define GXandReverse 0x2
#define GXcopy 0x3
#define GXandInverted 0x4
#define GXnoop 0x5
#define GXxor 0x6
#define GXor 0x7
#define GXnor 0x8
#define GXequiv 0x9
#define GXinvert 0xa
#define GXorReverse 0xb
#define GXcopyInverted 0xc
#define GXorInverted 0xd
#define GXnand 0xe
#define GXset 0xf

#define LineSolid 0
#define LineOnOffDash 1
#define LineDoubleDash 2
#define CapNotLast 0
#define CapButt 1
#define CapRound 2
#define CapProjecting 3
#define JoinMiter 0
#define JoinRound 1
#define JoinBevel 2
#define ArcChord 0
#define ArcPieSlice 1
#define CoordModeOrigin 0
#define CoordModePrevious 1
#define Complex 0
#define Nonconvex 1
#define Convex 2
#define Unsorted 0
#define YSorted 1
#define YXSorted 2
#define YXBanded 3

/* Image formats and bit orders. */
#define XYBitmap 0
#define XYPixmap 1
#define ZPixmap 2
#define LSBFirst 0
#define MSBFirst 1

/* Keysyms the toolkit names. */
#define XK_BackSpace 0xFF08
#define XK_Tab 0xFF09
#define XK_Return 0xFF0D
#define XK_Escape 0xFF1B
#define XK_Home 0xFF50
#define XK_Left 0xFF51
#define XK_Up 0xFF52
#define XK_Right 0xFF53
#define XK_Down 0xFF54
#define XK_Prior 0xFF55
#define XK_Page_Up 0xFF55
#define XK_Next 0xFF56
#define XK_Page_Down 0xFF56
#define XK_End 0xFF57
#define XK_Insert 0xFF63
#define XK_KP_Enter 0xFF8D
#define XK_ISO_Left_Tab 0xFE20
#define XK_Shift_L 0xFFE1
#define XK_Control_L 0xFFE3
#define XK_Caps_Lock 0xFFE5
#define XK_Alt_L 0xFFE9
#define XK_Delete 0xFFFF
#define XK_space 0x0020
#define XK_F1 0xFFBE

/* ---- Display and visual ------------------------------------------------- */

typedef struct {
  VisualID visualid; /* 0x21 */
  int c_class;       /* TrueColor */
  uint32_t red_mask, green_mask, blue_mask;
  int bits_per_rgb;
  int map_entries;
} Visual;

typedef struct _XGC* GC;
typedef struct _XDisplay Display; /* defined inside the layer */

Display* XOpenDisplay(const char* name);
int XCloseDisplay(Display* display);
Status XInitThreads(void);
void XLockDisplay(Display* display);
void XUnlockDisplay(Display* display);
/* Run when the connection to the server is lost, after the layer has said so; it is
   meant to end the process. When it returns, the process ends with status 1. */
typedef int (*XIOErrorHandler)(Display* display);
XIOErrorHandler XSetIOErrorHandler(XIOErrorHandler handler);
int XFlush(Display* display);
int XSync(Display* display, Bool discard);
unsigned long XNextRequest(Display* display);
Bool XQueryExtension(Display* display, const char* name, int* major_opcode, int* first_event, int* first_error);
int XFree(void* data);

/* The macros of real Xlib, as functions. The screen number is ignored. */
int NCXDefaultScreen(Display* display);
Window NCXRootWindow(Display* display, int screen);
unsigned long NCXBlackPixel(Display* display, int screen);
unsigned long NCXWhitePixel(Display* display, int screen);
int NCXDefaultDepth(Display* display, int screen);
Visual* NCXDefaultVisual(Display* display, int screen);
GC NCXDefaultGC(Display* display, int screen);
Colormap NCXDefaultColormap(Display* display, int screen);
int NCXDisplayWidth(Display* display, int screen);
int NCXDisplayHeight(Display* display, int screen);

Pixmap XCreatePixmap(Display* display, Drawable d, unsigned int width, unsigned int height, unsigned int depth);
Pixmap XCreateBitmapFromData(Display* display, Drawable d, const char* data, unsigned int width, unsigned int height);
int XFreePixmap(Display* display, Pixmap pixmap);

/* ---- Windows ------------------------------------------------------------ */

typedef struct {
  int x, y;
  int width, height;
  int border_width;
  int depth;
  Visual* visual;
  Window root;
  int c_class;
  int bit_gravity;
  int win_gravity;
  int backing_store;
  uint32_t backing_planes;
  uint32_t backing_pixel;
  Bool save_under;
  Colormap colormap;
  Bool map_installed;
  int map_state;
  uint32_t all_event_masks;
  uint32_t your_event_mask;
  uint32_t do_not_propagate_mask;
  Bool override_redirect;
  void* screen;
} XWindowAttributes;

typedef struct {
  long flags;
  int x, y;
  int width, height;
  int min_width, min_height;
  int max_width, max_height;
  int width_inc, height_inc;
  struct {
    int x, y;
  } min_aspect, max_aspect;
  int base_width, base_height;
  int win_gravity;
} XSizeHints;

#define USPosition (1L << 0)
#define USSize (1L << 1)
#define PPosition (1L << 2)
#define PSize (1L << 3)
#define PMinSize (1L << 4)
#define PMaxSize (1L << 5)

Window XCreateSimpleWindow(Display* display, Window parent, int x, int y, unsigned int width, unsigned int height,
                           unsigned int border_width, unsigned long border, unsigned long background);
int XDestroyWindow(Display* display, Window w);
int XMapWindow(Display* display, Window w);
int XUnmapWindow(Display* display, Window w);
int XStoreName(Display* display, Window w, const char* name);
int XSelectInput(Display* display, Window w, long event_mask);
Status XSetWMProtocols(Display* display, Window w, Atom* protocols, int count);
void XSetWMNormalHints(Display* display, Window w, XSizeHints* hints);
Status XGetWindowAttributes(Display* display, Window w, XWindowAttributes* attributes);
Status XGetGeometry(Display* display, Drawable d, Window* root, int* x, int* y, unsigned int* width,
                    unsigned int* height, unsigned int* border_width, unsigned int* depth);
int XClearWindow(Display* display, Window w);
int XClearArea(Display* display, Window w, int x, int y, unsigned int width, unsigned int height, Bool exposures);
int XResizeWindow(Display* display, Window w, unsigned int width, unsigned int height);
int XMoveWindow(Display* display, Window w, int x, int y);
int XMoveResizeWindow(Display* display, Window w, int x, int y, unsigned int width, unsigned int height);
int XRaiseWindow(Display* display, Window w);
int XSetWindowBackground(Display* display, Window w, unsigned long pixel);

/* ---- Graphics contexts and drawing -------------------------------------- */

typedef struct {
  int function;
  uint32_t plane_mask;
  uint32_t foreground;
  uint32_t background;
  int line_width;
  int line_style;
  int cap_style;
  int join_style;
  int fill_style;
  int fill_rule;
  int arc_mode;
  Pixmap tile;
  Pixmap stipple;
  int ts_x_origin;
  int ts_y_origin;
  Font font;
  int subwindow_mode;
  Bool graphics_exposures;
  int clip_x_origin;
  int clip_y_origin;
  Pixmap clip_mask;
  int dash_offset;
  char dashes;
} XGCValues;

typedef struct {
  int16_t x, y;
  uint16_t width, height;
} XRectangle;

typedef struct {
  int16_t x, y;
} XPoint;

GC XCreateGC(Display* display, Drawable d, unsigned long valuemask, XGCValues* values);
int XChangeGC(Display* display, GC gc, unsigned long valuemask, XGCValues* values);
int XFreeGC(Display* display, GC gc);
int XSetForeground(Display* display, GC gc, unsigned long pixel);
int XSetBackground(Display* display, GC gc, unsigned long pixel);
int XSetFont(Display* display, GC gc, Font font);
int XSetFunction(Display* display, GC gc, int function);
int XSetLineAttributes(Display* display, GC gc, unsigned int line_width, int line_style, int cap_style,
                       int join_style);
int XSetClipMask(Display* display, GC gc, Pixmap pixmap);
int XSetClipOrigin(Display* display, GC gc, int x, int y);
int XSetClipRectangles(Display* display, GC gc, int x, int y, XRectangle* rectangles, int n, int ordering);

int XDrawPoint(Display* display, Drawable d, GC gc, int x, int y);
int XDrawPoints(Display* display, Drawable d, GC gc, XPoint* points, int n, int mode);
int XDrawLine(Display* display, Drawable d, GC gc, int x1, int y1, int x2, int y2);
int XDrawLines(Display* display, Drawable d, GC gc, XPoint* points, int n, int mode);
int XDrawRectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned int width, unsigned int height);
int XDrawRectangles(Display* display, Drawable d, GC gc, XRectangle* rectangles, int n);
int XFillRectangle(Display* display, Drawable d, GC gc, int x, int y, unsigned int width, unsigned int height);
int XFillRectangles(Display* display, Drawable d, GC gc, XRectangle* rectangles, int n);
int XDrawArc(Display* display, Drawable d, GC gc, int x, int y, unsigned int width, unsigned int height, int angle1,
             int angle2);
int XFillArc(Display* display, Drawable d, GC gc, int x, int y, unsigned int width, unsigned int height, int angle1,
             int angle2);
int XFillPolygon(Display* display, Drawable d, GC gc, XPoint* points, int n, int shape, int mode);
int XCopyArea(Display* display, Drawable src, Drawable dest, GC gc, int src_x, int src_y, unsigned int width,
              unsigned int height, int dest_x, int dest_y);

/* ---- Fonts and text ----------------------------------------------------- */

typedef struct {
  int lbearing;
  int rbearing;
  int width;
  int ascent;
  int descent;
  int attributes;
} XCharStruct;

typedef struct {
  Font fid;
  unsigned direction;
  unsigned min_char_or_byte2;
  unsigned max_char_or_byte2;
  unsigned min_byte1;
  unsigned max_byte1;
  Bool all_chars_exist;
  unsigned default_char;
  int n_properties;
  void* properties;
  XCharStruct min_bounds;
  XCharStruct max_bounds;
  XCharStruct* per_char;
  int ascent;
  int descent;
} XFontStruct;

XFontStruct* XLoadQueryFont(Display* display, const char* name);
int XFreeFont(Display* display, XFontStruct* font_struct);
int XTextWidth(XFontStruct* font_struct, const char* string, int count);
int XDrawString(Display* display, Drawable d, GC gc, int x, int y, const char* string, int length);
int XDrawImageString(Display* display, Drawable d, GC gc, int x, int y, const char* string, int length);

/* ---- Events -------------------------------------------------------------- */

typedef struct {
  int type;
  uint32_t serial;
  Bool send_event;
  Display* display;
} XAnyEvent;

typedef struct {
  int type;
  uint32_t serial;
  Bool send_event;
  Display* display;
  Window window;
  Window root;
  Window subwindow;
  Time time;
  int x, y;
  int x_root, y_root;
  unsigned int state;
  unsigned int keycode;
  Bool same_screen;
} XKeyEvent;
typedef XKeyEvent XKeyPressedEvent;
typedef XKeyEvent XKeyReleasedEvent;

typedef struct {
  int type;
  uint32_t serial;
  Bool send_event;
  Display* display;
  Window window;
  Window root;
  Window subwindow;
  Time time;
  int x, y;
  int x_root, y_root;
  unsigned int state;
  unsigned int button;
  Bool same_screen;
} XButtonEvent;
typedef XButtonEvent XButtonPressedEvent;
typedef XButtonEvent XButtonReleasedEvent;

typedef struct {
  int type;
  uint32_t serial;
  Bool send_event;
  Display* display;
  Window window;
  Window root;
  Window subwindow;
  Time time;
  int x, y;
  int x_root, y_root;
  unsigned int state;
  char is_hint;
  Bool same_screen;
} XMotionEvent;
typedef XMotionEvent XPointerMovedEvent;

typedef struct {
  int type;
  uint32_t serial;
  Bool send_event;
  Display* display;
  Window window;
  int x, y;
  int width, height;
  int count;
} XExposeEvent;

typedef struct {
  int type;
  uint32_t serial;
  Bool send_event;
  Display* display;
  Window event;
  Window window;
  int x, y;
  int width, height;
  int border_width;
  Window above;
  Bool override_redirect;
} XConfigureEvent;

typedef struct {
  int type;
  uint32_t serial;
  Bool send_event;
  Display* display;
  Window window;
  Atom message_type;
  int format;
  union {
    char b[20];
    short s[10];
    int32_t l[5];
  } data;
} XClientMessageEvent;

/* Padded, as in Xlib, to 24 longs; a long is 32 bits here. */
typedef union _XEvent {
  int type;
  XAnyEvent xany;
  XKeyEvent xkey;
  XButtonEvent xbutton;
  XMotionEvent xmotion;
  XExposeEvent xexpose;
  XConfigureEvent xconfigure;
  XClientMessageEvent xclient;
  int32_t pad[24];
} XEvent;

typedef struct {
  int dummy;
} XComposeStatus;

int XNextEvent(Display* display, XEvent* event);
/* Queues `event` for the window `w` as the server would deliver it (send_event set), from
   any thread, and wakes a thread waiting in XNextEvent. Every event goes to this process,
   so `propagate` and `event_mask` choose nothing. 0 when `w` is no window. */
Status XSendEvent(Display* display, Window w, Bool propagate, long event_mask, XEvent* event);
int XPeekEvent(Display* display, XEvent* event);
int XPending(Display* display);
Bool XCheckTypedEvent(Display* display, int type, XEvent* event);
Bool XCheckMaskEvent(Display* display, long mask, XEvent* event);
int XLookupString(XKeyEvent* event, char* buffer, int nbytes, KeySym* keysym, XComposeStatus* status);
KeySym XLookupKeysym(XKeyEvent* event, int index);

/* ---- Atoms, colours and key names --------------------------------------- */

typedef struct {
  uint32_t pixel;
  uint16_t red, green, blue;
  char flags;
  char pad;
} XColor;

#define DoRed (1 << 0)
#define DoGreen (1 << 1)
#define DoBlue (1 << 2)

Atom XInternAtom(Display* display, const char* name, Bool only_if_exists);
char* XGetAtomName(Display* display, Atom atom);
Status XAllocColor(Display* display, Colormap colormap, XColor* color);
int XQueryColor(Display* display, Colormap colormap, XColor* color);
Status XAllocNamedColor(Display* display, Colormap colormap, const char* name, XColor* screen_def,
                        XColor* exact_def);
KeySym XStringToKeysym(const char* name);
const char* XKeysymToString(KeySym keysym);

/* ---- Images -------------------------------------------------------------- */

typedef struct _XImage {
  int width, height;
  int xoffset;
  int format;
  char* data;
  int byte_order;
  int bitmap_unit;
  int bitmap_bit_order;
  int bitmap_pad;
  int depth;
  int bytes_per_line;
  int bits_per_pixel;
  uint32_t red_mask;
  uint32_t green_mask;
  uint32_t blue_mask;
  void* obdata;
  struct {
    void (*create_image)(void);
    void (*destroy_image)(void);
    void (*get_pixel)(void);
    void (*put_pixel)(void);
    void (*sub_image)(void);
    void (*add_pixel)(void);
  } funcs;
} XImage;

XImage* XCreateImage(Display* display, Visual* visual, unsigned int depth, int format, int offset, char* data,
                     unsigned int width, unsigned int height, int bitmap_pad, int bytes_per_line);
int XDestroyImage(XImage* image);
unsigned long XGetPixel(XImage* image, int x, int y);
int XPutPixel(XImage* image, int x, int y, unsigned long pixel);
XImage* XGetImage(Display* display, Drawable d, int x, int y, unsigned int width, unsigned int height,
                  unsigned long plane_mask, int format);
int XPutImage(Display* display, Drawable d, GC gc, XImage* image, int src_x, int src_y, int dest_x, int dest_y,
              unsigned int width, unsigned int height);

/* ---- Child processes ----------------------------------------------------- */

/* On POSIX the handle is unused (children are reached by pid); it is kept for
   callers written against the handle-based registry. */
void nc_win32_register_child(int32_t pid, void* handle);
int nc_win32_child_exited(int32_t pid, int* status);
int nc_win32_kill_child(int32_t pid);

#ifdef __cplusplus
}
#endif
