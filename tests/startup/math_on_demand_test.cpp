// The program's stand-ins for libm's functions (app/math_on_demand.cpp), linked into this
// test as they are into the program: each must give libm's own answer, bit for bit, for
// the same arguments, and hand back every output a function has.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

void* libm() {
  static void* library = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  return library;
}

template <typename Fn>
Fn from_libm(const char* name) {
  return reinterpret_cast<Fn>(dlsym(libm(), name));
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The address of one of the program's functions, read through a volatile so that the
// compiler calls it instead of expanding the function inline as a builtin.
template <typename Fn>
Fn called(Fn fn) {
  Fn volatile held = fn;
  return held;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
// Inputs that tell the functions, their argument order and their rounding apart.
const std::vector<double> kValues = {0.0, -0.0, 0.5, -0.5, 1.0, 2.5, -2.5, 3.75, -7.25, 1e-300, 6.02e23,
                                     -1e308, 0.1, 2.0 / 3.0, 1234.5678, kInf, -kInf, kNan};

using Unary = double (*)(double);
using Binary = double (*)(double, double);

struct UnaryCase {
  const char* name;
  Unary program;
};
struct BinaryCase {
  const char* name;
  Binary program;
};

TEST(MathOnDemand, TheProgramsFunctionsAreNotLibmsOwn) {
  ASSERT_NE(libm(), nullptr) << dlerror();
  // Otherwise the cases below would compare libm with itself.
  EXPECT_NE(reinterpret_cast<void*>(static_cast<Binary>(&::pow)), dlsym(libm(), "pow"));
  EXPECT_NE(reinterpret_cast<void*>(static_cast<Unary>(&::floor)), dlsym(libm(), "floor"));
}

TEST(MathOnDemand, OneArgumentFunctionsGiveLibmsResults) {
  const UnaryCase cases[] = {{"ceil", &::ceil}, {"floor", &::floor}, {"round", &::round}, {"sqrt", &::sqrt}};
  for (const UnaryCase& c : cases) {
    const Unary own = from_libm<Unary>(c.name);
    ASSERT_NE(own, nullptr) << c.name;
    const Unary program = called(c.program);
    for (double x : kValues) {
      EXPECT_TRUE(same_bits(program(x), own(x))) << c.name << "(" << x << ")";
    }
  }
}

TEST(MathOnDemand, TwoArgumentFunctionsGiveLibmsResultsInTheirArgumentOrder) {
  const BinaryCase cases[] = {{"atan2", &::atan2}, {"fmod", &::fmod}, {"hypot", &::hypot}, {"pow", &::pow}};
  for (const BinaryCase& c : cases) {
    const Binary own = from_libm<Binary>(c.name);
    ASSERT_NE(own, nullptr) << c.name;
    const Binary program = called(c.program);
    for (double x : kValues) {
      for (double y : kValues) {
        EXPECT_TRUE(same_bits(program(x, y), own(x, y))) << c.name << "(" << x << ", " << y << ")";
      }
    }
  }
}

TEST(MathOnDemand, FunctionsWithMoreThanOneResultHandBackEach) {
  const auto own_sincos = from_libm<void (*)(double, double*, double*)>("sincos");
  const auto own_frexp = from_libm<double (*)(double, int*)>("frexp");
  const auto own_modf = from_libm<double (*)(double, double*)>("modf");
  const auto own_lround = from_libm<long (*)(double)>("lround");
  const auto own_sqrtf = from_libm<float (*)(float)>("sqrtf");
  ASSERT_TRUE(own_sincos && own_frexp && own_modf && own_lround && own_sqrtf);
  const auto program_sincos = called(&::sincos);
  const auto program_frexp = called(&::frexp);
  const auto program_modf = called(&::modf);
  const auto program_lround = called(&::lround);
  const auto program_sqrtf = called(&::sqrtf);
  for (double x : kValues) {
    double sine = 0, cosine = 0, own_sine = 0, own_cosine = 0;
    program_sincos(x, &sine, &cosine);
    own_sincos(x, &own_sine, &own_cosine);
    EXPECT_TRUE(same_bits(sine, own_sine) && same_bits(cosine, own_cosine)) << "sincos(" << x << ")";

    int exponent = -1, own_exponent = -2;
    EXPECT_TRUE(same_bits(program_frexp(x, &exponent), own_frexp(x, &own_exponent))) << "frexp(" << x << ")";
    if (std::isfinite(x)) {
      EXPECT_EQ(exponent, own_exponent) << "frexp(" << x << ")";
    }

    double whole = 1, own_whole = 2;
    EXPECT_TRUE(same_bits(program_modf(x, &whole), own_modf(x, &own_whole))) << "modf(" << x << ")";
    EXPECT_TRUE(same_bits(whole, own_whole)) << "modf(" << x << ")";

    if (std::isfinite(x) && std::fabs(x) < 1e18) {
      EXPECT_EQ(program_lround(x), own_lround(x)) << "lround(" << x << ")";
    }
    const float f = static_cast<float>(x);
    const float a = program_sqrtf(f), b = own_sqrtf(f);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "sqrtf(" << f << ")";
  }
}

}  // namespace
