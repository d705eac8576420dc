// The C math functions the program calls, taken from the system's libm on first use.
//
// A console report calls none of them, yet a program linked against libm has the loader
// open, map and relocate it at every start: about 50 us here, a tenth of a whole report.
// These definitions are linked into the program before libm is searched, so they satisfy
// every call, the program's own and those of the static libraries inside it (FreeType,
// pixman, fontconfig, libstdc++), and the link then drops libm from the libraries loaded at
// start. The first call opens libm with dlopen and every call hands over to libm's own
// function: the same implementation, hence the same results, as a program linked to it.
//
// The list is what the program imports from libm. A function missing here links libm at
// start again, which is correct but slow, and tests/app's start-up test names the library.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Libm {
  double (*atan2)(double, double);
  double (*ceil)(double);
  double (*floor)(double);
  double (*fmod)(double, double);
  double (*frexp)(double, int*);
  double (*hypot)(double, double);
  long (*lround)(double);
  double (*modf)(double, double*);
  double (*pow)(double, double);
  double (*round)(double);
  void (*sincos)(double, double*, double*);
  double (*sqrt)(double);
  float (*sqrtf)(float);
};

template <typename Fn>
void resolve(void* library, const char* name, Fn& fn) {
  void* address = dlsym(library, name);
  if (address == nullptr) {
    std::fprintf(stderr, "ventolo: error: the math library has no %s\n", name);
    std::abort();
  }
  fn = reinterpret_cast<Fn>(address);
}

Libm load() {
  // The soname of glibc's libm on every architecture it supports.
  void* library = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "ventolo: error: cannot load the math library: %s\n", dlerror());
    std::abort();
  }
  Libm m;
  resolve(library, "atan2", m.atan2);
  resolve(library, "ceil", m.ceil);
  resolve(library, "floor", m.floor);
  resolve(library, "fmod", m.fmod);
  resolve(library, "frexp", m.frexp);
  resolve(library, "hypot", m.hypot);
  resolve(library, "lround", m.lround);
  resolve(library, "modf", m.modf);
  resolve(library, "pow", m.pow);
  resolve(library, "round", m.round);
  resolve(library, "sincos", m.sincos);
  resolve(library, "sqrt", m.sqrt);
  resolve(library, "sqrtf", m.sqrtf);
  return m;
}

// Loaded once, by whichever thread calls first; the others wait for it.
const Libm& libm() {
  static const Libm m = load();
  return m;
}

}  // namespace

extern "C" {

double atan2(double y, double x) { return libm().atan2(y, x); }
double ceil(double x) { return libm().ceil(x); }
double floor(double x) { return libm().floor(x); }
double fmod(double x, double y) { return libm().fmod(x, y); }
double frexp(double x, int* exponent) { return libm().frexp(x, exponent); }
double hypot(double x, double y) { return libm().hypot(x, y); }
long lround(double x) { return libm().lround(x); }
double modf(double x, double* whole) { return libm().modf(x, whole); }
double pow(double x, double y) { return libm().pow(x, y); }
double round(double x) { return libm().round(x); }
void sincos(double x, double* sine, double* cosine) { libm().sincos(x, sine, cosine); }
double sqrt(double x) { return libm().sqrt(x); }
float sqrtf(float x) { return libm().sqrtf(x); }

}  // extern "C"
