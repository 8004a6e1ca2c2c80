/*
 * Loads the C maths library, calls a function found in it by name, and checks how an absent symbol
 * and an absent library are reported.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar::platform {
namespace {

TEST(DynamicLibrary, OpensALibraryAndFindsItsSymbols) {
  auto math = DynamicLibrary::open("libm.so.6");
  ASSERT_TRUE(math) << math.error().chain();
  // symbol() gives an untyped address, so the cast must match the C signature of cos exactly; a
  // wrong one would still compile.
  auto cosine = reinterpret_cast<double (*)(double)>(math->symbol("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(math->symbol("no_such_symbol_here"), nullptr);

  auto missing = DynamicLibrary::open("/nonexistent/libnothing.so");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().root().find("/nonexistent/libnothing.so"), std::string::npos)
      << missing.error().root();
}

}  // namespace
}  // namespace quillmar::platform
